#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QMessageBox;
class QTimer;
class QWidget;

namespace lumo {

class Session;

// One server notice.
struct Notice
{
    int id = 0;
    QString text;
};

// The server notices of the top bar: fetches them, rotates the newest three
// through the notice label as a ticker, marks the bar while the newest notice
// has not been opened, and lists them all in a message box. The main window
// owns one and forwards its notice calls to it.
class NoticeBoard : public QObject
{
    Q_OBJECT
public:
    using SessionGetter = std::function<Session*()>;

    // The ticker shows this many characters at a time.
    static constexpr int kTickerWidth = 22;
    static constexpr int kTickerStepMs = 900;
    static constexpr int kPollMs = 60000;

    // label may be null (the bar is not built); it is not owned.
    NoticeBoard(QLabel* label, SessionGetter session, QObject* parent = nullptr);

    // GET "/api/notices" when there is a session; otherwise nothing.
    void loadNotices();
    // Marks the newest notice as seen and shows every notice in a modal box
    // parented to parent; reloads the notices when the box closes. With no
    // notices nothing happens and null is returned.
    QMessageBox* showNoticeList(QWidget* parent);
    // Redraws the label from the ticker state.
    void updateNoticeBar();

    // The minute poll, from login to logout. The timer is made at the first
    // start; it does not fetch by itself (the window loads once at login).
    void startNoticesTimer();
    void stopNoticesTimer();

    // The reply of "/api/notices"; loadNotices hands its replies here.
    void applyReply(const QJsonObject& reply);
    // One step of the ticker: advances the window by one character.
    void tickerStep();

    // The part of text the bar shows at offset.
    static QString tickerWindow(const QString& text, int offset);

    const QList<Notice>& notices() const { return m_notices; }
    int lastSeenId() const { return m_lastSeenId; }
    const QString& tickerText() const { return m_tickerText; }
    int tickerOffset() const { return m_tickerOffset; }
    bool unread() const { return m_unread; }
    QTimer* tickerTimer() const { return m_tickerTimer; }
    QTimer* noticesTimer() const { return m_noticesTimer; }

private:
    QPointer<QLabel> m_label;
    SessionGetter m_session;
    QList<Notice> m_notices;
    int m_lastSeenId = 0;
    QString m_tickerText;
    int m_tickerOffset = 0;
    bool m_unread = false;
    QTimer* m_tickerTimer = nullptr;
    QTimer* m_noticesTimer = nullptr;
};

} // namespace lumo
