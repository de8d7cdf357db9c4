#include "ui/common/colorscheme.h"
#include "ui/common/theme.h"

#include <QApplication>
#include <QPalette>
#include <QTest>

#ifdef LUMO_HAS_DBUS
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#endif

using namespace lumo;

#ifdef LUMO_HAS_DBUS

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// A desktop settings portal on a private bus. It lives on its own thread
// because the code under test waits for it on the GUI thread.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The test thread writes these fields while the portal's thread reads them during a call,
    // hence the atomics.
    std::atomic<uint> scheme{0};
    std::atomic<bool> readOnly{false}; // an interface-1 portal: no ReadOne
    std::atomic<bool> silent{false};   // takes the call, never answers

public Q_SLOTS:
    // Wraps the number once, as a variant holding a uint. With readOnly set it answers
    // UnknownMethod, so a reader gets a value only by falling back to Read.
    Q_SCRIPTABLE QDBusVariant ReadOne(const QString& ns, const QString& key)
    {
        if (readOnly) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("no ReadOne"));
            // The error reply has already been sent, so this empty value is not delivered; the
            // same holds in answer().
            return {};
        }
        return answer(ns, key, QVariant::fromValue(scheme.load()));
    }

    Q_SCRIPTABLE QDBusVariant Read(const QString& ns, const QString& key)
    {
        // Read's value is itself a variant.
        return answer(ns, key, QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme.load()))));
    }

private:
    // Shared end of both methods: it stays silent, refuses an unknown setting, or wraps the value
    // for the reply.
    QDBusVariant answer(const QString& ns, const QString& key, const QVariant& value)
    {
        if (silent) {
            // Tells Qt D-Bus that the reply comes later. None follows, so the caller waits until
            // its own timeout.
            setDelayedReply(true);
            return {};
        }
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), key);
            return {};
        }
        return QDBusVariant(value);
    }
};

// Counts the portal's change signals on the application's own bus connection,
// which delivers them in order, after the code under test has seen them.
class SignalWitness : public QObject
{
    Q_OBJECT
public:
    int seen = 0;
public Q_SLOTS:
    // The parameter types must match the SLOT text used to connect it and the arguments that
    // announce() sends.
    void onSettingChanged(const QString&, const QString&, const QDBusVariant&) { ++seen; }
};

} // namespace

#endif

class TestThemePortal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void readsTheScheme_data();
    void readsTheScheme();
    void autoFollowsPortalChanges();

#ifdef LUMO_HAS_DBUS
private:
    void announce(const QString& ns, const QString& key, uint value);

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QThread m_portalThread;
    // Has no parent, because an object with one cannot be moved to another thread;
    // cleanupTestCase() deletes it.
    FakePortal* m_portal = nullptr;
#endif
};

#ifdef LUMO_HAS_DBUS

void TestThemePortal::initTestCase()
{
    // A dark platform palette, seen before any theme palette goes in.
    QPalette dark;
    // Lightness (32 + 36) / 2 = 34, so this palette on its own means dark.
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    capturePlatformPalette();
    setCurrentTheme(QStringLiteral("light"));
    // The live palette is light from here on. A later dark answer without a portal preference can
    // then only come from the captured palette.
    applyThemePalette();

    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    QVERIFY2(!daemon.isEmpty(), "dbus-daemon is missing: run scripts/deps.sh");
    QVERIFY(m_dir.isValid());
    // No service folders: nothing on this bus may start a real portal.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile conf(config);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(QByteArrayLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
        "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
    // Closing writes out the buffered text before the daemon reads the file.
    conf.close();

    // With --nofork the daemon stays this process's child, so terminate() reaches it.
    // --print-address makes it write its address to standard output, where it is read below.
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address")});
    QVERIFY(m_daemon.waitForStarted());
    // Waits for a complete line, since the address could arrive in pieces.
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
    // Has to be set before the first use of sessionBus(), which opens one shared connection and
    // keeps it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());

    // A connection of its own, so the portal is a separate bus client from the application.
    QDBusConnection side = QDBusConnection::connectToBus(m_address, QStringLiteral("portal"));
    QVERIFY(side.isConnected());
    m_portal = new FakePortal;
    // Only slots marked Q_SCRIPTABLE are exported. The object goes up before the service name, so
    // whoever sees the name also finds the object.
    QVERIFY(side.registerObject(portalPath, m_portal, QDBusConnection::ExportScriptableSlots));
    QVERIFY(side.registerService(portalService));
    // Qt D-Bus runs the slots in the object's thread, whose event loop starts with the next line.
    m_portal->moveToThread(&m_portalThread);
    m_portalThread.start();
}

