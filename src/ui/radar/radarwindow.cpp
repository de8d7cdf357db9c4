/*
 * Runs one window per radar kind on top of the hub, which holds the rules and the hits. Toolbar
 * edits go into the hub's rule and are saved at once. The hub's changed() signal starts a
 * zero-length timer that leads to reload(), which copies the rule back to the toolbar, rebuilds
 * the model and puts the column widths back. A user's resize enters m_layout immediately and
 * reaches the layout file after a short delay or at close. A static registry ties each kind to its
 * window, and m_closing covers the time between a close and the deferred deletion.
 */
#include "ui/radar/radarwindow.h"

#include "market/datafiles.h"
#include "market/marketstore.h"
#include "market/markettexts.h"
#include "radar/radarhistorystore.h"
#include "radar/radarhub.h"
#include "radar/radarscope.h"
#include "radar/radartexts.h"
#include "ui/common/clipboard.h"
#include "ui/radar/radarleaguepickdialog.h"
#include "ui/radar/radarsettingsdialog.h"
#include "ui/radar/radartablemodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lumo {

namespace {

// Larger layout files are not ours.
constexpr qint64 layoutFileCap = 65536;
// Bounds for widths taken from a resize, from the shown table and from the file. A column dragged
// to 20 is remembered as 44, so the next reload widens it to 44.
constexpr double minWidth = 44;
constexpr double maxWidth = 1200;

// Position and header together make the key, as in "3:" followed by the header. A column whose
// header or place changes with the mode gets a width of its own, while one that keeps both shares
// its width between live and history mode.
QString columnKey(int column, const QString& header)
{
    return QString::number(column) + QLatin1Char(':') + header;
}

bool isHist(const QString& kind)
{
    return kind == QLatin1String("hist");
}

} // namespace

QString radarLayoutPath(const QString& kind)
{
    if (!isRadarKind(kind))
        return {};
    return dataDir() + QStringLiteral("/radar-layout/%1.json").arg(kind);
}

QHash<QString, QPointer<RadarWindow>>& RadarWindow::registry()
{
    // Made on the first call. The QPointer values turn null by themselves when a window is
    // destroyed, but the key stays until forget() or closeEvent() takes it out.
    static QHash<QString, QPointer<RadarWindow>> windows;
    return windows;
}

// Runs from destroyed(), when the QPointer may already be cleared, so a null entry counts as a
// match too. A newer window registered under the same kind matches neither test and stays.
void RadarWindow::forget(RadarWindow* window)
{
    auto& windows = registry();
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if (it.value() == window || it.value().isNull()) {
            windows.erase(it);
            return;
        }
    }
}

