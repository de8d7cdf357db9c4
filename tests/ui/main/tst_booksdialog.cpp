/*
 * Drives a real BooksDialog with mouse and key events and checks the rows it shows and what it
 * leaves in a MarketStore. Each test fills a local store, opens a Dialog on it, stops if ready()
 * fails, and then acts through the controls that the Dialog found. Edits such as moves, ticks and
 * format picks live in the dialog and reach the store only on OK, so the tests read the list
 * widget before OK and the store after it. Calls records the store's callbacks where their number
 * and order matter.
 */
#include "market/clock.h"
#include "market/marketstore.h"
#include "ui/main/booksdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <memory>

using namespace lumo;

namespace {

// Gives each book an "ah" quote on a match of today, so that the row build
// lists it in rowBooks.
void quote(MarketStore& store, const QStringList& books)
{
    store.tab = QStringLiteral("today");
    const QString match = QStringLiteral("03-14 Home v Away");
    Quote meta;
    meta.match = match;
    meta.market = QStringLiteral("meta");
    meta.book = QStringLiteral("main");
    // The meta quote uses line for a time in seconds, hence the division by 1000, while the ah
    // quotes below use it for the -0.5.
    meta.line = double(nowMs() / 1000);
    meta.prices = {1};
    meta.text = QStringLiteral("英超");
    store.applyDelta(meta, true);
    // With no books the loop adds nothing and the store holds the meta quote alone, as in the
    // first two rows of order_data.
    for (const QString& book : books) {
        Quote q;
        q.match = match;
        q.market = QStringLiteral("ah");
        q.book = book;
        q.line = -0.5;
        q.prices = {1.9, 1.95};
        store.applyDelta(q, true);
    }
}

// The open dialog and its controls, found by what they show.
struct Dialog
{
    // Owns the dialog and through it the controls below, which are its children. The dialog keeps
    // a plain pointer to the store, so a test must declare its store before the Dialog.
    std::unique_ptr<BooksDialog> dialog;
    // The control pointers stay null when the search finds no match; ready() turns that into a
    // test failure.
    QListWidget* list = nullptr;
    QComboBox* format = nullptr;
    QCheckBox* all = nullptr;
    QPushButton* up = nullptr;
    QPushButton* down = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QLabel* count = nullptr;
    QLabel* current = nullptr;

    // The list, combo box and check box are found by type alone, which takes the first child of
    // that type. A second one in the dialog could change which is found.
    explicit Dialog(MarketStore& store)
        : dialog(std::make_unique<BooksDialog>(&store))
    {
        list = dialog->findChild<QListWidget*>();
        format = dialog->findChild<QComboBox*>();
        all = dialog->findChild<QCheckBox*>();
        // The dialog has several push buttons, so the type does not tell them apart. The texts
        // must match exactly, arrows included.
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("↑ 上移"))
                up = b;
            else if (b->text() == QStringLiteral("↓ 下移"))
                down = b;
            else if (b->text() == QStringLiteral("确认选择"))
                ok = b;
            else if (b->text() == QStringLiteral("取消"))
                cancel = b;
        }
        // The count label is matched by its fixed start, as the numbers after it vary. The current
        // book label has no fixed text, it shows a key, so its exact style sheet identifies it; a
        // change of that style in the dialog must be repeated here.
        for (QLabel* l : dialog->findChildren<QLabel*>()) {
            if (l->text().startsWith(QStringLiteral("已选择")))
                count = l;
            else if (l->styleSheet() == QStringLiteral("font-size:16px;font-weight:bold;"))
                current = l;
        }
        // show() returns at once, unlike exec(), so the test can go on to send events. Row
        // positions for the clicks also need a shown window.
        dialog->show();
    }

    bool ready() const
    {
        // The pointers are tested first, so a missing control fails at once instead of after the
        // wait for the window. Used inside QVERIFY, a false result ends the test before a null
        // pointer is used.
        return list && format && all && up && down && ok && cancel && count && current
            && QTest::qWaitForWindowExposed(dialog.get());
    }

    // Reads the book keys from the user role, in row order. The visible text would not do, since
    // it also holds the row number, a display label and the format.
    QStringList keys() const
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->data(Qt::UserRole).toString();
        return out;
    }

    // Gives the keys in row order, not sorted, so after a move the expected list must follow the
    // new order.
    QStringList unticked() const
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->checkState() != Qt::Checked)
                out << list->item(i)->data(Qt::UserRole).toString();
        }
        return out;
    }

    // Item rectangles are in viewport coordinates, so the event goes to the viewport and not to
    // the list. The middle of the row lies off the tick box: the click changes the current row and
    // leaves the tick. The row must be in view, so scroll to it first in a long list.
    void clickRow(int row) const
    {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }

    // Where the style draws the row's tick box.
    void clickTick(int row) const
    {
        QListWidgetItem* item = list->item(row);
        QStyleOptionViewItem option;
        // Rebuilds enough of the option that the list's own delegate would draw with. The style
        // then works out the box for the platform in use, and no pixel offset is fixed here.
        option.initFrom(list);
        option.widget = list;
        option.rect = list->visualItemRect(item);
        // Without HasCheckIndicator the style reserves no room for a box, and the rectangle asked
        // for below would be useless.
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = item->text();
        option.checkState = item->checkState();
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    }

    // Chooses an entry from the opened popup, as a user does.
    void choose(const QString& text) const
    {
        // The popup has to be open, or its view has no laid out row to click. A click there makes
        // the combo box emit activated even for the entry already shown, which setCurrentIndex
        // does not; formats() relies on that difference.
        format->showPopup();
        QAbstractItemView* view = format->view();
        const QModelIndex index = view->model()->index(format->findText(text), 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }
};

