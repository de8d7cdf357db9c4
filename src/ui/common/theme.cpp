/*
 * Turns a theme id into colours and hands them to Qt as an application palette and a style sheet.
 * The colour records are built once from tables and stay unchanged; the only state that moves is
 * configuredThemeId, which setCurrentTheme writes and currentTheme reads anew at each call.
 * Lookups pass through themeById, where "auto" is settled by asking the desktop, and then themeFor
 * for the fixed ids. Changing the id repaints nothing by itself: applyThemePalette and
 * themeStyleSheet have to be called afterwards to bring the new colours in.
 */
#include "ui/common/theme.h"

#include "market/options.h"
#include "ui/common/colorscheme.h"

#include <QApplication>
#include <QPalette>

#include <array>
#include <initializer_list>
#include <utility>

namespace lumo {

namespace {

using Role = QColor Theme::*;
// Must equal the number of entries in kRoles and in each colour table. Too many entries do not
// compile, but too few do: the missing ones become null member pointers in kRoles, or black in a
// colour table.
constexpr int kRoleCount = 42;

// Record order: the colour tables below are written in this order.
constexpr std::array<Role, kRoleCount> kRoles = {
    &Theme::window,
    &Theme::base,
    &Theme::alternate,
    &Theme::surface,
    &Theme::rowAlt,
    &Theme::border,
    &Theme::borderStrong,
    &Theme::text,
    &Theme::textSecondary,
    &Theme::textMuted,
    &Theme::accent,
    &Theme::accentSoft,
    &Theme::topBarStart,
    &Theme::topBarEnd,
    &Theme::topBarText,
    &Theme::red,
    &Theme::green,
    &Theme::warmSoft,
    &Theme::bestBg,
    &Theme::bestHeaderBg,
    &Theme::upBg,
    &Theme::downBg,
    &Theme::bestText,
    &Theme::mainLineText,
    &Theme::otherLineText,
    &Theme::bookLineText,
    &Theme::ahTagBg,
    &Theme::ahTagText,
    &Theme::ouTagBg,
    &Theme::ouTagText,
    &Theme::hhTagBg,
    &Theme::hhTagText,
    &Theme::otherTagBg,
    &Theme::otherTagText,
    &Theme::cardTitleBg,
    &Theme::selectionBg,
    &Theme::pinkSoft,
    &Theme::warnText,
    &Theme::purple,
    &Theme::tagBg,
    &Theme::sectionBg,
    &Theme::borderSoft,
};

using RoleTable = std::array<QRgb, kRoleCount>;

// Values are matched to roles by position alone. The sixteenth value, 0xD32F2F, goes to the
// sixteenth entry of kRoles, which is red; inserting a role in the middle means inserting a value
// at the same place in all four tables. This table is also the base of the paper and mint themes,
// so an edit here reaches them wherever they do not override the role.
constexpr RoleTable kLight = {
    0xF3F6FA, 0xFFFFFF, 0xE9EFF6, 0xF1F5F9, 0xF6F9FC, 0xE1E6EC,
    0xC3CCD6, 0x1F2933, 0x52606D, 0x8A97A5, 0x1E9BDB, 0xDDF0FB,
    0x5CC3F2, 0x2FA6E0, 0xFFFFFF, 0xD32F2F, 0x2E7D32, 0xFFE9A8,
    0xFFF8E1, 0xFFEFC2, 0x4DD0A8, 0xFF9E9E, 0x1565C0, 0xD32F2F,
    0x8E24AA, 0x8A5A00, 0xD5D9DE, 0x2B323A, 0xA9DDEC, 0xB4572B,
    0xE5D8F2, 0x5B2E8A, 0xC6E6BC, 0x2E6B2E, 0x6D79B0, 0xFFF59D,
    0xFFECEE, 0xC62828, 0x7B1FA2, 0xF1F5EC, 0xD9EBC8, 0xB9C4D0,
};

// The text colour 0xE6EAF0 appears three times, for text, topBarText and ahTagText. The entries
// are independent, so a new text colour has to be entered at each place where it should still
// match.
constexpr RoleTable kDark = {
    0x14171C, 0x1C2027, 0x262C35, 0x2B323C, 0x20252C, 0x2D343E,
    0x414B59, 0xE6EAF0, 0xA9B2BF, 0x7D8794, 0x3DB6F0, 0x1F3B4D,
    0x26323F, 0x1B2530, 0xE6EAF0, 0xFF6B6B, 0x4CD08B, 0x4A401C,
    0x2A2619, 0x4A401C, 0x1C6B55, 0x7A2E35, 0x6CB8FF, 0xFF6B6B,
    0xC77DFF, 0xE0B25C, 0x3A3F47, 0xE6EAF0, 0x1D4F5C, 0xFFA070,
    0x40305A, 0xD4B0FF, 0x264A28, 0x8FDB8F, 0x3B4470, 0x4A4520,
    0x3A1F24, 0xFF8A80, 0xCE93D8, 0x232A26, 0x2E4230, 0x3A4350,
};

// borderStrong and borderSoft share 0x2F5478 here, unlike in the light and dark tables, where they
// differ.
constexpr RoleTable kOcean = {
    0x0B1622, 0x112033, 0x173049, 0x1C3856, 0x0F1D2E, 0x1F3B58,
    0x2F5478, 0xE3EEF9, 0x9DB6CE, 0x6D8AA6, 0x4FC3F7, 0x16405A,
    0x16436B, 0x0E2A47, 0xE3EEF9, 0xFF7A7A, 0x52D69A, 0x3F4A22,
    0x1B2A33, 0x3B4B2C, 0x17705B, 0x7C3340, 0x7CC4FF, 0xFF7A7A,
    0xB99BFF, 0xE6BE6A, 0x2B3E54, 0xE3EEF9, 0x14495A, 0xFFB070,
    0x38305F, 0xD0B8FF, 0x1F4A38, 0x8FE0B0, 0x2A4A7A, 0x384A2A,
    0x3A2230, 0xFF8F9A, 0xC3A3FF, 0x12283A, 0x1B3B52, 0x2F5478,
};

// As in the other three tables, red and mainLineText hold the same value, here 0xFF7B8A; change
// both to keep them alike.
constexpr RoleTable kViolet = {
    0x16111F, 0x1F1830, 0x2B2142, 0x332852, 0x1B1529, 0x352B4D,
    0x4B3E6E, 0xEDE8F7, 0xB4A9CC, 0x857AA0, 0xB388FF, 0x3A2C5C,
    0x4A3380, 0x2E2050, 0xEDE8F7, 0xFF7B8A, 0x58D69C, 0x4A4120,
    0x2A2328, 0x4A4126, 0x1D6E58, 0x7B2F45, 0x8CB8FF, 0xFF7B8A,
    0xD7A8FF, 0xE6BE6A, 0x3A3250, 0xEDE8F7, 0x214A5E, 0xFFA878,
    0x45306E, 0xDCC0FF, 0x28483A, 0x93DBAE, 0x51408F, 0x4A4524,
    0x3B2030, 0xFF8FA0, 0xD7A8FF, 0x231C33, 0x2E3A33, 0x4B3E6E,
};

// Fills every colour role, so a finished theme has no invalid QColor left. The dark flag is taken
// from the caller and not worked out from the colours.
Theme makeTheme(const QString& id, const QString& name, bool dark, const RoleTable& colours)
{
    Theme t;
    t.id = id;
    t.name = name;
    t.dark = dark;
    // The table values carry no alpha byte; fromRgb ignores alpha and makes each colour opaque.
    for (int i = 0; i < kRoleCount; ++i)
        t.*kRoles[i] = QColor::fromRgb(colours[i]);
    return t;
}

// The two soft light themes recolour surfaces and backgrounds and keep the
// light theme's line, tag and result colours, so those read the same.
Theme lightVariant(const QString& id, const QString& name,
                   std::initializer_list<std::pair<Role, QRgb>> changes)
{
    Theme t = makeTheme(id, name, false, kLight);
    // Roles that are not listed keep the light value: mint names no warmSoft and so stays at
    // 0xFFE9A8. If a role were listed twice, the later entry would win.
    for (const auto& [role, rgb] : changes)
        t.*role = QColor::fromRgb(rgb);
    return t;
}

// The members are filled by position in themes(). As they all have the same type, a swapped pair
// would still compile and give each the other's colours.
struct ThemeSet
{
    Theme light;
    Theme dark;
    Theme ocean;
    Theme violet;
    Theme paper;
    Theme mint;
};

// Built on the first call and kept until the process ends, which is why the lookups can return
// references into it.
const ThemeSet& themes()
{
    static const ThemeSet set{
        makeTheme(QStringLiteral("light"), QStringLiteral("白天"), false, kLight),
        makeTheme(QStringLiteral("dark"), QStringLiteral("黑夜"), true, kDark),
        makeTheme(QStringLiteral("ocean"), QStringLiteral("深海"), true, kOcean),
        makeTheme(QStringLiteral("violet"), QStringLiteral("紫晶"), true, kViolet),
        lightVariant(QStringLiteral("paper"), QStringLiteral("护眼"), {
        {&Theme::window, 0xF4EFE1},
        {&Theme::base, 0xFBF8EF},
        {&Theme::alternate, 0xECE4CE},
        {&Theme::surface, 0xF1EBD9},
        {&Theme::rowAlt, 0xF7F2E4},
        {&Theme::border, 0xDDD3B8},
        {&Theme::borderStrong, 0xC6B994},
        {&Theme::text, 0x3A3326},
        {&Theme::textSecondary, 0x6B624F},
        {&Theme::textMuted, 0x9A8F78},
        {&Theme::accent, 0x5E8F2E},
        {&Theme::accentSoft, 0xE2EBCB},
        {&Theme::topBarStart, 0xC9D9A0},
        {&Theme::topBarEnd, 0xB2C97E},
        {&Theme::topBarText, 0x2F3A1C},
        {&Theme::warmSoft, 0xF5E2A0},
        {&Theme::bestBg, 0xF8F0D3},
        {&Theme::bestHeaderBg, 0xF0E2B0},
        {&Theme::upBg, 0x4DD0A8},
        {&Theme::downBg, 0xFF9E9E},
        {&Theme::bestText, 0x2B6C9E},
        {&Theme::ahTagBg, 0xDAD3BF},
        {&Theme::ouTagBg, 0xBFDCD3},
        {&Theme::hhTagBg, 0xE4D6E8},
        {&Theme::otherTagBg, 0xCFE2B8},
        {&Theme::borderSoft, 0xC6B994},
        }),
        lightVariant(QStringLiteral("mint"), QStringLiteral("薄荷"), {
        {&Theme::window, 0xEFF7F4},
        {&Theme::base, 0xFFFFFF},
        {&Theme::alternate, 0xDDEEE8},
        {&Theme::surface, 0xEAF5F1},
        {&Theme::rowAlt, 0xF3FAF7},
        {&Theme::border, 0xD5E6DF},
        {&Theme::borderStrong, 0xB2CFC4},
        {&Theme::text, 0x1D3A33},
        {&Theme::textSecondary, 0x4A6B62},
        {&Theme::textMuted, 0x86A39A},
        {&Theme::accent, 0x12A383},
        {&Theme::accentSoft, 0xD3F0E7},
        {&Theme::topBarStart, 0x5FD3B5},
        {&Theme::topBarEnd, 0x1DB690},
        {&Theme::topBarText, 0xFFFFFF},
        {&Theme::upBg, 0x4DD0A8},
        {&Theme::downBg, 0xFF9E9E},
        {&Theme::ahTagBg, 0xD3DDD9},
        {&Theme::ouTagBg, 0xB3E1EA},
        {&Theme::otherTagBg, 0xC2E8B8},
        {&Theme::borderSoft, 0xB2CFC4},
        }),
    };
    return set;
}

// A selectable id without a record of its own: themeIds lists it so that setCurrentTheme accepts
// it, and themeById turns it into dark or light.
const QString kAuto = QStringLiteral("auto");

// One line, eight placeholders; filled in one pass so a colour name can never
// be taken for a placeholder.
const char kStyleTemplate[] =
    "QWidget { color: %1; }"
    "QWidget:disabled { color: %5; }"
    "QLabel { color: %1; }"
    "QLabel:disabled { color: %5; }"
    "QGroupBox { color: %1; }"
    "QGroupBox::title { color: %1; subcontrol-origin: margin; left: 8px;  padding: 0 2px; }"
    "QCheckBox, QRadioButton { color: %1; spacing: 6px; background: transparent; }"
    "QCheckBox:disabled, QRadioButton:disabled { color: %5; }"
    "QCheckBox::indicator { width: 15px; height: 15px; border: 2px solid %8;  border-radius: 3px; background: %2; }"
    "QCheckBox::indicator:hover { border-color: %4; }"
    "QCheckBox::indicator:checked { background: %4; border: 2px solid %4; }"
    "QCheckBox::indicator:disabled { border-color: %3; background: %7; }"
    "QRadioButton::indicator { width: 15px; height: 15px; border: 2px solid %8;  border-radius: 9px; background: %2; }"
    "QRadioButton::indicator:hover { border-color: %4; }"
    "QRadioButton::indicator:checked { background: %2; border: 5px solid %4; }"
    "QRadioButton::indicator:disabled { border-color: %3; background: %7; }"
    "QToolTip { color: %1; background-color: %2; border: 1px solid %3; }"
    "QMenu { color: %1; background-color: %2; border: 1px solid %3; }"
    "QMenu::item:selected { background-color: %4; color: #FFFFFF; }"
    "QMenu::item:disabled { color: %5; }"
    "QComboBox QAbstractItemView { color: %1; background-color: %2;   selection-background-color: %4; selection-color: #FFFFFF; }"
    "QAbstractItemView { color: %1; background-color: %2; }"
    "QHeaderView::section { color: %6; background-color: %7; }"
    "QStatusBar { color: %6; }";

// Check boxes inside item views (the bookmaker list, the league tree) are
// drawn by the style, not by the check box rules above: without these the
// platform's look showed no box in some themes. The same square, plus a
// light edge on a selected row, whose highlight is the accent itself.
const char kItemViewTemplate[] =
    "QAbstractItemView::indicator { width: 15px; height: 15px; border: 2px solid %8;  border-radius: 3px; background: %2; }"
    "QAbstractItemView::indicator:checked { background: %4; border: 2px solid %4; }"
    "QAbstractItemView::indicator:selected { border-color: #FFFFFF; }"
    "QAbstractItemView::indicator:disabled { border-color: %3; background: %7; }";

} // namespace

// This is the list setCurrentTheme checks against. A new fixed theme needs an entry here, a
// ThemeSet member and a place in the loop of themeFor; with the entry alone the id would be
// accepted but show the light theme.
const QStringList& themeIds()
{
    static const QStringList ids{
        QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("ocean"),
        QStringLiteral("violet"), QStringLiteral("paper"), QStringLiteral("mint"), kAuto,
    };
    return ids;
}

const Theme& themeFor(const QString& id)
{
    const ThemeSet& set = themes();
    // The light record is left out because it is the fallback below, which serves its own id as
    // well as unknown ones.
    for (const Theme* t : {&set.dark, &set.ocean, &set.violet, &set.paper, &set.mint}) {
        if (t->id == id)
            return *t;
    }
    return set.light;
}

const Theme& themeById(const QString& id)
{
    // Has to come before themeFor, which would give the light theme for "auto" whatever the
    // desktop prefers.
    if (id == kAuto)
        return systemPrefersDark() ? themes().dark : themes().light;
    return themeFor(id);
}

const Theme& currentTheme()
{
    return themeById(configuredThemeId);
}

// Gives the id as configured, so "auto" stays "auto", whereas currentTheme().id would be "dark" or
// "light" in that case.
QString currentThemeId()
{
    return configuredThemeId;
}

void setCurrentTheme(const QString& id)
{
    if (themeIds().contains(id))
        configuredThemeId = id;
}

void applyThemePalette()
{
    // "auto" falls back to the platform's own palette; look at it before it
    // is gone.
    capturePlatformPalette();

    // Resolved once, so the whole palette comes from one theme even if the desktop's answer
    // changes under "auto".
    const Theme& t = currentTheme();
    QPalette pal;
    const auto set = [&pal](QPalette::ColorGroup group, QPalette::ColorRole role, const QColor& c) {
        pal.setBrush(group, role, QBrush(c, Qt::SolidPattern));
    };
    // Highlighted text is white in all themes, matching the fixed #FFFFFF of selected menu and
    // combo box entries in the style sheet.
    const std::initializer_list<std::pair<QPalette::ColorRole, QColor>> roles = {
        {QPalette::Window, t.window},
        {QPalette::Base, t.base},
        {QPalette::AlternateBase, t.alternate},
        {QPalette::ToolTipBase, t.base},
        {QPalette::ToolTipText, t.text},
        {QPalette::Text, t.text},
        {QPalette::Button, t.alternate},
        {QPalette::ButtonText, t.text},
        {QPalette::BrightText, t.red},
        {QPalette::Link, t.accent},
        {QPalette::Highlight, t.accent},
        {QPalette::HighlightedText, QColor(Qt::white)},
        {QPalette::PlaceholderText, t.textMuted},
    };
    // The general colours go in first, because All also covers the disabled group. In the light
    // theme Text becomes 0x1F2933 everywhere, then 0x8A97A5 for disabled widgets; the other order
    // would lose the muted shade.
    for (const auto& [role, colour] : roles)
        set(QPalette::All, role, colour);
    set(QPalette::Disabled, QPalette::Text, t.textMuted);
    set(QPalette::Disabled, QPalette::ButtonText, t.textMuted);
    // WindowText stays the platform's: the style sheet colours widget text.
    QApplication::setPalette(pal);
}

// Returns the text only and sets it nowhere; the string holds the colours of the moment and has to
// be fetched again after a theme change.
QString themeStyleSheet()
{
    const Theme& t = currentTheme();
    // Both templates share one numbering, so they are joined before filling. The arguments follow
    // the placeholder numbers: %4 is the accent, "#1e9bdb" in the light theme. %5 and %8 both
    // receive textMuted, but stand for disabled text and for the indicator's border, so either can
    // be changed alone.
    return QString(QString::fromLatin1(kStyleTemplate) + QString::fromLatin1(kItemViewTemplate))
        .arg(t.text.name(), t.base.name(), t.border.name(), t.accent.name(),
             t.textMuted.name(), t.textSecondary.name(), t.alternate.name(),
             t.textMuted.name());
}

} // namespace lumo
