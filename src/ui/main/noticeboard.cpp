/*
 * Keeps the server's notices and shows them in two places: a clickable label in the top bar and a
 * message box with the full list. Each poll asks the session for the notices, and a successful
 * reply goes to applyReply, which replaces the list, rebuilds the ticker text and the unread flag,
 * and redraws the label. The ticker timer then only moves an offset, and every redraw cuts its
 * window from the same text. Opening the list records the newest id, which the next reply is
 * compared with.
 */
#include "ui/main/noticeboard.h"

#include "market/feedbounds.h"
#include "market/feedvalue.h"

#include "net/session.h"
#include "ui/common/theme.h"

#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTimer>

namespace lumo {

namespace {

const QString kSeparator = QStringLiteral("　　◆　　");
const QString kUnreadColor = QStringLiteral("#FFD54F");

} // namespace

NoticeBoard::NoticeBoard(QLabel* label, SessionGetter session, QObject* parent)
    : QObject(parent)
    , m_label(label)
    , m_session(std::move(session))
{
}

void NoticeBoard::loadNotices()
{
    // The getter is asked on every load, so the board never holds on to a session that has been
    // replaced.
    Session* session = m_session ? m_session() : nullptr;
    if (!session)
        return;
    // The board may go before the session's reply arrives.
    session->getJson(QStringLiteral("/api/notices"), 20,
                     [self = QPointer<NoticeBoard>(this)](std::optional<QJsonObject> reply, const QString&) {
                         // A failed request keeps whatever the bar shows.
                         if (self && reply)
                             self->applyReply(*reply);
                     });
}

void NoticeBoard::applyReply(const QJsonObject& reply)
{
    // The list is replaced before the label is checked, so notices() and the message box work even
    // without a bar.
    m_notices.clear();
    const QJsonArray items = reply.value(QStringLiteral("items")).toArray();
    // Bounded, newest first: the list box lays all of them out at once.
    for (const QJsonValue& item : items) {
        if (m_notices.size() == bounds::maxNotices)
            break;
        const QJsonObject o = item.toObject();
        // A missing or non-integer id becomes 0, which cannot count as unread against the initial
        // m_lastSeenId of 0.
        m_notices.append(Notice{o.value(QStringLiteral("id")).toInt(0),
                                cutText(o.value(QStringLiteral("text")).toString(), bounds::maxNoticeText)});
    }
    if (!m_label)
        return;
    if (m_notices.isEmpty()) {
        m_tickerText.clear();
        m_label->setText(QStringLiteral("公告：无"));
        return;
    }

    QStringList newest;
    // simplified() turns line breaks and runs of spaces into single spaces, as the bar has one
    // line; the list box keeps the texts as received.
    for (int i = 0; i < m_notices.size() && i < 3; ++i)
        newest.append(m_notices.at(i).text.simplified());
    m_tickerText = newest.join(kSeparator);
    m_unread = m_notices.first().id > m_lastSeenId;
    // The old offset belonged to the previous text and could lie beyond the end of the new one.
    m_tickerOffset = 0;
    // The timer is made once, for the first text longer than the window, and then keeps running;
    // with a shorter text its steps redraw the same label.
    if (m_tickerText.size() > kTickerWidth && !m_tickerTimer) {
        m_tickerTimer = new QTimer(this);
        m_tickerTimer->setInterval(kTickerStepMs);
        connect(m_tickerTimer, &QTimer::timeout, this, &NoticeBoard::tickerStep);
        m_tickerTimer->start();
    }
    updateNoticeBar();
}

void NoticeBoard::tickerStep()
{
    if (m_tickerText.isEmpty())
        return;
    m_tickerOffset = (m_tickerOffset + 1) % int(m_tickerText.size());
    updateNoticeBar();
}

QString NoticeBoard::tickerWindow(const QString& text, int offset)
{
    const qsizetype length = text.size();
    if (text.isEmpty() || offset <= 0 || length <= kTickerWidth)
        return text;
    // With 30 characters and offset 25, mid() gives the last 5 and the first 17 are added, making
    // 22 again.
    QString shown = text.mid(offset % length, kTickerWidth);
    // The end wraps straight into the start, without a separator.
    if (shown.size() < kTickerWidth)
        shown += text.left(kTickerWidth - shown.size());
    return shown;
}

void NoticeBoard::updateNoticeBar()
{
    if (!m_label)
        return;
    const QString shown = tickerWindow(m_tickerText, m_tickerOffset);
    const QString color = m_unread ? kUnreadColor : currentTheme().topBarText.name();
    // The texts come from the server: escaped, so they cannot add markup or
    // links to the bar, and filled in one pass, so a "%1" inside stays as is.
    m_label->setText(QStringLiteral("<a href='#' style='color:%1'>公告：%2</a>")
                         .arg(color, shown.isEmpty() ? QStringLiteral("无") : shown.toHtmlEscaped()));
}

QMessageBox* NoticeBoard::showNoticeList(QWidget* parent)
{
    if (m_notices.isEmpty())
        return nullptr;
    m_lastSeenId = m_notices.first().id;
    QSettings().setValue(QStringLiteral("notice_seen"), m_lastSeenId);

    QStringList lines;
    lines.reserve(m_notices.size());
    for (const Notice& n : std::as_const(m_notices))
        lines.append(QStringLiteral("· ") + n.text);

    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("公告"), lines.join(QLatin1Char('\n')),
                                QMessageBox::Ok, parent);
    // By default the box guesses the format, and a server text that looks like HTML would be
    // rendered as such.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The reload's reply redraws the bar without the unread mark.
    connect(box, &QMessageBox::finished, this, &NoticeBoard::loadNotices);
    box->open();
    return box;
}

void NoticeBoard::startNoticesTimer()
{
    // Connecting only on creation keeps a second start from loading twice per tick; it merely
    // restarts the interval.
    if (!m_noticesTimer) {
        m_noticesTimer = new QTimer(this);
        connect(m_noticesTimer, &QTimer::timeout, this, &NoticeBoard::loadNotices);
    }
    m_noticesTimer->start(kPollMs);
}

void NoticeBoard::stopNoticesTimer()
{
    if (m_noticesTimer)
        m_noticesTimer->stop();
}

} // namespace lumo