// Records the order of the store's callbacks.
struct Calls
{
    QStringList log;

    // Replaces both callbacks of the store. They point back to this object, so it must outlive the
    // last change of the store; the tests declare it before the Dialog.
    void watch(MarketStore& store)
    {
        store.onViewChanged = [this] { log << QStringLiteral("view"); };
        store.onChanged = [this] { log << QStringLiteral("changed"); };
    }
};

} // namespace

// Qt Test runs each slot as a test, except the two ending in _data: these supply rows, and order
// and formats run once per row.
class TestBooksDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void order_data();
    void order();
    void emptyStore();
    void rowTexts();
    void moves();
    void singleTicks();
    void selectAll();
    void formats_data();
    void formats();
    void cancelLeavesStore();
    void acceptWritesOnce();
};

// The expected column serves twice: as the order of the rows on opening and as the order saved by
// OK.
void TestBooksDialog::order_data()
{
    QTest::addColumn<QStringList>("allBooks");
    QTest::addColumn<QStringList>("quoted");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("server list in its order") << QStringList{"d", "a", "c", "b"} << QStringList{} << QStringList{}
                                              << QStringList{} << QStringList{"d", "a", "c", "b"};
    // The server list decides which books exist: x is both saved and hidden but not in it, so it
    // goes. That leaves c, a from the saved order, then d, b in server order.
    QTest::newRow("saved order first, unknown saved dropped")
        << QStringList{"d", "a", "c", "b"} << QStringList{} << QStringList{"x"} << QStringList{"c", "x", "a"}
        << QStringList{"c", "a", "d", "b"};
    // Without a server list the books are collected from three sources. The saved y, q come first,
    // though q is neither quoted nor hidden; the rest of z, m and h follow sorted as h, m, z.
    QTest::newRow("no server list: quoted, hidden and saved, others by key")
        << QStringList{} << QStringList{"z", "y", "m"} << QStringList{"h"} << QStringList{"y", "q"}
        << QStringList{"y", "q", "h", "m", "z"};
    // Here b is both quoted and saved, and a is both hidden and saved, yet each gets one row.
    QTest::newRow("no server list: each book once") << QStringList{} << QStringList{"b"} << QStringList{"a"}
                                                    << QStringList{"b", "a"} << QStringList{"b", "a"};
    // Upper case sorts before lower case and Chinese text after both. A locale-aware or case-blind
    // sort would put b beside A or B and fail here.
    QTest::newRow("key order is by code unit") << QStringList{} << QStringList{"b", "B", "皇冠", "A"}
                                               << QStringList{} << QStringList{} << QStringList{"A", "B", "b", "皇冠"};
}

