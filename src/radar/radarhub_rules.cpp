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
    }

    if (m_history) {
        const QString dash = QStringLiteral("dash");
        m_history->load(dash);
        const QList<QJsonObject> rows = m_history->rows(dash);
        for (const QJsonObject& row : rows) {
            bool ok = false;
            radarrec::DashHit hit = radarrec::DashHit::fromJson(row, &ok);
            if (!ok)
                continue;
            hit.end = hit.t;
            hit.why = QStringLiteral("命中");
            m_issuedDash.append(hit);
        }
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
}

void RadarHub::saveRule(const QString& kind)
{
    m_scanState.remove(kind);
    QSettings().setValue(settingsKey(kind), ruleToJson(m_rules.value(kind)));
    Q_EMIT changed();
}

} // namespace lumo
