#pragma once

#include "market/bookchoice.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;

namespace lumo {

class MarketStore;

// "选择公司": which bookmakers the grid shows, their column order and, per
// bookmaker, the odds form used under the "mix" format. Edits a private
// BookChoice and hands it to the store only on OK.
class BooksDialog : public QDialog
{
public:
    BooksDialog(MarketStore* store, QWidget* parent = nullptr);

private:
    void refresh();
    void updateCount();
    void move(int step);
    void pickFormat(int index);
    void takeTick(QListWidgetItem* item);
    void confirm();

    MarketStore* m_store = nullptr;
    BookChoice m_choice;
    QString m_currentBook;
    QListWidget* m_list = nullptr;
    QComboBox* m_formatBox = nullptr;
    QLabel* m_currentLabel = nullptr;
    QLabel* m_countLabel = nullptr;
};

} // namespace lumo
