// The hub's rule table and its settings, and the start of a run.

#include "radar/radarhub.h"

#include "market/marketstore.h"
#include "radar/radarhistorystore.h"
#include "radar/radarrules.h"

#include <QSettings>
#include <QStringList>

namespace lumo {

namespace {

QString settingsKey(const QString& kind)
{
    return QStringLiteral("radar/rt_") + kind;
}

} // namespace

template <typename Hit>
void RadarHub::restoreLog(QList<Hit>& log, const QList<QJsonObject>& rows)
{
    for (const QJsonObject& row : rows) {
        bool ok = false;
        Hit hit = Hit::fromJson(row, &ok);
        if (ok)
            appendLog(log, std::move(hit));
    }
}

void RadarHub::load()
{
    const QSettings settings;
    for (const char* kind : {"dash", "mis", "eu", "water", "line", "hist"}) {
        const QString id = QString::fromLatin1(kind);
        QVariantMap rule = defaultRule(id);
        const QString text = settings.value(settingsKey(id)).toString();
        if (!text.isEmpty())
            rule = ruleFromJson(rule, text);
        // Every run starts with the radars off; the stored text keeps its
        // "on" until the kind is saved again.
        rule.insert(QStringLiteral("on"), false);
        m_rules.insert(id, rule);
        markRule(id);
    }

    if (m_history) {
        // Every kind with a hit form keeps its file: a kind not loaded would
        // drop its new hits and ignore a clear.
        for (const char* kind : {"dash", "mis", "eu", "water", "line"})
            m_history->load(QString::fromLatin1(kind));
        restoreLog(m_issuedDash, m_history->rows(QStringLiteral("dash")));
        restoreLog(m_misLog, m_history->rows(QStringLiteral("mis")));
        restoreLog(m_euLog, m_history->rows(QStringLiteral("eu")));
        restoreLog(m_waterLog, m_history->rows(QStringLiteral("water")));
        restoreLog(m_lineLog, m_history->rows(QStringLiteral("line")));
    }
    loadDashGuards();

    m_lastSerial = quint64(std::max<qint64>(m_store->journalSerial, 0));
    m_store->journalReadMark = qint64(m_lastSerial);
    m_loaded = true;
}

QVariantMap RadarHub::rule(const QString& kind) const
{
    return m_rules.value(kind);
}

void RadarHub::setRule(const QString& kind, const QVariantMap& rule)
{
    m_rules.insert(kind, rule);
    markRule(kind);
}

void RadarHub::saveRule(const QString& kind)
{
    m_scanState.remove(kind);
    QSettings().setValue(settingsKey(kind), ruleToJson(m_rules.value(kind)));
    Q_EMIT changed();
}

} // namespace lumo
