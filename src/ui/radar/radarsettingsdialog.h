#pragma once

#include "ui/radar/ruleeditor.h"

#include <QDialog>
#include <QString>
#include <QVariantMap>

namespace lumo {

class RadarHub;

// Edits the whole rule of one radar kind on a copy and hands it to the hub
// only when the user saves.
class RadarSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    RadarSettingsDialog(const QString& kind, RadarHub* hub, QWidget* parent = nullptr);
    ~RadarSettingsDialog() override;

    // The save button: collects, checks the groups, stores and closes; a
    // refused group leaves the dialog open and the hub untouched.
    void save();

private:
    using Transform = std::function<QVariantMap(const QVariantMap&)>;

    void buildDash(QVBoxLayout* content);
    void buildWater(QVBoxLayout* content);
    void buildGroups(QVBoxLayout* content);
    // The first group that fails the book or stake check, with its message.
    QString groupError(const QVariantMap& rule) const;

    QString m_kind;
    RadarHub* m_hub;
    QVariantMap m_rule;
    ruleedit::Collectors m_collectors;
    std::vector<Transform> m_transforms;
};

} // namespace lumo
