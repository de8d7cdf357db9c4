/*
 * Drives the research page through its own widgets against an engine that sits on a fake host and
 * a temporary folder, then checks engine status, stored files, notices and label texts. A test
 * seeds configuration, rules or a summary first, because show() builds the page from what the
 * engine holds at that moment. Clicks reach the engine, its change callback leads back to the
 * page, and drain() runs the queued work and deferred deletions before widgets are looked up
 * again. Widget pointers kept across such a step serve to prove that the page was not rebuilt.
 */
#include "ui/sim/airesearchtab.h"

#include "research/enginefixture.h"
#include "research/researcher.h"
#include "sim/metriccatalogue.h"
#include "support/researchsamples.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumo;
using namespace lumo::research;
using namespace lumo::test;

namespace {

// Time at which a bench's clock starts. Consent stamps lie at or just before it, and the planted
// samples start well before it.
const qint64 kT0 = localMs(2024, 3, 31, 12);

// Consent given one second before the clock starts, with the engine on: the default for tests that
// need a working page.
const QJsonObject kConsented {{"consent", double(kT0 - 1000)}, {"enabled", true}};

// Destroys objects queued with deleteLater() at once. Test functions run outside an event loop
// that would do so, and until then replaced widgets would still turn up in findChildren().
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An engine over a fake host on a temp folder, and its page.
struct Bench
{
    // Members are destroyed in reverse order, so the folder and the host outlive the engine, which
    // was given a path into one and a pointer to the other.
    QTemporaryDir tmp;
    FakeHost host;
    // The engine reads this through its clock callback, so changing it moves the engine's time.
    qint64 t = kT0;
    std::unique_ptr<Researcher> r;
    std::unique_ptr<AiResearchTab> page;
    QStringList notices;
    // Counted only from show() on, since the counting wrapper is installed there. Cancelled and
    // refused actions are expected to leave it unchanged.
    int changes = 0;

    // The configuration is written before the engine is created, so that the engine finds it when
    // it starts. An empty object writes no file, which gives the state of a user who was never
    // asked for consent.
    explicit Bench(const QJsonObject& config = kConsented, const QList<Sample>& sims = {})
    {
        host.books = {"crown", "bet365"};
        host.sims = sims;
        if (!config.isEmpty())
            putBytes(dir() + "/config.json", QJsonDocument(config).toJson());
        r = std::make_unique<Researcher>(&host, dir());
        r->clock = [this] { return t; };
    }
    // The page goes first because it works on the engine. Waiting for the store queue comes last,
    // so that no queued file work is still using the temporary folder when the members are
    // destroyed.
    ~Bench()
    {
        page.reset();
        r.reset();
        StoreQueue::instance().waitIdle();
    }
    QString dir() const { return tmp.path(); }
    // An empty reply from unlock() means success.
    bool unlocked() { return unlock(*r).isEmpty(); }
    // Call this after seeding whatever the first build should show. The notice and change
    // observers are attached only here, so earlier engine activity is recorded in neither.
    void show()
    {
        page = std::make_unique<AiResearchTab>(r.get());
        QObject::connect(page.get(), &AiResearchTab::notice, [this](const QString& s) { notices << s; });
        // Counts what reaches the engine's callback, which the page owns.
        r->onChanged = [this, inner = r->onChanged] {
            // The callback found on the engine is kept as inner and still runs after the count, so
            // the page goes on following the engine.
            ++changes;
            inner();
        };
        page->show();
        flushDeletes();
    }
    QJsonObject st() const { return r->status(); }
    QJsonObject config() const { return readConfigFile(dir() + "/config.json"); }
    // Derives keys that open the same store as the unlocked engine, so a test can write rules
    // before the unlock or read back what the engine saved.
    Vault vault() const
    {
        Vault v;
        v.deriveKeys(Vault::resolveDataKey(dir(), kServerKey, "tester", "secret").key);
        return v;
    }
    // Runs the engine's queued work and the page's deferred deletions.
    void drain()
    {
        // Settling comes first: the engine's work may make the page replace widgets, and their
        // deletion can be flushed only once it is queued.
        settle();
        flushDeletes();
    }
};

// Matches the whole text and keeps findChildren() order. Tests rely on that order when they take
// index 0 for the first rule card's button.
QList<QPushButton*> buttons(const QWidget* page, const QString& text)
{
    QList<QPushButton*> out;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == text)
            out << b;
    return out;
}

// Null unless exactly one button carries the text, so a stale duplicate or a second equal button
// cannot pass for the one that is meant.
QPushButton* button(const QWidget* page, const QString& text)
{
    const QList<QPushButton*> found = buttons(page, text);
    return found.size() == 1 ? found[0] : nullptr;
}

// Returns the first match or null. An empty prefix matches every label, so callers must pass some
// text.
QLabel* labelStarting(const QWidget* page, const QString& prefix)
{
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->text().startsWith(prefix))
            return l;
    return nullptr;
}

// Hidden labels are included. The order is that of findChildren(), which ruleCards() uses to
// address a card's lines by index.
QStringList labelTexts(const QWidget* w)
{
    QStringList out;
    for (const QLabel* l : w->findChildren<QLabel*>())
        out << l->text();
    return out;
}

