/*
 * Drives the plan editor panel with synthetic clicks, keystrokes and picks, and compares the
 * result in three places: the plan held by the engine, the plans file on disk and the widgets
 * themselves. An edit reaches the engine's plan and the file and emits changed(), on which the
 * Editor fixture counts and binds the panel to the same plan again, so the tests also cover
 * reloading in the middle of an edit. The check of a plan comes later, from a timer, so its title
 * and notes are awaited with QTRY macros, while what an edit does directly is compared at once.
 * The wording of the notes is tested apart from any widget, on hand-made trial results.
 */
#include "market/clock.h"
#include "market/markettexts.h"
#include "sim/metriccatalogue.h"
#include "sim/simengine.h"
#include "support/storefixture.h"
#include "ui/sim/plancheck.h"
#include "ui/sim/planeditorpanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace lumo;
using lumo::test::addQuote;

namespace {

// Shared by the fixture's book list and the quotes added in checkOnStore, so the two cannot drift
// apart.
const QString crown = QStringLiteral("皇冠");

// Text that is not a JSON object gives an empty object and no error, so a typo in a test's patch
// would leave the plan at its defaults.
QJsonObject parse(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// The default plan "A" with the given fields replaced.
plan::Plan planFrom(const QByteArray& patch)
{
    // The merge is one level deep: a patch with "cond" replaces the whole default condition set,
    // so {"cond":{}} leaves none of the default conditions, while fields not named in the patch
    // keep their defaults.
    QJsonObject o = plan::Plan().toJson();
    const QJsonObject p = parse(patch);
    for (auto it = p.constBegin(); it != p.constEnd(); ++it)
        o.insert(it.key(), it.value());
    return plan::Plan::fromJson(o);
}

// An engine over a throwaway data folder and an editor bound to plan "A",
// rebound after every change as the simulation window does.
struct Editor
{
    // Members are destroyed in reverse order: the panel first, then the engine, the store and the
    // folder. The panel and engine are given plain pointers to what stands above them, so keep
    // this order.
    QTemporaryDir dir;
    MarketStore store;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<PlanEditorPanel> panel;
    // Number of changed() signals since construction. Loading a plan must not raise it, so a fresh
    // editor starts at 0.
    int changes = 0;

    // With withStore false only the panel goes without a store; the engine still gets the one in
    // this fixture, which then has books but no quotes.
    explicit Editor(const QByteArray& patch = "{}", bool withStore = true)
    {
        store.allBooks = {crown, QStringLiteral("澳门")};
        engine = std::make_unique<sim::SimEngine>(&store, dir.path());
        engine->plans = {planFrom(patch)};
        panel = std::make_unique<PlanEditorPanel>(engine.get(), withStore ? &store : nullptr);
        // The panel is also the context object, so the connection ends with it. Rebinding goes
        // through planId() rather than a fixed "A", which lets planAddressedById switch to another
        // plan.
        QObject::connect(panel.get(), &PlanEditorPanel::changed, panel.get(), [this] {
            ++changes;
            panel->setPlan(panel->planId());
        });
        panel->setPlan(QStringLiteral("A"));
        panel->resize(900, 700);
        // Keyboard focus needs an active window, and isVisible() needs a shown one. A window that
        // fails to activate only gives a warning, so tests that don't depend on focus can still
        // run.
        panel->show();
        panel->activateWindow();
        if (!QTest::qWaitForWindowActive(panel.get()))
            qWarning("the editor window is not active");
    }

    // Callers use the result unchecked, so the warning is what tells which object name was
    // missing.
    template<typename T>
    T* find(const QString& name) const
    {
        T* w = panel->findChild<T*>(name);
        if (!w)
            qWarning("no widget %s", qPrintable(name));
        return w;
    }
    // Looked up afresh on each call, as appending to the list can move its elements. Don't hold
    // the reference across a change of the list.
    plan::Plan& plan() const { return engine->plans[0]; }
    // Plan "A" as the plans file holds it.
    QJsonObject saved() const
    {
        // A missing file gives an empty object whose values are undefined, so comparing a field
        // with its expected value then fails instead of passing by chance.
        QFile f(dir.filePath(QStringLiteral("plans.json")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).array().at(0).toObject();
    }
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user, so
    // it is emitted by hand. This also makes picking the item that is already current count as a
    // choice.
    void pick(const QString& name, int index)
    {
        QComboBox* c = find<QComboBox>(name);
        c->setCurrentIndex(index);
        Q_EMIT c->activated(index);
    }
    // An item that is not offered gives index -1, which clears the selection and is passed on as
    // such.
    void pickData(const QString& name, const QString& data)
    {
        pick(name, find<QComboBox>(name)->findData(data));
    }
    QLabel* checkTitle() const { return find<QLabel>(QStringLiteral("checkTitle")); }
    QStringList checkTexts() const
    {
        // Widgets released with deleteLater() remain children until their deferred delete event is
        // handled, and would otherwise be counted among the current notes.
        QStringList out;
        // The lines of an older check go first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QLabel* l : find<QWidget>(QStringLiteral("checkArea"))->findChildren<QLabel*>())
            out << l->text();
        return out;
    }
};

} // namespace

namespace lumo {
// Lets a failed comparison print the note's kind and text. It has to stand in the namespace of
// CheckNote, since Qt Test finds it by argument-dependent lookup; Qt Test frees the returned
// buffer.
char* toString(const CheckNote& n)
{
    return QTest::toString(QStringLiteral("%1 %2").arg(int(n.kind)).arg(n.text));
}
} // namespace lumo

// Needed to store these types in test data columns. Declaring CheckNote covers QList<CheckNote>
// too. The macro has to be used outside any namespace.
Q_DECLARE_METATYPE(lumo::sim::TrialResult)
Q_DECLARE_METATYPE(lumo::CheckNote)

class TestPlanEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Keeps standard locations such as the settings and data folders away from the user's real
    // ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test pairs a slot with the _data slot of the same name and runs it once per row. The test
    // functions build their own Editor, so no state passes from one row to the next.
    void fieldEdits_data();
    void fieldEdits();
    void conditionEdits_data();
    void conditionEdits();
    void unparsedTextChangesNothing();
    void typingIsNeverRewritten();
    void closedWhileEditing();
    void loadShowsPlan_data();
    void loadShowsPlan();
    void unlistedBookStays();
    void marketAndModeChanges();
    void lineComboIndexes_data();
    void lineComboIndexes();
    void rowVisibility();
    void planAddressedById();
    void checkNotes_data();
    void checkNotes();
    void checkRunsAfterLastEdit();
    void checkOnStore();
};

// The saves column is the number of changed() signals: one per typed key, pick or click. Typing
// "ab" therefore gives 2, and " x " gives 3.
void TestPlanEditor::fieldEdits_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("input"); // typed text, or "=data" for a picker, "!" for a click
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("value"); // JSON of the field after the edit
    QTest::addColumn<int>("saves");

