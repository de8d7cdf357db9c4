/*
 * Runs table-driven checks on the text helpers of the network layer: error names, user-facing
 * messages, redaction of secrets, server address clean-up and the password-change rules. Each test
 * slot is paired with a _data slot that Qt Test calls first; the test body then runs once per row
 * and pulls its inputs and expected result out by column name. No state is shared between rows.
 * Nothing here goes over the network, since the helpers take plain strings or an error code and
 * the Session calls only derive text.
 */
#include "net/nettexts.h"
#include "net/session.h"

#include <QNetworkReply>
#include <QTest>

using namespace lumo;

// Qt Test finds tests as private slots through the meta-object and matches a test to its table
// purely by the _data suffix. Renaming one slot without the other detaches the rows, and QFETCH in
// the test body then has nothing to read.
class TestSessionTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void networkErrorNames_data();
    void networkErrorNames();
    void friendlyErrors_data();
    void friendlyErrors();
    void redaction_data();
    void redaction();
    void serverNormalisation_data();
    void serverNormalisation();
    void baseUrls_data();
    void baseUrls();
    void newPasswordRules_data();
    void newPasswordRules();
};

void TestSessionTexts::networkErrorNames_data()
{
    // The column type must match the streamed type exactly, so the enum values below are cast to
    // int, as is QFETCH's type in the test.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    const QString socket = QStringLiteral("SocketException");
    QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << socket;
    QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << socket;
    QTest::newRow("temporary") << int(QNetworkReply::TemporaryNetworkFailureError) << socket;
    QTest::newRow("network session") << int(QNetworkReply::NetworkSessionFailedError) << socket;
    QTest::newRow("unknown network") << int(QNetworkReply::UnknownNetworkError) << socket;
    QTest::newRow("proxy refused") << int(QNetworkReply::ProxyConnectionRefusedError) << socket;
    QTest::newRow("proxy not found") << int(QNetworkReply::ProxyNotFoundError) << socket;
    QTest::newRow("timeout") << int(QNetworkReply::TimeoutError) << QStringLiteral("TimeoutException");
    // Qt reports an aborted reply as OperationCanceledError, so a cancelled request is expected to
    // carry the same name as one that timed out.
    QTest::newRow("canceled") << int(QNetworkReply::OperationCanceledError) << QStringLiteral("TimeoutException");
    QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError) << QStringLiteral("HandshakeException");
    QTest::newRow("remote closed") << int(QNetworkReply::RemoteHostClosedError) << QStringLiteral("ClientException");
    // Proxy errors are split: a refused or unknown proxy counts as a socket failure above, while a
    // proxy that closes an existing connection is grouped with the remote host closing.
    QTest::newRow("proxy closed") << int(QNetworkReply::ProxyConnectionClosedError) << QStringLiteral("ClientException");
    QTest::newRow("not found") << int(QNetworkReply::ContentNotFoundError) << QStringLiteral("ClientException");
}

void TestSessionTexts::networkErrorNames()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(networkErrorName(code), name);
}

void TestSessionTexts::friendlyErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // The single replacement for technical messages. The whole input gives way to it, so no
    // exception name or address remains beside it.
    const QString generic = QStringLiteral("暂时无法连接服务器");
    QTest::newRow("connection prefix") << QStringLiteral("连不上服务器") << generic;
    QTest::newRow("prefix with name") << QStringLiteral("连不上服务器：SocketException") << generic;
    QTest::newRow("format any case") << QStringLiteral("formatEXCEPTION") << generic;
    QTest::newRow("handshake") << QStringLiteral("出错了 HandshakeException") << generic;
    QTest::newRow("wss address") << QStringLiteral("连接已结束：wss://h.example/ws") << generic;
    QTest::newRow("ws address") << QStringLiteral("see ws://h.example") << generic;
    QTest::newRow("https capitals") << QStringLiteral("HTTPS://h.example") << generic;
    // Messages that already make sense to a user must come back unchanged, even with a status code
    // in them.
    QTest::newRow("status text kept") << QStringLiteral("服务器返回 500") << QStringLiteral("服务器返回 500");
    QTest::newRow("account verdict kept") << QStringLiteral("登录失败 (401)") << QStringLiteral("登录失败 (401)");
    // The same words as the connection prefix, but one character in: the match is anchored to the
    // start, so the text stays.
    QTest::newRow("prefix not at start") << QStringLiteral("又连不上") << QStringLiteral("又连不上");
    // Empty means there is no error to show, so it must not turn into the generic message.
    QTest::newRow("empty") << QString() << QString();
}

void TestSessionTexts::friendlyErrors()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(friendlyError(text), shown);
}