void TestBooksDialog::order()
{
    QFETCH(QStringList, allBooks);
    QFETCH(QStringList, quoted);
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, saved);
    QFETCH(QStringList, expected);

    MarketStore store;
    store.allBooks = allBooks;
    store.hiddenBooks = hidden;
    store.bookOrder = saved;
    quote(store, quoted);
    Dialog d(store);
    QVERIFY(d.ready());
    QCOMPARE(d.keys(), expected);
    QCOMPARE(d.list->currentRow(), 0);
    // Taking first() needs a non-empty expected list, which each row of order_data has.
    QCOMPARE(d.current->text(), expected.first());

    // OK without any edit still writes the full shown order. In the second row the saved c, x, a
    // becomes c, a, d, b.
    QTest::mouseClick(d.ok, Qt::LeftButton);
    QCOMPARE(d.dialog->result(), int(QDialog::Accepted));
    QCOMPARE(store.bookOrder, expected);
}

// With no books the list holds one placeholder row, which must not behave or be saved like a book.
void TestBooksDialog::emptyStore()
{
    MarketStore store;
    Calls calls;
    calls.watch(store);
    Dialog d(store);
    QVERIFY(d.ready());
    QCOMPARE(d.list->count(), 1);
    QCOMPARE(d.list->item(0)->text(), QStringLiteral("暂时没有公司（等采集器有数据后再来）"));
    // No flags means that the row can be neither selected nor ticked, and the invalid check state
    // below means that no tick box is drawn.
    QCOMPARE(d.list->item(0)->flags(), Qt::NoItemFlags);
    QVERIFY(!d.list->item(0)->data(Qt::CheckStateRole).isValid());
    QCOMPARE(d.count->text(), QStringLiteral("已选择 0 / 0"));
    QCOMPARE(d.current->text(), QString());

    // Nothing to move or format.
    QTest::mouseClick(d.down, Qt::LeftButton);
    d.choose(QStringLiteral("马来盘"));
    QCOMPARE(d.list->count(), 1);

    // OK must not write the placeholder as a book. The format pick had no current book to apply
    // to, so oddsFormat stays hk instead of turning to mix, and both callbacks still come once.
    QTest::mouseClick(d.ok, Qt::LeftButton);
    QCOMPARE(store.bookOrder, QStringList());
    QCOMPARE(store.hiddenBooks, QStringList());
    QVERIFY(store.bookFormats.isEmpty());
    QCOMPARE(store.oddsFormat, QStringLiteral("hk"));
    QCOMPARE(calls.log, (QStringList{"view", "changed"}));
}