    QTest::newRow("name") << "name" << "ab" << "name" << QByteArray(R"("ab")") << 2;
    QTest::newRow("stake") << "stake" << "7" << "stake" << QByteArray("7") << 1;
    QTest::newRow("per match") << "maxPerMatch" << "3" << "maxPerMatch" << QByteArray("3") << 1;
    QTest::newRow("look-back") << "waterMoveMin" << "9" << "waterMoveMin" << QByteArray("9") << 1;
    QTest::newRow("book") << "book" << "=澳门" << "book" << QByteArray(R"("澳门")") << 1;
    QTest::newRow("range") << "range" << "=jc" << "range" << QByteArray(R"("jc")") << 1;
    QTest::newRow("side") << "side" << "=weak" << "side" << QByteArray(R"("weak")") << 1;
    QTest::newRow("league mode") << "leagueMode" << "=include" << "leagueMode" << QByteArray(R"("include")") << 1;
    QTest::newRow("words untrimmed") << "leagueWords" << " x " << "leagueWords" << QByteArray(R"(" x ")") << 3;
    // Only the stored value is trimmed. The last space leaves it at "9:30", yet that key still
    // counts, giving 6 for six keys.
    QTest::newRow("kick trimmed") << "kickFrom" << " 9:30 " << "kickFrom" << QByteArray(R"("9:30")") << 6;
    QTest::newRow("kick to") << "kickTo" << "1" << "kickTo" << QByteArray(R"("1")") << 1;
    // Days run from 1 to 7, all ticked by default, so a click on day7 removes it and leaves the
    // other six in order.
    QTest::newRow("sunday off") << "day7" << "!" << "days" << QByteArray("[1,2,3,4,5,6]") << 1;
    QTest::newRow("half time") << "includeHT" << "!" << "includeHT" << QByteArray("true") << 1;
}

void TestPlanEditor::fieldEdits()
{
    QFETCH(QString, widget);
    QFETCH(QString, input);
    QFETCH(QString, field);
    QFETCH(QByteArray, value);
    QFETCH(int, saves);
    Editor e;
    if (input.startsWith(QLatin1Char('='))) {
        e.pickData(widget, input.mid(1));
    } else if (input == QLatin1String("!")) {
        e.find<QCheckBox>(widget)->click();
    } else {
        QLineEdit* edit = e.find<QLineEdit>(widget);
        // clear() is a change made by the program, not a user edit, so it adds nothing to the
        // count: "7" typed afterwards still gives 1.
        edit->clear();
        // The focus has to be set before typing: the panel is bound again after each key, and a
        // field without the focus may be rewritten from the plan.
        edit->setFocus();
        QTest::keyClicks(edit, input);
    }
    // QJsonDocument accepts only an object or an array at the top, so the bare value is wrapped: 7
    // is parsed as [7] and taken out again.
    const QJsonValue expected = QJsonDocument::fromJson("[" + value + "]").array().at(0);
    QCOMPARE(e.plan().toJson().value(field), expected);
    // Saved at each step, the plans alone: the bets file is never written.
    QCOMPARE(e.changes, saves);
    QCOMPARE(e.saved().value(field), expected);
    QVERIFY(!QFile::exists(e.dir.filePath(QStringLiteral("bets.json"))));
}

