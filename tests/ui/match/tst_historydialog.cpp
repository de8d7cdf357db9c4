/*
 * Drives the history dialog against a local server and checks its table, bookmaker list, chart,
 * status text and the requests it sent. A test queues scripted answers first, then opens the
 * dialog or changes its range, waits for the widgets to change, and finally looks at the result.
 * Without a queued answer the server replies with its own generated history. Server, session and
 * store are set up once and shared by the tests, and init() resets the control channel before each
 * one so that request counts start from zero.
 */
#include "market/marketstore.h"
#include "serverfixture.h"
#include "ui/match/changetablemodel.h"
#include "ui/match/chartview.h"
#include "ui/match/historydialog.h"
#include "ui/match/requestpaths.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

using namespace lumo;
using lumo::test::ServerFixture;

namespace {

const QString kUser = QStringLiteral("hana");
const QString kPass = QStringLiteral("hana-pass-1");
// History and score log share this path and differ only in the query. Scripted answers match on
// the path, so their order decides which request gets which: history first, then its score log.
const QString kHistory = QStringLiteral("/api/history");

// Writes the same keys that HistPoint::fromJson reads, with t in milliseconds and decimal prices.
QJsonObject pt(const QString& b, qint64 t, double l, const QList<double>& p)
{
    QJsonArray prices;
    for (double v : p)
        prices.append(v);
    return {{QStringLiteral("b"), b}, {QStringLiteral("t"), t}, {QStringLiteral("l"), l}, {QStringLiteral("p"), prices}};
}

QJsonObject reply(const QList<QJsonObject>& points)
{
    QJsonArray array;
    for (const QJsonObject& p : points)
        array.append(p);
    return {{QStringLiteral("points"), array}};
}

// A scripted answer to the next request of "/api/history".
QJsonObject answer(const QJsonObject& json, int delayMs = 0)
{
    // A count of 1 uses the rule up after one request. Tests therefore queue one answer for each
    // request they expect, and do it before the action that sends the request.
    QJsonObject rule{{QStringLiteral("path"), kHistory}, {QStringLiteral("status"), 200},
                     {QStringLiteral("json"), json}, {QStringLiteral("count"), 1}};
    if (delayMs > 0)
        rule.insert(QStringLiteral("delayMs"), delayMs);
    return rule;
}

// Reads the item data, not the visible text, because a bookmaker's label may differ from its key.
// The entry for all bookmakers has an empty key.
QStringList comboKeys(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemData(i).toString();
    return out;
}

// The status takes this form once a reply is shown, even one with no points, so it serves as the
// signal that loading has ended.
bool filled(const HistoryDialog& d)
{
    return d.statusLabel->text().startsWith(QStringLiteral("共 "));
}

} // namespace

class TestHistoryDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void loadsFromServer_data();
    void loadsFromServer();
    void encodedMatchIds();
    void serverHistoryShape();
    void bookRestoredAcrossRanges();
    void newestRangeWins();
    void failedRequests();
    void withoutSession_data();
    void withoutSession();
    void sessionGoneWhileLoading();

private:
    std::unique_ptr<HistoryDialog> open(const QString& match, const QString& market, const QString& book);
    // Match ids of the server's market; the live ones when asked.
    QStringList matches(bool liveOnly);

    // Owns the server, the control channel and the session. The two pointers below only borrow
    // from it and are set in initTestCase().
    ServerFixture m_fixture;
    lumo::test::OddsControl* m_control = nullptr;
    Session* m_session = nullptr;
    // Dialogs keep working with this store's address while they are open; as a member it outlives
    // the dialogs, which are local to the tests.
    MarketStore m_store;
};

void TestHistoryDialog::initTestCase()
{
    // The seed is fixed so that the generated history repeats. The tests rely on its content:
    // three bookmakers, and one of them with more points than the chart holds.
    const QString error = m_fixture.start(kUser, kPass,
                                          {QStringLiteral("--matches"), QStringLiteral("12"), QStringLiteral("--books"),
                                           QStringLiteral("3"), QStringLiteral("--rate"), QStringLiteral("0"),
                                           QStringLiteral("--seed"), QStringLiteral("7")});
    // When this fails, Qt Test runs none of the test functions, so the pointers assigned below are
    // not used while null.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_control = m_fixture.control.get();
    m_session = m_fixture.session.get();
    // The label differs from the key on purpose: a test can then tell whether the list shows the
    // label or the raw key.
    m_store.bookLabels.insert(QStringLiteral("皇冠"), QStringLiteral("皇冠（HG）"));
    m_store.oddsFormat = QStringLiteral("hk");
}

