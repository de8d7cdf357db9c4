/*
 * Lets the user choose the leagues for one kind of radar rule. The constructor fills the list from
 * the hub's rule and the leagues of the store's matches; ticks live only in the widgets until
 * apply writes them back, so cancelling changes nothing. The hub is used at both ends and must
 * outlive the dialog.
 */
#include "ui/radar/radarleaguepickdialog.h"

#include "market/marketstore.h"
#include "radar/radarhub.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QSet>

#include <algorithm>

namespace lumo {

RadarLeaguePickDialog::RadarLeaguePickDialog(const QString& kind, RadarHub* hub, QWidget* parent)
    : QDialog(parent)
    , m_kind(kind)
    , m_hub(hub)
{
    setWindowTitle(QStringLiteral("提示联赛"));
    resize(460, 440);
    const QVariantMap rule = hub->rule(kind);

    auto* layout = new QVBoxLayout(this);
    m_only = new QCheckBox(QStringLiteral("只提示勾选的联赛"));
    // A rule without this key leaves the box unticked.
    m_only->setChecked(rule.value(QStringLiteral("leagueOnly")).toBool());
    layout->addWidget(m_only);
    m_list = new QListWidget;
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(m_list, 1);

    // Sets drop duplicates: many matches share a league, but it is listed once.
    QSet<QString> saved;
    for (const QVariant& league : rule.value(QStringLiteral("leagues")).toList())
        saved.insert(league.toString());
    QSet<QString> current;
    for (const MatchMeta& meta : hub->store()->meta)
        if (!meta.league.isEmpty())
            current.insert(meta.league);
    // A saved league that no match carries right now (between seasons, or
    // before the feed has sent it) stays listed, so a save keeps it.
    QSet<QString> all = current;
    for (const QString& league : saved)
        if (!league.isEmpty())
            all.insert(league);
    QStringList names = all.values();
    // A set has no stable order, so without sorting the list could change between openings.
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QString text = current.contains(name) ? name : QStringLiteral("%1（当前无比赛）").arg(name);
        // Passing the list as parent appends the item and hands over its ownership.
        auto* item = new QListWidgetItem(text, m_list);
        // The shown text may carry a suffix, so apply reads the bare name from here.
        item->setData(Qt::UserRole, name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(saved.contains(name) ? Qt::Checked : Qt::Unchecked);
    }

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // Saving goes through apply, which closes the dialog itself once the rule is stored.
    connect(buttons, &QDialogButtonBox::accepted, this, &RadarLeaguePickDialog::apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

RadarLeaguePickDialog::~RadarLeaguePickDialog() = default;

void RadarLeaguePickDialog::apply()
{
    // Read again instead of kept from the constructor: only two keys are replaced, and the others
    // keep their present values.
    QVariantMap rule = m_hub->rule(m_kind);
    QStringList leagues;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked)
            leagues.append(m_list->item(i)->data(Qt::UserRole).toString());
    rule.insert(QStringLiteral("leagues"), leagues);
    // The ticked leagues are stored even while this is off, so they are still there when it is
    // turned on.
    rule.insert(QStringLiteral("leagueOnly"), m_only->isChecked());
    // saveRule is given only the kind, so the hub must hold the new rule first.
    m_hub->setRule(m_kind, rule);
    m_hub->saveRule(m_kind);
    accept();
}

} // namespace lumo