// With 101 books the row numbers pass from one to two and from two to three digits.
void TestBooksDialog::rowTexts()
{
    MarketStore store;
    // Pads to three digits, from b000 to b100, so that the index can be read off the key.
    for (int i = 0; i < 101; ++i)
        store.allBooks << QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0'));
    store.bookLabels.insert(QStringLiteral("b000"), QStringLiteral("皇冠"));
    store.bookFormats.insert(QStringLiteral("b009"), QStringLiteral("my"));
    // An explicit hk must look the same as no entry at all, which is the case for b000.
    store.bookFormats.insert(QStringLiteral("b001"), QStringLiteral("hk"));
    // One hidden book is in the list and one is not. The unknown one gets no row and does not
    // lower the count: 101 rows less b001 gives 100.
    store.hiddenBooks = {QStringLiteral("b001"), QStringLiteral("gone")};
    Dialog d(store);
    QVERIFY(d.ready());

    QCOMPARE(d.list->item(0)->text(), QStringLiteral("01  皇冠    香港盘"));
    QCOMPARE(d.list->item(1)->text(), QStringLiteral("02  b001    香港盘"));
    QCOMPARE(d.list->item(9)->text(), QStringLiteral("10  b009    马来盘"));
    // Row numbers are padded to two digits, so 01 and 10 line up, and grow to three from row 100
    // on.
    QCOMPARE(d.list->item(99)->text(), QStringLiteral("100  b099    香港盘"));
    QCOMPARE(d.list->item(100)->text(), QStringLiteral("101  b100    香港盘"));
    QCOMPARE(d.unticked(), QStringList{QStringLiteral("b001")});
    // The label shows the key, not the display label.
    QCOMPARE(d.current->text(), QStringLiteral("b000"));
    QCOMPARE(d.count->text(), QStringLiteral("已选择 100 / 101"));

    // The format box follows the current book.
    QCOMPARE(d.format->currentText(), QStringLiteral("香港盘"));
    // Row 9 may lie below the visible part, where clickRow would miss it.
    d.list->scrollToItem(d.list->item(9));
    d.clickRow(9);
    QCOMPARE(d.current->text(), QStringLiteral("b009"));
    QCOMPARE(d.format->currentText(), QStringLiteral("马来盘"));
}

// Up and down swap the current row with its neighbour, and the moved book stays current, so
// repeated clicks carry the same book further.
void TestBooksDialog::moves()
{
    MarketStore store;
    store.allBooks = QStringList{"a", "b", "c"};
    Dialog d(store);
    QVERIFY(d.ready());

    d.clickRow(1);
    QCOMPARE(d.current->text(), QStringLiteral("b"));
    QTest::mouseClick(d.down, Qt::LeftButton);
    QCOMPARE(d.keys(), (QStringList{"a", "c", "b"}));
    QCOMPARE(d.list->currentRow(), 2);
    QVERIFY(d.list->item(2)->isSelected());
    // The number comes from the new position: b was 02 and is now 03.
    QCOMPARE(d.list->item(2)->text(), QStringLiteral("03  b    香港盘"));
    QTest::mouseClick(d.down, Qt::LeftButton); // already last
    QCOMPARE(d.keys(), (QStringList{"a", "c", "b"}));

    // Two steps carry b from the last row to the first: a c b, then a b c, then b a c.
    QTest::mouseClick(d.up, Qt::LeftButton);
    QTest::mouseClick(d.up, Qt::LeftButton);
    QCOMPARE(d.keys(), (QStringList{"b", "a", "c"}));
    QTest::mouseClick(d.up, Qt::LeftButton); // already first
    QCOMPARE(d.keys(), (QStringList{"b", "a", "c"}));
    QCOMPARE(d.list->currentRow(), 0);

    // The keyboard moves the current row as well.
    QTest::keyClick(d.list, Qt::Key_End);
    QCOMPARE(d.current->text(), QStringLiteral("c"));
    QTest::mouseClick(d.up, Qt::LeftButton);
    QCOMPARE(d.keys(), (QStringList{"b", "c", "a"}));

    QCOMPARE(store.bookOrder, QStringList()); // nothing before OK
    QTest::mouseClick(d.ok, Qt::LeftButton);
    QCOMPARE(store.bookOrder, (QStringList{"b", "c", "a"}));
}