void TestHistoryDialog::init()
{
    // Tests compare exact request counts and pick requests by index, so the record of an earlier
    // test must be gone.
    QVERIFY(m_control->reset());
}

std::unique_ptr<HistoryDialog> TestHistoryDialog::open(const QString& match, const QString& market,
                                                       const QString& book)
{
    // The local copy lets the getter capture the plain pointer instead of this test object.
    Session* session = m_session;
    return std::make_unique<HistoryDialog>([session] { return session; }, &m_store, match, market, book);
}

QStringList TestHistoryDialog::matches(bool liveOnly)
{
    return m_fixture.matches(liveOnly);
}

void TestHistoryDialog::loadsFromServer_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<int>("columns");
    QTest::newRow("ah") << QStringLiteral("ah") << 2;
    QTest::newRow("ou") << QStringLiteral("ou") << 2;
    QTest::newRow("1x2") << QStringLiteral("1x2") << 3;
}

void TestHistoryDialog::loadsFromServer()
{
    QFETCH(QString, market);
    QFETCH(int, columns);
    // A live match is needed because the score cells checked further down stay empty before
    // kick-off.
    const QStringList live = matches(true);
    QVERIFY(!live.isEmpty());
    const QString match = live.first();

    auto dialog = open(match, market, QString());
    QCOMPARE(dialog->windowTitle(), match + QStringLiteral("  赔率历史"));
    QTRY_VERIFY_WITH_TIMEOUT(filled(*dialog), 10000);

    // Both requests, in order, with the encoded match and the 6 hours of the default range.
    const QJsonArray requests = m_control->requestsTo(kHistory);
    // Exactly two: the score log is requested for the same range, and nothing is asked twice.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0)[QStringLiteral("url")].toString(), historyPath(match, market, 6));
    QCOMPARE(requests.at(1)[QStringLiteral("url")].toString(), scoreLogPath(match, 6));
    QCOMPARE(requests.at(0)[QStringLiteral("headers")][QStringLiteral("authorization")].toString(),
             QStringLiteral("Bearer ") + m_session->token);

    const QList<HistPoint> points = dialog->points;
    QVERIFY(points.size() > 80);
    // Equal times pass this check, since the comparison is a strict less-than. The sorting is the
    // client's work: serverHistoryShape() shows that the server's list arrives unsorted.
    QVERIFY(std::is_sorted(points.cbegin(), points.cend(), [](const HistPoint& a, const HistPoint& b) { return a.t < b.t; }));
    QCOMPARE(dialog->statusLabel->text(),
             QStringLiteral("共 %1 条变化记录（新的在上；比分/红牌是当时的情况，没开场时为空）").arg(points.size()));
    QCOMPARE(dialog->tableModel->rowCount(), int(points.size()));
    // "全部", then each bookmaker once, in the order of first appearance.
    QStringList firstSeen;
    for (const HistPoint& p : points) {
        if (!firstSeen.contains(p.b))
            firstSeen << p.b;
    }
    QCOMPARE(comboKeys(dialog->bookCombo), QStringList{QString()} + firstSeen);
    QCOMPARE(firstSeen.size(), 3);
    // The 1 skips the entry for all bookmakers, which comes first. The same shift is used when
    // selecting below.
    QCOMPARE(dialog->bookCombo->itemText(firstSeen.indexOf(QStringLiteral("皇冠")) + 1), QStringLiteral("皇冠（HG）"));
    // Bookmaker and line, then the prices, then score, red cards and time: 7 columns for "ah" and
    // 8 for "1x2".
    QCOMPARE(dialog->tableModel->headers().size(), 1 + 1 + columns + 3);

    // The first bookmaker in text order is charted.
    QStringList sorted = firstSeen;
    // Text order can differ from the order in the list, so the charted bookmaker need not be the
    // first one offered.
    std::sort(sorted.begin(), sorted.end());
    const QString charted = sorted.first();
    QCOMPARE(dialog->noteLabel->text(), QStringLiteral("下面的走势图显示：%1（选一家公司可换）").arg(charted));
    QCOMPARE(dialog->chart->series.size(), columns);
    QCOMPARE(dialog->chart->names.size(), columns);

    // The live match's rows carry its score of the moment.
    const int scoreColumn = int(dialog->tableModel->headers().indexOf(QStringLiteral("比分")));
    // Counts rows whose score has a dash, as in "1-2". Points from before the match may lack one,
    // so a single scored row is enough.
    int scored = 0;
    for (int row = 0; row < dialog->tableModel->rowCount(); ++row)
        scored += dialog->tableModel->index(row, scoreColumn).data().toString().contains(QLatin1Char('-')) ? 1 : 0;
    QVERIFY(scored > 0);

    // The busiest bookmaker: every row in the table, the newest 60 in the chart.
    dialog->bookCombo->setCurrentIndex(firstSeen.indexOf(QStringLiteral("皇冠")) + 1);
    // Choosing a bookmaker works on the points already loaded and must not send a request.
    QCOMPARE(m_control->requestsTo(kHistory).size(), 2);
    const qsizetype own = std::count_if(points.cbegin(), points.cend(), [](const HistPoint& p) { return p.b == QStringLiteral("皇冠"); });
    // Makes sure the chart's limit is really reached; with fewer points the size check below would
    // prove nothing.
    QVERIFY(own > ChartView::kMaxPoints);
    QCOMPARE(dialog->tableModel->rowCount(), int(own));
    QCOMPARE(dialog->tableModel->headers().first(), QStringLiteral("盘口"));
    QCOMPARE(dialog->chart->series.at(0).size(), ChartView::kMaxPoints);
    QVERIFY(dialog->noteLabel->text().isEmpty());
    // This member holds the bookmaker given at opening, not the current choice, so selecting one
    // leaves it empty.
    QCOMPARE(dialog->book, QString());
}