void TestThemePortal::cleanupTestCase()
{
    // Stays null when initTestCase() stopped before creating the portal.
    if (m_portal) {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        m_portalThread.quit();
        // The portal may be deleted from this thread only once its own thread has ended.
        m_portalThread.wait();
        delete m_portal;
    }
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

// Sends SettingChanged from the portal's connection with the value wrapped in a variant. It leaves
// m_portal->scheme untouched, so a test can tell the value in the signal from one that was read
// again.
void TestThemePortal::announce(const QString& ns, const QString& key, uint value)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
    signal << ns << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    QVERIFY(QDBusConnection(QStringLiteral("portal")).send(signal));
}

void TestThemePortal::readsTheScheme_data()
{
    QTest::addColumn<uint>("scheme");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("expected"); // 1 dark, 0 light, -1 no answer

    QTest::newRow("prefer dark") << 1u << false << false << 1;
    QTest::newRow("prefer light") << 2u << false << false << 0;
    QTest::newRow("no preference") << 0u << false << false << -1;
    QTest::newRow("unknown value") << 7u << false << false << -1;
    QTest::newRow("old portal, dark") << 1u << true << false << 1;
    QTest::newRow("old portal, light") << 2u << true << false << 0;
    QTest::newRow("portal never answers") << 1u << false << true << -1;
}

// Sets the portal up for one row and reads it directly, without going through the current theme.
void TestThemePortal::readsTheScheme()
{
    QFETCH(uint, scheme);
    QFETCH(bool, readOnly);
    QFETCH(bool, silent);
    QFETCH(int, expected);
    m_portal->scheme = scheme;
    m_portal->readOnly = readOnly;
    m_portal->silent = silent;

    // Connecting again under the same name returns the existing connection, so the rows share one.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("reader"));
    QVERIFY(bus.isConnected());
    // The 300 ms limit is what ends the row in which the portal does not answer.
    const std::optional<bool> dark = readPortalPrefersDark(bus, 300);
    // Folds the optional into one number: scheme 7 gives no value and so -1, while 2 gives false
    // and so 0.
    QCOMPARE(dark ? int(*dark) : -1, expected);

    // The last row leaves silent set, and autoFollowsPortalChanges() sets only the scheme, so the
    // flags have to be put back.
    m_portal->silent = false;
    m_portal->readOnly = false;
}

void TestThemePortal::autoFollowsPortalChanges()
{
    const QString appearance = QStringLiteral("org.freedesktop.appearance");
    const QString scheme = QStringLiteral("color-scheme");
    // Stays 2 for the whole test. When the theme turns dark below, the 1 must have come from the
    // signal, as reading the portal again would still give light.
    m_portal->scheme = 2;
    setCurrentTheme(QStringLiteral("auto"));
    SignalWitness witness;
    // The portal outranks the (dark) platform palette.
    QCOMPARE(currentTheme().id, QStringLiteral("light"));

    announce(appearance, scheme, 1);
    // Signals arrive through the event loop, so the comparison is repeated until it holds or times
    // out.
    QTRY_COMPARE(currentTheme().id, QStringLiteral("dark"));

    // Other settings and other namespaces leave the answer alone.
    QVERIFY(QDBusConnection::sessionBus().connect(
        QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), &witness,
        SLOT(onSettingChanged(QString, QString, QDBusVariant))));
    // All three carry 2, which would turn the theme light if the namespace or the key were
    // ignored.
    announce(appearance, QStringLiteral("accent-color"), 2);
    announce(QStringLiteral("org.example.other"), scheme, 2);
    announce(appearance, QStringLiteral("contrast"), 2);
    // Proves that the three signals have arrived. Without it the check for dark could pass simply
    // because nothing had been delivered yet.
    QTRY_COMPARE(witness.seen, 3);
    QCoreApplication::processEvents();
    QCOMPARE(currentTheme().id, QStringLiteral("dark"));

    announce(appearance, scheme, 2);
    QTRY_COMPARE(currentTheme().id, QStringLiteral("light"));

    // No preference: back to the platform palette captured at start.
    announce(appearance, scheme, 0);
    QTRY_COMPARE(currentTheme().id, QStringLiteral("dark"));
    QCOMPARE(currentThemeId(), QStringLiteral("auto"));
}

#else

// Skipping here skips all tests of the class. The empty bodies below are still needed, because the
// slots are declared in both builds.
void TestThemePortal::initTestCase()
{
    QSKIP("this platform has no desktop settings portal (no Qt D-Bus)");
}
void TestThemePortal::cleanupTestCase() {}
void TestThemePortal::readsTheScheme_data() {}
void TestThemePortal::readsTheScheme() {}
void TestThemePortal::autoFollowsPortalChanges() {}

#endif

// Supplies the QApplication whose palette initTestCase() replaces.
QTEST_MAIN(TestThemePortal)
#include "tst_theme_portal.moc"
