#include "ui/common/colorscheme.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#ifdef LUMO_HAS_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QObject>
#endif

namespace lumo {

namespace {

std::function<bool()>& probeOverride()
{
    static std::function<bool()> probe;
    return probe;
}

std::optional<bool>& platformDark()
{
    static std::optional<bool> dark;
    return dark;
}

#ifdef LUMO_HAS_DBUS

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
// The read happens once, on the GUI thread: a missing or slow portal must not
// hold up the first paint for long.
constexpr int kReadTimeoutMs = 250;

std::optional<bool> fromPortalValue(QVariant v)
{
    // Read wraps the value in one more variant than ReadOne does.
    for (int i = 0; i < 3 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i)
        v = qvariant_cast<QDBusVariant>(v).variant();
    if (v.typeId() != QMetaType::UInt && v.typeId() != QMetaType::Int)
        return std::nullopt;
    switch (v.toInt()) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return std::nullopt;
    }
}

// Without an address libdbus would try to launch a bus of its own; only talk
// to one that is already there.
bool sessionBusExists()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// Holds the portal's answer and keeps it current from its change signal, so
// asking costs nothing after the first read.
class PortalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit PortalWatcher(QObject* parent)
        : QObject(parent)
    {
        if (!sessionBusExists())
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        // No service name: naming one would make Qt look up its owner with
        // a blocking call of its own.
        bus.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        m_dark = readPortalPrefersDark(bus, kReadTimeoutMs);
    }

    std::optional<bool> prefersDark() const { return m_dark; }

private Q_SLOTS:
    void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value)
    {
        if (ns == kNamespace && key == kKey)
            m_dark = fromPortalValue(QVariant::fromValue(value));
    }

private:
    std::optional<bool> m_dark;
};

std::optional<bool> desktopPrefersDark()
{
    // One watcher per application object; it goes with the application.
    static QPointer<PortalWatcher> watcher;
    if (!watcher) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return std::nullopt;
        watcher = new PortalWatcher(app);
    }
    return watcher->prefersDark();
}

#else

std::optional<bool> desktopPrefersDark()
{
    return std::nullopt;
}

#endif

} // namespace

#ifdef LUMO_HAS_DBUS

std::optional<bool> readPortalPrefersDark(const QDBusConnection& bus, int timeoutMs)
{
    if (!bus.isConnected())
        return std::nullopt;
    const auto ask = [&](const QString& method) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        call << kNamespace << kKey;
        return bus.call(call, QDBus::Block, timeoutMs);
    };
    QDBusMessage reply = ask(QStringLiteral("ReadOne"));
    // Portals older than version 2 of the interface only know Read.
    if (reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        reply = ask(QStringLiteral("Read"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return fromPortalValue(reply.arguments().constFirst());
}

#endif

void setSystemDarkProbe(std::function<bool()> probe)
{
    probeOverride() = std::move(probe);
}

void capturePlatformPalette()
{
    if (platformDark() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    platformDark() = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool systemPrefersDark()
{
    if (probeOverride())
        return probeOverride()();
    if (const std::optional<bool> desktop = desktopPrefersDark())
        return *desktop;
    capturePlatformPalette();
    return platformDark().value_or(false);
}

} // namespace lumo

#ifdef LUMO_HAS_DBUS
#include "colorscheme.moc"
#endif
