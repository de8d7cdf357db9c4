#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

namespace lumo {

// One colour theme. Every window reads its colours from currentTheme() when it
// builds a widget, so the roles are the whole colour vocabulary of the program.
struct Theme
{
    QString id = QStringLiteral("light");
    QString name = QStringLiteral("白天");
    bool dark = false;

    QColor window;
    QColor base;
    QColor alternate;
    QColor surface;
    QColor rowAlt;
    QColor border;
    QColor borderStrong;
    QColor text;
    QColor textSecondary;
    QColor textMuted;
    QColor accent;
    QColor accentSoft;
    QColor topBarStart;
    QColor topBarEnd;
    QColor topBarText;
    QColor red;
    QColor green;
    QColor warmSoft;
    QColor bestBg;
    QColor bestHeaderBg;
    QColor upBg;
    QColor downBg;
    QColor bestText;
    QColor mainLineText;
    QColor otherLineText;
    QColor bookLineText;
    QColor ahTagBg;
    QColor ahTagText;
    QColor ouTagBg;
    QColor ouTagText;
    QColor hhTagBg;
    QColor hhTagText;
    QColor otherTagBg;
    QColor otherTagText;
    QColor cardTitleBg;
    QColor selectionBg;
    QColor pinkSoft;
    QColor warnText;
    QColor purple;
    QColor tagBg;
    QColor sectionBg;
    QColor borderSoft;
};

// "light", "dark", "ocean", "violet", "paper", "mint", "auto".
const QStringList& themeIds();
// The fixed theme of that id; anything else ("auto" included) is the light one.
const Theme& themeFor(const QString& id);
// Like themeFor, but "auto" resolves to dark or light from the desktop.
const Theme& themeById(const QString& id);

// The returned references point at records that live for the whole process;
// with "auto" each call asks the desktop again, so do not keep the reference
// across a theme change.
const Theme& currentTheme();
QString currentThemeId();
// Unknown ids (letter case counts) leave the configured id as it is.
void setCurrentTheme(const QString& id);

void applyThemePalette();
QString themeStyleSheet();

} // namespace lumo
