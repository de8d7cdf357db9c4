/*
 * Checks the path of a push from a channel configuration to the notify request, and back to the
 * text the caller is told. One odds server and one logged-in session are set up before the first
 * test and shared by the rest, while init() wipes the settings and resets the server before each
 * test, so that counts of received pushes start afresh. The network tests put a Notifier on that
 * session, send through push() or sendDash(), and then ask the control channel what the server
 * got. The tests of the body, the stored form and the mail preset work on values alone.
 */
#include "net/session.h"
#include "radar/notifier.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <memory>

// Makes Cfg usable as a column type in the test tables. The macro specializes a Qt template, so it
// stands outside every namespace and names the type in full.
Q_DECLARE_METATYPE(lumo::notify::Cfg)

using namespace lumo;
using namespace lumo::notify;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPass = QStringLiteral("alice-pass-1");

// Both channels completely filled in. The spaces matter: those around the token and the chat ids
// are dropped when a push is built, while those in and around the password must survive.
Cfg bothChannels()
{
    Cfg c;
    c.tgOn = true;
    c.tgToken = QStringLiteral(" 123:abc ");
    c.tgChats = QStringLiteral("11, 22");
    c.mailOn = true;
    c.mailUser = QStringLiteral("me@qq.com");
    c.mailPass = QStringLiteral(" pass word ");
    c.mailHost = QStringLiteral("smtp.qq.com");
    c.mailPort = QStringLiteral("465");
    c.mailTo = QStringLiteral("you@qq.com");
    return c;
}

// Reads the saved value without going through loadCfg(), so a test sees what is really in the
// settings. With nothing stored, the empty bytes parse to a null document and the result is an
// empty object.
QJsonObject storedObject()
{
    return QJsonDocument::fromJson(QSettings().value(QStringLiteral("notify_cfg")).toByteArray()).object();
}

} // namespace

class TestNotifier : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void pushBody_data();
    void pushBody();
    void storedForm();
    void smtpPreset_data();
    void smtpPreset();
    void pushReachesServer();
    void channelResults_data();
    void channelResults();
    void nothingToSend();
    void lateReplyIsTimeOut();
    void dashRetry_data();
    void dashRetry();
    void settingsInMemoryMode();

private:
    // Sends one push and waits for its result; the calls of `done` are counted.
    QString push(Notifier& n, int* calls = nullptr);
    QJsonArray received();

    // Members are destroyed in reverse order, so the session and the control client go before the
    // server they talk to.
    test::OddsServer server;
    std::unique_ptr<test::OddsControl> control;
    std::unique_ptr<Session> session;
};

