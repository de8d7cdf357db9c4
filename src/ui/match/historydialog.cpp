/*
 * Shows how one match's odds moved by fetching two replies in turn and rebuilding the view from
 * both. A load asks for the odds history, a worker thread parses it, then the score log is asked
 * for and parsed the same way; only then are the bookmaker list, table and chart refilled. Each
 * stage carries the generation number of its load, and a stage whose number is out of date stops
 * without touching the view. Choosing another bookmaker redraws from the stored points and sends
 * no request.
 */
#include "ui/match/historydialog.h"

#include "market/marketstore.h"
#include "net/session.h"
#include "ui/match/changetablemodel.h"
#include "ui/match/chartview.h"
#include "ui/match/requestpaths.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QSignalBlocker>
#include <QTableView>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace lumo {

namespace {

constexpr int kTimeoutSeconds = 20;

QString bookLabel(const MarketStore* store, const QString& key)
{
    const QString label = store->bookLabels.value(key);
    return label.isEmpty() ? key : label;
}

} // namespace

HistoryDialog::HistoryDialog(std::function<Session*()> session, MarketStore* store, const QString& match,
                             const QString& marketKey, const QString& book, QWidget* parent)
    : QDialog(parent)
    , sessionGetter(std::move(session))
    , store(store)
    , match(match)
    , market(marketKey)
    , book(book)
{
    setWindowFlags(windowFlags() | Qt::Window);
    setWindowTitle(QStringLiteral("%1  赔率历史").arg(match));
    resize(1000, 800);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    bookCombo = new QComboBox(this);
    bookCombo->setMinimumWidth(120);
    rangeCombo = new QComboBox(this);
    rangeCombo->addItem(QStringLiteral("1 小时"), 1);
    rangeCombo->addItem(QStringLiteral("6 小时"), 6);
    rangeCombo->addItem(QStringLiteral("24 小时"), 24);
    rangeCombo->addItem(QStringLiteral("3 天"), 72);
    // Set before the signals are connected, so it starts no request of its own; the load at the
    // end of the constructor is the first. Index 1 is the 6 hour entry and has to agree with the
    // default of hours.
    rangeCombo->setCurrentIndex(1);
    statusLabel = new QLabel(this);
    statusLabel->setTextFormat(Qt::PlainText); // server error texts and names
    top->addWidget(bookCombo);
    top->addWidget(rangeCombo);
    top->addStretch(1);
    top->addWidget(statusLabel);
    layout->addLayout(top);

    table = new QTableView(this);
    tableModel = new ChangeTableModel(store, table);
    table->setModel(tableModel);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(table, 3);

    noteLabel = new QLabel(this);
    noteLabel->setTextFormat(Qt::PlainText);
    noteLabel->setStyleSheet(QStringLiteral("color: palette(mid); font-size: 11px;"));
    layout->addWidget(noteLabel, 0);

    chart = new ChartView(this);
    layout->addWidget(chart, 2);

    connect(bookCombo, &QComboBox::currentIndexChanged, this, [this] { fill(); });
    connect(rangeCombo, &QComboBox::currentIndexChanged, this, [this] {
        hours = rangeCombo->currentData().toInt();
        load();
    });
    load();
}

HistoryDialog::~HistoryDialog() = default;

QString HistoryDialog::noSessionText()
{
    return QStringLiteral("未登录，无法加载");
}

// Called again before each request instead of keeping the pointer, since the session can be gone
// by the time the odds history is parsed.
Session* HistoryDialog::currentSession() const
{
    return sessionGetter ? sessionGetter() : nullptr;
}

void HistoryDialog::load()
{
    // Outdates every earlier request and parse, even when there is no session to ask, so a late
    // reply cannot replace the message set below.
    ++m_generation;
    m_waiting = false;
    Session* session = currentSession();
    if (!session) {
        statusLabel->setText(noSessionText());
        return;
    }
    statusLabel->setText(QStringLiteral("加载中…"));
    ask(session, historyPath(match, market, hours), &HistoryDialog::onHistoryReply);
}

void HistoryDialog::ask(Session* session, const QString& path,
                        void (HistoryDialog::*handler)(const std::optional<QJsonObject>&, const QString&))
{
    const quint64 generation = m_generation;
    m_waiting = true;
    // A session that goes away drops its pending replies unanswered.
    disconnect(m_sessionGone);
    // m_waiting is false once the reply is in, so a session that ends while a worker is parsing
    // leaves the status text alone; onHistoryReply finds out when it asks for the session again.
    m_sessionGone = connect(session, &QObject::destroyed, this, [this, generation] {
        if (m_waiting && generation == m_generation) {
            m_waiting = false;
            statusLabel->setText(noSessionText());
        }
    });
    // The callback is handed to the session, which may outlive the dialog, so the guarded pointer
    // is checked before any member is read.
    QPointer<HistoryDialog> self(this);
    session->getJson(path, kTimeoutSeconds,
                     [self, generation, handler](std::optional<QJsonObject> reply, const QString& error) {
                         if (!self || generation != self->m_generation)
                             return;
                         self->m_waiting = false;
                         (self.data()->*handler)(reply, error);
                     });
}