// The cond column is the complete condition after the edit, so a bound left out there must be
// absent. The rows start from the default plan, where price is ticked with 0.75 to 8.
void TestPlanEditor::conditionEdits_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("input"); // "!" click, "#n" picker item n, else typed and Return
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("cond");
    QTest::addColumn<QString>("shown"); // the edit's text afterwards ("-": not an edit)

    // Unticking keeps the bounds, so ticking the condition again can bring them back.
    QTest::newRow("untick") << "price" << "!" << "price" << QByteArray(R"({"on":false,"min":0.75,"max":8})")
                            << "-";
    QTest::newRow("cell tick") << "goalsTotal" << "!" << "goalsTotal" << QByteArray(R"({"on":true})") << "-";
    QTest::newRow("row bound") << "totalWater_lo" << "1.5" << "totalWater"
                               << QByteArray(R"({"on":true,"min":1.5})") << "1.5";
    // Junk removes the bound it replaces but not the other one: min 0.75 goes, max 8 stays. In a
    // row such as price the typed text remains, whereas the cell edit for minute below is emptied.
    QTest::newRow("row junk keeps text") << "price_lo" << "x" << "price" << QByteArray(R"({"on":true,"max":8})")
                                         << "x";
    QTest::newRow("cell bound") << "minute_hi" << "30" << "minute" << QByteArray(R"({"on":true,"max":30})") << "30";
    QTest::newRow("cell junk cleared") << "minute_lo" << "ab" << "minute" << QByteArray(R"({"on":false})") << "";
    // Item 0 of a bound picker means no limit, so item n stands for (n - 1) × 0.25: item 3 is 0.5.
    QTest::newRow("line bound") << "preAh_lo" << "#3" << "preAh" << QByteArray(R"({"on":true,"min":0.5})") << "-";
    QTest::newRow("line no bound") << "preAh_hi" << "#0" << "preAh" << QByteArray(R"({"on":true})") << "-";
    QTest::newRow("direction") << "lineMove_dir" << "#2" << "lineMove" << QByteArray(R"({"on":true,"dir":"down"})")
                               << "-";
    // Starting from the same defaults, switching to list mode leaves the condition unticked, while
    // adding a pick in the last row leaves it ticked.
    QTest::newRow("list mode") << "liveAh_mode" << "#1" << "liveAh" << QByteArray(R"({"on":false,"mode":"list"})")
                               << "-";
    // The add pickers have no entry for "no limit", so item n is n × 0.25: item 6 is 1.5, one
    // place off from the bound pickers above.
    QTest::newRow("add pick") << "liveAh_add" << "#6" << "liveAh" << QByteArray(R"({"on":true,"picks":[1.5]})")
                              << "-";
}

void TestPlanEditor::conditionEdits()
{
    QFETCH(QString, widget);
    QFETCH(QString, input);
    QFETCH(QString, key);
    QFETCH(QByteArray, cond);
    QFETCH(QString, shown);
    Editor e;
    if (input == QLatin1String("!")) {
        e.find<QCheckBox>(widget)->click();
    } else if (input.startsWith(QLatin1Char('#'))) {
        e.pick(widget, input.mid(1).toInt());
    } else {
        QLineEdit* edit = e.find<QLineEdit>(widget);
        edit->setFocus();
        // Selecting the old text makes the input replace it; otherwise "1.5" would be added to
        // whatever the field shows.
        edit->selectAll();
        QTest::keyClicks(edit, input);
        QCOMPARE(e.changes, 0); // bounds are taken when editing ends
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Junk counts as a change as well, even for minute, whose condition stays {"on":false}.
    QCOMPARE(e.changes, 1);
    // Compared as JSON, in memory and then on disk, so that a bound written as some default
    // instead of being left out would show up.
    QCOMPARE(e.plan().cond.value(key).toJson(), parse(cond));
    QCOMPARE(e.saved().value(QStringLiteral("cond")).toObject().value(key).toObject(), parse(cond));
    if (shown != QLatin1String("-"))
        QCOMPARE(e.find<QLineEdit>(widget)->text(), shown);
}

void TestPlanEditor::unparsedTextChangesNothing()
{
    Editor e;
    for (const char* name : {"stake", "maxPerMatch", "waterMoveMin"}) {
        QLineEdit* edit = e.find<QLineEdit>(QString::fromLatin1(name));
        // The field is not cleared here, so the letter lands behind the number shown: a stake of
        // 1000 becomes "1000a", which is no number and must leave the plan at 1000.
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("a"));
        QCOMPARE(edit->text().right(1), QStringLiteral("a"));
    }
    QTest::keyClicks(e.find<QLineEdit>(QStringLiteral("maxPerMatch")), QStringLiteral("."));
    QCOMPARE(e.changes, 0);
    // The fixture sets the engine's plans directly and saves nothing, so a plans file could only
    // come from an edit.
    QVERIFY(!QFile::exists(e.dir.filePath(QStringLiteral("plans.json"))));
    QCOMPARE(e.plan().stake, 1000.0);

    // No plan bound: edits write and save nothing.
    e.panel->setPlan(QString());
    e.find<QCheckBox>(QStringLiteral("day1"))->click();
    e.pickData(QStringLiteral("side"), QStringLiteral("away"));
    QCOMPARE(e.changes, 0);
    // plan() reads the engine's list and not the panel's binding, so it still shows that plan "A"
    // kept its seven days.
    QCOMPARE(e.plan().days.size(), 7);
}