// Returns the first box with this exact text; unlike button(), it does not notice duplicates.
QCheckBox* checkBox(const QWidget* page, const QString& text)
{
    for (QCheckBox* b : page->findChildren<QCheckBox*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The combo that offers `item`.
QComboBox* comboWith(const QWidget* page, const QString& item)
{
    for (QComboBox* c : page->findChildren<QComboBox*>())
        if (c->findText(item) >= 0)
            return c;
    return nullptr;
}

// Visibility matters: an answered box can remain a child of the page until its deferred deletion
// has run.
QMessageBox* openQuestion(const QWidget* page)
{
    for (QMessageBox* b : page->findChildren<QMessageBox*>())
        if (b->isVisible())
            return b;
    return nullptr;
}

// Answers the open question; false when none is open.
bool answer(const QWidget* page, QMessageBox::StandardButton which)
{
    QMessageBox* box = openQuestion(page);
    if (!box)
        return false;
    // The flush after the click clears the closed box and the widgets replaced in response, so the
    // caller's next lookup finds current ones.
    box->button(which)->click();
    flushDeletes();
    return true;
}

QFileDialog* openChooser(const QWidget* page)
{
    for (QFileDialog* d : page->findChildren<QFileDialog*>())
        if (d->isVisible())
            return d;
    return nullptr;
}

// The figures are fixed, so ruleCards() can check the exact texts made from them; only identity,
// segment, goal and the pk flag vary.
Rule rule(const QString& id, const QString& seg, const QString& goal = "win", bool pk = false)
{
    Rule r;
    r.id = id;
    r.seg = seg;
    r.g = goal;
    r.pk = pk;
    // The fields are the metric key, whether a lower and an upper bound are set, then both bounds.
    // So minute runs from 10 to 30, while dashRate is at least 0.15 and its trailing 0 goes
    // unused.
    r.conds = {{"minute", true, true, 10, 30}, {"dashRate", true, false, 0.15, 0}};
    // The fields are match count, average, the divisor for z, and win rate. tr holds the matches
    // the rule was found on, va those kept apart for checking.
    r.tr = {120, 0.0523, 0.01, 0.6};
    r.va = {80, 0.05, 0.02, 0.55};
    return r;
}

} // namespace

// Slots that need an engine build their own Bench, so no engine, folder or page carries over
// between tests or data rows. A slot ending in _data supplies the rows for the slot named before
// that suffix.
class TestAiResearchTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void offPage_data();
    void offPage();
    void consentAndSwitchingOff();
    void dataCard_data();
    void dataCard();
    void engineCardLines_data();
    void engineCardLines();
    void sameFingerprintKeepsWidgets();
    void settingsRoundTrips();
    void cpuSlider();
    void bookBoxes();
    void miningStartAndStop();
    void customResearch();
    void customResearchRefusals_data();
    void customResearchRefusals();
    void bounds_data();
    void bounds();
    void ruleCards();
    void rulesIntoPlansDeletedCleared();
    void emptyResults_data();
    void emptyResults();
    void maintenance();
    void changeLocation();
    void logoutWithThePageOpen();
};

void TestAiResearchTab::initTestCase()
{
    // Redirects the standard locations to test directories, so paths taken from QStandardPaths
    // stay away from the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
}

// Being enabled is not enough: with a consent of 0 the page still makes the first-time offer. Only
// the row that holds both a consent stamp and the off mark gets the reopening text.
void TestAiResearchTab::offPage_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<bool>("closedText");
    QTest::newRow("never consented") << QJsonObject() << "开启智能研究" << false;
    QTest::newRow("enabled without consent") << QJsonObject {{"enabled", true}, {"consent", 0}} << "开启智能研究" << false;
    QTest::newRow("switched off") << QJsonObject {{"enabled", false}, {"off", true}, {"consent", double(kT0)}}
                                  << "重新开启智能研究" << true;
}

void TestAiResearchTab::offPage()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, buttonText);
    QFETCH(bool, closedText);
    Bench b(config);
    b.show();
    auto* enable = b.page->findChild<QPushButton*>("aiEnableBtn");
    QVERIFY(enable);
    QCOMPARE(enable->text(), buttonText);
    QCOMPARE(labelStarting(b.page.get(), "本地智能研究【已关闭】") != nullptr, closedText);
    QCOMPARE(labelStarting(b.page.get(), "它会自动分析") != nullptr, !closedText);
    QVERIFY(!button(b.page.get(), "关闭"));
    // An off page follows no engine change that keeps its fingerprint.
    b.r->command({{"cmd", "cfg"}, {"cpu", 40}});
    // Had the page been rebuilt, this flush would have destroyed the old button and the lookup
    // below would find its replacement.
    flushDeletes();
    QCOMPARE(b.page->findChild<QPushButton*>("aiEnableBtn"), enable);
}

// Walks through refusing consent, giving it, switching off and switching on again. Each stage is
// checked in the engine's status and on the page, because either could change without the other.
void TestAiResearchTab::consentAndSwitchingOff()
{
    Bench b(QJsonObject {});
    QVERIFY(b.unlocked());
    b.show();
    QPushButton* enable = b.page->findChild<QPushButton*>("aiEnableBtn");
    enable->click();
    QMessageBox* box = openQuestion(b.page.get());
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QString("开启「本地智能研究员」前，请先看清楚"));
    QVERIFY(box->text().endsWith("\n\n确认开启？"));
    QVERIFY(answer(b.page.get(), QMessageBox::No));
    QCOMPARE(b.changes, 0);
    QVERIFY(!b.st().value("enabled").toBool());
    // Getting the same button back shows that a refusal does not rebuild the page, which is also
    // why the pointer can be clicked again below.
    QCOMPARE(b.page->findChild<QPushButton*>("aiEnableBtn"), enable);

    enable->click();
    QVERIFY(answer(b.page.get(), QMessageBox::Yes));
    // The drain has to come before config.json is read and the cards are counted, since saving and
    // the page's rebuild are completed there.
    b.drain();
    QVERIFY(b.st().value("enabled").toBool());
    QVERIFY(b.config().value("consent").toDouble() > 0);
    QVERIFY(!b.page->findChild<QPushButton*>("aiEnableBtn"));
    QPushButton* off = button(b.page.get(), "关闭");
    QVERIFY(off);
    QCOMPARE(b.page->findChildren<QFrame*>("aiCard").size(), 5);

    // Switching off asks nothing; switching on again needs no second consent.
    off->click();
    flushDeletes();
    QVERIFY(!openQuestion(b.page.get()));
    QVERIFY(!b.st().value("enabled").toBool());
    enable = b.page->findChild<QPushButton*>("aiEnableBtn");
    QCOMPARE(enable->text(), QString("重新开启智能研究"));
    enable->click();
    QVERIFY(!openQuestion(b.page.get()));
    b.drain();
    QVERIFY(b.st().value("enabled").toBool());
    QVERIFY(button(b.page.get(), "关闭"));
    QVERIFY(b.notices.isEmpty());
}