RadarWindow* RadarWindow::openFor(const QString& kind, RadarHub* hub, QWidget* parent)
{
    // A reference into the hash, inserted as null when the kind is new. Nothing between here and
    // the assignment below may insert into or erase from the registry, so the constructor must
    // leave it alone.
    QPointer<RadarWindow>& entry = registry()[kind];
    RadarWindow* window = entry.data();
    if (!window || window->m_closing) {
        window = new RadarWindow(kind, hub, parent);
        entry = window;
        // A direct connection runs the lambda inside the destructor. The captured pointer is only
        // compared in forget(), never dereferenced, because the window is no longer whole by then.
        connect(window, &QObject::destroyed, window, [window] { forget(window); }, Qt::DirectConnection);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void RadarWindow::closeAll()
{
    // Collected first: a window's close may take its dialogs (windows too) along.
    QList<QPointer<RadarWindow>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<RadarWindow*>(widget))
            windows.append(window);
    for (const QPointer<RadarWindow>& window : std::as_const(windows))
        if (window)
            window->close();
}

RadarWindow* RadarWindow::openWindow(const QString& kind)
{
    // value() reads without adding an entry, unlike the operator[] in openFor(). A window that is
    // already closing is reported as none.
    RadarWindow* window = registry().value(kind).data();
    return window && !window->m_closing ? window : nullptr;
}

RadarWindow::RadarWindow(const QString& kind, RadarHub* hub, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_hub(hub)
{
    setWindowTitle(radarTitle(kind));
    // close() then schedules the deletion for later instead of deleting on the spot, so a closed
    // window still exists for a while.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1000, 560);
    // Read once: reloads run every second and apply this copy.
    m_layout = loadLayout(kind);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildToolbar());
    if (kind == QLatin1String("dash") || kind == QLatin1String("mis") || kind == QLatin1String("eu")) {
        auto* hint = new QLabel(QStringLiteral("未启用：勾选上方“启用”后开始扫描。"), this);
        hint->setObjectName(QStringLiteral("radarHint"));
        layout->addWidget(hint);
    }

    m_model = new RadarTableModel(kind, hub, this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(m_table, 1);

    // Each window follows the hub in a turn of the event loop of its own:
    // six windows reloading inside one changed() would stall the window.
    m_reloadTimer = new QTimer(this);
    // Signals that arrive before the timer fires only restart it: five changed() in one turn of
    // the event loop give one reload.
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(0);
    connect(m_reloadTimer, &QTimer::timeout, this, &RadarWindow::reload);
    if (hub)
        connect(hub, &RadarHub::changed, m_reloadTimer, qOverload<>(&QTimer::start));
    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex& index) {
        // Clicks outside the rows give null and send nothing. The signal takes its strings by
        // value, so a slot that causes a rebuild cannot pull them away.
        if (const RadarRow* row = m_model->rowAt(index.row()))
            Q_EMIT jumpTo(row->match, row->mk, row->book);
    });
    connect(m_table, &QTableView::doubleClicked, this, &RadarWindow::copyCell);
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        // Resizes made by reload() itself must not pass here, or default widths would be stored as
        // the user's choice. The "hist" kind stores no widths.
        if (m_applyingWidths || isHist(m_kind))
            return;
        // The user's width counts from now on, also for reloads before the save.
        m_layout.insert(columnKey(column, m_model->headerText(column)), std::clamp(double(size), minWidth, maxWidth));
        saveWidths();
    });

    // Comes last because reload() uses the toolbar's widgets, the timer, the model, the table and
    // m_layout without testing them for null.
    reload();
}

RadarWindow::~RadarWindow() = default;