void TestPlanEditor::typingIsNeverRewritten()
{
    Editor e;
    QLineEdit* stake = e.find<QLineEdit>(QStringLiteral("stake"));
    stake->setFocus();
    stake->selectAll();
    // The panel reloads after each key. At "12." the value is 12, and writing that back as "12"
    // would swallow the point before "50" is typed.
    QTest::keyClicks(stake, QStringLiteral("12.50"));
    QCOMPARE(stake->text(), QStringLiteral("12.50"));
    QCOMPARE(stake->cursorPosition(), 5);
    QCOMPARE(e.plan().stake, 12.5);
    QCOMPARE(e.saved().value(QStringLiteral("stake")).toDouble(), 12.5);

    // In the middle of the text: the cursor stays where the user put it.
    QTest::keyClick(stake, Qt::Key_Left);
    // From position 5 two steps left lead to 3, so Backspace removes the point at index 2: "12.50"
    // becomes "1250" with the cursor at 2.
    QTest::keyClick(stake, Qt::Key_Left);
    QTest::keyClick(stake, Qt::Key_Backspace);
    QCOMPARE(stake->text(), QStringLiteral("1250"));
    QCOMPARE(stake->cursorPosition(), 2);
    QCOMPARE(e.plan().stake, 1250.0);

    // Without the focus, an unchanged value is not rewritten either, but a
    // changed one is shown.
    QLineEdit* name = e.find<QLineEdit>(QStringLiteral("name"));
    name->setFocus();
    QCOMPARE(stake->text(), QStringLiteral("1250"));
    // Written past the panel, so nothing is shown until setPlan() below compares the field with
    // the plan and formats 0.5 as "0.50".
    e.plan().stake = 0.5;
    e.panel->setPlan(QStringLiteral("A"));
    QCOMPARE(stake->text(), QStringLiteral("0.50"));
    QTest::keyClicks(name, QStringLiteral("x"));
    QCOMPARE(name->text(), QStringLiteral("x"));
}

void TestPlanEditor::closedWhileEditing()
{
    // The focused edit loses its focus while the panel is torn down: its
    // edit must not reach the half-destroyed panel.
    Editor e;
    QLineEdit* lower = e.find<QLineEdit>(QStringLiteral("price_lo"));
    lower->setFocus();
    // Without the focus there would be none to lose during teardown, and the test would pass
    // without testing anything.
    QVERIFY(lower->hasFocus());
    lower->selectAll();
    QTest::keyClicks(lower, QStringLiteral("3"));
    // The "3" is still uncommitted, since bounds are taken when editing ends. The plan and the
    // counter live outside the panel, so they can be examined once it is gone.
    e.panel.reset();
    QCOMPARE(e.plan().cond.value(QStringLiteral("price")).min, 0.75);
    QCOMPARE(e.changes, 0);
}

void TestPlanEditor::loadShowsPlan_data()
{
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QString>("stake");
    QTest::addColumn<QStringList>("ranges");
    QTest::addColumn<QStringList>("sides");

    // Choices for handicap markets. The over/under row below has two sides of its own.
    const QStringList handicap = {"强队", "弱队", "主队", "客队"};
    QTest::newRow("live") << QByteArray(R"({"stake":1000})") << "1000" << QStringList{"全部", "今日", "足彩"}
                          << handicap;
    // A plan that already holds "early" keeps that choice: this patch gets four ranges, the row
    // above three. A stake with a fraction is shown with two decimals, a whole one with none.
    QTest::newRow("live early from file")
        << QByteArray(R"({"stake":0.5,"range":"early"})") << "0.50"
        << QStringList{"全部", "今日开赛", "早盘（明天以后）", "足彩"} << handicap;
    QTest::newRow("pre ou") << QByteArray(R"({"stake":12.5,"mode":"pre","market":"ou_ht","side":"under"})")
                            << "12.50" << QStringList{"全部", "今日开赛", "早盘（明天以后）", "足彩"}
                            << QStringList{"大球", "小球"};
}

void TestPlanEditor::loadShowsPlan()
{
    QFETCH(QByteArray, patch);
    QFETCH(QString, stake);
    QFETCH(QStringList, ranges);
    QFETCH(QStringList, sides);
    Editor e(patch);
    QCOMPARE(e.find<QLineEdit>(QStringLiteral("stake"))->text(), stake);
    const auto texts = [&e](const char* name) {
        QStringList out;
        const QComboBox* c = e.find<QComboBox>(QString::fromLatin1(name));
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    };
    QCOMPARE(texts("range"), ranges);
    QCOMPARE(texts("side"), sides);
    QCOMPARE(e.find<QComboBox>(QStringLiteral("side"))->currentData().toString(), e.plan().side);
    QCOMPARE(e.find<QComboBox>(QStringLiteral("range"))->currentData().toString(), e.plan().range);
    QCOMPARE(e.find<QLabel>(QStringLiteral("baseTitle"))->text(), QStringLiteral("方案 A：基础设置"));
    const bool live = e.plan().mode == QLatin1String("live");
    // isVisible() also depends on the ancestors, which works here because the fixture has shown
    // the panel. rowVisibility asks isHidden() instead, which looks at the widget's own state.
    QCOMPARE(e.find<QWidget>(QStringLiteral("progressGroup"))->isVisible(), live);
    QCOMPARE(e.find<QWidget>(QStringLiteral("techGroup"))->isVisible(), live);
    QCOMPARE(e.find<QCheckBox>(QStringLiteral("includeHT"))->isVisible(), live);
    QCOMPARE(e.changes, 0); // loading is no edit
}

