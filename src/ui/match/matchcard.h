#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace lumo {

class MarketStore;
struct Theme;

// The live card of one match: teams and score on a coloured band, the events
// as a two-sided timeline (home left, away right) and the technical
// statistics as paired numbers with share bars. Built from the store alone;
// it shows what the store held at the last rebuild.
class MatchCard : public QWidget
{
    Q_OBJECT
public:
    // The store must outlive the card.
    MatchCard(const QString& matchId, MarketStore* store, QWidget* parent = nullptr);
    ~MatchCard() override;

    // Replaces the content from the store's current data.
    void rebuild();

    QString matchId;
    MarketStore* store;
    QWidget* body = nullptr; // the content inside the scroll area

private:
    void addStatistics(QVBoxLayout* layout, const Theme& theme);
    void showContent();
};

// The statistics of a match, in the order of its home/away pairs; the first
// is a percentage.
extern const QStringList statNames;

// "on ↑ off ↓" from the feed's two ways of writing a substitution; a lone
// name unchanged.
QString substitutionText(const QString& text);
// The nearest whole number (halves away from zero), with "%" for a percentage.
QString statText(double value, bool percent);
// Home value, name and away value over a two-colour share bar.
QWidget* statRow(const QString& name, double home, double away, bool percent);
// The icon of an event kind (goal, cards, substitution, ...).
QLabel* eventIcon(int kind, const QColor& yellow, const QColor& red);
QWidget* colourBar(const QString& colour);

} // namespace lumo