void HistoryDialog::onHistoryReply(const std::optional<QJsonObject>& reply, const QString&)
{
    if (!reply) {
        // Only the status text changes: the table and the chart keep what an earlier load put
        // there.
        statusLabel->setText(QStringLiteral("加载失败"));
        return;
    }
    parseThen(*reply, [this](QList<HistPoint> parsed) {
        points = std::move(parsed);
        Session* session = currentSession();
        if (!session) {
            statusLabel->setText(noSessionText());
            return;
        }
        ask(session, scoreLogPath(match, hours), &HistoryDialog::onScoreLogReply);
    });
}

void HistoryDialog::onScoreLogReply(const std::optional<QJsonObject>& reply, const QString&)
{
    // A missing score log only leaves the score cells empty.
    if (!reply) {
        showScoreLog({});
        return;
    }
    parseThen(*reply, [this](QList<HistPoint> parsed) { showScoreLog(std::move(parsed)); });
}

void HistoryDialog::parseThen(const QJsonObject& reply, std::function<void(QList<HistPoint>)> then)
{
    // Thousands of points take longer than a frame to read: a worker reads
    // its own copy of the reply, and only the newest load's result is used.
    const quint64 generation = m_generation;
    auto* watcher = new QFutureWatcher<QList<HistPoint>>(this);
    // Connected before setFuture, so that a parse that finishes at once is not missed. The watcher
    // is a child of the dialog, so destroying the dialog drops the result without calling then.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, then = std::move(then)] {
        watcher->deleteLater();
        if (generation == m_generation)
            then(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([reply] { return parseHistoryPoints(reply); }));
}

void HistoryDialog::showScoreLog(QList<HistPoint> parsed)
{
    scoreLog = std::move(parsed);

    QStringList keys;
    QSet<QString> seen;
    // The points ascend by time, so the bookmakers are listed by first appearance in the range.
    for (const HistPoint& p : points) {
        if (!seen.contains(p.b)) {
            seen.insert(p.b);
            keys.append(p.b);
        }
    }
    const QString selection = seen.contains(book) ? book : QString();
    {
        // Clearing and refilling the box would otherwise emit index changes and run fill on a
        // half-built list; it runs once, at the end.
        const QSignalBlocker blocker(bookCombo);
        bookCombo->clear();
        bookCombo->addItem(QStringLiteral("全部"), QString());
        for (const QString& key : keys)
            bookCombo->addItem(bookLabel(store, key), key);
        int current = 0;
        for (int i = 0; i < bookCombo->count(); ++i) {
            if (bookCombo->itemData(i).toString() == selection) {
                current = i;
                break;
            }
        }
        bookCombo->setCurrentIndex(current);
    }
    book = selection;
    statusLabel->setText(
        QStringLiteral("共 %1 条变化记录（新的在上；比分/红牌是当时的情况，没开场时为空）").arg(points.size()));
    fill();
}

// The table gets all points plus the selected key, while the chart shows one bookmaker: the
// selected one, or under "全部" the first key in sorted order, so keys b and a chart a. With no keys
// at all the charted key is empty, and historySeries filters nothing.
void HistoryDialog::fill()
{
    const QString selected = bookCombo->currentData().toString();
    tableModel->setContent(points, scoreLog, selected, market, match);

    QSet<QString> distinct;
    for (const HistPoint& p : points) {
        if (!p.b.isEmpty())
            distinct.insert(p.b);
    }
    // A QSet has no fixed order; without the sort the charted bookmaker could differ from one fill
    // to the next.
    QStringList books(distinct.cbegin(), distinct.cend());
    std::sort(books.begin(), books.end());
    const QString charted = !selected.isEmpty() ? selected : books.value(0);
    if (!selected.isEmpty())
        noteLabel->clear();
    else if (books.size() >= 2)
        noteLabel->setText(QStringLiteral("下面的走势图显示：%1（选一家公司可换）").arg(bookLabel(store, charted)));
    else
        noteLabel->setText(QStringLiteral("下面的走势图显示：%1").arg(bookLabel(store, charted)));

    const QStringList names = priceColumnNames(market, match);
    chart->names = names;
    chart->update();
    MarketStore* s = store;
    const QString key = market;
    chart->setSeries(historySeries(points, charted, int(names.size()),
                                   [s, key](double v) { return s->convertPrice(key, v, QString()); }));
}

} // namespace lumo
