/*
 * Builds the rule editors' cards in real windows, works their controls as a user would, and
 * compares the map that comes out with the expected keys, values and value types. A card factory
 * gets a rule map and appends collectors, and running those collectors over a base map gives what
 * a save would store. Built and ListHost hold the widgets of one test and find controls by their
 * visible Chinese text, so a changed label or row layout fails tests here even when the saved data
 * stays the same. Several tests also look at a rule with missing, unknown or out-of-range values,
 * because opening and saving such a rule rewrites it.
 */
#include "market/marketstore.h"
#include "market/options.h"
#include "radar/radarrules.h"
#include "radar/radarscope.h"
#include "ui/common/theme.h"
#include "ui/radar/rulecards.h"
#include "ui/radar/ruleeditor.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

using namespace lumo;
using namespace lumo::ruleedit;

namespace {

using Map = QVariantMap;

// A card built into a live window, with the collectors it appended.
struct Built
{
    // Declared before the collectors, so it is destroyed after them: the collectors may capture
    // pointers to widgets that live in this window.
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    Collectors collectors;
    // Not owned here: place() hands the widget to the host window. It is null until then, and the
    // lookups below dereference it, so place() has to come first.
    QWidget* card = nullptr;

    // Call once per Built, since a widget takes only one top-level layout. Adding the card to that
    // layout makes the host its parent and therefore its owner.
    void place(QWidget* w)
    {
        card = w;
        auto* layout = new QVBoxLayout(host.get());
        layout->addWidget(w);
        host->show();
    }
    // The base map is taken by value and overwritten key by key, so the caller's map stays as it
    // was and a key without a collector passes through. With no argument the result holds the
    // card's own keys alone, which is how tests tell the two apart.
    Map collect(Map base = {}) const
    {
        // Collectors run in the order the rows appended them; if two wrote the same key, the later
        // one would win.
        for (const Collector& c : collectors)
            c(base);
        return base;
    }
    // Matches the whole text and returns the first hit. Null means the card shows no such label,
    // and tests use that to check that a row is absent.
    QLabel* label(const QString& text) const
    {
        for (QLabel* l : card->findChildren<QLabel*>())
            if (l->text() == text)
                return l;
        return nullptr;
    }
    // Texts come in the order findChildren() walks the widget tree, parents before their children.
    // Some tests compare the list in that order, so the order in which a card creates its labels
    // matters.
    QStringList labels() const
    {
        QStringList out;
        for (QLabel* l : card->findChildren<QLabel*>())
            out.append(l->text());
        return out;
    }
    // The editor `offset` places after the label in the label's row.
    template<typename T>
    T* after(const QString& text, int offset = 1) const
    {
        QLabel* l = label(text);
        if (!l)
            return nullptr;
        // The label may sit in a layout nested inside its parent's layout, so the row is searched
        // for rather than assumed to be the top one.
        QLayout* row = holding(l->parentWidget()->layout(), l);
        if (!row || !row->itemAt(row->indexOf(l) + offset))
            return nullptr;
        // Gives null when the item is a spacer or a nested layout, or when the widget is of
        // another type than T. A wrong offset thus shows up as a null pointer in the test that
        // used it.
        return qobject_cast<T*>(row->itemAt(row->indexOf(l) + offset)->widget());
    }
    // Depth-first search for the layout that has the widget as a direct item. indexOf() does not
    // look into nested layouts, hence the recursion; an item that is a widget has no layout, so
    // its branch ends at the null check.
    static QLayout* holding(QLayout* layout, QWidget* w)
    {
        if (!layout || layout->indexOf(w) >= 0)
            return layout;
        for (int i = 0; i < layout->count(); ++i)
            if (QLayout* found = holding(layout->itemAt(i)->layout(), w))
                return found;
        return nullptr;
    }
    // Works for types with a text() method, here buttons and check boxes. The match is exact, and
    // the card widget itself is not among the candidates, only its descendants.
    template<typename T>
    T* byText(const QString& text) const
    {
        for (T* w : card->findChildren<T*>())
            if (w->text() == text)
                return w;
        return nullptr;
    }
};

// Finds the label by its prefix because the numbers after it change with the inputs, and reads it
// afresh on each call. An empty result means the card has no trial line.
QString trialText(const Built& b)
{
    for (const QString& t : b.labels())
        if (t.startsWith(QStringLiteral("试算")))
            return t;
    return QString();
}

// The variant type a row of this kind has to save. Kinds without a case of their own, such as
// those whose value is picked as text, save a string.
QMetaType::Type typeFor(RowDef::Kind kind)
{
    switch (kind) {
    case RowDef::Kind::Bool:
        return QMetaType::Bool;
    case RowDef::Kind::Number:
        return QMetaType::Double;
    case RowDef::Kind::Types:
    case RowDef::Kind::Ranges:
        return QMetaType::QStringList;
    default:
        return QMetaType::QString;
    }
}

} // namespace

// QTest runs each private slot as a test, in the order of declaration. A slot ending in _data is
// not a test itself: it fills the table for the slot of the same name, which then runs once per
// row.
class TestRuleEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void lineSteps_data();
    void lineSteps();
    void rowsReadAndWrite_data();
    void rowsReadAndWrite();
    void bookCombos_data();
    void bookCombos();
    void listEditorAddsAndDeletes();
    void listEditorWithMinimumOne();
    void typesPicker();
    void rangesSaveSorted();
    void groupRowsWriteTheirKeys_data();
    void groupRowsWriteTheirKeys();
    void groupCardRows();
    void groupCardKeepsUnknownBooks();
    void dashTrial_data();
    void dashTrial();
    void dashTrialFollowsTheSpins();
    void dashCardSavesTypedValues();
    void dashSumModeAndRounding();
    void dashTitleFollowsBooks();
    void waterCardNewAndStored();
    void waterCardFixedTitle();
};

// Runs once before the first test, so that every card is built under the same theme.
void TestRuleEditor::initTestCase()
{
    setCurrentTheme(QStringLiteral("light"));
}