void TestPlanEditor::unlistedBookStays()
{
    Editor e(R"({"book":"旧公司"})");
    QComboBox* book = e.find<QComboBox>(QStringLiteral("book"));
    QCOMPARE(book->currentText(), QStringLiteral("旧公司"));
    // Two books from the store plus the plan's own, which is added although the store does not
    // list it.
    QCOMPARE(book->count(), 3);
    QVERIFY(e.find<QLabel>(QStringLiteral("bookWarning"))->isVisible());
    // An edit of an unrelated field saves the whole plan and reloads the panel; neither may swap
    // the unlisted book for a listed one.
    e.find<QCheckBox>(QStringLiteral("day1"))->click();
    QCOMPARE(e.plan().book, QStringLiteral("旧公司"));
    QCOMPARE(e.saved().value(QStringLiteral("book")).toString(), QStringLiteral("旧公司"));
    QCOMPARE(book->currentText(), QStringLiteral("旧公司"));

    // An empty list hides no book; without a store only the plan's own is offered.
    e.store.allBooks.clear();
    e.panel->setPlan(QStringLiteral("A"));
    QVERIFY(!e.find<QLabel>(QStringLiteral("bookWarning"))->isVisible());
    Editor bare(R"({"book":"旧公司"})", false);
    QCOMPARE(bare.find<QComboBox>(QStringLiteral("book"))->count(), 1);
    QVERIFY(!bare.find<QLabel>(QStringLiteral("bookWarning"))->isVisible());
}

void TestPlanEditor::marketAndModeChanges()
{
    Editor e(R"({"includeHT":true,"range":"early","cond":{"minute":{"on":true,"max":30},"price":{"on":true,"min":1}}})");
    // The half-time market has no use for includeHT, so the flag is cleared in the plan as well as
    // hidden. Otherwise it would stay set with no visible way to untick it.
    e.pickData(QStringLiteral("market"), QStringLiteral("ah_ht"));
    QCOMPARE(e.plan().side, QStringLiteral("strong"));
    QVERIFY(!e.plan().includeHT);
    QVERIFY(!e.find<QCheckBox>(QStringLiteral("includeHT"))->isVisible());
    e.pickData(QStringLiteral("market"), QStringLiteral("ou"));
    // A handicap side means nothing for over/under, so the side falls back to that market's first
    // choice.
    QCOMPARE(e.plan().side, QStringLiteral("over"));
    QCOMPARE(e.find<QComboBox>(QStringLiteral("side"))->count(), 2);

    // Live keeps no early range; pre-match unticks what it cannot have.
    e.pickData(QStringLiteral("mode"), QStringLiteral("live"));
    QCOMPARE(e.plan().range, QStringLiteral("all"));
    QCOMPARE(e.find<QComboBox>(QStringLiteral("range"))->count(), 3);
    e.pickData(QStringLiteral("mode"), QStringLiteral("pre"));
    QVERIFY(!e.plan().cond.value(QStringLiteral("minute")).on);
    QVERIFY(e.plan().cond.value(QStringLiteral("price")).on);
    QVERIFY(!e.find<QCheckBox>(QStringLiteral("minute"))->isChecked());
    // No event loop runs between the pick and this comparison, so the delayed check cannot yet
    // have replaced the title.
    QCOMPARE(e.checkTitle()->text(),
             QStringLiteral("方案体检（当前设置下取不到数据，已取消勾选：%1）").arg(plan::metricLabel(QStringLiteral("minute"))));
    // Four picks, four changes: resetting the side, the range or a tick belongs to the pick that
    // caused it and emits no signal of its own.
    QCOMPARE(e.changes, 4);
    QCOMPARE(e.saved().value(QStringLiteral("mode")).toString(), QStringLiteral("pre"));
}

// The valid indexes equal 1 + 4 × min with the fraction cut towards zero: 0.3 gives 1 + 1 = 2, and
// -0.49 gives 1 - 1 = 0. Values that fall outside the list select nothing: -0.5 gives -1, and
// 15.25 would give 62, one past the last item.
void TestPlanEditor::lineComboIndexes_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<int>("index");
    QTest::newRow("0.5") << 0.5 << 3;
    QTest::newRow("2") << 2.0 << 9;
    QTest::newRow("0.3") << 0.3 << 2;
    QTest::newRow("just above -0.5") << -0.49 << 0;
    QTest::newRow("-0.5") << -0.5 << -1;
    QTest::newRow("15.25") << 15.25 << -1;
    QTest::newRow("15") << 15.0 << 61;
}

