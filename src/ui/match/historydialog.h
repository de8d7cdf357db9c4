#pragma once

#include "ui/match/histpoint.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QTableView;

namespace lumo {

class ChangeTableModel;
class ChartView;
class MarketStore;
class Session;

// The odds history of one match and market: the change table of every
// bookmaker (newest first, with the score and red cards of the moment) and
// the price chart of one bookmaker, for a chosen range of hours. Modeless;
// asks the server through the session getter each time the range changes.
class HistoryDialog : public QDialog
{
    Q_OBJECT
public:
    // The store must outlive the dialog; an empty book starts on "全部".
    HistoryDialog(std::function<Session*()> session, MarketStore* store, const QString& match,
                  const QString& marketKey, const QString& book, QWidget* parent = nullptr);
    ~HistoryDialog() override;

    // Asks for the odds history of the current range.
    void load();
    void onHistoryReply(const std::optional<QJsonObject>& reply, const QString& error);
    void onScoreLogReply(const std::optional<QJsonObject>& reply, const QString& error);
    // Rebuilds the table, the note and the chart for the chosen bookmaker.
    void fill();

    // Shown while the range cannot be asked for: no session, or it went away.
    static QString noSessionText();

    std::function<Session*()> sessionGetter;
    MarketStore* store;
    QString match;
    QString market;
    QString book; // given at opening; kept while every reply has it
    int hours = 6;
    QList<HistPoint> points;
    QList<HistPoint> scoreLog;
    QComboBox* bookCombo = nullptr;
    QComboBox* rangeCombo = nullptr;
    QTableView* table = nullptr;
    ChangeTableModel* tableModel = nullptr;
    ChartView* chart = nullptr;
    QLabel* noteLabel = nullptr;
    QLabel* statusLabel = nullptr;

private:
    // Sends a request whose reply reaches `handler` only while the dialog
    // lives and no newer load has started: the newest range always wins.
    void ask(Session* session, const QString& path,
             void (HistoryDialog::*handler)(const std::optional<QJsonObject>&, const QString&));
    Session* currentSession() const;
    // Reads the points of a reply off the GUI thread, then calls `then` with
    // them unless a newer load has started meanwhile.
    void parseThen(const QJsonObject& reply, std::function<void(QList<HistPoint>)> then);
    void showScoreLog(QList<HistPoint> parsed);

    quint64 m_generation = 0; // bumped by every load
    bool m_waiting = false;   // a reply of this generation is still due
    QMetaObject::Connection m_sessionGone;
};

} // namespace lumo