// One step is a quarter goal. Without stepCount the saved value is in goals, so index 10 gives 10
// x 0.25 = 2.5; with it the value is the index itself. The label is the same in both modes.
void TestRuleEditor::lineSteps_data()
{
    QTest::addColumn<bool>("stepCount");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("label");
    // Step 0 has a wording of its own instead of a count of steps.
    QTest::newRow("goals 0") << false << 0 << "0" << "0（同盘）";
    QTest::newRow("goals 1") << false << 1 << "0.25" << "1盘（0.25球）";
    QTest::newRow("goals 4") << false << 4 << "1" << "4盘（1球）";
    QTest::newRow("goals 10") << false << 10 << "2.5" << "10盘（2.5球）";
    QTest::newRow("goals 60") << false << 60 << "15" << "60盘（15球）";
    QTest::newRow("steps 4") << true << 4 << "4" << "4盘（1球）";
    // 7 x 0.25 is 1.75, which the label shows as 1.8, while 0.25 above stays whole: two
    // significant digits fit both. The saved value is not affected by this rounding.
    QTest::newRow("steps 7") << true << 7 << "7" << "7盘（1.8球）";
    QTest::newRow("steps 60") << true << 60 << "60" << "60盘（15球）";
}

void TestRuleEditor::lineSteps()
{
    QFETCH(bool, stepCount);
    QFETCH(int, index);
    const Options table = lineStepOptions(stepCount);
    // Steps 0 to 60 inclusive, which makes 61 entries and a top of 15 goals. Because the list
    // starts at 0, a position in it equals its step count.
    QCOMPARE(table.size(), 61);
    QTEST(table.at(index).first, "value");
    QTEST(table.at(index).second, "label");
}

// Each row opens one control on a stored value and saves it untouched, so it shows what merely
// opening and saving a rule does to that value.
void TestRuleEditor::rowsReadAndWrite_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QVariant>("stored"); // invalid: the key is absent
    QTest::addColumn<QVariant>("saved");
    QTest::newRow("combo, unknown value") << "sel" << QVariant(QStringLiteral("xx")) << QVariant(QStringLiteral("mix"));
    QTest::newRow("combo, known value") << "sel" << QVariant(QStringLiteral("my")) << QVariant(QStringLiteral("my"));
    // Options are matched with regard to case, so "HK" counts as unknown and falls back like "xx"
    // above.
    QTest::newRow("combo, case differs") << "sel" << QVariant(QStringLiteral("HK")) << QVariant(QStringLiteral("mix"));
    QTest::newRow("switch, absent, default on") << "bool" << QVariant() << QVariant(true);
    QTest::newRow("switch, stored false") << "bool" << QVariant(false) << QVariant(false);
    QTest::newRow("number, absent") << "num" << QVariant() << QVariant(0.0);
    // The control's range is 0 to 100 with two decimals: 250 is held at 100, and 1.23456 in the
    // next row becomes 1.23.
    QTest::newRow("number, clamped") << "num" << QVariant(250) << QVariant(100.0);
    QTest::newRow("number, rounded to decimals") << "num" << QVariant(1.23456) << QVariant(1.23);
    // A stored number finds the step whose text is "0.25" and is saved as that text, so the type
    // changes from double to string.
    QTest::newRow("steps, stored as number") << "step" << QVariant(0.25) << QVariant(QStringLiteral("0.25"));
    // 0.3 is no multiple of 0.25; the first step is taken rather than the nearest one.
    QTest::newRow("steps, no such step") << "step" << QVariant(0.3) << QVariant(QStringLiteral("0"));
}

void TestRuleEditor::rowsReadAndWrite()
{
    QFETCH(QString, row);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, saved);
    Map rule;
    // The key is left out altogether when nothing is stored, since inserting an invalid variant
    // would still make the key present.
    if (stored.isValid())
        rule.insert(QStringLiteral("k"), stored);
    Built b;
    auto* cell = new QWidget;
    auto* flow = new QVBoxLayout(cell);
    // Holds pointers to the layout, the collector list and the rule, so all three have to exist
    // while rows are being added.
    const CF cf{flow, &b.collectors, &rule};
    if (row == QLatin1String("sel"))
        cf.selRow(QStringLiteral("k"), QStringLiteral("L"), dispOptions(), 155);
    else if (row == QLatin1String("bool"))
        cf.boolRow(QStringLiteral("k"), QStringLiteral("L"), true);
    else if (row == QLatin1String("num"))
        cf.numRow(QStringLiteral("k"), QStringLiteral("L"), 0, 100, 2, 80);
    else
        cf.stepRow(QStringLiteral("k"), QStringLiteral("L"), false);
    b.place(cell);
    // One row must append exactly one collector; otherwise the value read below might not come
    // from the row under test.
    QCOMPARE(b.collectors.size(), size_t(1));
    const QVariant out = b.collect().value(QStringLiteral("k"));
    // The type is compared on its own because QVariant treats numbers of different types as equal:
    // an int 1 equals a double 1.0, yet the two are different things to store.
    QCOMPARE(out.typeId(), saved.typeId());
    QCOMPARE(out, saved);
}

void TestRuleEditor::bookCombos_data()
{
    QTest::addColumn<QStringList>("books");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("placeholder");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("saved");
    // The order counts: where nothing usable is stored and there is no placeholder, the first of
    // these is what gets chosen and saved.
    const QStringList two = {QStringLiteral("皇冠"), QStringLiteral("平博")};
    QTest::newRow("listed book") << two << "平博" << true << "平博" << "平博";
    // The placeholder has a text to show but saves as an empty string, so "nothing chosen" remains
    // distinct from a book.
    QTest::newRow("empty, placeholder") << two << "" << true << "请选择" << "";
    QTest::newRow("empty, no placeholder") << two << "" << false << "皇冠" << "皇冠";
    // The marker is not kept as an unlisted book would be: it gives way to the first listed book.
    QTest::newRow("all-books marker") << two << "*" << false << "皇冠" << "皇冠";
    // A name missing from the list gets an entry of its own. The suffix belongs to the display
    // only and must not end up in the saved name.
    QTest::newRow("unlisted book kept") << two << "利记" << true << "利记（暂无数据）" << "利记";
    QTest::newRow("no books yet, kept") << QStringList() << "利记" << false << "利记（暂无数据）" << "利记";
    QTest::newRow("no books, nothing stored") << QStringList() << "" << false << "" << "";
    // The trailing space makes this a different name from the listed one, so it is kept as an
    // unlisted book, space included, rather than trimmed and matched.
    QTest::newRow("case counts") << two << "皇冠 " << false << "皇冠 （暂无数据）" << "皇冠 ";
}