void TestNotifier::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("LuMo"));
    // The process id gives each run its own default QSettings store, so parallel runs do not clear
    // each other's values. The names have to be set before the first QSettings() is made.
    QCoreApplication::setApplicationName(QStringLiteral("LuMoTreVolQt-notifier-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY2(server.start({QStringLiteral("--account"), kUser + QLatin1Char(':') + kPass}), qPrintable(server.errorText()));
    control = std::make_unique<test::OddsControl>(server.baseUrl());
    session = std::make_unique<Session>(server.baseUrl());
    std::optional<QString> error = QStringLiteral("no reply");
    bool done = false;
    session->login(kUser, kPass, [&](std::optional<QString> e) {
        error = e;
        done = true;
    });
    // The login answers through the event loop, which qWaitFor keeps running until the callback
    // has set done. The error is looked at only after that.
    QVERIFY(QTest::qWaitFor([&] { return done; }, 15000));
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
}

void TestNotifier::init()
{
    QSettings().clear();
    QVERIFY(control->reset());
    // An empty object from a control call is treated as a failed call, which stops the test here
    // and not at a puzzling count later.
    QVERIFY(!control->post(QStringLiteral("/_control/notify"), {}).isEmpty());
}

// Turns the callback of post() into a return value by running the event loop for up to 20 seconds.
// An empty string is success and other text is the error; "no result" means the callback did not
// run in time, and calls is then left untouched.
QString TestNotifier::push(Notifier& n, int* calls)
{
    QString result = QStringLiteral("no result");
    int count = 0;
    n.post(QStringLiteral("标题"), QStringLiteral("正文"), [&](const QString& error) {
        result = error;
        ++count;
    });
    if (!QTest::qWaitFor([&] { return count > 0; }, 20000))
        return QStringLiteral("no result");
    // A second call would come from the reply after the time-out.
    QTest::qWait(50);
    if (calls)
        *calls = count;
    return result;
}

QJsonArray TestNotifier::received()
{
    return control->get(QStringLiteral("/_control/notify")).value(QStringLiteral("received")).toArray();
}

void TestNotifier::pushBody_data()
{
    QTest::addColumn<Cfg>("cfg");
    QTest::addColumn<QByteArray>("body");

    // QJsonObject keeps its keys sorted, so each expected body can be an exact byte string, with
    // email, telegram, text and title in that order.
    Cfg chats;
    chats.tgOn = true;
    chats.tgToken = QStringLiteral(" t ");
    chats.tgChats = QStringLiteral("1, 2；3\n4");
    QTest::newRow("chat ids at every separator")
        << chats << QByteArray(R"({"telegram":{"chat_ids":["1","2","3","4"],"token":"t"},"text":"x","title":"t"})");
    // The channel is on and has a token, so its part is still built, with an empty list of ids.
    Cfg separators = chats;
    separators.tgChats = QStringLiteral(",，;");
    QTest::newRow("separators only") << separators
                                     << QByteArray(R"({"telegram":{"chat_ids":[],"token":"t"},"text":"x","title":"t"})");
    // A token of spaces is empty once trimmed and drops the whole telegram part; title and text
    // remain.
    Cfg blankToken = chats;
    blankToken.tgToken = QStringLiteral("  ");
    QTest::newRow("blank token") << blankToken << QByteArray(R"({"text":"x","title":"t"})");
    Cfg off = chats;
    off.tgOn = false;
    QTest::newRow("channel off") << off << QByteArray(R"({"text":"x","title":"t"})");

    Cfg mail;
    mail.mailOn = true;
    mail.mailUser = QStringLiteral(" a@b.c ");
    mail.mailPass = QStringLiteral(" p w ");
    mail.mailHost = QStringLiteral(" h ");
    mail.mailTo = QStringLiteral(" d@e.f ");
    // Host, user and recipient lose their outer spaces, the password keeps its own. The port is a
    // number in the body, so the typed text has to be converted.
    const auto mailBody = [](int port) {
        return QStringLiteral(R"({"email":{"host":"h","pass":" p w ","port":%1,"to":"d@e.f","user":"a@b.c"},)"
                              R"("text":"x","title":"t"})")
            .arg(port)
            .toUtf8();
    };
    // Text that is no number falls back to 465, as does an empty field.
    mail.mailPort = QStringLiteral("abc");
    QTest::newRow("port of letters, password as typed") << mail << mailBody(465);
    mail.mailPort = QString();
    QTest::newRow("empty port") << mail << mailBody(465);
    // Spaces around a number do not cause the fallback: " 25 " gives 25.
    mail.mailPort = QStringLiteral(" 25 ");
    QTest::newRow("port with spaces") << mail << mailBody(25);
    mail.mailPort = QStringLiteral("587");
    QTest::newRow("port 587") << mail << mailBody(587);
    // Everything else is copied from a configuration that works, so the blank password alone
    // removes the email part.
    Cfg noPass = mail;
    noPass.mailPass = QStringLiteral(" ");
    QTest::newRow("blank password") << noPass << QByteArray(R"({"text":"x","title":"t"})");
}

void TestNotifier::pushBody()
{
    QFETCH(Cfg, cfg);
    QFETCH(QByteArray, body);
    const QJsonObject o = cfg.pushBody(QStringLiteral("t"), QStringLiteral("x"));
    QCOMPARE(QJsonDocument(o).toJson(QJsonDocument::Compact), body);
    // Title and text are in each body, so a size above 2 means at least one channel was added, and
    // ready() has to agree.
    QCOMPARE(cfg.ready(), o.size() > 2);
}

void TestNotifier::storedForm()
{
    const QJsonObject stored = bothChannels().toJson();
    // Neither tgToken nor mailPass is among the keys, so the stored form cannot give them back
    // below.
    QCOMPARE(QStringList(stored.keys()),
             (QStringList{"mailHost", "mailOn", "mailPort", "mailTo", "mailUser", "tgChats", "tgOn"}));
    const Cfg back = Cfg::fromJson(stored);
    QCOMPARE(back.tgChats, QStringLiteral("11, 22"));
    QCOMPARE(back.mailUser, QStringLiteral("me@qq.com"));
    QVERIFY(back.tgOn && back.mailOn);
    QVERIFY(back.tgToken.isEmpty() && back.mailPass.isEmpty());

    // A missing port gives the default, a stored null gives an empty text, and a stored number
    // becomes its digits.
    QCOMPARE(Cfg::fromJson({}).mailPort, QStringLiteral("465"));
    QCOMPARE(Cfg::fromJson({{"mailPort", QJsonValue::Null}}).mailPort, QString());
    QCOMPARE(Cfg::fromJson({{"mailPort", 587}}).mailPort, QStringLiteral("587"));
    // Values of the wrong type are not converted here: the number 1 does not switch the channel
    // on, and 5 is no chat list. A token found in the object is still read, although toJson()
    // writes none.
    const Cfg odd = Cfg::fromJson({{"tgOn", 1}, {"tgChats", 5}, {"tgToken", "old"}});
    QVERIFY(!odd.tgOn);
    QVERIFY(odd.tgChats.isEmpty());
    QCOMPARE(odd.tgToken, QStringLiteral("old"));
}

void TestNotifier::smtpPreset_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("qq") << "me@qq.com" << "smtp.qq.com" << "465";
    // The part after the at sign is trimmed and compared without regard to case, so " Gmail.COM"
    // finds the gmail.com preset.
    QTest::newRow("case and space after the at sign") << "Me@ Gmail.COM" << "smtp.gmail.com" << "587";
    QTest::newRow("first at sign") << "a@163.com@x" << "" << "";
    QTest::newRow("unknown") << "me@example.org" << "" << "";
    QTest::newRow("no at sign") << "qq.com" << "" << "";
}

