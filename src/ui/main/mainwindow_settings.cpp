// The grid's view state between runs: read into the store at every login,
// written back on every view change and at logout.
#include "ui/main/mainwindow.h"

#include "market/marketstore.h"
#include "market/options.h"
#include "net/appcontroller.h"
#include "ui/common/theme.h"
#include "ui/main/leaguepickdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>

#include <algorithm>

namespace lumo {

namespace {

void readSetting(const QSettings& settings, const QString& key, QSet<QString>& into)
{
    for (const QString& entry : settings.value(key).toStringList())
        into.insert(entry);
}

QStringList sortedList(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    list.sort(Qt::CaseSensitive);
    return list;
}

// "view/focusAll" once it exists; before that, the union of the older
// per-tab lists, so the first save carries them over.
QSet<QString> focusLeagues(const QSettings& settings)
{
    const QString allKey = QStringLiteral("view/focusAll");
    if (settings.contains(allKey)) {
        const QStringList all = settings.value(allKey).toStringList();
        return QSet<QString>(all.begin(), all.end());
    }
    QSet<QString> leagues;
    for (const char* tab : {"jc", "early", "live", "today"}) {
        for (const QString& entry : settings.value(QStringLiteral("view/focus/") + QLatin1String(tab)).toStringList()) {
            const QString league = entry.trimmed();
            if (!league.isEmpty())
                leagues.insert(league);
        }
    }
    return leagues;
}

// A market selection the grid can show: every "+"-part one of the single
// markets of the market selector.
bool knownMarket(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('+'));
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString& part) {
        return std::any_of(marketOptions.cbegin(), marketOptions.cend(),
                           [&part](const OptionRow& o) { return o.key == part; });
    });
}

bool knownTab(const QString& key)
{
    return std::any_of(tabOptions.cbegin(), tabOptions.cend(), [&key](const OptionRow& o) { return o.key == key; });
}

} // namespace

void MainWindow::loadSettings()
{
    MarketStore* store = m_controller->store;
    const QSettings settings;
    // A hand-edited market or tab the grid does not know would leave it
    // empty: it reads as the store's default, which the next save writes back.
    const QString market = settings.value(QStringLiteral("view/market"), store->marketKey).toString();
    store->marketKey = knownMarket(market) ? market : QStringLiteral("ah");
    const QString tab = settings.value(QStringLiteral("view/tab"), store->tab).toString();
    store->tab = knownTab(tab) ? tab : QStringLiteral("live");
    store->oddsFormat = settings.value(QStringLiteral("view/oddsFmt"), store->oddsFormat).toString();
    store->numLines = settings.value(QStringLiteral("view/numLines"), store->numLines).toInt();

    readSetting(settings, QStringLiteral("view/favs"), store->favourites);
    readSetting(settings, QStringLiteral("view/hiddenL"), store->hiddenLeagues);
    readSetting(settings, QStringLiteral("view/hiddenM"), store->hiddenMatches);
    store->bookOrder = settings.value(QStringLiteral("view/bookOrder")).toStringList();
    store->hiddenBooks = settings.value(QStringLiteral("view/hiddenBooks")).toStringList();

    for (const QString& entry : settings.value(QStringLiteral("view/bookFmt")).toStringList()) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq >= 1)
            store->bookFormats.insert(entry.left(eq), entry.mid(eq + 1));
    }
    store->pickedLeagues = focusLeagues(settings);

    store->alertCard = settings.value(QStringLiteral("alert/card"), false).toBool();
    store->alertSound = settings.value(QStringLiteral("alert/sound"), false).toBool();
    store->soundId = settings.value(QStringLiteral("alert/sndId"), store->soundId).toString();

    // Rows cached before the load (a snapshot's, built under the default
    // view) must not be shown under the loaded one. The view-changed
    // callback is not installed yet, so this saves nothing.
    store->touchView();

    // The window applied the saved theme when it was built. Setting the
    // application's style sheet re-polishes every widget (20 to 40 ms) even
    // when its text is the same, so only a theme that differs is applied.
    setCurrentTheme(settings.value(QStringLiteral("view/theme"), QStringLiteral("light")).toString());
    const QString sheet = themeStyleSheet();
    if (qApp->styleSheet() != sheet) {
        applyThemePalette();
        qApp->setStyleSheet(sheet);
        // What the style sheets do not reach.
        restyleThemed();
    }

    // The controls follow the store. The combo boxes answer the user's
    // choice only; the check boxes are blocked, so nothing is written back.
    if (m_leaguesButton)
        m_leaguesButton->setText(LeaguePickDialog::summaryText(store->pickedLeagues, store->leagueList));
    syncTabButtons();
    selectItemWithData(m_marketBox, store->marketKey);
    selectItemWithData(m_lineCountBox, store->numLines);
    selectItemWithData(m_oddsFormatBox, store->oddsFormat);
    if (m_goalCardBox) {
        const QSignalBlocker blockCard(m_goalCardBox);
        const QSignalBlocker blockSound(m_goalSoundBox);
        const QSignalBlocker blockId(m_soundBox);
        m_goalCardBox->setChecked(store->alertCard);
        m_goalSoundBox->setChecked(store->alertSound);
        selectItemWithData(m_soundBox, store->soundId);
    }

    updateStatusWidgets();
}

void MainWindow::saveSettings()
{
    const MarketStore* store = m_controller->store;
    QSettings settings;
    settings.setValue(QStringLiteral("view/market"), store->marketKey);
    settings.setValue(QStringLiteral("view/tab"), store->tab);
    settings.setValue(QStringLiteral("view/oddsFmt"), store->oddsFormat);
    settings.setValue(QStringLiteral("view/numLines"), store->numLines);
    settings.setValue(QStringLiteral("view/favs"), sortedList(store->favourites));
    settings.setValue(QStringLiteral("view/hiddenL"), sortedList(store->hiddenLeagues));
    settings.setValue(QStringLiteral("view/hiddenM"), sortedList(store->hiddenMatches));
    settings.setValue(QStringLiteral("view/bookOrder"), store->bookOrder);
    settings.setValue(QStringLiteral("view/hiddenBooks"), store->hiddenBooks);
    QStringList formats;
    for (auto it = store->bookFormats.cbegin(); it != store->bookFormats.cend(); ++it)
        formats.append(it.key() + QLatin1Char('=') + it.value());
    settings.setValue(QStringLiteral("view/bookFmt"), formats);
    settings.setValue(QStringLiteral("view/focusAll"), sortedList(store->pickedLeagues));
    settings.setValue(QStringLiteral("alert/card"), store->alertCard);
    settings.setValue(QStringLiteral("alert/sound"), store->alertSound);
    settings.setValue(QStringLiteral("alert/sndId"), store->soundId);
}

} // namespace lumo