void TestPlanEditor::lineComboIndexes()
{
    QFETCH(double, min);
    QFETCH(int, index);
    const QJsonObject cond{{"preAh", QJsonObject{{"on", true}, {"min", min}}}};
    Editor e(QJsonDocument(QJsonObject{{"cond", cond}}).toJson());
    QCOMPARE(e.find<QComboBox>(QStringLiteral("preAh_lo"))->currentIndex(), index);
    QCOMPARE(e.find<QComboBox>(QStringLiteral("preAh_hi"))->currentIndex(), 0);
    // The picker may show a neighbouring line or none, but the plan keeps its exact number until
    // the user picks: 0.3 stays 0.3 although the item for 0.25 is selected.
    QCOMPARE(e.plan().cond.value(QStringLiteral("preAh")).min, min); // loading changes no bound

    // The texts of the pickers: lines, and goal steps for changes of a line.
    const QComboBox* line = e.find<QComboBox>(QStringLiteral("preAh_lo"));
    // "No limit" plus the lines from 0 to 15 in quarter steps, 1 + 61 items. The step picker below
    // lacks the first, hence 61.
    QCOMPARE(line->count(), 62);
    QCOMPARE(line->itemText(0), QStringLiteral("不限"));
    QCOMPARE(line->itemText(4), lineText(0.75));
    const QComboBox* steps = e.find<QComboBox>(QStringLiteral("lineMove_add"));
    QCOMPARE(steps->count(), 61);
    QCOMPARE(steps->itemText(0), QStringLiteral("0（没变）"));
    QCOMPARE(steps->itemText(1), QStringLiteral("0.25球 · 1档"));
    QCOMPARE(steps->itemText(6), QStringLiteral("1.5球 · 6档"));
    QCOMPARE(steps->itemText(60), QStringLiteral("15球 · 60档"));
}

void TestPlanEditor::rowVisibility()
{
    Editor e(R"({"mode":"pre","cond":{"minute":{"on":true},"liveAh":{"on":false}}})");
    // A row or cell is shown unless its indicator cannot apply and is unticked.
    const auto shown = [&e](const char* key) {
        // The tick box's parent is the row or cell that is hidden as a whole.
        return !e.find<QCheckBox>(QString::fromLatin1(key))->parentWidget()->isHidden();
    };
    QVERIFY(shown("price"));
    QVERIFY(!shown("liveAh"));
    // minute has no data before the match, but it is ticked in this plan, so it stays in view
    // where the user can untick it.
    QVERIFY(shown("minute"));
    QVERIFY(!shown("lineGap"));
    // A change of market also drops ticks that cannot apply, and once unticked, minute has no
    // reason to be shown before the match.
    e.pickData(QStringLiteral("market"), QStringLiteral("ou"));
    QVERIFY(!e.plan().cond.value(QStringLiteral("minute")).on);
    QVERIFY(!shown("minute"));
    QVERIFY(!shown("lineGap"));
    e.pickData(QStringLiteral("mode"), QStringLiteral("live"));
    QVERIFY(shown("lineGap"));
    QVERIFY(shown("minute"));

    // Picks: added once, chips rebuilt in order, removal keeps the tick.
    Editor live;
    live.pick(QStringLiteral("liveAh_mode"), 1);
    live.pick(QStringLiteral("liveAh_add"), 4);
    live.pick(QStringLiteral("liveAh_add"), 2);
    // Item 4 is 1.0 and item 2 is 0.5. The repeated 1.0 is ignored, and the picks keep the order
    // in which they were added, not a sorted one.
    live.pick(QStringLiteral("liveAh_add"), 4);
    QCOMPARE(live.plan().cond.value(QStringLiteral("liveAh")).picks, (QList<double>{1.0, 0.5}));
    QWidget* pickRow = live.find<QComboBox>(QStringLiteral("liveAh_add"))->parentWidget();
    QVERIFY(!pickRow->isHidden());
    const auto chips = [pickRow] {
        QStringList out;
        for (const QPushButton* b : pickRow->findChildren<QPushButton*>())
            out << b->text();
        return out;
    };
    const QStringList expected = {lineText(1.0) + QStringLiteral(" ×"), lineText(0.5) + QStringLiteral(" ×")};
    // Retrying lets events run, so buttons waiting for deletion can disappear before the texts are
    // compared.
    QTRY_COMPARE(chips(), expected);
    pickRow->findChildren<QPushButton*>().at(0)->click();
    QCOMPARE(live.plan().cond.value(QStringLiteral("liveAh")).picks, QList<double>{0.5});
    QVERIFY(live.plan().cond.value(QStringLiteral("liveAh")).on);
    QTRY_COMPARE(chips(), QStringList{expected.at(1)});
}

void TestPlanEditor::planAddressedById()
{
    Editor e;
    e.engine->plans.append(planFrom(R"({"id":"B"})"));
    // Binds the panel to the second plan; the edit further down must change that one and leave
    // plan "A" at index 0 alone.
    e.panel->setPlan(QStringLiteral("B"));
    // Appends move the list's elements; the editor finds its plan again.
    for (int i = 0; i < 24; ++i)
        e.engine->plans.append(planFrom(QStringLiteral(R"({"id":"%1"})").arg(QChar(u'C' + i)).toUtf8()));
    e.find<QCheckBox>(QStringLiteral("day3"))->click();
    QVERIFY(!e.engine->plans.at(1).days.contains(3));
    QVERIFY(e.engine->plans.at(0).days.contains(3));
    QCOMPARE(e.find<QLabel>(QStringLiteral("baseTitle"))->text(), QStringLiteral("方案 B：基础设置"));

    // The plan removed: edits do nothing until another plan is bound.
    e.engine->plans.removeAt(1);
    // The panel looks its plan up by id, so a removed plan gives null rather than the neighbour
    // that moved into its place.
    QVERIFY(!e.panel->plan());
    e.find<QCheckBox>(QStringLiteral("day4"))->click();
    // The one change is the click on day3; the click on day4 had no plan to edit.
    QCOMPARE(e.changes, 1);
}