// Ticks belong to the book, not to the row, so they have to follow it through moves and rebuilds.
void TestBooksDialog::singleTicks()
{
    MarketStore store;
    store.allBooks = QStringList{"a", "b", "c"};
    Dialog d(store);
    QVERIFY(d.ready());
    QCOMPARE(d.list->currentRow(), 0);

    // Row 0 is current here, so this toggles a row by its tick box without making it current
    // first.
    d.clickTick(1);
    QCOMPARE(d.unticked(), QStringList{QStringLiteral("b")});
    QCOMPARE(d.count->text(), QStringLiteral("已选择 2 / 3"));

    // Rebuilds (another current row, a move, a format pick) keep the tick.
    d.clickRow(1);
    QCOMPARE(d.current->text(), QStringLiteral("b"));
    // This puts b on row 0 and leaves c on row 2, so the format pick below goes to c while b stays
    // the unticked one.
    QTest::mouseClick(d.up, Qt::LeftButton);
    d.clickRow(2);
    d.choose(QStringLiteral("马来盘"));
    QCOMPARE(d.keys(), (QStringList{"b", "a", "c"}));
    QCOMPARE(d.unticked(), QStringList{QStringLiteral("b")});

    // The keyboard toggles the current row.
    QTest::keyClick(d.list, Qt::Key_Space);
    QCOMPARE(d.unticked(), (QStringList{"b", "c"}));
    // Home goes back to b, and Space ticks it again, which leaves c as the one unticked book.
    QTest::keyClick(d.list, Qt::Key_Home);
    QTest::keyClick(d.list, Qt::Key_Space);
    QCOMPARE(d.unticked(), QStringList{QStringLiteral("c")});
    QCOMPARE(d.count->text(), QStringLiteral("已选择 2 / 3"));

    QTest::mouseClick(d.ok, Qt::LeftButton);
    QCOMPARE(store.hiddenBooks, QStringList{QStringLiteral("c")});
}

void TestBooksDialog::selectAll()
{
    MarketStore store;
    store.allBooks = QStringList{"c", "a", "b"};
    store.hiddenBooks = QStringList{"a"};
    Dialog d(store);
    QVERIFY(d.ready());
    // One hidden book is enough for the box to start unticked.
    QVERIFY(!d.all->isChecked());
    QCOMPARE(d.unticked(), QStringList{QStringLiteral("a")});

    QTest::mouseClick(d.all, Qt::LeftButton);
    QCOMPARE(d.unticked(), QStringList());
    QCOMPARE(d.count->text(), QStringLiteral("已选择 3 / 3"));

    // The second click unticks every row, including those that were shown when the dialog opened.
    QTest::mouseClick(d.all, Qt::LeftButton);
    QCOMPARE(d.unticked(), (QStringList{"c", "a", "b"}));
    QCOMPARE(d.count->text(), QStringLiteral("已选择 0 / 3"));

    QTest::mouseClick(d.ok, Qt::LeftButton);
    // The hidden books are saved sorted by key, while the rows read c, a, b.
    QCOMPARE(store.hiddenBooks, (QStringList{"a", "b", "c"}));
}

void TestBooksDialog::formats_data()
{
    QTest::addColumn<QString>("oddsFormat");
    QTest::addColumn<QString>("choice"); // empty: none
    QTest::addColumn<QString>("expectedOdds");
    QTest::addColumn<QString>("expectedBookFormat");

    QTest::newRow("malay under hk switches to mix") << "hk" << "马来盘" << "mix" << "my";
    QTest::newRow("malay under my switches to mix") << "my" << "马来盘" << "mix" << "my";
    QTest::newRow("already mix stays") << "mix" << "马来盘" << "mix" << "my";
    // Book b has no format of its own, so the box already shows hk for it. Picking hk again must
    // still store an entry for b and switch the store to mix.
    QTest::newRow("picking the shown hk still counts") << "hk" << "香港盘" << "mix" << "hk";
    QTest::newRow("no pick leaves the format") << "hk" << "" << "hk" << "";
}

void TestBooksDialog::formats()
{
    QFETCH(QString, oddsFormat);
    QFETCH(QString, choice);
    QFETCH(QString, expectedOdds);
    QFETCH(QString, expectedBookFormat);

    MarketStore store;
    store.allBooks = QStringList{"a", "b"};
    store.oddsFormat = oddsFormat;
    // Book a has a format from the start; the last check proves that a pick for b leaves it alone.
    store.bookFormats.insert(QStringLiteral("a"), QStringLiteral("my"));
    Dialog d(store);
    QVERIFY(d.ready());

    // Book a is current on opening, so b has to be made current or the pick would go to a.
    d.clickRow(1);
    if (choice.isEmpty()) {
        // Set from code, not by the user: does not count as a pick.
        d.format->setCurrentIndex(1);
    } else {
        d.choose(choice);
        // The row shows the pick at once, before OK writes it.
        QCOMPARE(d.list->item(1)->text(), QStringLiteral("02  b    %1").arg(choice));
    }
    QTest::mouseClick(d.ok, Qt::LeftButton);
    QCOMPARE(store.oddsFormat, expectedOdds);
    QCOMPARE(store.bookFormats.value(QStringLiteral("b")), expectedBookFormat);
    QCOMPARE(store.bookFormats.value(QStringLiteral("a")), QStringLiteral("my"));
}

