/*
 * Shows message boxes with open(), which returns at once, so code after a call runs before the
 * user has answered. Texts are set as plain text and markup in them appears literally.
 */
#include "ui/sim/messageboxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace lumo {

namespace {

void openBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

void openWarning(QWidget* parent, const QString& title, const QString& text)
{
    openBox(parent, QMessageBox::Warning, title, text);
}

void openInformation(QWidget* parent, const QString& title, const QString& text)
{
    openBox(parent, QMessageBox::Information, title, text);
}

void askYesNo(QWidget* parent, const QString& title, const QString& text, std::function<void()> onYes)
{
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // `parent` is the connection's context, which ends the connection with it; it must not be
    // null, or the connection is not made.
    QObject::connect(box, &QMessageBox::finished, parent, [box, onYes = std::move(onYes)](int) {
        // Escape or closing the window leaves another button than Yes as the clicked one, so both
        // count as No.
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            onYes();
    });
    box->open();
}

} // namespace lumo
