#pragma once

#include "ui/match/teamgame.h"

#include <QDialog>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace lumo {

class Session;

// The technical statistics of one past match per period (whole match, first
// and second half) as paired home/away bars, and its events. Asks the server
// once, when it opens.
class TechDetailDialog : public QDialog
{
    Q_OBJECT
public:
    // Event rows shown at most; a real match has far fewer.
    static constexpr int kMaxEvents = 300;

    TechDetailDialog(std::function<Session*()> getter, const TeamGame& game, QWidget* parent = nullptr);
    ~TechDetailDialog() override;

    void load();
    void onReply(const std::optional<QJsonObject>& reply, const QString& error);
    // Empties and refills the scrolled area from the members.
    void rebuildContent();

    // "全场", "上半场", "下半场" by period number.
    static QString periodName(int period);
    // The name of an event kind; "事件" for a kind nobody named.
    static QString eventName(int kind);

    std::function<Session*()> getter;
    TeamGame game;
    bool loading = true;
    QString errorText;
    QStringList statNames;
    QHash<int, QHash<int, QList<double>>> stats; // period -> kind -> home, away
    QJsonArray events;
    int period = 0;
    QWidget* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;
};

// One bar value: one decimal when it has a fraction, none otherwise; "%" for
// a percentage.
QString barValueText(double value, bool percent);

} // namespace lumo
