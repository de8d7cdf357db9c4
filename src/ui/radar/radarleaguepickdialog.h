#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QListWidget;

namespace lumo {

class RadarHub;

// Which leagues a radar kind alerts for: the "leagues" and "leagueOnly" keys
// of its rule, stored only when the user saves.
class RadarLeaguePickDialog : public QDialog
{
    Q_OBJECT
public:
    RadarLeaguePickDialog(const QString& kind, RadarHub* hub, QWidget* parent = nullptr);
    ~RadarLeaguePickDialog() override;

public Q_SLOTS:
    void apply();

private:
    QString m_kind;
    RadarHub* m_hub;
    QListWidget* m_list = nullptr;
    QCheckBox* m_only = nullptr;
};

} // namespace lumo
