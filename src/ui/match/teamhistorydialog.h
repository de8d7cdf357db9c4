#pragma once

#include "ui/match/teamgame.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLayout;
class QPushButton;
class QTableWidget;
class QTimer;

namespace lumo {

class MarketStore;
class Session;
class TechChart;

// The recent games of one team of a match: venue, league and count filters,
// the trend box of its technical indicators, six summary cards and the game
// table, whose rows open the statistics of that game. Modeless. Asks the
// server for the form once and for the statistics until the server says it
// has finished collecting them.
class TeamHistoryDialog : public QDialog
{
    Q_OBJECT
public:
    // The most games kept from a form reply: the chart draws every one.
    static constexpr int kMaxGames = 100;

    // side: "h" for the match's home team, "a" for its away team.
    TeamHistoryDialog(std::function<Session*()> getter, MarketStore* store, const QString& matchKey,
                      const QString& side, QWidget* parent = nullptr);
    ~TeamHistoryDialog() override;

    // A label in the default font at that size, 700 when bold else 400;
    // plain text, since most of what it shows comes from the server.
    static QLabel* makeLabel(const QString& text, double pointSize, bool bold);
    // A checkable pill; a toggle calls back with the new state, then restyles.
    static QPushButton* pillButton(const QString& text, bool checked, std::function<void(bool)> onToggle);
    static void stylePill(QPushButton* button);

    void loadForm();
    void loadTechs();
    void onFormReply(const std::optional<QJsonObject>& reply, const QString& error);
    void onTechsReply(const std::optional<QJsonObject>& reply, const QString& error);
    // Shows the data and the filters: the content is built once and updated
    // in place, only where something changed.
    void rebuild();
    // The games the filters keep, at most `count`, in reply order.
    QList<TeamGame> filteredGames() const;
    // The mean of the viewed team's numbers of one indicator, one decimal;
    // "—" when no game has one.
    QString averageText(const QList<TeamGame>& shown, int kind, bool firstThree) const;
    // The catalogue entries of the selected kinds, in catalogue order.
    QList<TechStat> chartStats() const;

    std::function<Session*()> getter;
    MarketStore* store;
    QString matchKey;
    QString league;
    QString side;
    int teamId = 0;
    QString teamName;
    QList<TeamGame> games;
    TeamTechs techs;
    int filter = 0; // 0 all, 1 the team at home, 2 away
    bool sameLeague = false;
    int count = 20;
    QSet<int> selectedKinds;
    bool filling = false;
    int have = 0;
    int total = 0;
    QTimer* pollTimer = nullptr;
    QLabel* statusLabel = nullptr;
    QWidget* content = nullptr;
    TechChart* chart = nullptr;
    QWidget* summary = nullptr;
    QTableWidget* table = nullptr;

private:
    struct Pill
    {
        QPushButton* button;
        std::function<bool()> checked; // what the button shows, from the dialog's state
    };
    struct Card
    {
        QLabel* title;
        QLabel* value;
        QLabel* small; // only while the card has a small line
    };

    void ask(const QString& path,
             void (TeamHistoryDialog::*handler)(const std::optional<QJsonObject>&, const QString&));
    QPushButton* pill(const QString& text, std::function<bool()> checked, std::function<void(bool)> onToggle);
    QLayout* filterRow();
    QWidget* chartBox();
    void toggleKind(int kind);
    QWidget* summaryBox();
    void showSummary(const QList<TeamGame>& shown);
    void setCard(Card& card, const QString& title, const QString& value, const QString& small);
    QTableWidget* historyTable();
    void showTable(const QList<TeamGame>& shown);

    QList<Pill> pills;
    QLabel* progressLabel = nullptr;
    QLabel* hintLabel = nullptr;
    QList<Card> cards;
    // The filtered games the table shows, which its rows open.
    QList<TeamGame> shownGames;
};

} // namespace lumo