void TestNotifier::smtpPreset()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(QString, port);
    const auto [h, p] = Notifier::smtpPreset(address);
    QCOMPARE(h, host);
    QCOMPARE(p, port);
}

void TestNotifier::pushReachesServer()
{
    Notifier n([this] { return session.get(); });
    n.cfg = bothChannels();
    QCOMPARE(push(n), QString());
    const QJsonArray got = received();
    QCOMPARE(got.size(), 1);
    // Comparing with pushBody() for the same texts leaves the content to the body tests; this one
    // is about delivery.
    QCOMPARE(got.at(0).toObject(), bothChannels().pushBody(QStringLiteral("标题"), QStringLiteral("正文")));
    QCOMPARE(got.at(0).toObject().value("email").toObject().value("pass").toString(), QStringLiteral(" pass word "));
    // With the session's token.
    const QJsonArray requests = control->requestsTo(QStringLiteral("/api/notify"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).toObject().value("headers").toObject().value("authorization").toString(),
             QStringLiteral("Bearer ") + session->token);
}

void TestNotifier::channelResults_data()
{
    QTest::addColumn<QJsonObject>("results");
    QTest::addColumn<QString>("error");
    QTest::newRow("both sent") << QJsonObject{} << QString();
    // An empty text stands for a channel that went well, so mail gets no line in the error.
    QTest::newRow("telegram failed") << QJsonObject{{"telegram", "bad token"}, {"email", ""}}
                                     << QStringLiteral("Telegram：bad token");
    // The lines come in a fixed order, mail before Telegram, whichever way the results are
    // written.
    QTest::newRow("both failed, mail first") << QJsonObject{{"telegram", "t"}, {"email", "m"}}
                                             << QStringLiteral("邮箱：m\nTelegram：t");
    // A value that is not text still counts as a failure and is shown as text; null, in the next
    // row, counts as success.
    QTest::newRow("false as text") << QJsonObject{{"telegram", false}} << QStringLiteral("Telegram：false");
    QTest::newRow("null is success") << QJsonObject{{"email", QJsonValue::Null}} << QString();
}

void TestNotifier::channelResults()
{
    QFETCH(QJsonObject, results);
    QFETCH(QString, error);
    QVERIFY(!control->post(QStringLiteral("/_control/notify"), {{"results", results}}).isEmpty());
    Notifier n([this] { return session.get(); });
    n.cfg = bothChannels();
    QCOMPARE(push(n), error);
}

void TestNotifier::nothingToSend()
{
    Notifier n([this] { return session.get(); });
    // On and with a chat id, but without a token: no channel is ready, so post() reports this and
    // sends no request.
    n.cfg.tgOn = true;
    n.cfg.tgChats = QStringLiteral("1");
    QCOMPARE(push(n), QStringLiteral("还没有填好任何一种推送方式（或没有勾选启用）"));
    QVERIFY(control->requestsTo(QStringLiteral("/api/notify")).isEmpty());

    Notifier loggedOut([] { return nullptr; });
    loggedOut.cfg = bothChannels();
    QVERIFY(!push(loggedOut).isEmpty());
    QVERIFY(control->requestsTo(QStringLiteral("/api/notify")).isEmpty());
}

