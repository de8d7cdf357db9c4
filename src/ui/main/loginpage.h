#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumo {

// The login form. It does no networking: it reports what the user typed and
// shows what the caller tells it (busy state, last error).
class LoginPage : public QWidget
{
    Q_OBJECT
public:
    explicit LoginPage(QWidget* parent = nullptr);

    // While busy the login button is disabled, which also stops Return in the
    // password field from logging in.
    void setBusy(bool busy);
    // Shows the first line of message (cut to 48 characters) as a link that
    // opens the whole message; an empty message clears both.
    void setError(const QString& message);
    // An empty password ticks the remember box, so a first login is saved.
    void prefill(const QString& user, const QString& password);

Q_SIGNALS:
    void loginRequested(const QString& user, const QString& pass, bool remember);

private:
    void showErrorDetails();

    QLineEdit* m_user = nullptr;
    QLineEdit* m_pass = nullptr;
    QCheckBox* m_remember = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_login = nullptr;
    QString m_fullError;
};

} // namespace lumo
