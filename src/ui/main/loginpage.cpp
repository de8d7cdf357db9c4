/*
 * Builds the login form and turns its input into the loginRequested signal. A click and Return in
 * the password field take the same way through the button, so its enabled state governs both. The
 * caller answers through setBusy() and setError(). The error is kept twice, shortened in the label
 * and whole in m_fullError for the details box.
 */
#include "ui/main/loginpage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumo {

namespace {

constexpr int kErrorLineMax = 48;

} // namespace

LoginPage::LoginPage(QWidget* parent)
    : QWidget(parent)
{
    setMinimumWidth(420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 28, 24, 24);

    auto* title = new QLabel(QStringLiteral("鹿墨看盘"), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(22);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addSpacing(18);

    m_user = new QLineEdit(this);
    m_user->setPlaceholderText(QStringLiteral("账户"));
    layout->addWidget(m_user);

    m_pass = new QLineEdit(this);
    m_pass->setPlaceholderText(QStringLiteral("密码"));
    m_pass->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_pass);

    auto* row = new QHBoxLayout;
    m_remember = new QCheckBox(QStringLiteral("记住密码"), this);
    m_remember->setChecked(true);
    row->addWidget(m_remember);
    row->addStretch();
    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::RichText);
    m_error->setStyleSheet(QStringLiteral("color:#d3443c;"));
    m_error->setMaximumWidth(190);
    m_error->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_error->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_error);
    layout->addLayout(row);

    m_login = new QPushButton(QStringLiteral("登录"), this);
    m_login->setMinimumHeight(40);
    m_login->setDefault(true);
    layout->addWidget(m_login);
    layout->addStretch();

    // Sending the signal doesn't make the page busy; until the caller calls setBusy(true), another
    // click sends it again.
    connect(m_login, &QPushButton::clicked, this, [this] {
        Q_EMIT loginRequested(m_user->text(), m_pass->text(), m_remember->isChecked());
    });
    // Through the button, so a disabled (busy) button blocks Return as well.
    connect(m_pass, &QLineEdit::returnPressed, m_login, &QPushButton::click);
    connect(m_error, &QLabel::linkActivated, this, &LoginPage::showErrorDetails);
}

// Leaves the fields and the error alone, so what was typed is still there for another try.
void LoginPage::setBusy(bool busy)
{
    m_login->setEnabled(!busy);
    m_login->setText(busy ? QStringLiteral("登录中…") : QStringLiteral("登录"));
}

void LoginPage::setError(const QString& message)
{
    m_fullError = message;
    if (message.isEmpty()) {
        m_error->clear();
        return;
    }
    // Shortened before it is escaped: cutting afterwards could split an escaped character, and the
    // limit would count the escapes too.
    QString line = message.section(QLatin1Char('\n'), 0, 0);
    if (line.size() > kErrorLineMax) {
        // A line of 60 keeps 48 units and gains the ellipsis. If the 48th is the first half of a
        // pair, 47 are kept.
        qsizetype cut = kErrorLineMax;
        // Never leave half of a surrogate pair behind.
        if (line.at(cut - 1).isHighSurrogate())
            --cut;
        line = line.left(cut) + QChar(0x2026);
    }
    // The text comes from the server: escaped, it can only ever be text.
    m_error->setText(
        QStringLiteral("<a href='#' style='color:#d3443c;text-decoration:none'>%1</a>")
            .arg(line.toHtmlEscaped()));
}

// A password that isn't empty leaves the remember box as it stands, which is ticked unless the
// user changed it.
void LoginPage::prefill(const QString& user, const QString& password)
{
    m_user->setText(user);
    m_pass->setText(password);
    if (password.isEmpty())
        m_remember->setChecked(true);
}

void LoginPage::showErrorDetails()
{
    // The box takes the text as it is now, so a later setError() doesn't change one already open.
    // open() returns at once, hence the box lives on the heap and deletes itself on closing.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("出错详情"),
                                m_fullError, QMessageBox::Ok, this);
    // Server text: never let the box guess that it is markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace lumo