QWidget* RadarWindow::buildToolbar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    const QVariantMap rule = m_hub ? m_hub->rule(m_kind) : QVariantMap();
    const bool hist = isHist(m_kind);

    if (!hist) {
        m_onBox = new QCheckBox(QStringLiteral("启用"), bar);
        m_onBox->setChecked(rule.value(QStringLiteral("on")).toBool());
        m_soundBox = new QCheckBox(QStringLiteral("声音"), bar);
        m_soundBox->setChecked(rule.value(QStringLiteral("snd")).toBool());
        row->addWidget(m_onBox);
        row->addWidget(m_soundBox);
        // Connected after the boxes got their first state, so filling them from the rule does not
        // write the rule back.
        connect(m_onBox, &QCheckBox::toggled, this, &RadarWindow::setOn);
        connect(m_soundBox, &QCheckBox::toggled, this, &RadarWindow::setSound);
    } else {
        m_scopeCombo = new QComboBox(bar);
        // A fixed order: full time, half time, then each market.
        for (const char* id : {"full", "half", "ah", "ou", "ah_ht", "ou_ht"}) {
            const QString scope = QString::fromLatin1(id);
            // The label is for display and the id travels as item data, which setHistScope() reads
            // back. Translating or renaming a label therefore leaves saved rules valid.
            m_scopeCombo->addItem(scopeLabels().value(scope), scope);
        }
        // A scope that is not in the list gives index -1, which leaves the combo without a
        // selection.
        m_scopeCombo->setCurrentIndex(m_scopeCombo->findData(rule.value(QStringLiteral("scope")).toString(),
                                                             Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
        m_searchEdit = new QLineEdit(bar);
        m_searchEdit->setPlaceholderText(QStringLiteral("搜索球队/联赛/公司"));
        m_searchEdit->setFixedWidth(220);
        row->addWidget(m_scopeCombo);
        row->addWidget(m_searchEdit);
        connect(m_scopeCombo, &QComboBox::currentIndexChanged, this, &RadarWindow::setHistScope);
        connect(m_searchEdit, &QLineEdit::textChanged, this, &RadarWindow::setSearch);
    }
    row->addSpacing(12);

    auto* settings = new QPushButton(QStringLiteral("设置"), bar);
    connect(settings, &QPushButton::clicked, this, &RadarWindow::openDialog<RadarSettingsDialog>);
    row->addWidget(settings);
    // Made without a text, like the history button below: reload() sets both, since the texts
    // depend on the rule and the mode.
    m_leagueButton = new QPushButton(bar);
    connect(m_leagueButton, &QPushButton::clicked, this, &RadarWindow::openDialog<RadarLeaguePickDialog>);
    row->addWidget(m_leagueButton);
    if (!hist) {
        m_histButton = new QPushButton(bar);
        connect(m_histButton, &QPushButton::clicked, this, &RadarWindow::toggleHist);
        row->addWidget(m_histButton);
    }
    auto* clear = new QPushButton(hist ? QStringLiteral("清空") : QStringLiteral("清空历史"), bar);
    connect(clear, &QPushButton::clicked, this, &RadarWindow::confirmClear);
    row->addWidget(clear);

    if (m_kind == QLatin1String("dash")) {
        m_mixedNoHeadBox = new QCheckBox(QStringLiteral("所有网混合不打对头单"), bar);
        m_mixedNoHeadBox->setChecked(rule.value(QStringLiteral("mixedNoHead")).toBool());
        connect(m_mixedNoHeadBox, &QCheckBox::toggled, this, &RadarWindow::setMixedNoHead);
        row->addWidget(m_mixedNoHeadBox);
    }
    if (hist)
        row->addWidget(new QLabel(QStringLiteral("记录本次运行中收到的全部赔率和盘口变化"), bar));
    row->addStretch(1);

    m_statusLabel = new QLabel(bar);
    // Plain text keeps a message that contains markup characters from being read as rich text.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setStyleSheet(QStringLiteral("color:#C62828;"));
    m_statusLabel->setMaximumWidth(260);
    m_statusLabel->hide();
    row->addWidget(m_statusLabel);
    return bar;
}

// Changes one key in a copy of the whole rule, so the other keys survive. setRule() has to come
// before saveRule(), which is given only the kind and not the new values. Callers check m_hub
// first.
void RadarWindow::storeKey(const QString& kind, const QString& key, const QVariant& value)
{
    QVariantMap rule = m_hub->rule(kind);
    rule.insert(key, value);
    m_hub->setRule(kind, rule);
    m_hub->saveRule(kind);
}

void RadarWindow::setOn(bool on)
{
    if (!m_hub)
        return;
    // Does the steps of storeKey() by hand because switching off also clears the kind, after the
    // rule says off and before it is saved.
    QVariantMap rule = m_hub->rule(m_kind);
    rule.insert(QStringLiteral("on"), on);
    m_hub->setRule(m_kind, rule);
    if (!on)
        m_hub->clear(m_kind);
    m_hub->saveRule(m_kind);
}

void RadarWindow::setSound(bool on)
{
    if (m_hub)
        storeKey(m_kind, QStringLiteral("snd"), on);
}

void RadarWindow::setMixedNoHead(bool on)
{
    if (m_hub)
        storeKey(QStringLiteral("dash"), QStringLiteral("mixedNoHead"), on);
}

void RadarWindow::setHistScope()
{
    if (!m_hub)
        return;
    storeKey(QStringLiteral("hist"), QStringLiteral("scope"), m_scopeCombo->currentData().toString());
    reload();
}

void RadarWindow::setSearch(const QString& text)
{
    if (!m_hub)
        return;
    m_searchText = text;
    m_model->setSearchText(text);
    reload();
}

// The definition can stay in this source file because both uses, for the settings and the league
// dialog, are in buildToolbar(). A dialog type needs a constructor taking kind, hub and parent.
// Being a child of the window, the dialog goes when the window does.
template <typename Dialog>
void RadarWindow::openDialog()
{
    if (!m_hub)
        return;
    // Window-modal without a nested event loop; the table follows the rule
    // whatever the dialog's result.
    auto* dialog = new Dialog(m_kind, m_hub, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, &RadarWindow::reload);
    dialog->open();
}

void RadarWindow::reload()
{
    // A direct call, from a handler or a closed dialog, already does the work of a pending timer,
    // so the table is not rebuilt twice.
    m_reloadTimer->stop();
    if (!m_hub)
        return;
    const QVariantMap rule = m_hub->rule(m_kind);
    if (m_onBox) {
        const bool on = rule.value(QStringLiteral("on")).toBool();
        if (m_onBox->isChecked() != on) {
            // The rule may have changed outside this box. Without the blocker, setChecked() would
            // call setOn(), which writes the rule again and, for off, clears the kind's hits.
            const QSignalBlocker block(m_onBox);
            m_onBox->setChecked(on);
        }
    }
    // The count appears only while "leagueOnly" is set: with three leagues the button ends in （3）.
    // With it unset the button says all, even if the list still has entries.
    m_leagueButton->setText(rule.value(QStringLiteral("leagueOnly")).toBool()
                                ? QStringLiteral("提示联赛（%1）").arg(rule.value(QStringLiteral("leagues")).toList().size())
                                : QStringLiteral("提示联赛（全部）"));
    if (m_histButton) {
        m_histButton->setText(m_histMode ? QStringLiteral("返回实时") : QStringLiteral("24 小时历史"));
        m_histButton->setVisible(true);
    }
    const QString guard = m_hub->guardError();
    m_statusLabel->setText(guard);
    m_statusLabel->setVisible(!guard.isEmpty());

    // Covers the rebuild as well as applyWidths(), since the header can also report resized
    // sections when the model's columns change.
    m_applyingWidths = true;
    m_model->rebuild();
    applyWidths();
    m_applyingWidths = false;
}

void RadarWindow::applyWidths()
{
    const int columns = m_model->columnCount();
    const QList<int> defaults = radarDefaultWidths(m_kind, columns);
    QHeaderView* header = m_table->horizontalHeader();
    for (int i = 0; i < columns; ++i) {
        // A remembered width wins over the default of the kind. Sections that already have the
        // right size are left alone, so the frequent reloads normally cause no resize at all.
        const auto saved = m_layout.constFind(columnKey(i, m_model->headerText(i)));
        const int width = saved != m_layout.cend() ? int(*saved) : defaults.at(i);
        if (header->sectionSize(i) != width)
            header->resizeSection(i, width);
    }
}

void RadarWindow::toggleHist()
{
    // "hist" has no live view to switch from. The slot is public, so the missing button alone
    // would not keep callers out.
    if (isHist(m_kind))
        return;
    m_histMode = !m_histMode;
    m_model->setHistMode(m_histMode);
    reload();
}

void RadarWindow::confirmClear()
{
    if (!m_hub)
        return;
    const QString title = radarTitle(m_kind);
    const QString what = isHist(m_kind) ? QStringLiteral("赔率历史的显示记录") : QStringLiteral("%1的本地历史记录").arg(title);
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("清空%1？").arg(title),
                                QStringLiteral("将清空%1。\n只影响这个雷达，其他雷达和行情数据不受影响。").arg(what),
                                QMessageBox::Yes | QMessageBox::No, this);
    // Enter on the open box answers No, so clearing takes a deliberate choice.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this](int result) {
        // The box is open without blocking, so the hub can disappear before the answer and has to
        // be tested again.
        if (result != QMessageBox::Yes || !m_hub)
            return;
        // For the other kinds clear() is what switching off uses, so their stored history goes
        // through clearHistory() instead.
        if (isHist(m_kind))
            m_hub->clear(m_kind);
        else
            m_hub->clearHistory(m_kind);
        reload();
    });
    box->open();
}