void TestAiResearchTab::dataCard_data()
{
    QTest::addColumn<QJsonObject>("sum");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("span"); // "" when the label is empty
    QTest::addColumn<QString>("unreadable");

    // The expected span is formatted in local time, as the page does it, so the rows hold in any
    // time zone. The two instants are 86,400 seconds apart, exactly one day.
    const QString fromTo = QString("数据时间范围：%1 至 %2（运行期间的全部数据都记录）")
                               .arg(QDateTime::fromSecsSinceEpoch(1'700'000'000).toString("yyyy-MM-dd HH:mm"),
                                    QDateTime::fromSecsSinceEpoch(1'700'086'400).toString("yyyy-MM-dd HH:mm"));
    // Fractions of a count are cut off, not rounded: 512.9 shows as 512. The size is 1,572,864 /
    // 1,048,576 = 1.5 MB. Times this large are taken as milliseconds and must give the same span
    // as the seconds in the next row.
    QTest::newRow("milliseconds")
        << QJsonObject {{"n", 512.9}, {"matches", 40}, {"settledMatches", 31}, {"bytes", 1'572'864},
                        {"first", 1'700'000'000'000.0}, {"last", 1'700'086'400'000.0}, {"unreadable", 2}}
        << "已采集样本 512 条　涉及比赛 40 场　已出赛果 31 场　占用空间 1.5 MB" << fromTo
        << "另有 2 个数据文件用当前钥匙打不开（可能是旧服务器钥匙加密的），已原样保留、没有删除。";
    // Fields absent from the summary show as 0, and without an unreadable count the warning line
    // has no text.
    QTest::newRow("seconds") << QJsonObject {{"n", 3}, {"first", 1'700'000'000}, {"last", 1'700'086'400}}
                             << "已采集样本 3 条　涉及比赛 0 场　已出赛果 0 场　占用空间 0.0 MB" << fromTo << "";
    // A first time of 0 means there is no span, even though a last time is known.
    QTest::newRow("no first") << QJsonObject {{"first", 0}, {"last", 1'700'086'400}}
                              << "已采集样本 0 条　涉及比赛 0 场　已出赛果 0 场　占用空间 0.0 MB" << "" << "";
}

void TestAiResearchTab::dataCard()
{
    QFETCH(QJsonObject, sum);
    QFETCH(QString, counts);
    QFETCH(QString, span);
    QFETCH(QString, unreadable);
    Bench b;
    QVERIFY(b.unlocked());
    // Applied before the page exists, so it is the first build that has to show these values.
    b.r->applySummary(sum);
    b.show();
    const QStringList texts = labelTexts(b.page.get());
    QVERIFY2(texts.contains(counts), qPrintable(texts.join('\n')));
    const QLabel* spanLabel = labelStarting(b.page.get(), "数据时间范围");
    // A missing label counts as an empty text, so an empty expectation is met both by no label and
    // by none that starts this way.
    QCOMPARE(spanLabel ? spanLabel->text() : QString(), span);
    const QLabel* unreadableLabel = labelStarting(b.page.get(), "另有");
    QCOMPARE(unreadableLabel ? unreadableLabel->text() : QString(), unreadable);
    QVERIFY(texts.contains("运行中：正在本机采集样本"));
}

void TestAiResearchTab::engineCardLines_data()
{
    QTest::addColumn<bool>("unlock");
    QTest::addColumn<QString>("line");
    QTest::newRow("waiting for the key") << false << "等待登录取得密钥…";
    QTest::newRow("unlocked") << true << "运行中：正在本机采集样本";
}

// Checks the status line with and without a key. The locked row then supplies a key by hand, to
// catch the page while the history is still being read.
void TestAiResearchTab::engineCardLines()
{
    QFETCH(bool, unlock);
    QFETCH(QString, line);
    Bench b;
    if (unlock)
        QVERIFY(b.unlocked());
    b.show();
    QVERIFY(labelTexts(b.page.get()).contains(line));
    QVERIFY(!labelStarting(b.page.get(), "本地数据已锁定"));
    // While the store is read the counts make way for the reading line.
    if (!unlock) {
        QVERIFY(b.r->acceptDataKey(QString(64, 'c')));
        // The rebuild must come before drain(): the read is completed there, and the counts then
        // take the place of the reading line.
        b.page->rebuild();
        flushDeletes();
        QVERIFY(labelTexts(b.page.get()).contains("正在读取本机的历史数据…（数据都在，读完后这里显示条数）"));
        b.drain();
        QVERIFY(labelStarting(b.page.get(), "已采集样本 0 条"));
    }
}

void TestAiResearchTab::sameFingerprintKeepsWidgets()
{
    Bench b;
    QVERIFY(b.unlocked());
    b.show();
    // The last field follows the sample count: 0 here, 512 after the second summary below.
    QCOMPARE(b.page->fingerprint(), QString("1|E|0||K|0|0"));
    // A QPointer turns null when its widget is destroyed, which tells a rebuild from an update in
    // place. A plain pointer would be left dangling.
    const QPointer<QPushButton> off = button(b.page.get(), "关闭");
    const QPointer<QLabel> counts = labelStarting(b.page.get(), "已采集样本");
    QVERIFY(off && counts);

    // The match count is not part of the fingerprint. Going from 0 to 7 must therefore change the
    // label's text while the label itself survives.
    b.r->applySummary({{"n", 0}, {"matches", 7}});
    b.page->rebuild();
    flushDeletes();
    QVERIFY(off && counts);
    QVERIFY(counts->text().contains("涉及比赛 7 场"));

    // A new sample count is a full build.
    b.r->applySummary({{"n", 512}});
    b.page->rebuild();
    flushDeletes();
    QVERIFY(!off && !counts);
    QCOMPARE(b.page->fingerprint(), QString("1|E|0||K|0|512"));
    QVERIFY(labelStarting(b.page.get(), "已采集样本 512 条"));
}

void TestAiResearchTab::settingsRoundTrips()
{
    // Neither a range of 45 nor a keep of 30 is among the offered choices. Both combos must fall
    // back to a default entry on screen without writing that default over the stored value.
    Bench b(QJsonObject {{"consent", double(kT0)}, {"enabled", true}, {"range", 45}, {"keep", 30}, {"auto", true}, {"cpu", 40}});
    QVERIFY(b.unlocked());
    // Lets writes from the engine's own start finish before the copy is taken, so that a later
    // difference can only come from building the page.
    b.drain();
    const QByteArray before = QJsonDocument(b.config()).toJson();
    b.show();
    b.drain();
    QCOMPARE(QJsonDocument(b.config()).toJson(), before); // building sends nothing
    QCOMPARE(b.changes, 0);

    QComboBox* range = comboWith(b.page.get(), "最近 90 天");
    QComboBox* keep = comboWith(b.page.get(), "6 个月");
    QVERIFY(range && keep);
    QCOMPARE(range->currentText(), QString("全部历史")); // 45 is none of the choices
    QCOMPARE(keep->currentText(), QString("永久保留（推荐）"));
    QVERIFY(checkBox(b.page.get(), "每 6 小时自动研究一次")->isChecked());

    // Each choice must reach the engine's status at once, while the file is compared only after
    // drain() because saving is queued.
    range->setCurrentIndex(range->findText("最近 90 天"));
    QCOMPARE(b.st().value("range").toInt(), 90);
    keep->setCurrentIndex(keep->findText("6 个月"));
    QCOMPARE(b.st().value("keep").toInt(), 180);
    checkBox(b.page.get(), "每 6 小时自动研究一次")->setChecked(false);
    // Compared as a JSON value on purpose: toBool() would also give false if the field were
    // missing.
    QCOMPARE(b.st().value("auto"), QJsonValue(false));
    QVERIFY(b.notices.isEmpty());
    b.drain();
    QCOMPARE(b.config().value("range").toInt(), 90);
    QCOMPARE(b.config().value("keep").toInt(), 180);
    // Settings keep the fingerprint: the controls stay as the user set them.
    flushDeletes();
    QCOMPARE(comboWith(b.page.get(), "最近 90 天"), range);
    QCOMPARE(range->currentText(), QString("最近 90 天"));
}

// The slider only previews while it is held and sends its value on release. At 35 the label
// changes at once, but the engine stays at 30 until the slider is let go.
void TestAiResearchTab::cpuSlider()
{
    Bench b(QJsonObject {{"consent", double(kT0)}, {"enabled", true}, {"cpu", 30}});
    QVERIFY(b.unlocked());
    b.show();
    const int cores = QThread::idealThreadCount();
    auto* slider = b.page->findChild<QSlider*>();
    QVERIFY(slider);
    QCOMPARE(slider->value(), 30);
    QLabel* label = labelStarting(b.page.get(), "一个核心的");
    QCOMPARE(label->text(), QString("一个核心的 30%"));

    // Stands for pressing the handle. The matching call with false makes Qt emit sliderReleased,
    // which a bare setValue() does not.
    slider->setSliderDown(true);
    slider->setValue(35);
    QCOMPARE(label->text(), QString("一个核心的 35%（本机共 %1 核）").arg(cores));
    b.page->refreshValues(); // the user's hand wins while it holds the slider
    QCOMPARE(slider->value(), 35);
    QCOMPARE(b.st().value("cpu").toInt(), 30);
    slider->setSliderDown(false); // released
    QCOMPARE(b.st().value("cpu").toInt(), 35);
    QCOMPARE(label->text(), QString("一个核心的 35%"));

    // A change that ends in no release sends nothing and goes back at the next refresh.
    slider->setValue(50);
    QCOMPARE(b.st().value("cpu").toInt(), 35);
    b.page->refreshValues();
    QCOMPARE(slider->value(), 35);
    QCOMPARE(label->text(), QString("一个核心的 35%"));
}

void TestAiResearchTab::bookBoxes()
{
    Bench b(QJsonObject {{"consent", double(kT0)}, {"enabled", true}, {"books", QJsonArray {"crown"}}});
    // Replaced before show(), because the page takes its boxes from the host's list when it is
    // built. The name with tags must appear and be sent exactly as it is.
    b.host.books = {"crown", "<b>bet365</b>"};
    QVERIFY(b.unlocked());
    b.show();
    QCheckBox* crown = checkBox(b.page.get(), "crown");
    QCheckBox* other = checkBox(b.page.get(), "<b>bet365</b>");
    QVERIFY(crown && other);
    QVERIFY(crown->isChecked() && !other->isChecked());
    other->setChecked(true);
    QCOMPARE(b.st().value("books").toArray(), QJsonArray({"crown", "<b>bet365</b>"}));
    crown->setChecked(false);
    QCOMPARE(b.st().value("books").toArray(), QJsonArray({"<b>bet365</b>"}));
    // The last box can be unticked on screen, yet the engine must keep its former choice. The
    // counter shows that no change was reported, which an equal list alone would not prove.
    const int changes = b.changes;
    other->setChecked(false); // none left: nothing is sent
    QCOMPARE(b.changes, changes);
    QCOMPARE(b.st().value("books").toArray(), QJsonArray({"<b>bet365</b>"}));

    // An empty choice ticks every box; without the host's list the engine's own shows.
    Bench all(QJsonObject {{"consent", double(kT0)}, {"enabled", true}, {"books", QJsonArray {"sbo", "ps"}}});
    all.host.books.clear();
    QVERIFY(all.unlocked());
    all.show();
    QVERIFY(checkBox(all.page.get(), "sbo")->isChecked());
    QVERIFY(checkBox(all.page.get(), "ps")->isChecked());
    QVERIFY(!checkBox(all.page.get(), "crown"));
}

void TestAiResearchTab::miningStartAndStop()
{
    PlantedOptions o;
    o.matches = 1500;
    o.segments = {"pre|ah|crown|strong", "pre|ou|crown|over", "live|ah|crown|weak"};
    // 1500 matches times 3,600,000 ms is 62.5 days, and the extra day puts the start 63.5 days
    // before the clock. The cast is needed because the product, 5.4 billion, does not fit a 32-bit
    // int.
    o.startMs = kT0 - qint64(o.matches) * 3'600'000 - 86'400'000;
    // The run has to be still going when the second start and the stop are clicked. With far fewer
    // matches or a larger CPU share it could finish earlier and the refusal would not appear.
    Bench b(QJsonObject {{"consent", double(kT0)}, {"enabled", true}, {"cpu", 5}}, plantedSamples(o));
    QVERIFY(b.unlocked());
    b.show();
    QVERIFY(!button(b.page.get(), "停止研究")->isEnabled());

    button(b.page.get(), "立即研究")->click();
    // Starting a run rebuilds the page, so the buttons are looked up anew from here on instead of
    // being kept in variables.
    flushDeletes();
    QVERIFY(b.st().value("mining").toBool());
    QVERIFY(b.notices.isEmpty());
    QVERIFY(button(b.page.get(), "停止研究")->isEnabled());
    QVERIFY(button(b.page.get(), "自选研究…")->isEnabled());
    // The progress line follows the run at every value refresh.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Refreshing and comparing happen in one call, so the engine cannot move on between
            // them. The macro repeats the call while events are processed, which lets the run
            // advance, and gives up after 20 seconds.
            b.page->refreshValues();
            const QString p = b.st().value("progress").toString();
            return !p.isEmpty() && labelTexts(b.page.get()).contains(p);
        }(),
        20000);
    // A second start is the engine's to refuse.
    button(b.page.get(), "立即研究")->click();
    QCOMPARE(b.notices, QStringList {"正在研究中"});

    button(b.page.get(), "停止研究")->click();
    // The stop click is only a request; the run is over once finishRun() reports it, and the drain
    // then brings the page up to date.
    QVERIFY(finishRun(*b.r, b.t, 30'000));
    b.drain();
    QCOMPARE(b.st().value("progress").toString(), QString("已停止"));
    QVERIFY(!button(b.page.get(), "停止研究")->isEnabled());
    QVERIFY(!labelTexts(b.page.get()).contains("已停止")); // shown only during a run
}

void TestAiResearchTab::customResearch()
{
    Bench b(QJsonObject {{"consent", double(kT0)}, {"enabled", true}, {"books", QJsonArray {"crown", "ps"}}});
    b.host.books = {"crown", "bet365", "ps"};
    QVERIFY(b.unlocked());
    b.show();
    button(b.page.get(), "自选研究…")->click();
    auto* dialog = b.page->findChild<QDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QString("自选研究"));
    // Modes and markets all start ticked, while the books start from the configured choice: crown
    // and ps are ticked and bet365 is offered without a tick.
    QCOMPARE(checkedChipValues(dialog, "模式"), QJsonArray({"pre", "live"}));
    QCOMPARE(checkedChipValues(dialog, "盘型"), QJsonArray({"ah", "ou", "ah_ht", "ou_ht"}));
    QCOMPARE(checkedChipValues(dialog, "公司"), QJsonArray({"crown", "ps"}));
    // An unknown row gives an empty array rather than an error, so a misspelt row name can go
    // unnoticed where an empty result is expected.
    QCOMPARE(checkedChipValues(dialog, "没有这行"), QJsonArray());
    QVERIFY(checkBox(dialog, "高胜率（买它长期赚）")->isChecked());
    QVERIFY(!checkBox(dialog, "高输率（买它长期亏，可反投）")->isChecked());
    // Every indicator of the catalogue is offered, none ticked.
    QVERIFY(checkBox(dialog, plan::metricLabel("dashRate")));
    QVERIFY(checkBox(dialog, plan::metricLabel("minute")));
    checkBox(dialog, "让球")->setChecked(false);
    QCOMPARE(checkedChipValues(dialog, "盘型"), QJsonArray({"ou", "ah_ht", "ou_ht"}));

    // Cancel sends nothing.
    dialog->reject();
    flushDeletes();
    QCOMPARE(b.changes, 0);
    QVERIFY(!b.page->findChild<QDialog*>());

    // OK starts a custom run (too few results: it ends at once with the reason).
    button(b.page.get(), "自选研究…")->click();
    // The cancelled dialog has been destroyed, so the old pointer must not be used again.
    dialog = b.page->findChild<QDialog*>();
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    flushDeletes();
    QVERIFY(b.notices.isEmpty());
    // The run is accepted even without samples: the engine reports mining first and finds out only
    // during the run that there is too little to work on.
    QVERIFY(b.st().value("mining").toBool());
    QVERIFY(finishRun(*b.r, b.t, 30'000));
    b.drain();
    QVERIFY(!b.st().value("mining").toBool());
}

void TestAiResearchTab::customResearchRefusals_data()
{
    QTest::addColumn<int>("indicators");
    QTest::addColumn<bool>("winGoal");
    QTest::addColumn<QString>("notice");
    // Seven is one above the limit of six. Each row breaks a single rule, so its notice cannot
    // come from the other check.
    QTest::newRow("seven indicators") << 7 << true << "一次最多勾选 6 个指标";
    QTest::newRow("no goal") << 0 << false << "请至少选一个研究目标（高胜率 / 高输率）";
}

void TestAiResearchTab::customResearchRefusals()
{
    QFETCH(int, indicators);
    QFETCH(bool, winGoal);
    QFETCH(QString, notice);
    Bench b;
    QVERIFY(b.unlocked());
    b.show();
    button(b.page.get(), "自选研究…")->click();
    auto* dialog = b.page->findChild<QDialog*>();
    int ticked = 0;
    // Only boxes with a key property count as indicators, so goals and the other choices are left
    // alone. Ticking stops at the requested number; with 0 none is ticked.
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
        if (box->property("key").isValid() && ticked < indicators) {
            box->setChecked(true);
            ++ticked;
        }
    // The high-loss goal starts unticked, so clearing this one leaves no goal at all.
    checkBox(dialog, "高胜率（买它长期赚）")->setChecked(winGoal);
    dialog->accept();
    flushDeletes();
    // The refusal comes as exactly one notice, and the unchanged counter shows that the engine
    // reported no change.
    QCOMPARE(b.notices, QStringList {notice});
    QCOMPARE(b.changes, 0);
    QVERIFY(!b.st().value("mining").toBool());
}

// Bounds lose their trailing zeros and, for whole numbers, the decimal point too, but keep the
// decimals that count.
void TestAiResearchTab::bounds_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("text");
    QTest::newRow("half") << 0.5 << "0.5";
    QTest::newRow("whole") << 3.0 << "3";
    QTest::newRow("two decimals") << 12.25 << "12.25";
    QTest::newRow("negative") << -0.10 << "-0.1";
    QTest::newRow("zero") << 0.0 << "0";
    // Guards against cutting zeros off a whole number: 10 must not turn into 1.
    QTest::newRow("ten") << 10.0 << "10";
}

void TestAiResearchTab::bounds()
{
    QFETCH(double, x);
    QFETCH(QString, text);
    QCOMPARE(boundText(x), text);
}

void TestAiResearchTab::ruleCards()
{
    const QString minute = plan::metricLabel("minute");
    const QString dash = plan::metricLabel("dashRate");
    // The two flags decide the form, not the values: both give a span, only the first gives ≥,
    // only the second gives ≤.
    QCOMPARE(rangeText({"minute", true, true, 10, 30}), minute + " 10 至 30");
    QCOMPARE(rangeText({"dashRate", true, false, 0.15, 0}), dash + " ≥ 0.15");
    QCOMPARE(rangeText({"dashRate", false, true, 0, 2.5}), dash + " ≤ 2.5");
    // With neither bound set, the text takes the upper form with the stored 0.
    QCOMPARE(rangeText({"dashRate", false, false, 0, 0}), dash + " ≤ 0");
    // A key the catalogue does not know is shown as it is, so a stored rule with such a key stays
    // readable.
    QCOMPARE(rangeText({"nosuch", true, false, 1, 0}), QString("nosuch ≥ 1"));

    Bench b;
    b.show();
    // The card comes without a parent, so the test owns and deletes it. The number passed is the
    // position shown as #2; the pk flag adds the leading tag, and the loss goal adds the suffix
    // and the reversed-bet button.
    std::unique_ptr<QGroupBox> loss(b.page->ruleCard(rule("l", "live|ah|<i>crown</i>|strong", "loss", true), 2));
    const QStringList texts = labelTexts(loss.get());
    QCOMPARE(texts.size(), 4);
    QVERIFY(texts[0].startsWith("〔自选指标〕 #2 "));
    QVERIFY(texts[0].endsWith("（高输率）"));
    QVERIFY(texts[0].contains("<i>crown</i>"));
    for (const QLabel* l : loss->findChildren<QLabel*>())
        QCOMPARE(l->textFormat(), Qt::PlainText); // names from outside are never markup
    QCOMPARE(texts[1], "条件：" + minute + " 10 至 30；" + dash + " ≥ 0.15");
    // Ratios become percentages with one decimal: 0.0523 shows as 5.2% and 0.6 as 60.0%.
    QCOMPARE(texts[2], QString("找规律的比赛：120 场，平均 5.2%，胜率 60.0%"));
    // z is the average divided by the third figure: 0.05 / 0.02 = 2.5.
    QCOMPARE(texts[3], QString("没参与寻找的复核比赛：80 场，平均 5.0%，胜率 55.0%（z=2.5）"));
    QVERIFY(button(loss.get(), "生成方案(反投)"));

    Rule plain = rule("w", "pre|ou|crown|over");
    // A divisor of zero must not reach the card: -0.1 / 0 would be infinite, so z is shown as 0.0.
    plain.va = {0, -0.1, 0, 0};
    std::unique_ptr<QGroupBox> win(b.page->ruleCard(plain, 1));
    const QStringList winTexts = labelTexts(win.get());
    QCOMPARE(winTexts[0], "#1 " + describeRule(plain.seg));
    QCOMPARE(winTexts[3], QString("没参与寻找的复核比赛：0 场，平均 -10.0%，胜率 0.0%（z=0.0）"));
    QVERIFY(button(win.get(), "生成方案"));
    QVERIFY(!button(win.get(), "生成方案(反投)"));
}

void TestAiResearchTab::rulesIntoPlansDeletedCleared()
{
    Bench b;
    const QList<Rule> rules {rule("a", "pre|ou|crown|over"), rule("b", "live|ah|crown|strong", "loss"),
                             rule("c", "pre|ah|crown|weak")};
    // Saved before the unlock, because the engine can read its encrypted rules only once it has
    // the key.
    QVERIFY(ResearchIO::saveRules(b.vault(), b.dir(), rules, {{"ts", 9}}));
    QVERIFY(b.unlocked());
    b.show();
    QCOMPARE(b.r->rules().size(), 3);
    // Rule cards are the page's only group boxes, so their number stands for the length of the
    // list here and below.
    QCOMPARE(b.page->findChildren<QGroupBox*>().size(), 3);
    QVERIFY(labelStarting(b.page.get(), "#1 " + describeRule(rules[0].seg)));
    QVERIFY(labelStarting(b.page.get(), "#3 " + describeRule(rules[2].seg)));
    QVERIFY(button(b.page.get(), "清空结果"));

    // Into a plan: the reply is the notice, the list stays.
    button(b.page.get(), "生成方案(反投)")->click();
    QCOMPARE(b.host.added.size(), 1);
    // The plan takes its name from the rule's place in the list, not from its id. Only this rule
    // has the loss goal, which is why its button can be found as the single match.
    QCOMPARE(b.host.added[0].name, "#2 " + describeRule(rules[1].seg) + "（反投）");
    QCOMPARE(b.notices.size(), 1);
    QVERIFY(b.notices[0].startsWith("已生成方案「#2 "));
    // One plan has been added already, so a room of 1 leaves no space and the next request comes
    // back with the refusal as its notice.
    b.host.planRoom = 1;
    buttons(b.page.get(), "生成方案")[0]->click();
    QCOMPARE(b.notices.last(), QString("方案已经满 26 个了，请先删掉一些不用的方案"));
    flushDeletes();
    QCOMPARE(b.page->findChildren<QGroupBox*>().size(), 3);

    // Deleting asks first.
    buttons(b.page.get(), "删除这条")[0]->click();
    QMessageBox* box = openQuestion(b.page.get());
    QVERIFY(box);
    QCOMPARE(box->text(), QString("删除这条研究结果？"));
    QVERIFY(answer(b.page.get(), QMessageBox::No));
    QCOMPARE(b.r->rules().size(), 3);
    buttons(b.page.get(), "删除这条")[0]->click();
    QVERIFY(answer(b.page.get(), QMessageBox::Yes));
    b.drain();
    QCOMPARE(b.r->rules().size(), 2);
    // With a gone, b moves to the front and the cards are renumbered: what was #2 is now #1.
    QCOMPARE(b.r->rules()[0].id, QString("b"));
    QCOMPARE(b.page->findChildren<QGroupBox*>().size(), 2);
    QVERIFY(labelStarting(b.page.get(), "#1 " + describeRule(rules[1].seg)));
    // Read back from disk after the drain, so this proves that the deletion was saved and not just
    // taken out of memory.
    QCOMPARE(ResearchIO::loadRules(b.vault(), b.dir()).rules.size(), 2);

    button(b.page.get(), "清空结果")->click();
    QCOMPARE(openQuestion(b.page.get())->text(), QString("清空全部研究结果？（已采集的数据不会删除）"));
    QVERIFY(answer(b.page.get(), QMessageBox::Yes));
    b.drain();
    QVERIFY(b.r->rules().isEmpty());
    QVERIFY(b.page->findChildren<QGroupBox*>().isEmpty());
    QVERIFY(!button(b.page.get(), "清空结果"));
    QVERIFY(labelTexts(b.page.get()).contains("还没有研究结果。数据越多越可靠（建议几千场以上）。"));
    QVERIFY(ResearchIO::loadRules(b.vault(), b.dir()).rules.isEmpty());
}

void TestAiResearchTab::emptyResults_data()
{
    QTest::addColumn<QJsonObject>("meta");
    QTest::addColumn<QString>("shown");
    // The reason contains tags on purpose: it must appear literally, which the plain-text check on
    // the label confirms.
    QTest::newRow("why") << QJsonObject {{"ts", 4}, {"why", "<b>赛果不足 100 场</b>"}} << "<b>赛果不足 100 场</b>";
    QTest::newRow("no why") << QJsonObject {{"ts", 4}} << "还没有研究结果。数据越多越可靠（建议几千场以上）。";
}

// Saves an empty rule list with metadata, the state after a run that found nothing. A stored
// reason takes the place of the general hint, and with no rules there is nothing to clear, so that
// button is absent.
void TestAiResearchTab::emptyResults()
{
    QFETCH(QJsonObject, meta);
    QFETCH(QString, shown);
    Bench b;
    QVERIFY(ResearchIO::saveRules(b.vault(), b.dir(), {}, meta));
    QVERIFY(b.unlocked());
    b.show();
    QLabel* label = labelStarting(b.page.get(), shown);
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(!button(b.page.get(), "清空结果"));
}

void TestAiResearchTab::maintenance()
{
    Bench b;
    QVERIFY(b.unlocked());
    // The junk exists only in this summary and not in the folder, which enables the button here
    // and lets a real cleaning report zero afterwards.
    b.r->applySummary({{"n", 20}, {"junk", 12.0}, {"junkMatches", 3.0}});
    b.show();
    QVERIFY(labelTexts(b.page.get()).contains("当前位置：" + b.dir()));
    QPushButton* purge = button(b.page.get(), "清除残缺数据");
    QVERIFY(purge->isEnabled());
    purge->click();
    QMessageBox* box = openQuestion(b.page.get());
    QCOMPARE(box->windowTitle(), QString("清除残缺数据"));
    QCOMPARE(box->text(), QString("清除 12 条残缺样本（3 场比赛）？\n\n有效数据都会保留；旧文件先放在 backup 文件夹，14 天内可以找回。"));
    QVERIFY(answer(b.page.get(), QMessageBox::No));
    QCOMPARE(b.changes, 0);
    // The same pointer still works because declining changed nothing and so caused no rebuild.
    purge->click();
    QVERIFY(answer(b.page.get(), QMessageBox::Yes));
    QCOMPARE(b.notices.size(), 1); // the engine's reply: it cleans in the background
    b.drain();
    // The store's own summary replaced the fixture's.
    QVERIFY(labelStarting(b.page.get(), "已采集样本 0 条"));
    QVERIFY(labelTexts(b.page.get()).contains("没有残缺数据需要清理"));

    // No junk: nothing to clean.
    QVERIFY(!button(b.page.get(), "清除残缺数据")->isEnabled());

    // Import: a cancelled chooser sends nothing; a folder without data files is refused.
    button(b.page.get(), "从旧目录导入研究数据…")->click();
    QFileDialog* chooser = openChooser(b.page.get());
    QVERIFY(chooser);
    QCOMPARE(chooser->windowTitle(), QString("选择旧电脑拷来的研究数据目录（Windows 的 ai 文件夹也一样）"));
    // Taken as a baseline, since earlier steps have already left notices and only a new one would
    // matter.
    const int notices = b.notices.size();
    chooser->reject();
    flushDeletes();
    QCOMPARE(b.notices.size(), notices);
    QTemporaryDir old;
    button(b.page.get(), "从旧目录导入研究数据…")->click();
    // Emitting the signal by hand takes the place of a user picking the folder, so the test does
    // not depend on how the chooser itself behaves.
    Q_EMIT openChooser(b.page.get())->fileSelected(old.path());
    QCOMPARE(b.notices.last(), QString("那个目录里没有研究数据文件（*.lmv）"));

    // Wiping asks, then empties the store.
    ResearchIO::saveRules(b.vault(), b.dir(), {rule("a", "pre|ou|crown|over")}, {});
    button(b.page.get(), "清除本地数据")->click();
    QCOMPARE(openQuestion(b.page.get())->text(), QString("删除本机全部研究数据和研究结果？此操作不可恢复。"));
    QVERIFY(answer(b.page.get(), QMessageBox::Yes));
    b.drain();
    // Wiping removes the research results but keeps the configuration file.
    QVERIFY(!QFile::exists(b.dir() + "/rules.lmv"));
    QVERIFY(QFile::exists(b.dir() + "/config.json"));
}

void TestAiResearchTab::changeLocation()
{
    Bench b;
    QVERIFY(b.unlocked());
    b.show();
    QTemporaryDir target;
    // This subfolder does not exist yet, so the move also has to create its target.
    const QString to = target.path() + "/moved";

    button(b.page.get(), "更换数据位置…")->click();
    QFileDialog* chooser = openChooser(b.page.get());
    QCOMPARE(chooser->windowTitle(), QString("新的数据位置（文件夹路径，例如 D:\\LuMoData）"));
    chooser->reject();
    flushDeletes();
    QVERIFY(!openQuestion(b.page.get()));

    button(b.page.get(), "更换数据位置…")->click();
    Q_EMIT openChooser(b.page.get())->fileSelected(to);
    flushDeletes();
    QMessageBox* box = openQuestion(b.page.get());
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QString("更换数据位置"));
    // The question says what the move does: a copy that overwrites nothing.
    QVERIFY(box->text().contains("不会被覆盖"));
    QVERIFY(box->text().contains("原位置的文件不会被删除"));
    QVERIFY(answer(b.page.get(), QMessageBox::No));
    // Declining must leave the engine on the old folder even though a target was already picked.
    QCOMPARE(b.st().value("path").toString(), b.dir());

    button(b.page.get(), "更换数据位置…")->click();
    Q_EMIT openChooser(b.page.get())->fileSelected(to);
    flushDeletes();
    QVERIFY(answer(b.page.get(), QMessageBox::Yes));
    QCOMPARE(b.notices.last(), QString("已切换到新的数据位置"));
    b.drain();
    QCOMPARE(b.st().value("path").toString(), to);
    // The key file has to be in both places: the new folder needs it to open its data, and the old
    // one shows that the files were copied rather than moved.
    QVERIFY(QFile::exists(to + "/keyring.json"));
    QVERIFY(QFile::exists(b.dir() + "/keyring.json"));
    QVERIFY(labelTexts(b.page.get()).contains("当前位置：" + to));
}

void TestAiResearchTab::logoutWithThePageOpen()
{
    Bench b;
    QVERIFY(b.unlocked());
    b.show();
    button(b.page.get(), "清除本地数据")->click();
    // Held in a QPointer because the box is expected to be destroyed together with the engine's
    // part of the page, and only then does the pointer read as null.
    QPointer<QMessageBox> box = openQuestion(b.page.get());
    QVERIFY(box);

    // Logout: the engine goes while the page and its question stay.
    b.r.reset();
    StoreQueue::instance().waitIdle();
    flushDeletes();
    QVERIFY(!b.page->hasEngine());
    // A question must not outlive the engine, since a yes to it would be a command for an object
    // that no longer exists.
    QVERIFY(!box);
    QCOMPARE(labelTexts(b.page.get()), QStringList {"智能研究未启用（登录后自动开启）"});
    QVERIFY(b.page->findChildren<QPushButton*>().isEmpty());
    QCOMPARE(b.page->fingerprint(), QString());
    // Both calls have to cope with the missing engine: they neither touch it nor alter the single
    // line of text.
    b.page->rebuild();
    b.page->refreshValues();
    QCOMPARE(labelTexts(b.page.get()), QStringList {"智能研究未启用（登录后自动开启）"});

    // A page deleted before its engine leaves a callback that does nothing.
    Bench next;
    QVERIFY(next.unlocked());
    next.show();
    next.page.reset();
    next.r->command({{"cmd", "cfg"}, {"cpu", 20}});
    // The counting wrapper is still installed and calls the page's callback after the page has
    // gone. The count of 1 shows that this path really ran.
    QCOMPARE(next.changes, 1);
}

// Creates the QApplication that widgets need and runs the slots. The include after it is required
// because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(TestAiResearchTab)
#include "tst_airesearchtab.moc"