// Makes one edit of each kind, a move, a format, a tick and the select-all box, and then cancels.
void TestBooksDialog::cancelLeavesStore()
{
    MarketStore store;
    store.allBooks = QStringList{"a", "b", "c"};
    store.hiddenBooks = QStringList{"b"};
    store.bookOrder = QStringList{"c"};
    store.bookFormats.insert(QStringLiteral("c"), QStringLiteral("my"));
    Calls calls;
    calls.watch(store);
    // Taken before the dialog exists, so a change made by merely opening it would be noticed too.
    const qint64 revision = store.viewRevision;
    Dialog d(store);
    QVERIFY(d.ready());

    // The saved order puts c first and makes it current. The move gives a, c, b, the pick would
    // change c from my to hk, and row 2 is then the hidden b, so each edit would show if it
    // leaked.
    QTest::mouseClick(d.down, Qt::LeftButton);
    d.choose(QStringLiteral("香港盘"));
    d.clickTick(2);
    QTest::mouseClick(d.all, Qt::LeftButton);
    QTest::mouseClick(d.cancel, Qt::LeftButton);

    QCOMPARE(d.dialog->result(), int(QDialog::Rejected));
    QCOMPARE(store.hiddenBooks, QStringList{QStringLiteral("b")});
    QCOMPARE(store.bookOrder, QStringList{QStringLiteral("c")});
    QCOMPARE(store.bookFormats, (QHash<QString, QString>{{"c", "my"}}));
    QCOMPARE(store.oddsFormat, QStringLiteral("hk"));
    QCOMPARE(store.viewRevision, revision);
    QCOMPARE(calls.log, QStringList());
}

void TestBooksDialog::acceptWritesOnce()
{
    MarketStore store;
    store.allBooks = QStringList{"a", "b", "c"};
    // The book gone is not in the server list. It gets no row, and OK drops it from the hidden
    // books and from the order.
    store.hiddenBooks = QStringList{"gone", "b"};
    store.bookOrder = QStringList{"gone", "c"};
    Calls calls;
    calls.watch(store);
    // What each callback sees: the store already holds the whole choice.
    QStringList seen;
    // Replaces the view callback set by watch(), so it has to log its own call; the other callback
    // stays as it was.
    store.onViewChanged = [&] {
        calls.log << QStringLiteral("view");
        // The plus binds tighter than the shift: both lists are joined into a temporary, and
        // oddsFormat is appended to that, not to the store.
        seen = store.bookOrder + store.hiddenBooks << store.oddsFormat;
    };
    const qint64 revision = store.viewRevision;
    Dialog d(store);
    QVERIFY(d.ready());
    QCOMPARE(d.keys(), (QStringList{"c", "a", "b"}));

    d.clickRow(1);
    d.choose(QStringLiteral("马来盘"));
    QTest::mouseClick(d.ok, Qt::LeftButton);

    QCOMPARE(d.dialog->result(), int(QDialog::Accepted));
    // Order, hidden books and format together raise the revision by one, not by one each.
    QCOMPARE(store.viewRevision, revision + 1);
    QCOMPARE(calls.log, (QStringList{"view", "changed"}));
    // The order c, a, b, then the hidden b, then mix: the whole choice is in place before the
    // first callback runs.
    QCOMPARE(seen, (QStringList{"c", "a", "b", "b", "mix"}));
    QCOMPARE(store.bookFormats, (QHash<QString, QString>{{"a", "my"}}));
}

QTEST_MAIN(TestBooksDialog)
#include "tst_booksdialog.moc"
