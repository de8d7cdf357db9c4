#include "ui/main/accountdialog.h"

#include "net/credentialstore.h"
#include "ui/main/legacyimportdialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumo {

namespace {

const QString kChangeText = QStringLiteral("修改密码");

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QLineEdit* passwordField(const QString& objectName, const QString& placeholder)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setEchoMode(QLineEdit::Password);
    edit->setPlaceholderText(placeholder);
    return edit;
}

} // namespace

AccountDialog::AccountDialog(const Me& me, SessionGetter session, QWidget* parent)
    : QDialog(parent)
    , m_session(std::move(session))
{
    setWindowTitle(QStringLiteral("账号"));
    auto* layout = new QVBoxLayout(this);

    // The login and role come from the server: never read as markup.
    auto* info = new QLabel(QStringLiteral("账号：%1\n角色：%2").arg(orDash(me.login), orDash(me.role)));
    info->setTextFormat(Qt::PlainText);
    layout->addWidget(info);

    auto* group = new QGroupBox(QStringLiteral("修改密码"));
    group->setObjectName(QStringLiteral("pwGroupBox"));
    auto* form = new QFormLayout(group);
    m_old = passwordField(QStringLiteral("pwOld"), QStringLiteral("当前密码"));
    m_new = passwordField(QStringLiteral("pwNew"), QStringLiteral("至少 8 位"));
    m_confirm = passwordField(QStringLiteral("pwConfirm"), QStringLiteral("至少 8 位"));
    m_show = new QCheckBox(QStringLiteral("显示密码"));
    m_change = new QPushButton(kChangeText);
    m_change->setObjectName(QStringLiteral("pwChangeBtn"));
    form->addRow(QStringLiteral("当前密码"), m_old);
    form->addRow(QStringLiteral("新密码"), m_new);
    form->addRow(QStringLiteral("确认新密码"), m_confirm);
    form->addRow(QString(), m_show);
    form->addRow(QString(), m_change);
    layout->addWidget(group);

    auto* importButton = new QPushButton(QStringLiteral("导入旧版数据…"));
    layout->addWidget(importButton);
    connect(importButton, &QPushButton::clicked, this, &AccountDialog::openLegacyImport);

    connect(m_show, &QCheckBox::toggled, this, [this](bool shown) {
        const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
        for (QLineEdit* edit : {m_old, m_new, m_confirm})
            edit->setEchoMode(mode);
    });
    connect(m_change, &QPushButton::clicked, this, &AccountDialog::changePassword);
}

void AccountDialog::openLegacyImport()
{
    // Shown, not executed: no nested event loop. It belongs to the main
    // window, so it outlives this dialog, which closes once it is done.
    auto* dialog = new LegacyImportDialog(parentWidget());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    connect(dialog, &QDialog::finished, this, &QDialog::accept);
    dialog->show();
}

void AccountDialog::showBox(QMessageBox::Icon icon, const QString& text)
{
    // Opened, not executed: the dialog's own modal loop keeps running and a
    // box still open when the dialog goes is deleted with it.
    auto* box = new QMessageBox(icon, kChangeText, text, QMessageBox::Ok, m_change->window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void AccountDialog::setBusy(bool busy)
{
    m_change->setEnabled(!busy);
    m_change->setText(busy ? QStringLiteral("提交中…") : kChangeText);
}

void AccountDialog::changePassword()
{
    // As typed: blanks at either end are part of a password.
    const QString current = m_old->text();
    const QString next = m_new->text();
    if (const auto problem = Session::validateNewPassword(current, next, m_confirm->text())) {
        showBox(QMessageBox::Warning, *problem);
        return;
    }
    Session* session = m_session ? m_session() : nullptr;
    if (!session) {
        showBox(QMessageBox::Warning, QStringLiteral("当前未登录，无法修改密码"));
        return;
    }

    setBusy(true);
    // A logout destroys the session and with it the pending reply; the button
    // must not stay disabled then.
    m_pendingSession = connect(session, &QObject::destroyed, this, &AccountDialog::sessionGone);
    // The password changes for the login that sent the request.
    const QString login = session->user;
    session->changePassword(current, next,
                            [self = QPointer<AccountDialog>(this), button = QPointer<QPushButton>(m_change),
                             login, next](std::optional<QString> error) {
                                if (self && button)
                                    self->replied(login, next, error);
                            });
}

void AccountDialog::replied(const QString& login, const QString& newPassword, const std::optional<QString>& error)
{
    disconnect(m_pendingSession);
    setBusy(false);
    // Closed meanwhile: no box, and the saved password stays as it was.
    if (!isVisible())
        return;
    if (error) {
        showBox(QMessageBox::Warning, QStringLiteral("修改失败：%1").arg(*error));
        return;
    }
    // A login without a saved password stays without one.
    QString saved;
    if (CredentialStore::load(login, saved))
        CredentialStore::save(login, newPassword);
    m_old->clear();
    m_new->clear();
    m_confirm->clear();
    showBox(QMessageBox::Information, QStringLiteral("密码修改成功，已同步更新本机保存的登录密码"));
}

void AccountDialog::sessionGone()
{
    setBusy(false);
    if (isVisible())
        showBox(QMessageBox::Warning, QStringLiteral("登录已断开，未能确认密码是否已修改"));
}

} // namespace lumo
