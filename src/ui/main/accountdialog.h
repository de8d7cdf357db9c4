#pragma once

#include "net/session.h"

#include <QDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace lumo {

// The account dialog: who is logged in, the password change and the import of
// an older client's data. The caller
// runs it modally and destroys it when it closes; a reply that comes later
// finds the dialog gone and is dropped.
class AccountDialog : public QDialog
{
    Q_OBJECT
public:
    using SessionGetter = std::function<Session*()>;

    // The session is looked up when the change is asked for, so a logout
    // while the dialog is open is noticed.
    AccountDialog(const Me& me, SessionGetter session, QWidget* parent = nullptr);

private:
    void changePassword();
    void openLegacyImport();
    void replied(const QString& login, const QString& newPassword, const std::optional<QString>& error);
    void sessionGone();
    void setBusy(bool busy);
    void showBox(QMessageBox::Icon icon, const QString& text);

    SessionGetter m_session;
    QLineEdit* m_old = nullptr;
    QLineEdit* m_new = nullptr;
    QLineEdit* m_confirm = nullptr;
    QCheckBox* m_show = nullptr;
    QPushButton* m_change = nullptr;
    // Watches the session of the request in flight.
    QMetaObject::Connection m_pendingSession;
};

} // namespace lumo
