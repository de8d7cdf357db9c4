/*
 * Builds the push settings form from the notifier's current configuration and turns the fields
 * back into a configuration on demand. The constructor only reads the notifier's settings, and
 * nothing here writes them back: collect() returns a fresh value each time. The test button sends
 * such a value through the notifier without saving it, and the answer arrives later in a callback
 * that restores the button and shows the outcome. Message boxes are opened without blocking, so
 * the event loop that delivers the answer keeps running.
 */
#include "ui/main/notifydialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace lumo {

namespace {

const QString testTitle = QStringLiteral("测试推送");

// Password mode changes only what is painted; text() still returns the real characters, which
// collect() relies on.
QLineEdit* field(QWidget* parent, const QString& text, bool secret = false)
{
    auto* edit = new QLineEdit(text, parent);
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

void showNotice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the box must live on the heap and WA_DeleteOnClose has to free
    // it.
    box->open();
}

NotifyDialog::NotifyDialog(notify::Notifier* notifier, QWidget* parent)
    : QDialog(parent)
    , m_notifier(notifier)
{
    setWindowTitle(QStringLiteral("推送设置"));
    const notify::Cfg& cfg = notifier->cfg;
    auto* form = new QFormLayout(this);
    m_tgOn = new QCheckBox(this);
    m_tgOn->setChecked(cfg.tgOn);
    m_tgToken = field(this, cfg.tgToken, true);
    m_tgChats = field(this, cfg.tgChats);
    m_mailOn = new QCheckBox(this);
    m_mailOn->setChecked(cfg.mailOn);
    m_mailUser = field(this, cfg.mailUser);
    m_mailPass = field(this, cfg.mailPass, true);
    m_mailHost = field(this, cfg.mailHost);
    m_mailPort = field(this, cfg.mailPort);
    m_mailTo = field(this, cfg.mailTo);
    form->addRow(QStringLiteral("Telegram 开启"), m_tgOn);
    form->addRow(QStringLiteral("Bot Token"), m_tgToken);
    form->addRow(QStringLiteral("Chat ID（逗号分隔）"), m_tgChats);
    form->addRow(QStringLiteral("邮箱开启"), m_mailOn);
    form->addRow(QStringLiteral("邮箱账号"), m_mailUser);
    form->addRow(QStringLiteral("授权码/密码"), m_mailPass);
    form->addRow(QStringLiteral("SMTP 主机（留空自动猜）"), m_mailHost);
    form->addRow(QStringLiteral("SMTP 端口"), m_mailPort);
    form->addRow(QStringLiteral("收件地址"), m_mailTo);

    // The secrets stay masked unless asked for; where they go is said plainly.
    auto* show = new QCheckBox(QStringLiteral("显示令牌和密码"), this);
    show->setObjectName(QStringLiteral("notifyShowSecrets"));
    // Both secrets follow the one box, which starts unchecked to match the masked mode that
    // field() gave them.
    connect(show, &QCheckBox::toggled, this, [this](bool on) {
        const QLineEdit::EchoMode mode = on ? QLineEdit::Normal : QLineEdit::Password;
        m_tgToken->setEchoMode(mode);
        m_mailPass->setEchoMode(mode);
    });
    form->addRow(QString(), show);
    auto* note = new QLabel(QStringLiteral("Bot Token 和授权码只存放在系统的密钥库中；每次推送时会发给行情服务器，由它代为发送。"),
                            this);
    note->setWordWrap(true);
    form->addRow(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_testButton = new QPushButton(testTitle, buttons);
    m_testButton->setObjectName(QStringLiteral("notifyTestBtn"));
    // Added to the layout rather than through addButton(), the test button has no role in the box,
    // so a click on it neither accepts nor rejects the dialog.
    buttons->layout()->addWidget(m_testButton);
    connect(m_testButton, &QPushButton::clicked, this, &NotifyDialog::testPush);
    form->addRow(buttons);
}

notify::Cfg NotifyDialog::collect() const
{
    notify::Cfg c;
    c.tgOn = m_tgOn->isChecked();
    c.mailOn = m_mailOn->isChecked();
    c.tgToken = m_tgToken->text().trimmed();
    c.tgChats = m_tgChats->text().trimmed();
    c.mailUser = m_mailUser->text().trimmed();
    // Spaces can be a real part of a password, so this text is taken exactly as typed.
    c.mailPass = m_mailPass->text();
    c.mailHost = m_mailHost->text().trimmed();
    c.mailPort = m_mailPort->text().trimmed();
    c.mailTo = m_mailTo->text().trimmed();
    // The preset is looked up from the mail account, so this has to come after both fields are
    // trimmed; a host of nothing but spaces counts as empty too. A typed host is never replaced,
    // and without an account the host stays empty.
    if (c.mailHost.isEmpty() && !c.mailUser.isEmpty())
        c.mailHost = notify::Notifier::smtpPreset(c.mailUser).first;
    if (c.mailPort.isEmpty())
        c.mailPort = QStringLiteral("465");
    return c;
}

void NotifyDialog::testPush()
{
    // The test uses what the form holds now, so a channel can be tried before saving, and
    // cancelling afterwards leaves the notifier's settings as they were.
    const notify::Cfg cfg = collect();
    if (!cfg.ready()) {
        showNotice(this, QMessageBox::Warning, testTitle,
                   QStringLiteral("请先启用并填好至少一种推送方式：Telegram 需要 Bot Token + Chat ID，邮箱需要账号 + "
                                  "授权码，并勾选对应的「开启」"));
        return;
    }
    // Disabled until the callback runs, so that a second click cannot start another test while one
    // is under way.
    m_testButton->setEnabled(false);
    m_testButton->setText(QStringLiteral("发送中…"));
    m_notifier->postCfg(cfg, QStringLiteral("【鹿墨看盘】推送配置测试消息"),
                        QStringLiteral("这是一条测试消息，收到即表示该渠道配置正确。"),
                        [button = QPointer<QPushButton>(m_testButton)](const QString& error) {
                            // The dialog may have closed meanwhile.
                            if (!button)
                                return;
                            button->setEnabled(true);
                            button->setText(testTitle);
                            // An empty error means success; any other text is shown to the user as
                            // the reason, with the button's window as the parent of the box.
                            if (error.isEmpty())
                                showNotice(button->window(), QMessageBox::Information, testTitle,
                                           QStringLiteral("测试推送已发送，请检查 Telegram/邮箱是否收到"));
                            else
                                showNotice(button->window(), QMessageBox::Warning, testTitle,
                                           QStringLiteral("发送失败：%1").arg(error));
                        });
}

} // namespace lumo