void RadarWindow::copyCell(const QModelIndex& index)
{
    if (!index.isValid() || !m_hub)
        return;
    const QString header = m_model->headerText(index.column());
    const QString match = m_model->matchAt(index.row());
    if (match.isEmpty())
        return;
    QString text;
    // The header text, not the column number, decides what is copied, so the same code serves each
    // kind and mode. The league test comes first; a header with 球 gives the home team alone, and a
    // column matching neither copies nothing.
    if (header.contains(QStringLiteral("联赛")) || header.contains(QStringLiteral("赛事"))) {
        text = m_hub->store()->meta.value(match).league;
        // A history row can belong to a match whose league the market store does not have, so the
        // league captured with the history is tried next.
        if (text.isEmpty() && m_model->histMode() && !isHist(m_kind)) {
            const RadarHistoryStore* history = m_hub->historyStore();
            text = history ? history->matches().value(match).league : radarrec::RadarMatchInfo{}.league;
        }
    } else if (header.contains(QStringLiteral("球"))) {
        text = homeTeam(match);
    } else {
        return;
    }
    // With no name found, the cell's own text is copied as shown.
    if (text.isEmpty())
        text = m_model->data(index, Qt::DisplayRole).toString();
    copyToClipboard(text, m_table);
}

void RadarWindow::saveWidths()
{
    if (isHist(m_kind))
        return;
    // Made at the first resize. A window whose columns were never dragged has no timer, and
    // closeEvent() then writes no file.
    if (!m_saveTimer) {
        m_saveTimer = new QTimer(this);
        m_saveTimer->setSingleShot(true);
        m_saveTimer->setInterval(300);
        connect(m_saveTimer, &QTimer::timeout, this, &RadarWindow::persistWidthsNow);
    }
    m_saveTimer->start();
}