void TestRuleEditor::bookCombos()
{
    QFETCH(QStringList, books);
    QFETCH(QString, current);
    QFETCH(bool, placeholder);
    // The combo has no parent here, so the test has to own it.
    std::unique_ptr<QComboBox> combo(bookCombo(books, current, placeholder));
    QTEST(combo->currentText(), "shown");
    // The shown text and the saved value differ for placeholders and unlisted books, so both are
    // checked.
    QTEST(comboValue(combo.get()), "saved");
}

namespace {

// A test card: a name field and, when allowed, a delete button.
CardFactory nameCard()
{
    // The position argument is unused. The remove callback is empty when the editor does not allow
    // deleting this entry, so a visible delete button tells the tests what the editor decided.
    return [](const Map& entry, Collectors& collectors, int, std::function<void()> remove) -> QWidget* {
        auto* card = new QWidget;
        auto* row = new QHBoxLayout(card);
        auto* name = new QLineEdit(entry.value(QStringLiteral("name")).toString());
        row->addWidget(name);
        // Captures the field by pointer, so this collector may run only while its card exists.
        collectors.push_back([name](Map& out) { out.insert(QStringLiteral("name"), name->text()); });
        if (remove) {
            auto* del = new QPushButton(QStringLiteral("删"));
            // With the button as context object, the connection ends when the button is destroyed
            // along with its card.
            QObject::connect(del, &QPushButton::clicked, del, remove);
            row->addWidget(del);
        }
        return card;
    };
}

// Puts a RuleListEditor of name cards into a window of its own. The editor rebuilds its cards when
// an entry is added or removed, so the helpers search for the widgets on every call instead of
// keeping pointers.
struct ListHost
{
    QWidget host;
    // Lives inside the host window and dies with it, unless a test deletes it first. No helper may
    // be called after that.
    RuleListEditor* editor = nullptr;

