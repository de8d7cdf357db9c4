/*
 * Lets the user tick, order and set the odds form of bookmakers on a private copy of the store's
 * choice. The constructor fills that copy, and each user action changes it and then updates the
 * widgets, mostly through refresh, which rewrites the list and side panel from the copy. The
 * current bookmaker is remembered by key, not by row, so it survives reordering. Only confirm
 * passes the copy to the store; cancelling drops it.
 */
#include "ui/main/booksdialog.h"

#include "market/clock.h"
#include "market/marketstore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace lumo {

namespace {

// The user's order ranks first (0, 1, ...), then the server's list, then
// everything else by key.
constexpr int kServerRankBase = 500;
// Reached only when the server's list is empty, since otherwise every candidate has a place in
// that list.
constexpr int kUnrankedRank = 999;

// A bookmaker without an entry yields an empty string and so counts as Hong Kong odds.
bool isMalay(const QHash<QString, QString>& formats, const QString& book)
{
    return formats.value(book) == QLatin1String("my");
}

// Keeps the first occurrence of each key; sharing the seen set across calls removes duplicates
// between the lists as well as within one.
void appendNew(QList<QString>& out, QSet<QString>& seen, const QStringList& books)
{
    for (const QString& book : books) {
        if (!seen.contains(book)) {
            seen.insert(book);
            out.append(book);
        }
    }
}

// Every bookmaker the dialog lists, in the order the grid would put them.
QList<QString> initialOrder(const MarketStore& store)
{
    QList<QString> candidates;
    QSet<QString> seen;
    if (!store.allBooks.isEmpty()) {
        appendNew(candidates, seen, store.allBooks);
    } else {
        // Without the server's list, whatever the user has seen or chosen.
        appendNew(candidates, seen, store.rowBooks);
        appendNew(candidates, seen, store.hiddenBooks);
        appendNew(candidates, seen, store.bookOrder);
    }
    // A book at index 3 of the user's order gets 3; one found only at index 12 of the server's
    // list gets 512 and so follows the books the user has placed.
    auto rank = [&store](const QString& book) {
        const qsizetype own = store.bookOrder.indexOf(book);
        if (own >= 0)
            return int(own);
        const qsizetype server = store.allBooks.indexOf(book);
        if (server >= 0)
            return kServerRankBase + int(server);
        return kUnrankedRank;
    };
    QList<std::pair<int, QString>> ranked;
    ranked.reserve(candidates.size());
    for (const QString& book : std::as_const(candidates))
        ranked.append({rank(book), book});
    // Pairs compare by rank and then by key, which puts books of equal rank in key order.
    std::stable_sort(ranked.begin(), ranked.end());
    QList<QString> order;
    order.reserve(ranked.size());
    for (const auto& r : std::as_const(ranked))
        order.append(r.second);
    return order;
}

} // namespace