QHash<QString, double> RadarWindow::shownWidths() const
{
    QHash<QString, double> widths;
    const QHeaderView* header = m_table->horizontalHeader();
    for (int i = 0; i < m_model->columnCount(); ++i) {
        const int width = header->sectionSize(i);
        // A hidden section reports size 0. Skipping it keeps the clamp from recording it as 44.
        if (width > 0)
            widths.insert(columnKey(i, m_model->headerText(i)), std::clamp(double(width), minWidth, maxWidth));
    }
    return widths;
}

void RadarWindow::persistWidthsNow()
{
    if (isHist(m_kind) || !m_table)
        return;
    // The file holds the columns shown now, so widths of the other mode go.
    m_layout = shownWidths();
    // The result is not used: if the write fails, m_layout still serves the reloads of this
    // window.
    saveLayout(m_kind, m_layout);
}

QHash<QString, double> RadarWindow::loadLayout(const QString& kind)
{
    const QString path = radarLayoutPath(kind);
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.exists() || file.size() > layoutFileCap || !file.open(QIODevice::ReadOnly))
        return {};
    // A file that grew since the size check is cut at the cap and fails to parse.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(layoutFileCap + 1));
    const QJsonObject root = doc.object();
    const QJsonValue version = root.value(QStringLiteral("version"));
    // object() on anything but an object is just empty, so these tests can follow the lookups. The
    // version must be the number 1; the text "1" is refused.
    if (!doc.isObject() || !version.isDouble() || version.toDouble() != 1)
        return {};
    QHash<QString, double> widths;
    const QJsonObject columns = root.value(QStringLiteral("columns")).toObject();
    for (auto it = columns.constBegin(); it != columns.constEnd(); ++it) {
        // Zero, negative and non-numeric entries are dropped, which gives the column its default
        // width, while positive ones are clamped: 20 loads as 44 and 5000 as 1200.
        if (it.value().isDouble() && it.value().toDouble() > 0)
            widths.insert(it.key(), std::clamp(it.value().toDouble(), minWidth, maxWidth));
    }
    return widths;
}

bool RadarWindow::saveLayout(const QString& kind, const QHash<QString, double>& widths)
{
    const QString path = radarLayoutPath(kind);
    // mkpath() also succeeds when the directory is already there, so only a real failure or an
    // unknown kind ends here.
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QJsonObject columns;
    for (auto it = widths.cbegin(); it != widths.cend(); ++it)
        columns.insert(it.key(), it.value());
    QJsonObject root;
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("columns"), columns);
    // QSaveFile writes to a temporary file and replaces the old layout only in commit(). Each
    // early return below leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

void RadarWindow::closeEvent(QCloseEvent* event)
{
    // From here openFor() and openWindow() no longer hand out this window, though it lives until
    // its deferred deletion.
    m_closing = true;
    // A resize the timer has not saved yet would go with the window.
    if (m_saveTimer && m_saveTimer->isActive()) {
        m_saveTimer->stop();
        persistWidthsNow();
    }
    auto& windows = registry();
    const auto it = windows.constFind(m_kind);
    // The constructor is public, so a window can exist that openFor() did not register. Comparing
    // with this keeps such a window from removing the registered one.
    if (it != windows.cend() && it.value() == this)
        windows.remove(m_kind);
    QWidget::closeEvent(event);
}

} // namespace lumo