void TestSessionTexts::redaction_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("redacted");
    // Only the values of token and device are masked; since=812 survives, which keeps the feed
    // position readable in the output.
    QTest::newRow("feed url")
        << QStringLiteral("wss://h/ws?token=abc.def&device=win-0123&since=812")
        << QStringLiteral("wss://h/ws?token=***&device=***&since=812");
    // A value ends at a blank or at either kind of quote, so the text around an embedded address
    // is preserved.
    QTest::newRow("stops at blank and quotes")
        << QStringLiteral("a ?token=x1 b \"&device=y2\" '?token=z3'")
        << QStringLiteral("a ?token=*** b \"&device=***\" '?token=***'");
    QTest::newRow("empty value") << QStringLiteral("?token=&x=1") << QStringLiteral("?token=***&x=1");
    // Neither key is preceded by ? or &, so a plain substring search for "token=" would wrongly
    // mask mytoken=2.
    QTest::newRow("key must follow ? or &") << QStringLiteral("tokenize=1 mytoken=2") << QStringLiteral("tokenize=1 mytoken=2");
    QTest::newRow("query password") << QStringLiteral("/login?password=hunter2&x") << QStringLiteral("/login?password=***&x");
    // The password value is p\"w x in JSON form. Stopping at the escaped quote would leave "w x"
    // in the output, so the escape has to be skipped and the value read up to its real closing
    // quote.
    QTest::newRow("json password with escapes")
        << QStringLiteral("{\"login\":\"a\",\"password\":\"p\\\"w x\",\"n\":1}")
        << QStringLiteral("{\"login\":\"a\",\"password\":\"***\",\"n\":1}");
    QTest::newRow("json token") << QStringLiteral("{\"token\" : \"t0k\"}") << QStringLiteral("{\"token\" : \"***\"}");
    // The dots, dashes and underscores belong to the credential, while the comma ends it and is
    // kept.
    QTest::newRow("bearer") << QStringLiteral("Authorization: Bearer eyJ.x-y_z, next")
                            << QStringLiteral("Authorization: Bearer ***, next");
    QTest::newRow("nothing secret") << QStringLiteral("<h1>502 Bad Gateway</h1>") << QStringLiteral("<h1>502 Bad Gateway</h1>");
}

void TestSessionTexts::redaction()
{
    QFETCH(QString, text);
    QFETCH(QString, redacted);
    QCOMPARE(redactUrl(text), redacted);
}

void TestSessionTexts::serverNormalisation_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("plain becomes https") << QStringLiteral("http://odds.example") << QStringLiteral("https://odds.example");
    QTest::newRow("rest kept") << QStringLiteral("http://odds.example:8080/a?b=1") << QStringLiteral("https://odds.example:8080/a?b=1");
    // The scheme is matched without regard to case and rewritten in lower case, but the host keeps
    // its spelling.
    QTest::newRow("capital scheme") << QStringLiteral("HTTP://Odds.Example") << QStringLiteral("https://Odds.Example");
    QTest::newRow("https kept") << QStringLiteral("https://odds.example") << QStringLiteral("https://odds.example");
    // Without a scheme there is nothing to upgrade here; baseUrl() is where a bare host gains one.
    QTest::newRow("bare host kept") << QStringLiteral("odds.example") << QStringLiteral("odds.example");
    QTest::newRow("empty") << QString() << QString();
    // Loopback hosts are exempt from the upgrade and keep plain http. This row and the next four
    // cover the accepted forms: the whole 127/8 range, localhost in either case, and ::1.
    QTest::newRow("127.0.0.1") << QStringLiteral("http://127.0.0.1:9000") << QStringLiteral("http://127.0.0.1:9000");
    QTest::newRow("127/8") << QStringLiteral("http://127.8.9.10/") << QStringLiteral("http://127.8.9.10/");
    QTest::newRow("localhost") << QStringLiteral("http://localhost:1") << QStringLiteral("http://localhost:1");
    QTest::newRow("localhost capitals") << QStringLiteral("http://LOCALHOST") << QStringLiteral("http://LOCALHOST");
    QTest::newRow("ipv6 loopback") << QStringLiteral("http://[::1]:8080") << QStringLiteral("http://[::1]:8080");
    // From here on, addresses that only resemble loopback must still be upgraded. Comparing the
    // start of the host is not enough, because localhost.example.net is an ordinary remote name.
    QTest::newRow("localhost prefix of a name") << QStringLiteral("http://localhost.example.net")
                                                << QStringLiteral("https://localhost.example.net");
    QTest::newRow("127 prefix of a name") << QStringLiteral("http://127.0.0.1.example.net")
                                          << QStringLiteral("https://127.0.0.1.example.net");
    // The part before @ is a user name; the real host is example.net.
    QTest::newRow("loopback as user info") << QStringLiteral("http://localhost@example.net")
                                           << QStringLiteral("https://localhost@example.net");
    // The host has to be taken from the authority part, not from the last "://" in the string.
    QTest::newRow("loopback in the query") << QStringLiteral("http://example.net/?h=://127.0.0.1")
                                           << QStringLiteral("https://example.net/?h=://127.0.0.1");
    // The first address past 127/8, just outside the exemption.
    QTest::newRow("128.0.0.1") << QStringLiteral("http://128.0.0.1") << QStringLiteral("https://128.0.0.1");
    QTest::newRow("::2") << QStringLiteral("http://[::2]") << QStringLiteral("https://[::2]");
}