// The store must not be null and has to outlive the dialog, because it is read here, on each
// refresh and on OK.
BooksDialog::BooksDialog(MarketStore* store, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
{
    // Brings rowBooks up to date for the candidate list.
    m_store->rows(nowMs());
    m_choice.hidden = QSet<QString>(m_store->hiddenBooks.cbegin(), m_store->hiddenBooks.cend());
    m_choice.formats = m_store->bookFormats;
    // Stays false until a format is picked, so the store can tell an untouched set of formats from
    // an edited one.
    m_choice.formatsChanged = false;
    m_choice.order = initialOrder(*m_store);
    if (!m_choice.order.isEmpty())
        m_currentBook = m_choice.order.first();

    setWindowTitle(QStringLiteral("选择公司"));
    resize(640, 560);
    auto* layout = new QVBoxLayout(this);

    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(QStringLiteral("<b>选择公司</b>"), this));
    m_countLabel = new QLabel(this);
    head->addWidget(m_countLabel);
    head->addStretch();
    auto* allBox = new QCheckBox(QStringLiteral("全选"), this);
    head->addWidget(allBox);
    layout->addLayout(head);

    auto* body = new QHBoxLayout;
    m_list = new QListWidget(this);
    body->addWidget(m_list, 1);
    auto* panel = new QWidget(this);
    panel->setFixedWidth(200);
    auto* side = new QVBoxLayout(panel);
    side->addWidget(new QLabel(QStringLiteral("当前公司"), panel));
    m_currentLabel = new QLabel(panel);
    // A bookmaker key comes from the server: never markup.
    m_currentLabel->setTextFormat(Qt::PlainText);
    m_currentLabel->setStyleSheet(QStringLiteral("font-size:16px;font-weight:bold;"));
    side->addWidget(m_currentLabel);
    side->addWidget(new QLabel(QStringLiteral("盘口显示"), panel));
    m_formatBox = new QComboBox(panel);
    m_formatBox->addItem(QStringLiteral("香港盘"), QStringLiteral("hk"));
    m_formatBox->addItem(QStringLiteral("马来盘"), QStringLiteral("my"));
    side->addWidget(m_formatBox);
    auto* up = new QPushButton(QStringLiteral("↑ 上移"), panel);
    auto* down = new QPushButton(QStringLiteral("↓ 下移"), panel);
    side->addWidget(up);
    side->addWidget(down);
    side->addStretch();
    body->addWidget(panel);
    layout->addLayout(body, 1);

    auto* note = new QLabel(QStringLiteral("不勾选的公司不在看盘里显示。“盘口显示”在顶部赔率选“混合盘”时生效；"
                                           "选香港盘/马来盘时全部公司统一。"),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确认选择"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);

    // A null item keeps the remembered bookmaker. The refresh is what moves the side panel on to
    // the newly selected one.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item)
            m_currentBook = item->data(Qt::UserRole).toString();
        refresh();
    });
    // Only changes made by the user arrive here, as refresh blocks the list's signals while it
    // writes the rows.
    connect(m_list, &QListWidget::itemChanged, this, &BooksDialog::takeTick);
    // The activated signal comes from user interaction only, so the setCurrentIndex call in
    // refresh does not come back as a format pick.
    connect(m_formatBox, &QComboBox::activated, this, &BooksDialog::pickFormat);
    connect(up, &QPushButton::clicked, this, [this] { move(-1); });
    connect(down, &QPushButton::clicked, this, [this] { move(1); });
    // Ticking empties the hidden set; unticking hides every listed book. The rows get their new
    // check marks from the refresh.
    connect(allBox, &QCheckBox::toggled, this, [this](bool checked) {
        m_choice.hidden.clear();
        if (!checked) {
            for (const QString& book : std::as_const(m_choice.order))
                m_choice.hidden.insert(book);
        }
        refresh();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &BooksDialog::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &BooksDialog::reject);

    refresh();
}

// Counts over the listed books instead of subtracting the size of the hidden set, which may hold
// books that are not listed. With 10 listed and 3 hidden, one of them unlisted, the label shows 8
// / 10.
void BooksDialog::updateCount()
{
    qsizetype shown = 0;
    for (const QString& book : std::as_const(m_choice.order)) {
        if (!m_choice.hidden.contains(book))
            ++shown;
    }
    m_countLabel->setText(QStringLiteral("已选择 %1 / %2").arg(shown).arg(m_choice.order.size()));
}