void TestPlanEditor::checkNotes_data()
{
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<sim::TrialResult>("trial");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QList<CheckNote>>("notes");
    using K = CheckNote::Kind;

    // No candidates, so there is no trial note. The title counts errors only: two errors and a
    // warning make "2 个问题".
    sim::TrialResult none;
    none.errors = {QStringLiteral("e1"), QStringLiteral("e2")};
    none.warnings = {QStringLiteral("w1")};
    none.conditionStats = {{QStringLiteral("minute"), QStringLiteral("比赛分钟"), 0, 0}};
    QTest::newRow("no candidates")
        << QByteArray(R"({"mode":"pre","cond":{"minute":{"on":true},"price":{"on":true,"min":1}}})") << none
        << QStringLiteral("方案体检（发现 2 个问题）")
        << QList<CheckNote>{
               {K::Error, QStringLiteral("✗ e1")},
               {K::Error, QStringLiteral("✗ e2")},
               {K::Unavailable,
                QStringLiteral("这些条件在当前「扫描类别 · 赛事类型」下永远取不到数据，方案不会出单：比赛分钟：%1")
                    .arg(plan::metricConflict(QStringLiteral("minute"), QStringLiteral("ah"), QStringLiteral("pre")))},
               {K::Warning, QStringLiteral("！ w1")},
               {K::Counters, QStringLiteral("比赛分钟：有数据 0/0，满足 0")},
           };

    // With no condition ticked the sample match is not quoted, although one is given, and empty
    // statistics give no counters note.
    sim::TrialResult plain;
    plain.candidates = 12;
    plain.matched = 12;
    plain.sampleMatches = {QStringLiteral("03-04 A v B")};
    QTest::newRow("nothing ticked")
        << QByteArray(R"({"cond":{}})") << plain << QStringLiteral("方案体检：没有发现问题")
        << QList<CheckNote>{{K::Trial, QStringLiteral("试跑：当前 12 场比赛符合扫描设置，其中 12 场满足全部勾选条件。"
                                                      "软件开着时，满足条件的比赛会自动出模拟单。")}};

    sim::TrialResult five;
    five.candidates = 9;
    five.matched = 5;
    // Five samples, of which the first three are quoted, cut down to the home team: "03-04 H1 v A"
    // becomes "H1". The tags in H3 must come through unchanged.
    for (const char* m : {"03-04 H1 v A", "03-04 H2 v A", "03-04 <b>H3</b> v A", "03-04 H4 v A", "03-04 H5 v A"})
        five.sampleMatches << QString::fromUtf8(m);
    // The two numbers are the matches with data and the matches that met the condition. The first
    // is shown out of the 9 candidates, so the second entry reads 4/9, and a met count of 9 is
    // printed as given.
    five.conditionStats = {{QStringLiteral("price"), QStringLiteral("投注赔率"), 9, 5},
                           {QStringLiteral("zz"), QStringLiteral("zz"), 4, 9}};
    QTest::newRow("examples")
        << QByteArray(R"({"cond":{"price":{"on":true,"min":1}}})") << five << QStringLiteral("方案体检：没有发现问题")
        << QList<CheckNote>{
               {K::Trial, QStringLiteral("试跑：当前 9 场比赛符合扫描设置，其中 5 场满足全部勾选条件（例：H1、H2、<b>H3</b>）。"
                                         "软件开着时，满足条件的比赛会自动出模拟单。")},
               {K::Counters, QStringLiteral("投注赔率：有数据 9/9，满足 5\u3000\u3000zz：有数据 4/9，满足 9")},
           };

    // With candidates but no match, the trial note stays and loses both the examples and the
    // sentence about automatic orders.
    sim::TrialResult zero;
    zero.candidates = 3;
    zero.errors = {QStringLiteral("e")};
    QTest::newRow("none matched")
        << QByteArray(R"({"cond":{"price":{"on":true,"min":1}}})") << zero << QStringLiteral("方案体检（发现 1 个问题）")
        << QList<CheckNote>{{K::Error, QStringLiteral("✗ e")},
                            {K::Trial, QStringLiteral("试跑：当前 3 场比赛符合扫描设置，其中 0 场满足全部勾选条件。")}};
}

void TestPlanEditor::checkNotes()
{
    QFETCH(QByteArray, patch);
    QFETCH(sim::TrialResult, trial);
    QFETCH(QString, title);
    QFETCH(QList<CheckNote>, notes);
    QCOMPARE(checkTitleText(trial), title);
    // The qualification is needed: inside this class the plain name finds the test slot, which
    // hides the function.
    QCOMPARE(lumo::checkNotes(planFrom(patch), trial), notes);
}