void TestSessionTexts::serverNormalisation()
{
    QFETCH(QString, server);
    QFETCH(QString, normalised);
    QCOMPARE(normaliseServer(server), normalised);
}

void TestSessionTexts::baseUrls_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("base");
    QTest::newRow("bare host gets https") << QStringLiteral("odds.example") << QStringLiteral("https://odds.example");
    QTest::newRow("bare loopback keeps http") << QStringLiteral("127.0.0.1:8080") << QStringLiteral("http://127.0.0.1:8080");
    // The colon introduces a port here, so "localhost" must not be taken for a URL scheme.
    QTest::newRow("bare localhost") << QStringLiteral("localhost:1") << QStringLiteral("http://localhost:1");
    QTest::newRow("plain remote") << QStringLiteral("http://odds.example") << QStringLiteral("https://odds.example");
    QTest::newRow("https with port") << QStringLiteral("https://odds.example:8443") << QStringLiteral("https://odds.example:8443");
    // Starting with the letters http does not make a scheme; without "://" this is a bare host and
    // gets the https prefix.
    QTest::newRow("host starting with http") << QStringLiteral("httpbin.example") << QStringLiteral("https://httpbin.example");
    QTest::newRow("capital https") << QStringLiteral("HTTPS://odds.example") << QStringLiteral("HTTPS://odds.example");
}

void TestSessionTexts::baseUrls()
{
    QFETCH(QString, server);
    QFETCH(QString, base);
    // Goes through the Session constructor, so it covers the stored server and the derived base
    // address together.
    QCOMPARE(Session(server).baseUrl(), base);
}

void TestSessionTexts::newPasswordRules_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QString>("problem"); // empty: accepted
    // All three fields are empty, which fixes the order of the checks: the missing current
    // password is reported first.
    QTest::newRow("no current") << "" << "" << "" << QStringLiteral("请输入当前密码");
    QTest::newRow("no new") << "old" << "" << "x" << QStringLiteral("请输入新密码");
    QTest::newRow("seven") << "old" << "1234567" << "1234567" << QStringLiteral("新密码至少 8 位");
    // Too short and mismatched at once; the length message wins.
    QTest::newRow("length before mismatch") << "old" << "1234567" << "other" << QStringLiteral("新密码至少 8 位");
    QTest::newRow("mismatch") << "old" << "12345678" << "12345679" << QStringLiteral("两次输入的新密码不一致");
    QTest::newRow("same as current") << "12345678" << "12345678" << "12345678" << QStringLiteral("新密码不能与当前密码相同");
    QTest::newRow("eight accepted") << "old" << "12345678" << "12345678" << QString();
    // Blank, six digits, blank makes exactly 8 characters. Trimming first would leave 6 and reject
    // it.
    QTest::newRow("blanks count") << "old" << " 234567 " << " 234567 " << QString();
    QTest::newRow("blanks differ") << "old" << "12345678" << "12345678 " << QStringLiteral("两次输入的新密码不一致");
}

void TestSessionTexts::newPasswordRules()
{
    QFETCH(QString, current);
    QFETCH(QString, next);
    QFETCH(QString, repeat);
    QFETCH(QString, problem);
    const std::optional<QString> got = Session::validateNewPassword(current, next, repeat);
    // An accepted password is an empty optional, not an empty string. If a message does come back,
    // it becomes the failure text. In the other branch "<accepted>" stands in for a missing
    // message, so a wrongly accepted password shows up as a readable mismatch.
    if (problem.isEmpty())
        QVERIFY2(!got, qPrintable(got.value_or(QString())));
    else
        QCOMPARE(got.value_or(QStringLiteral("<accepted>")), problem);
}

// Starts a QCoreApplication without any GUI, so the tests need no display. The .moc include after
// it supplies the meta-object code, needed because the Q_OBJECT class is defined in a source file
// rather than a header.
QTEST_GUILESS_MAIN(TestSessionTexts)
#include "tst_sessiontexts.moc"