void TestHistoryDialog::encodedMatchIds()
{
    // An unencoded & or = here would end the match parameter early and add one called x. The
    // server has no such match and answers with an empty list, which still counts as loaded.
    const QString id = QStringLiteral("05-01 皇马 v 巴萨&x=1");
    auto dialog = open(id, QStringLiteral("ah"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(filled(*dialog), 10000);
    QCOMPARE(dialog->tableModel->rowCount(), 0);
    const QString url = m_control->requestsTo(kHistory).at(0)[QStringLiteral("url")].toString();
    QVERIFY(url.contains(QStringLiteral("%E7%9A%87%E9%A9%AC%20v%20%E5%B7%B4%E8%90%A8%26x%3D1&market=ah&hours=6")));

    // The server reads back exactly the id that was sent.
    std::optional<QJsonObject> got;
    // Calls the session directly, with another market and range, to see the values as the server
    // decoded them. A failure is turned into an object as well, so the wait ends and the
    // comparisons report it.
    m_session->getJson(historyPath(id, QStringLiteral("ou_ht"), 24), 20,
                       [&](std::optional<QJsonObject> r, const QString&) { got = r.value_or(QJsonObject{{QStringLiteral("failed"), true}}); });
    QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
    QCOMPARE(got->value(QStringLiteral("match")).toString(), id);
    QCOMPARE(got->value(QStringLiteral("market")).toString(), QStringLiteral("ou_ht"));
    QCOMPARE(got->value(QStringLiteral("hours")).toInt(), 24);
}

void TestHistoryDialog::serverHistoryShape()
{
    // What a real history holds and the client must cope with, as the local
    // server sends it.
    const QString match = matches(true).value(0);
    // Both requests are under way at once and may finish in either order. A failed one leaves an
    // empty object, which ends the wait and then fails the checks below.
    std::optional<QJsonObject> odds, scores;
    m_session->getJson(historyPath(match, QStringLiteral("ah"), 6), 20,
                       [&](std::optional<QJsonObject> r, const QString&) { odds = r.value_or(QJsonObject()); });
    m_session->getJson(scoreLogPath(match, 6), 20,
                       [&](std::optional<QJsonObject> r, const QString&) { scores = r.value_or(QJsonObject()); });
    QTRY_VERIFY_WITH_TIMEOUT(odds && scores, 10000);

    const QJsonArray points = odds->value(QStringLiteral("points")).toArray();
    QHash<QString, int> perBook;
    QSet<QString> seen;
    bool duplicate = false, shortPoint = false, unsorted = false;
    double lastTime = 0;
    QSet<qint64> times;
    for (const QJsonValue& v : points) {
        const QJsonObject p = v.toObject();
        const QString b = p.value(QStringLiteral("b")).toString();
        const double t = p.value(QStringLiteral("t")).toDouble();
        ++perBook[b];
        // Two points of one bookmaker in the same millisecond give the same key, which is how
        // duplicates are noticed.
        const QString key = b + QLatin1Char('|') + QString::number(qint64(t));
        duplicate = duplicate || seen.contains(key);
        seen.insert(key);
        shortPoint = shortPoint || p.value(QStringLiteral("p")).toArray().size() < 2;
        // Compares with the point directly before, whichever bookmaker it belongs to. One step
        // back in time is enough.
        unsorted = unsorted || t < lastTime;
        lastTime = t;
        times.insert(qint64(t));
    }
    QCOMPARE(perBook.size(), 3);
    QVERIFY(std::any_of(perBook.cbegin(), perBook.cend(), [](int n) { return n > ChartView::kMaxPoints; }));
    // These three guard the test data: they keep the generated history awkward enough for
    // loadsFromServer() to exercise sorting, equal times and missing prices.
    QVERIFY(duplicate);
    QVERIFY(shortPoint);
    QVERIFY(unsorted);

    // The score log has its points at the times of the match's odds points
    // (of every market), with three numbers each.
    const QJsonArray log = scores->value(QStringLiteral("points")).toArray();
    int shared = 0;
    for (const QJsonValue& v : log) {
        shared += times.contains(qint64(v[QStringLiteral("t")].toDouble())) ? 1 : 0;
        QCOMPARE(v[QStringLiteral("p")].toArray().size(), 3);
    }
    QVERIFY(shared > 0);
}

void TestHistoryDialog::bookRestoredAcrossRanges()
{
    const QString b1 = QStringLiteral("b1");
    const QString b2 = QStringLiteral("b2");
    const QJsonObject noScores = reply({});
    QVERIFY(m_control->force(answer(reply({pt(b1, 1000, 0, {1.9, 1.9}), pt(b2, 2000, 0, {1.8, 2.0})}))));
    QVERIFY(m_control->force(answer(noScores)));
    auto dialog = open(QStringLiteral("05-01 A v B"), QStringLiteral("ah"), b2);
    QTRY_VERIFY_WITH_TIMEOUT(filled(*dialog), 10000);
    // The bookmaker passed to open() is preselected once the reply lists it, so only its single
    // row is shown.
    QCOMPARE(dialog->bookCombo->currentData().toString(), b2);
    QCOMPARE(dialog->tableModel->rowCount(), 1);

    // Choosing a bookmaker refills from what is held; `book` stays.
    dialog->bookCombo->setCurrentIndex(comboKeys(dialog->bookCombo).indexOf(b1));
    // With a bookmaker chosen, column 0 is the line and column 1 the first price: decimal 1.9 is
    // 0.90 in the Hong Kong format.
    QCOMPARE(dialog->tableModel->index(0, 1).data().toString(), QStringLiteral("0.90"));
    QCOMPARE(dialog->book, b2);
    QCOMPARE(m_control->requestsTo(kHistory).size(), 2);

    // A new range asks again and comes back to the bookmaker given at opening.
    QVERIFY(m_control->force(answer(reply({pt(QStringLiteral("b3"), 500, 0, {2, 2}), pt(b1, 1000, 0, {1.9, 1.9}),
                                          pt(b2, 3000, 0, {1.7, 2.1})}))));
    QVERIFY(m_control->force(answer(noScores)));
    // The change sends its request at once, so both answers had to be queued before it. Index 2 is
    // the 24-hour range.
    dialog->rangeCombo->setCurrentIndex(2);
    QCOMPARE(dialog->hours, 24);
    QTRY_COMPARE_WITH_TIMEOUT(comboKeys(dialog->bookCombo), (QStringList{QString(), QStringLiteral("b3"), b1, b2}), 10000);
    // b2 comes back although b1 was selected just before the range changed: the opening value wins
    // over the latest choice.
    QCOMPARE(dialog->bookCombo->currentData().toString(), b2);
    QVERIFY(m_control->requestsTo(kHistory).at(2)[QStringLiteral("url")].toString().endsWith(QStringLiteral("&hours=24")));

    // A reply without it selects "全部" and forgets it for good.
    QVERIFY(m_control->force(answer(reply({pt(b1, 1000, 0, {1.9, 1.9})}))));
    QVERIFY(m_control->force(answer(noScores)));
    dialog->rangeCombo->setCurrentIndex(3);
    QTRY_COMPARE_WITH_TIMEOUT(comboKeys(dialog->bookCombo), (QStringList{QString(), b1}), 10000);
    QCOMPARE(dialog->bookCombo->currentIndex(), 0);
    QCOMPARE(dialog->book, QString());
    // With a single bookmaker there is nothing to switch to, and the note drops its hint about
    // choosing another.
    QCOMPARE(dialog->noteLabel->text(), QStringLiteral("下面的走势图显示：b1"));

    QVERIFY(m_control->force(answer(reply({pt(b1, 1000, 0, {1.9, 1.9}), pt(b2, 2000, 0, {1.8, 2.0})}))));
    QVERIFY(m_control->force(answer(noScores)));
    dialog->rangeCombo->setCurrentIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(comboKeys(dialog->bookCombo).size(), 3, 10000);
    // b2 is in the list again but is not selected, because the previous reply cleared the
    // remembered value.
    QCOMPARE(dialog->bookCombo->currentIndex(), 0);
}

void TestHistoryDialog::newestRangeWins()
{
    // The 6-hour reply comes late, after the 24-hour one has been shown.
    QVERIFY(m_control->force(answer(reply({pt(QStringLiteral("old"), 1000, 0, {1.9, 1.9})}), 600)));
    QVERIFY(m_control->force(answer(reply({pt(QStringLiteral("new"), 1000, 0, {1.9, 1.9}),
                                          pt(QStringLiteral("new"), 2000, 0, {1.8, 2.0})}))));
    // The one score log expected here, belonging to the 24-hour history.
    QVERIFY(m_control->force(answer(reply({}))));
    auto dialog = open(QStringLiteral("05-01 A v B"), QStringLiteral("ah"), QString());
    // Done before any reply can be handled, so two history requests overlap: the 6-hour one takes
    // the delayed answer and this one the quick answer.
    dialog->rangeCombo->setCurrentIndex(2);
    QTRY_VERIFY_WITH_TIMEOUT(filled(*dialog), 10000);
    QCOMPARE(dialog->tableModel->rowCount(), 2);
    // Longer than the 600 ms delay, so the late reply arrives while the event loop runs. Had it
    // been accepted, the table would hold the one "old" row instead of two.
    QTest::qWait(900);
    QCOMPARE(dialog->tableModel->rowCount(), 2);
    QCOMPARE(dialog->points.first().b, QStringLiteral("new"));
    QVERIFY(filled(*dialog));
    // The late reply asked for no score log of its own.
    QCOMPARE(m_control->requestsTo(kHistory).size(), 3);
}

void TestHistoryDialog::failedRequests()
{
    const QString b = QStringLiteral("b");
    // A score log that fails leaves the score cells empty, nothing more.
    QVERIFY(m_control->force(answer(reply({pt(b, 5000, 0, {1.9, 1.9})}))));
    // Takes the second request, which is the score log. The dialog still has to reach its loaded
    // state.
    QVERIFY(m_control->force({{QStringLiteral("path"), kHistory}, {QStringLiteral("status"), 500}, {QStringLiteral("count"), 1}}));
    auto dialog = open(QStringLiteral("05-01 A v B"), QStringLiteral("ah"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(filled(*dialog), 10000);
    QCOMPARE(dialog->tableModel->rowCount(), 1);
    const int scoreColumn = int(dialog->tableModel->headers().indexOf(QStringLiteral("比分")));
    QCOMPARE(dialog->tableModel->index(0, scoreColumn).data().toString(), QString());

    // A history that fails says so and keeps what is shown; no score log is asked.
    QVERIFY(m_control->force({{QStringLiteral("path"), kHistory}, {QStringLiteral("status"), 503},
                              {QStringLiteral("json"), QJsonObject{{QStringLiteral("error"), QStringLiteral("<b>维护</b>")}}},
                              {QStringLiteral("count"), 1}}));
    dialog->rangeCombo->setCurrentIndex(0);
    // The status is the dialog's own wording; the error text in the reply does not appear in it.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->statusLabel->text(), QStringLiteral("加载失败"), 10000);
    // As plain text, markup in a status would be shown literally and not interpreted.
    QCOMPARE(dialog->statusLabel->textFormat(), Qt::PlainText);
    QCOMPARE(dialog->tableModel->rowCount(), 1);
    QCOMPARE(dialog->points.size(), 1);
    // Gives an unwanted score log request time to reach the server before the count. Three are
    // expected: two from opening and the failed history.
    QTest::qWait(200);
    QCOMPARE(m_control->requestsTo(kHistory).size(), 3);
}

void TestHistoryDialog::withoutSession_data()
{
    QTest::addColumn<bool>("emptyGetter");
    QTest::newRow("no getter") << true;
    QTest::newRow("logged out") << false;
}

// Covers both ways of having no session. Calling an empty std::function throws, so the dialog has
// to test the getter itself before it looks at the pointer it returns.
void TestHistoryDialog::withoutSession()
{
    QFETCH(bool, emptyGetter);
    std::function<Session*()> getter;
    if (!emptyGetter)
        getter = []() -> Session* { return nullptr; };
    HistoryDialog dialog(getter, &m_store, QStringLiteral("05-01 A v B"), QStringLiteral("ah"), QString());
    // Set during construction, with no event loop in between. Changing the range must lead to the
    // same text again.
    QCOMPARE(dialog.statusLabel->text(), HistoryDialog::noSessionText());
    dialog.rangeCombo->setCurrentIndex(2);
    QCOMPARE(dialog.statusLabel->text(), HistoryDialog::noSessionText());
    QTest::qWait(100);
    QVERIFY(m_control->requestsTo(kHistory).isEmpty());
}

void TestHistoryDialog::sessionGoneWhileLoading()
{
    // The server never answers this request, so it is still pending when the session goes away.
    QVERIFY(m_control->force({{QStringLiteral("path"), kHistory}, {QStringLiteral("hang"), true}, {QStringLiteral("count"), 1}}));
    auto session = std::make_unique<Session>(m_fixture.server.baseUrl());
    // Borrowing the token of the shared session saves a second login. The session itself is
    // separate, so it can be destroyed without harming the other tests.
    session->token = m_session->token;
    Session* raw = session.get();
    // The getter captures the variable by reference and so follows later changes to it. The dialog
    // is declared last and is therefore destroyed before the things it refers to.
    HistoryDialog dialog([&raw] { return raw; }, &m_store, QStringLiteral("05-01 A v B"), QStringLiteral("ah"), QString());
    QCOMPARE(dialog.statusLabel->text(), QStringLiteral("加载中…"));
    // Waits until the request has reached the server; otherwise the session could be destroyed
    // before anything was in flight.
    QTRY_COMPARE_WITH_TIMEOUT(m_control->requestsTo(kHistory).size(), 1, 10000);
    // No event loop runs from here to the last check, so the status has to change while the
    // session is being destroyed. The getter still returns the old address at that moment.
    session.reset();
    raw = nullptr;
    QCOMPARE(dialog.statusLabel->text(), HistoryDialog::noSessionText());
}

QTEST_MAIN(TestHistoryDialog)
#include "tst_historydialog.moc"