void TestPlanEditor::checkRunsAfterLastEdit()
{
    Editor e("{}", false); // the engine's store is empty: no candidate
    auto* timer = e.find<QTimer>(QStringLiteral("checkTimer"));
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 900);
    QTRY_COMPARE(e.checkTitle()->text(), QStringLiteral("方案体检（发现 1 个问题）"));
    QLabel* title = e.checkTitle();
    // A marker that no check would write, so any other text proves that a check has run since.
    title->setText(QStringLiteral("-"));
    QLineEdit* stake = e.find<QLineEdit>(QStringLiteral("stake"));
    stake->setFocus();
    // The zeros are added to the stake, so these are three real edits, 100 ms apart. With an
    // interval of 900 ms no check may come between them, and the marker has to survive.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClicks(stake, QStringLiteral("0"));
        QVERIFY(timer->isActive());
        QVERIFY(timer->remainingTime() > 600);
        QTest::qWait(100);
        QCOMPARE(title->text(), QStringLiteral("-"));
    }
    QTRY_VERIFY(title->text() != QLatin1String("-"));
    QVERIFY(!timer->isActive());
    QCOMPARE(e.changes, 3);

    // 重新测试 runs it at once; without a plan the check shows the plain title.
    title->setText(QStringLiteral("-"));
    e.find<QPushButton>(QStringLiteral("checkAgain"))->click();
    QTRY_COMPARE(title->text(), QStringLiteral("方案体检（发现 1 个问题）"));
    // The single note is the error itself; without candidates there is no trial note.
    QCOMPARE(e.checkTexts().size(), 1);
    e.panel->setPlan(QString());
    title->setText(QStringLiteral("-"));
    e.find<QPushButton>(QStringLiteral("checkAgain"))->click();
    QCOMPARE(title->text(), QStringLiteral("-"));
}

void TestPlanEditor::checkOnStore()
{
    Editor e(R"({"mode":"pre","cond":{"minute":{"on":true,"max":30},"price":{"on":true,"min":0.5}}})");
    // Seconds, not milliseconds, and one hour ahead, so that the matches have not started and suit
    // a pre-match plan.
    const qint64 kick = nowMs() / 1000 + 3600;
    for (const char* m : {"03-04 <i>Ost</i> v West", "03-04 Nord v Süd"}) {
        const QString id = QString::fromUtf8(m);
        addQuote(e.store, id, QStringLiteral("ah"), crown, -0.5);
        e.store.meta.insert(id, MatchMeta{kick, QStringLiteral("英超")});
    }
    // The quotes were added after the editor was built, so the plan is bound again with the store
    // filled.
    e.panel->setPlan(QStringLiteral("A"));
    QTRY_COMPARE(e.checkTitle()->text(), QStringLiteral("方案体检（发现 1 个问题）"));
    // The condition without data fails every match.
    QCOMPARE(e.panel->lastTrial().candidates, 2);
    QCOMPARE(e.panel->lastTrial().matched, 0);
    QStringList texts = e.checkTexts();
    // In order: the error, the unavailable condition, the trial and the counters. Both matches
    // meet the price condition, yet none matches as a whole, since minute has no data.
    QCOMPARE(texts.size(), 4);
    QVERIFY(texts.at(0).startsWith(QStringLiteral("✗ 「比赛分钟」")));
    QVERIFY(texts.at(1).startsWith(QStringLiteral("这些条件在当前")));
    QCOMPARE(texts.at(2), QStringLiteral("试跑：当前 2 场比赛符合扫描设置，其中 0 场满足全部勾选条件。"));
    QCOMPARE(texts.at(3), QStringLiteral("%1：有数据 2/2，满足 2").arg(plan::metricLabel(QStringLiteral("price"))));

    // One click unticks what cannot apply, saves, and the next check is clean.
    const int before = e.changes;
    e.find<QPushButton>(QStringLiteral("dropUnavailable"))->click();
    QCOMPARE(e.changes, before + 1);
    QVERIFY(!e.saved().value(QStringLiteral("cond")).toObject().value(QStringLiteral("minute")).toObject().value(
        QStringLiteral("on")).toBool());
    // Has to be read before events run: this title comes straight from the click, and the check
    // awaited next replaces it.
    QVERIFY(e.checkTitle()->text().startsWith(QStringLiteral("方案体检（当前设置下取不到数据，已取消勾选：")));
    QTRY_COMPARE(e.checkTitle()->text(), QStringLiteral("方案体检：没有发现问题"));
    QVERIFY(e.find<QLabel>(QStringLiteral("checkTitle"))->styleSheet().contains(QStringLiteral("inherit")));
    texts = e.checkTexts();
    // With minute unticked the error and the unavailable note are gone, leaving the trial and the
    // counters. Both matches now pass, so both home teams are quoted as examples.
    QCOMPARE(texts.size(), 2);
    // Team names from the feed are shown as they are, never as markup.
    QVERIFY(texts.at(0).contains(QStringLiteral("<i>Ost</i>")));
    QVERIFY(texts.at(0).contains(QStringLiteral("Nord")));
    // A QLabel left at its default format would guess from the text and could render the tags as
    // italics.
    for (const QLabel* l : e.find<QWidget>(QStringLiteral("checkArea"))->findChildren<QLabel*>())
        QCOMPARE(l->textFormat(), Qt::PlainText);
}

// Supplies main() with an application object and runs the slots. The generated moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPlanEditor)
#include "tst_planeditor.moc"