void TestNotifier::lateReplyIsTimeOut()
{
    // The server answers after the notifier stopped waiting: a failure, said once.
    QVERIFY(control->force({{"path", "/api/notify"}, {"delayMs", 600}}));
    Notifier n([this] { return session.get(); });
    n.cfg = bothChannels();
    // Shorter than the 600 ms the server holds its answer, so the limit runs out first.
    n.replyLimitMs = 200;
    int calls = 0;
    QCOMPARE(push(n, &calls), QStringLiteral("推送超时"));
    // With the 200 ms limit and the 50 ms in push(), about 1050 ms have passed by the next line,
    // well beyond the server's 600. The push did arrive once, although the caller was told of a
    // time-out.
    QTest::qWait(800);
    QCOMPARE(calls, 1);
    QCOMPARE(received().size(), 1);
}

// The answer column is the Telegram result the server gives, empty for success. The after column
// is what happens between the first failure and the retry, and sent is how many pushes arrive in
// all.
void TestNotifier::dashRetry_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("sent");
    QTest::newRow("success: once") << "" << "" << 1;
    QTest::newRow("failure: once more") << "down" << "" << 2;
    QTest::newRow("failure after logout: once") << "down" << "logout" << 1;
    QTest::newRow("failure, notifier gone: once") << "down" << "gone" << 1;
}

void TestNotifier::dashRetry()
{
    QFETCH(QString, answer);
    QFETCH(QString, after);
    QFETCH(int, sent);
    if (!answer.isEmpty())
        QVERIFY(!control->post(QStringLiteral("/_control/notify"), {{"results", QJsonObject{{"telegram", answer}}}})
                     .isEmpty());
    Session* current = session.get();
    // The getter reads current by reference, so setting it to null later looks like a logout to a
    // notifier whose retry is already waiting.
    auto n = std::make_unique<Notifier>([&current] { return current; });
    n->cfg = bothChannels();
    n->cfg.mailOn = false;
    // The waits below add up to about 750 ms. A second retry, due after about 600 ms, would still
    // be counted, so a result of 2 means exactly one more try.
    n->retryDelayMs = 300;
    radarrec::DashHit hit;
    hit.rule = 2;
    hit.m = QStringLiteral("05-01 A v B");
    hit.mk = QStringLiteral("ah");
    n->sendDash(hit, nullptr);
    QVERIFY(QTest::qWaitFor([this] { return received().size() == 1; }, 10000));
    QTest::qWait(50); // the reply reaches the notifier
    if (after == "logout")
        current = nullptr;
    else if (after == "gone")
        n.reset();
    QTest::qWait(700);
    const QJsonArray got = received();
    QCOMPARE(got.size(), sent);
    // Rules count from 0 in a hit and from 1 in the title, so rule 2 is shown as 3.
    for (const QJsonValue& v : got)
        QCOMPARE(v.toObject().value("title").toString(), QStringLiteral("鹿墨看盘 · 打水雷达 · 对打规则 3"));
}

void TestNotifier::settingsInMemoryMode()
{
    qputenv("LUMO_CREDS_DISABLE", "1");
    // Saved: the secrets stay out of the settings and come back for the run.
    QString error;
    QVERIFY(saveCfg(bothChannels(), error));
    QVERIFY(!storedObject().contains("tgToken") && !storedObject().contains("mailPass"));
    QCOMPARE(storedObject().value("tgChats").toString(), QStringLiteral("11, 22"));
    const Cfg back = loadCfg();
    // Equal to the token with its outer spaces: trimming belongs to building a push, not to
    // saving.
    QCOMPARE(back.tgToken, bothChannels().tgToken);
    QCOMPARE(back.mailPass, bothChannels().mailPass);

    // An older value with the secrets in it is left as it is: memory keeps nothing.
    QJsonObject old = bothChannels().toJson();
    old.insert("tgToken", "old-token");
    old.insert("mailPass", "old-pass");
    const QByteArray text = QJsonDocument(old).toJson(QJsonDocument::Compact);
    QSettings().setValue("notify_cfg", text);
    const Cfg read = loadCfg();
    QCOMPARE(read.tgToken, QStringLiteral("old-token"));
    QCOMPARE(read.mailPass, QStringLiteral("old-pass"));
    // Loading must leave the stored bytes alone. Taking the secrets out of them here would lose
    // them at the end of the run, since nothing else would hold them.
    QCOMPARE(QSettings().value("notify_cfg").toByteArray(), text);
    qunsetenv("LUMO_CREDS_DISABLE");
}

QTEST_GUILESS_MAIN(TestNotifier)
#include "tst_notifier.moc"
