#pragma once

#include "radar/notifier.h"

#include <QDialog>
#include <QMessageBox>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace lumo {

// A message box that is shown without waiting for it (no nested event
// loop) and deletes itself when closed.
void showNotice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

// "推送设置": the Telegram and mail channels of the pushes, filled from the
// notifier's settings, with a test push of what is typed. Saving is the
// caller's, on accepted().
class NotifyDialog : public QDialog
{
    Q_OBJECT
public:
    NotifyDialog(notify::Notifier* notifier, QWidget* parent);

    // The form as settings: texts trimmed but the mail password, an empty
    // SMTP host taken from the provider table, an empty port "465".
    notify::Cfg collect() const;

private:
    void testPush();

    notify::Notifier* m_notifier;
    QCheckBox* m_tgOn = nullptr;
    QLineEdit* m_tgToken = nullptr;
    QLineEdit* m_tgChats = nullptr;
    QCheckBox* m_mailOn = nullptr;
    QLineEdit* m_mailUser = nullptr;
    QLineEdit* m_mailPass = nullptr;
    QLineEdit* m_mailHost = nullptr;
    QLineEdit* m_mailPort = nullptr;
    QLineEdit* m_mailTo = nullptr;
    QPushButton* m_testButton = nullptr;
};

} // namespace lumo