    // The minimum is the number of cards from which deleting is offered: with 2, a lone card has
    // no delete button but two cards both have one, so the list can shrink to one. With 1, even
    // the last card can go.
    ListHost(QVariantList entries, int minCount)
    {
        auto* layout = new QVBoxLayout(&host);
        editor = new RuleListEditor(layout, std::move(entries), nameCard(),
                                    [] { return Map{{QStringLiteral("name"), QStringLiteral("new")}}; },
                                    QStringLiteral("添加设置组"), minCount);
        host.show();
    }
    // Pointers from an earlier call are not to be used once cards have been rebuilt and settle()
    // has run.
    QList<QLineEdit*> names() const { return editor->findChildren<QLineEdit*>(); }
    QList<QPushButton*> deletes() const
    {
        QList<QPushButton*> out;
        for (QPushButton* b : editor->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("删"))
                out.append(b);
        return out;
    }
    // sync() has to come first: it brings text that so far exists only in the fields into the
    // entries read below.
    QStringList saved()
    {
        editor->sync();
        QStringList out;
        for (const QVariant& v : editor->entries())
            out.append(v.toMap().value(QStringLiteral("name")).toString());
        return out;
    }
    // Cards of the last render are deleted on the next turn of the loop.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

} // namespace

void TestRuleEditor::listEditorAddsAndDeletes()
{
    ListHost list(QVariantList{Map{{QStringLiteral("name"), QStringLiteral("one")}}}, 2);
    QCOMPARE(list.deletes().size(), 0);
    QCOMPARE(list.editor->addControl()->text(), QStringLiteral("添加设置组（1/10）"));

    // An unsaved edit survives the rebuild that an add makes.
    list.names().at(0)->setText(QStringLiteral("edited"));
    // The click adds an entry and rebuilds the cards. Until settle() runs, the old cards could
    // still be found next to the new ones and would distort the counts.
    list.editor->addControl()->click();
    list.settle();
    QCOMPARE(list.deletes().size(), 2);
    QCOMPARE(list.saved(), (QStringList{QStringLiteral("edited"), QStringLiteral("new")}));

    // Edits the second card and deletes the first, so the edit has to survive a removal and stay
    // with its own entry as that moves from position 1 to 0.
    list.names().at(1)->setText(QStringLiteral("second"));
    list.deletes().at(0)->click();
    list.settle();
    QCOMPARE(list.saved(), QStringList{QStringLiteral("second")});
    QCOMPARE(list.deletes().size(), 0);

    // No upper limit: the 10 is a fixed figure.
    for (int i = 0; i < 10; ++i)
        list.editor->addControl()->click();
    list.settle();
    // One entry was left after the delete, and ten clicks make eleven.
    QCOMPARE(list.editor->entries().size(), 11);
    QCOMPARE(list.editor->addControl()->text(), QStringLiteral("添加设置组（11/10）"));
}

void TestRuleEditor::listEditorWithMinimumOne()
{
    ListHost list(QVariantList{Map{{QStringLiteral("name"), QStringLiteral("only")}}}, 1);
    QCOMPARE(list.deletes().size(), 1);
    list.deletes().at(0)->click();
    list.settle();
    QVERIFY(list.editor->entries().isEmpty());
    QVERIFY(list.names().isEmpty());
    QCOMPARE(list.editor->addControl()->text(), QStringLiteral("添加设置组（0/10）"));
    // With the list empty, this control is the only way to get an entry back, so it has to stay on
    // screen.
    QVERIFY(list.editor->addControl()->isVisible());

    // Destroying the editor takes its add row with it.
    QPointer<QPushButton> add = list.editor->addControl();
    // Deleting the editor also takes it out of the host, so the host does not delete it a second
    // time. The guarded pointer turns null only if the button is really gone.
    delete list.editor;
    QVERIFY(add.isNull());
}

void TestRuleEditor::typesPicker()
{
    Built b;
    // A rule without stored types counts as having all of them: the button shows six, and saving
    // writes the full list for this kind.
    QPushButton* button = typesEditor(QStringLiteral("eu"), {}, b.collectors);
    b.place(button);
    QCOMPARE(button->text(), QStringLiteral("已选 6 类"));
    QCOMPARE(b.collect().value(QStringLiteral("types")).toStringList(), marketTypesFor(QStringLiteral("eu")));

    // The dialog has to open without blocking, as the test goes on right after the click. It is
    // looked up below the host, so an earlier dialog must be gone by then or it could be found in
    // place of the new one.
    const auto picker = [&] {
        button->click();
        auto* dialog = b.host->findChild<QDialog*>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    };
    QDialog* dialog = picker();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("选择类型"));
    auto* list = dialog->findChild<QListWidget*>();
    QCOMPARE(list->count(), 6);
    QCOMPARE(list->item(0)->text(), QStringLiteral("滚球胜平负")); // live_1x2 sorts first
    // Leaves one type checked, so that a Cancel that saved anyway would change the button's count
    // from 6 to 1.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    list->item(2)->setCheckState(Qt::Checked);
    // Cancel changes nothing.
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(button->text(), QStringLiteral("已选 6 类"));
    // Flushes pending deletions so that the next lookup cannot return the dialog just closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    dialog = picker();
    QVERIFY(dialog);
    list = dialog->findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    // Only unchecking every type saves an empty list; the button still counts all.
    QCOMPARE(b.collect().value(QStringLiteral("types")).toStringList(), QStringList());
    QCOMPARE(button->text(), QStringLiteral("已选 6 类"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The dialog opens on the empty list saved above with nothing checked, although the button
    // says six. Checking two items therefore gives 2.
    dialog = picker();
    list = dialog->findChild<QListWidget*>();
    // Checked in the order 3, 1 but expected as 1, 3: the saved order is that of the list, not of
    // the clicks.
    list->item(3)->setCheckState(Qt::Checked);
    list->item(1)->setCheckState(Qt::Checked);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(button->text(), QStringLiteral("已选 2 类"));
    // Still reads items of the closed dialog, so deferred deletions must not be flushed before
    // this point.
    QCOMPARE(b.collect().value(QStringLiteral("types")).toStringList(),
             (QStringList{list->item(1)->data(Qt::UserRole).toString(), list->item(3)->data(Qt::UserRole).toString()}));
}

void TestRuleEditor::rangesSaveSorted()
{
    Built b;
    const Map rule{{QStringLiteral("ranges"), QStringList{QStringLiteral("live")}}};
    b.place(rangesCell(rule, b.collectors));
    const QList<QCheckBox*> boxes = b.card->findChildren<QCheckBox*>();
    QCOMPARE(boxes.size(), 4);
    // Shown today, live, early, jc; toggled in another order.
    QVERIFY(!boxes.at(0)->isChecked() && boxes.at(1)->isChecked());
    // The clicks run jc, live off, early, today, and the boxes stand as today, early, jc. The
    // expected result is alphabetical, so it matches neither order by chance.
    boxes.at(3)->setChecked(true);
    boxes.at(1)->setChecked(false);
    boxes.at(2)->setChecked(true);
    boxes.at(0)->setChecked(true);
    QCOMPARE(b.collect().value(QStringLiteral("ranges")).toStringList(),
             (QStringList{QStringLiteral("early"), QStringLiteral("jc"), QStringLiteral("today")}));
}

void TestRuleEditor::groupRowsWriteTheirKeys_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Map>("group");
    QTest::newRow("line") << "line" << newGroupRule(QStringLiteral("line"));
    QTest::newRow("mis") << "mis" << newGroupRule(QStringLiteral("mis"));
    QTest::newRow("eu, two books") << "eu" << newGroupRule(QStringLiteral("eu"));
    // The number of books is stored as text, and it decides which rows the card has. The cases
    // with two, three and legacy therefore cover different parts of the same table.
    Map three = newGroupRule(QStringLiteral("eu"));
    three.insert(QStringLiteral("count"), QStringLiteral("3"));
    QTest::newRow("eu, three books") << "eu" << three;
    QTest::newRow("eu, legacy") << "eu" << groupRuleFrom(QStringLiteral("eu"), {});
    QTest::newRow("hist") << "hist" << groupRuleFrom(QStringLiteral("hist"), {});
}

// Every row of a kind's table that applies writes its key, in its row's type,
// and nothing else is written but the two header switches.
void TestRuleEditor::groupRowsWriteTheirKeys()
{
    QFETCH(QString, kind);
    QFETCH(Map, group);
    MarketStore store;
    store.allBooks = {QStringLiteral("皇冠"), QStringLiteral("平博")};
    Built b;
    b.place(groupCard(kind, &store, group, 0, b.collectors, {}));
    // Collected over an empty map, so each key found here was written by the card and not passed
    // through.
    const Map out = b.collect();
    QSet<QString> expected = {QStringLiteral("enabled"), QStringLiteral("notify")};
    QCOMPARE(out.value(QStringLiteral("enabled")).typeId(), int(QMetaType::Bool));
    QSet<QString> shown; // one table row per label and key may apply
    for (const RowDef& row : groupRows(kind)) {
        // Visible labels tell which conditional rows apply to this group. A row without a label
        // cannot be looked up this way and is taken as shown.
        if (!row.label.isEmpty() && !b.label(row.label))
            continue; // a row this group does not show
        shown.insert(row.label + QLatin1Char('|') + row.key);
        expected.insert(row.key);
        QVERIFY2(out.contains(row.key), qPrintable(row.key));
        QCOMPARE(out.value(row.key).typeId(), int(typeFor(row.kind)));
    }
    // Comparing whole sets catches both a shown row that writes nothing and a key written without
    // a row for it.
    QCOMPARE(QSet<QString>(out.keyBegin(), out.keyEnd()), expected);
    // One collector per shown row, plus one each for the "enabled" and "notify" switches in the
    // header.
    QCOMPARE(b.collectors.size(), size_t(2 + shown.size()));
}

void TestRuleEditor::groupCardRows()
{
    MarketStore store;
    store.allBooks = {QStringLiteral("皇冠"), QStringLiteral("平博")};
    // Returns the Built by pointer, so that the host and card stay alive for as long as the caller
    // keeps the result.
    const auto card = [&](const QString& kind, const Map& group, int index = 0) {
        auto built = std::make_unique<Built>();
        built->place(groupCard(kind, &store, group, index, built->collectors, {}));
        return built;
    };

    // A new mis group: first book on both sides, percent rebates, the gap steps.
    auto mis = card(QStringLiteral("mis"), newGroupRule(QStringLiteral("mis")), 2);
    // Positions count from 0 and titles from 1, so index 2 reads as group 3.
    QVERIFY(mis->label(QStringLiteral("第 3 组")));
    QVERIFY(mis->label(QStringLiteral("A 网返水 (%)")) && !mis->label(QStringLiteral("A 网返水（比例）")));
    // The stored gaps are in goals: 0.25 is one step and 1 is four steps. They are saved in goals
    // again, as text.
    QCOMPARE(mis->after<QComboBox>(QStringLiteral("盘差下限（选择盘数）"))->currentText(), QStringLiteral("1盘（0.25球）"));
    QCOMPARE(mis->after<QComboBox>(QStringLiteral("盘差上限（选择盘数）"))->currentText(), QStringLiteral("4盘（1球）"));
    Map out = mis->collect(newGroupRule(QStringLiteral("mis")));
    QCOMPARE(out.value(QStringLiteral("A")), QVariant(QStringLiteral("皇冠")));
    QCOMPARE(out.value(QStringLiteral("B")), QVariant(QStringLiteral("皇冠")));
    QCOMPARE(out.value(QStringLiteral("minGap")), QVariant(QStringLiteral("0.25")));
    QCOMPARE(out.value(QStringLiteral("maxGap")), QVariant(QStringLiteral("1")));
    QCOMPARE(out.value(QStringLiteral("sndId")), QVariant(QStringLiteral("chime")));
    // Keys the card does not show pass through.
    QCOMPARE(out.value(QStringLiteral("calculatorPercent")), QVariant(true));
    QCOMPARE(out.value(QStringLiteral("onlyGap")), QVariant(true));

    // The flag changes only how the rebate is worded, percent or ratio. It has no control on this
    // card, so it comes from the rule alone.
    Map ratio = newGroupRule(QStringLiteral("mis"));
    ratio.insert(QStringLiteral("calculatorPercent"), false);
    QVERIFY(card(QStringLiteral("mis"), ratio)->label(QStringLiteral("B 网返水（比例）")));

    // eu: which book and fee rows show follows the count the card was built with.
    const auto euLabels = [&](const QString& count) {
        Map g = newGroupRule(QStringLiteral("eu"));
        g.insert(QStringLiteral("count"), count);
        QStringList found;
        auto built = card(QStringLiteral("eu"), g);
        // The space before the character picks out the labels of single books ("A 网" and its fee
        // rows) from the other rows of the card.
        for (const QString& t : built->labels())
            if (t.contains(QStringLiteral(" 网")))
                found.append(t);
        return found;
    };
    QCOMPARE(euLabels(QStringLiteral("2")),
             (QStringList{QStringLiteral("A 网"), QStringLiteral("B 网"), QStringLiteral("A 网手续费 (%)"),
                          QStringLiteral("A 网返水 (%)"), QStringLiteral("B 网手续费 (%)"), QStringLiteral("B 网返水 (%)")}));
    // Three books with three rows each: name, fee and rebate. Two books gave six rows above, and a
    // legacy group shows none of them.
    QCOMPARE(euLabels(QStringLiteral("3")).size(), 9);
    QVERIFY(euLabels(QStringLiteral("legacy")).isEmpty());
    Map legacy = groupRuleFrom(QStringLiteral("eu"), {});
    auto legacyCard = card(QStringLiteral("eu"), legacy);
    // The legacy choice is offered only to a group that already has it, giving three entries; a
    // new group gets two and so cannot be switched to it.
    QCOMPARE(legacyCard->after<QComboBox>(QStringLiteral("对打公司数"))->count(), 3);
    QCOMPARE(card(QStringLiteral("eu"), newGroupRule(QStringLiteral("eu")))->after<QComboBox>(QStringLiteral("对打公司数"))->count(), 2);

    // line: the watched book has a placeholder, the change threshold counts steps.
    auto line = card(QStringLiteral("line"), newGroupRule(QStringLiteral("line")));
    QCOMPARE(line->after<QComboBox>(QStringLiteral("监控公司"))->currentText(), QStringLiteral("请选择"));
    out = line->collect();
    // Nothing chosen is saved as an empty string. The first book is not put in silently, as it is
    // for both sides of a mis group.
    QCOMPARE(out.value(QStringLiteral("book")), QVariant(QString()));
    QCOMPARE(out.value(QStringLiteral("thr")), QVariant(QStringLiteral("0")));

    // hist: the eu rows without count and fees, low-price label of eu.
    auto hist = card(QStringLiteral("hist"), groupRuleFrom(QStringLiteral("hist"), {}));
    QVERIFY(hist->label(QStringLiteral("每项赔率 ≥")) && hist->label(QStringLiteral("A 网")));
    QVERIFY(!hist->label(QStringLiteral("对打公司数")) && !hist->label(QStringLiteral("A 网手续费 (%)")));

    // Header: a group without "enabled" opens enabled; a delete control only with a callback.
    Map bare;
    auto plain = card(QStringLiteral("line"), bare);
    QVERIFY(plain->byText<QCheckBox>(QStringLiteral("启用本组"))->isChecked());
    QVERIFY(!plain->byText<QCheckBox>(QStringLiteral("推送"))->isChecked());
    QVERIFY(!plain->byText<QPushButton>(QStringLiteral("删除本组")));
    Built removable;
    bool removed = false;
    // The callback is what brings the delete button onto the card. The card only calls it; taking
    // the group out of a list is left to whoever passed it.
    removable.place(groupCard(QStringLiteral("line"), &store, bare, 0, removable.collectors, [&] { removed = true; }));
    removable.byText<QPushButton>(QStringLiteral("删除本组"))->click();
    QVERIFY(removed);
}

// The fault this guards: a stored book the list lacks (before the feed's
// books arrive, or while a book is closed) must survive a save.
void TestRuleEditor::groupCardKeepsUnknownBooks()
{
    MarketStore empty;
    Map mis = newGroupRule(QStringLiteral("mis"));
    mis.insert(QStringLiteral("A"), QStringLiteral("皇冠"));
    // Markup in a name has to come back character for character, so it must be handled as plain
    // text and neither escaped nor stripped on the way.
    mis.insert(QStringLiteral("B"), QStringLiteral("<b>平博</b>"));
    Built b;
    b.place(groupCard(QStringLiteral("mis"), &empty, mis, 0, b.collectors, {}));
    Map out = b.collect(mis);
    QCOMPARE(out.value(QStringLiteral("A")), QVariant(QStringLiteral("皇冠")));
    QCOMPARE(out.value(QStringLiteral("B")), QVariant(QStringLiteral("<b>平博</b>")));

    Map line = newGroupRule(QStringLiteral("line"));
    line.insert(QStringLiteral("book"), QStringLiteral("利记"));
    Built l;
    l.place(groupCard(QStringLiteral("line"), &empty, line, 0, l.collectors, {}));
    QCOMPARE(l.collect().value(QStringLiteral("book")), QVariant(QStringLiteral("利记")));
}

void TestRuleEditor::dashTrial_data()
{
    QTest::addColumn<double>("ratioA");
    QTest::addColumn<double>("ratioB");
    QTest::addColumn<Map>("rule");
    QTest::addColumn<QString>("text");
    const Map pair = defaultDashRule();
    // Both odds are 0.95: the winning side brings 950 and the other loses 1000, so either result
    // costs 50.
    QTest::newRow("new pair") << 1.0 << 1.0 << pair << "试算(两边0.95)：A 1000 / B 1000，盈亏 -50.0 / -50.0";
    Map rebates = pair;
    // One percent of each 1000 stake comes back whichever side wins: -50 + 10 + 10 = -30.
    rebates.insert(QStringLiteral("rebA"), 1.0);
    rebates.insert(QStringLiteral("rebB"), 1.0);
    QTest::newRow("rebates 1%") << 1.0 << 1.0 << rebates << "试算(两边0.95)：A 1000 / B 1000，盈亏 -30.0 / -30.0";
    Map hundred = pair;
    hundred.insert(QStringLiteral("round"), 100);
    // B's stake counts three times, so 1000 / 3 = 333.33 is needed, rounded to 300. If A wins: 950
    // - 300 x 3 = 50. If B wins: 900 x 0.95 - 1000 = -145.
    QTest::newRow("B x3, rounded to 100") << 1.0 << 3.0 << hundred << "试算(两边0.95)：A 1000 / B 300，盈亏 50.0 / -145.0";
    // A rounding of 0 means none: 333.33 x 3 matches A's 1000, and both results are level again.
    Map unrounded = pair;
    unrounded.insert(QStringLiteral("round"), 0);
    QTest::newRow("B x3, not rounded") << 1.0 << 3.0 << unrounded << "试算(两边0.95)：A 1000 / B 333.33，盈亏 -50.0 / -50.0";
    // A's 1000 counts twice, so B has to match 2000. Either result then costs 5% of 2000, which is
    // 100.
    QTest::newRow("A x2") << 2.0 << 1.0 << pair << "试算(两边0.95)：A 1000 / B 2000，盈亏 -100.0 / -100.0";
    Map fixB = pair;
    // With B fixed, the amount belongs to B and A's stake is derived: 1000 / 3 = 333.33. The
    // results stay in the order A, B.
    fixB.insert(QStringLiteral("fixSide"), QStringLiteral("B"));
    fixB.insert(QStringLiteral("round"), 0);
    QTest::newRow("B fixed, A x3") << 3.0 << 1.0 << fixB << "试算(两边0.95)：A 333.33 / B 1000，盈亏 -50.0 / -50.0";
}

void TestRuleEditor::dashTrial()
{
    QFETCH(double, ratioA);
    QFETCH(double, ratioB);
    QFETCH(Map, rule);
    QTEST(dashTrialText(ratioA, ratioB, rule, 1000), "text");
}

void TestRuleEditor::dashTrialFollowsTheSpins()
{
    MarketStore store;
    Map pair = defaultDashRule();
    pair.insert(QStringLiteral("round"), 100);
    Built b;
    b.place(dashRuleCard(&store, pair, b.collectors, 0, {}));
    QCOMPARE(trialText(b), QStringLiteral("试算(两边0.95)：A 1000 / B 1000，盈亏 -50.0 / -50.0"));
    b.after<QDoubleSpinBox>(QStringLiteral("倍 VS B网"))->setValue(3);
    QCOMPARE(trialText(b), QStringLiteral("试算(两边0.95)：A 1000 / B 300，盈亏 50.0 / -145.0"));
    // 2000 / 3 = 666.67 rounds to 700, which counts as 2100. If A wins: 1900 - 2100 = -200. If B
    // wins: 2100 x 0.95 - 2000 = -5.
    b.after<QDoubleSpinBox>(QStringLiteral("投注金额（固定边）"))->setValue(2000);
    QCOMPARE(trialText(b), QStringLiteral("试算(两边0.95)：A 2000 / B 700，盈亏 -200.0 / -5.0"));
    // The rebate is the pair's as the card was built.
    b.after<QDoubleSpinBox>(QStringLiteral("A网返水"))->setValue(50);
    QCOMPARE(trialText(b), QStringLiteral("试算(两边0.95)：A 2000 / B 700，盈亏 -200.0 / -5.0"));
}

void TestRuleEditor::dashCardSavesTypedValues()
{
    MarketStore store;
    store.allBooks = {QStringLiteral("皇冠"), QStringLiteral("平博")};
    Built b;
    const Map pair = defaultDashRule();
    b.place(dashRuleCard(&store, pair, b.collectors, 0, {}));
    QVERIFY(!b.byText<QPushButton>(QStringLiteral("删除这一对")));

    // "bell" is no option: the combo shows 叮 and saves "ding"; it follows the sound switch.
    auto* soundId = b.after<QComboBox>(QStringLiteral("提示音选择"));
    QCOMPARE(soundId->currentText(), QStringLiteral("叮"));
    QVERIFY(soundId->isEnabled());
    b.after<QCheckBox>(QStringLiteral("提示音"))->setChecked(false);
    QVERIFY(!soundId->isEnabled());

    b.after<QDoubleSpinBox>(QStringLiteral("投注金额（固定边）"))->setValue(500);
    b.after<QDoubleSpinBox>(QStringLiteral("对打网倍数 A网"))->setValue(2);
    b.after<QSpinBox>(QStringLiteral("同一场只出"))->setValue(123456); // held at 9999
    const Map out = b.collect(pair);
    // The C++ type of each value matters as well: limits and rounding are ints, while amounts and
    // ratios are doubles. Writing 500 for 500.0 would fail the type check below.
    const QList<std::tuple<QString, QVariant>> expected = {
        {QStringLiteral("sndId"), QStringLiteral("ding")}, {QStringLiteral("snd"), false},
        {QStringLiteral("amount"), 500.0},                 {QStringLiteral("ratioA"), 2.0},
        {QStringLiteral("ratioB"), 1.0},                   {QStringLiteral("matchLimit"), 9999},
        {QStringLiteral("typeLimit"), 0},                  {QStringLiteral("lineLimit"), 0},
        {QStringLiteral("round"), 1},                      {QStringLiteral("noHead"), false},
        {QStringLiteral("totalMax"), 0.0},                 {QStringLiteral("preFrom"), 0.0},
        {QStringLiteral("A"), QString()},                  {QStringLiteral("fixSide"), QStringLiteral("A")},
        {QStringLiteral("sumMode"), QStringLiteral("add")}, {QStringLiteral("disp"), QStringLiteral("mix")},
        {QStringLiteral("notify"), false},                 {QStringLiteral("on"), true},
    };
    for (const auto& [key, value] : expected) {
        QCOMPARE(out.value(key).typeId(), value.typeId());
        QCOMPARE(out.value(key), value);
    }
    QCOMPARE(out.value(QStringLiteral("types")).toStringList(), defaultDashRule().value(QStringLiteral("types")).toStringList());
    // The default pair has all four time ranges checked.
    QCOMPARE(out.value(QStringLiteral("ranges")).toStringList().size(), 4);
    QCOMPARE(out.value(QStringLiteral("preMode")), QVariant(QStringLiteral("pre"))); // not shown, passes through

    // A stored pair without the upper bounds shows 10 there.
    Built stored;
    stored.place(dashRuleCard(&store, Map{}, stored.collectors, 0, {}));
    QCOMPARE(stored.after<QDoubleSpinBox>(QStringLiteral(" 至 最高"))->value(), 10.0);
    QCOMPARE(stored.collect().value(QStringLiteral("sideMax")), QVariant(10.0));
}

void TestRuleEditor::dashSumModeAndRounding()
{
    MarketStore store;
    Map pair = defaultDashRule();
    pair.insert(QStringLiteral("sumMode"), QStringLiteral("mul"));
    pair.insert(QStringLiteral("round"), 1000);
    Built b;
    b.place(dashRuleCard(&store, pair, b.collectors, 0, {}));
    auto* add = b.byText<QCheckBox>(QStringLiteral("赔率相加"));
    auto* mul = b.byText<QCheckBox>(QStringLiteral("赔率相乘"));
    QVERIFY(mul->isChecked() && !add->isChecked());
    // Switching off the active mode must not leave the pair without one: "mul" is still what gets
    // saved.
    mul->setChecked(false);
    QCOMPARE(b.collect().value(QStringLiteral("sumMode")), QVariant(QStringLiteral("mul")));
    add->setChecked(true);
    QCOMPARE(b.collect().value(QStringLiteral("sumMode")), QVariant(QStringLiteral("add")));
    // The two boxes exclude each other, so turning one on has to clear the other.
    mul->setChecked(true);
    QVERIFY(!add->isChecked());
    QCOMPARE(b.collect().value(QStringLiteral("sumMode")), QVariant(QStringLiteral("mul")));

    QCOMPARE(b.after<QComboBox>(QStringLiteral("非固定边四舍五入"))->currentText(), QStringLiteral("千位"));
    QCOMPARE(b.collect().value(QStringLiteral("round")), QVariant(1000));
    // 5 is not among the rounding choices, so the card shows the units entry and saving replaces
    // the 5 with 1.
    pair.insert(QStringLiteral("round"), 5);
    Built odd;
    odd.place(dashRuleCard(&store, pair, odd.collectors, 0, {}));
    QCOMPARE(odd.after<QComboBox>(QStringLiteral("非固定边四舍五入"))->currentText(), QStringLiteral("个位"));
    QCOMPARE(odd.collect().value(QStringLiteral("round")), QVariant(1));
}

void TestRuleEditor::dashTitleFollowsBooks()
{
    MarketStore store;
    store.allBooks = {QStringLiteral("皇冠"), QStringLiteral("<i>平博</i>")};
    Map pair = defaultDashRule();
    pair.insert(QStringLiteral("B"), QStringLiteral("利记"));
    Built b;
    bool removed = false;
    b.place(dashRuleCard(&store, pair, b.collectors, 1, [&] { removed = true; }));
    // Position 1 gives rule 2. A side without a book appears under its generic name, and a book
    // missing from the store's list still appears by its own.
    QLabel* title = b.label(QStringLiteral("对打规则 2：A网  VS  利记"));
    QVERIFY(title);
    // A QLabel left to detect the format itself would render the tags in a book's name as markup
    // instead of showing them.
    QCOMPARE(title->textFormat(), Qt::PlainText);
    auto* bookA = b.after<QComboBox>(QStringLiteral("对打网站 A网"));
    QCOMPARE(bookA->currentText(), QStringLiteral("请选择"));
    // Entry 0 is the placeholder and 1 the first book, so 2 is the second book.
    bookA->setCurrentIndex(2);
    // Setting the index from code does not emit activated(), which Qt keeps for a user's choice,
    // so the test emits it itself to make the title follow.
    Q_EMIT bookA->activated(2);
    QCOMPARE(title->text(), QStringLiteral("对打规则 2：<i>平博</i>  VS  利记"));
    const Map out = b.collect(pair);
    QCOMPARE(out.value(QStringLiteral("A")), QVariant(QStringLiteral("<i>平博</i>")));
    QCOMPARE(out.value(QStringLiteral("B")), QVariant(QStringLiteral("利记")));
    b.byText<QPushButton>(QStringLiteral("删除这一对"))->click();
    QVERIFY(removed);
}

void TestRuleEditor::waterCardNewAndStored()
{
    MarketStore store;
    store.allBooks = {QStringLiteral("皇冠"), QStringLiteral("平博")};
    Built b;
    // With an empty title the card has a book combo. The combo does not offer "*", so saving turns
    // the marker into the first listed book.
    b.place(waterRuleCard(&store, defaultWaterRule(QStringLiteral("*")), b.collectors, QString(), [] {}));
    QVERIFY(b.byText<QPushButton>(QStringLiteral("删除")));
    QCOMPARE(b.after<QComboBox>(QStringLiteral("声音"))->currentText(), QStringLiteral("叮"));
    auto* window = b.after<QDoubleSpinBox>(QStringLiteral("滚球大球:"));
    window->setValue(1.5);
    // In this row offset 1 is the lower bound and offset 3 the upper one, with another item in
    // between.
    b.after<QDoubleSpinBox>(QStringLiteral("滚球大球:"), 3)->setValue(2.5);
    Map out = b.collect(defaultWaterRule(QStringLiteral("*")));
    QCOMPARE(out.value(QStringLiteral("book")), QVariant(QStringLiteral("皇冠")));
    QCOMPARE(out.value(QStringLiteral("th")), QVariant(0.02));
    QCOMPARE(out.value(QStringLiteral("sndId")), QVariant(QStringLiteral("ding")));
    for (const char* key : {"up", "down", "fav", "dog", "home", "away", "over", "under"})
        QCOMPARE(out.value(QLatin1String(key)), QVariant(true));
    for (const QString& side : radarSides) {
        // Only the window edited above may differ. A spin box wired to the wrong side would show
        // up as a change in one of the others.
        const QVariantList expected = side == QLatin1String("liveOver") ? QVariantList{1.5, 2.5} : QVariantList{0.0, 0.0};
        QCOMPARE(out.value(side).toList(), expected);
    }
    QCOMPARE(b.collectors.size(), size_t(1 + 1 + 1 + 1 + 8 + 8));

    // A stored rule: no threshold opens 0.01, a switch stored false stays off,
    // a window bound below the range opens clamped, one bound alone opens with 0 above.
    const Map stored = {{QStringLiteral("book"), QStringLiteral("平博")},
                        {QStringLiteral("fav"), false},
                        {QStringLiteral("preDog"), QVariantList{-9.0}}};
    Built s;
    s.place(waterRuleCard(&store, stored, s.collectors, QString(), {}));
    QVERIFY(!s.byText<QPushButton>(QStringLiteral("删除")));
    QCOMPARE(s.after<QDoubleSpinBox>(QStringLiteral("赔率变化值"))->value(), 0.01);
    out = s.collect(stored);
    QCOMPARE(out.value(QStringLiteral("fav")), QVariant(false));
    QCOMPARE(out.value(QStringLiteral("dog")), QVariant(true));
    QCOMPARE(out.value(QStringLiteral("book")), QVariant(QStringLiteral("平博")));
    // The stored -9 is held at the range's lower end of -5, and the missing second bound is saved
    // as 0, so a list of one value grows to two.
    QCOMPARE(out.value(QStringLiteral("preDog")).toList(), (QVariantList{-5.0, 0.0}));

    Built big;
    // The upper end of the threshold's range is 10, so a stored 12 opens as 10.
    big.place(waterRuleCard(&store, {{QStringLiteral("th"), 12}}, big.collectors, QString(), {}));
    QCOMPARE(big.after<QDoubleSpinBox>(QStringLiteral("赔率变化值"))->value(), 10.0);
}

void TestRuleEditor::waterCardFixedTitle()
{
    MarketStore store;
    store.allBooks = {QStringLiteral("皇冠")};
    Built b;
    const Map all = defaultWaterRule(QStringLiteral("*"));
    // A non-empty title replaces the book combo. The marker then has to survive the save, unlike
    // on the card with a combo, where it becomes the first book.
    b.place(waterRuleCard(&store, all, b.collectors, QStringLiteral("所有公司"), {}));
    QVERIFY(b.label(QStringLiteral("所有公司"))->font().bold());
    QVERIFY(b.card->findChildren<QComboBox*>().size() == 1); // the sound combo only
    QCOMPARE(b.collect(all).value(QStringLiteral("book")), QVariant(QStringLiteral("*")));
}

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestRuleEditor)
#include "tst_ruleeditor.moc"