void BooksDialog::refresh()
{
    updateCount();
    {
        // Without the blocker, writing a row would call takeTick, and setting the current row
        // would start another refresh from within this one. The scope ends before the side panel
        // is updated.
        const QSignalBlocker blocker(m_list);
        const QList<QString>& order = m_choice.order;
        if (order.isEmpty()) {
            m_list->clear();
            auto* item = new QListWidgetItem(QStringLiteral("暂时没有公司（等采集器有数据后再来）"), m_list);
            item->setFlags(Qt::NoItemFlags);
        } else {
            // Rows are rewritten in place rather than cleared and refilled:
            // the list keeps its scroll position, and the item under the
            // mouse stays alive while the list still handles the click that
            // changed the current row.
            if (m_list->count() > 0 && m_list->item(0)->data(Qt::UserRole).toString().isEmpty())
                m_list->clear();
            // takeItem hands ownership to the caller, so the removed row has to be deleted here.
            while (m_list->count() > order.size())
                delete m_list->takeItem(m_list->count() - 1);
            while (m_list->count() < order.size())
                m_list->addItem(new QListWidgetItem);
            for (qsizetype i = 0; i < order.size(); ++i) {
                const QString& book = order.at(i);
                QListWidgetItem* item = m_list->item(int(i));
                // Numbers start at 1 and are padded to two digits: index 0 shows as 01, index 11
                // as 12.
                const QString number = QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
                // Falls back to the key itself when the store has no label for the bookmaker.
                const QString label = m_store->bookLabels.value(book, book);
                const QString format = isMalay(m_choice.formats, book) ? QStringLiteral("马来盘")
                                                                       : QStringLiteral("香港盘");
                item->setText(QStringLiteral("%1  %2    %3").arg(number, label, format));
                item->setData(Qt::UserRole, book);
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                item->setCheckState(m_choice.hidden.contains(book) ? Qt::Unchecked : Qt::Checked);
            }
            // Looked up by key, so after a move the highlight follows the bookmaker to its new
            // row.
            const qsizetype current = order.indexOf(m_currentBook);
            if (current >= 0) {
                m_list->setCurrentRow(int(current));
                m_list->item(int(current))->setSelected(true);
            }
        }
    }
    m_currentLabel->setText(m_currentBook);
    m_formatBox->setCurrentIndex(isMalay(m_choice.formats, m_currentBook) ? 1 : 0);
}

// Single ticks go into the choice at once, so that a rebuild (another
// current row, a move, a format pick) keeps them and the count follows them.
void BooksDialog::takeTick(QListWidgetItem* item)
{
    const QString book = item->data(Qt::UserRole).toString();
    if (book.isEmpty())
        return;
    if (item->checkState() == Qt::Checked)
        m_choice.hidden.remove(book);
    else
        m_choice.hidden.insert(book);
    // The clicked row already shows its new tick, so the count is all that needs updating.
    updateCount();
}

// A step of -1 moves the current bookmaker up and 1 moves it down. A move past either end does
// nothing.
void BooksDialog::move(int step)
{
    const qsizetype at = m_choice.order.indexOf(m_currentBook);
    const qsizetype to = at + step;
    // The test on at is needed by itself: with no current bookmaker at is -1, and a step of 1
    // gives a to of 0, which would pass the range check.
    if (at < 0 || to < 0 || to >= m_choice.order.size())
        return;
    m_choice.order.swapItemsAt(at, to);
    refresh();
}

void BooksDialog::pickFormat(int index)
{
    if (m_currentBook.isEmpty())
        return;
    // The combo box data, hk or my, is what gets stored, not the visible text. Hong Kong odds are
    // written explicitly too, replacing an earlier my.
    m_choice.formats.insert(m_currentBook, m_formatBox->itemData(index).toString());
    // Set even when the form already shown is picked again.
    m_choice.formatsChanged = true;
    refresh();
}

void BooksDialog::confirm()
{
    // Exactly the rows unticked now; a hidden book no longer listed is dropped.
    m_choice.hidden.clear();
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem* item = m_list->item(i);
        const QString book = item->data(Qt::UserRole).toString();
        // The placeholder row of an empty list has no key and is skipped, which leaves the hidden
        // set empty.
        if (!book.isEmpty() && item->checkState() != Qt::Checked)
            m_choice.hidden.insert(book);
    }
    // Hands over ticks, order and formats together, before accept closes the dialog.
    m_store->applyBookChoice(m_choice);
    accept();
}

} // namespace lumo
