/*
 * Checks the theme records, the choice of the current theme, the style sheet and the application
 * palette against a colour table held in this source. expected() looks a colour up in that table
 * by theme id and role name, and the sheet and palette tests build what they want to see from it.
 * The current theme, the dark-desktop probe and the application palette are shared by the whole
 * process. init() and cleanup() reset the first two around each test, while the palette stays as
 * the last test left it. initTestCase() has to come first, because it cuts the tests off from the
 * desktop bus and keeps the untouched platform palette for later comparison.
 */
#include "ui/common/colorscheme.h"
#include "ui/common/theme.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPalette>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <utility>

using namespace lumo;

namespace {

using Role = QColor Theme::*;

// The position in this list is what ties a role to its colour: entry i belongs to the i-th colour
// in every ThemeRow string. A role that is added, removed or moved here needs the same change in
// all six strings, and a new total in the two size checks of everyRoleOfEveryTheme(). The text
// name serves expected() and the failure messages, and the member pointer reads the real record.
const QList<std::pair<const char*, Role>> roleList = {
        {"window", &Theme::window},
        {"base", &Theme::base},
        {"alternate", &Theme::alternate},
        {"surface", &Theme::surface},
        {"rowAlt", &Theme::rowAlt},
        {"border", &Theme::border},
        {"borderStrong", &Theme::borderStrong},
        {"text", &Theme::text},
        {"textSecondary", &Theme::textSecondary},
        {"textMuted", &Theme::textMuted},
        {"accent", &Theme::accent},
        {"accentSoft", &Theme::accentSoft},
        {"topBarStart", &Theme::topBarStart},
        {"topBarEnd", &Theme::topBarEnd},
        {"topBarText", &Theme::topBarText},
        {"red", &Theme::red},
        {"green", &Theme::green},
        {"warmSoft", &Theme::warmSoft},
        {"bestBg", &Theme::bestBg},
        {"bestHeaderBg", &Theme::bestHeaderBg},
        {"upBg", &Theme::upBg},
        {"downBg", &Theme::downBg},
        {"bestText", &Theme::bestText},
        {"mainLineText", &Theme::mainLineText},
        {"otherLineText", &Theme::otherLineText},
        {"bookLineText", &Theme::bookLineText},
        {"ahTagBg", &Theme::ahTagBg},
        {"ahTagText", &Theme::ahTagText},
        {"ouTagBg", &Theme::ouTagBg},
        {"ouTagText", &Theme::ouTagText},
        {"hhTagBg", &Theme::hhTagBg},
        {"hhTagText", &Theme::hhTagText},
        {"otherTagBg", &Theme::otherTagBg},
        {"otherTagText", &Theme::otherTagText},
        {"cardTitleBg", &Theme::cardTitleBg},
        {"selectionBg", &Theme::selectionBg},
        {"pinkSoft", &Theme::pinkSoft},
        {"warnText", &Theme::warnText},
        {"purple", &Theme::purple},
        {"tagBg", &Theme::tagBg},
        {"sectionBg", &Theme::sectionBg},
        {"borderSoft", &Theme::borderSoft},
};

// One expected theme, kept as plain character data and converted to Qt types by whoever reads it.
struct ThemeRow
{
    const char* id;
    // Held as UTF-8, so it is read with fromUtf8, while the id and the colours are plain ASCII and
    // go through fromLatin1.
    const char* name;
    bool dark;
    const char* colours; // 42 names in record order
};

// Every role of every theme, as the designers fixed them.
const ThemeRow themeTable[] = {
        {"light", "白天", false,
          "#F3F6FA #FFFFFF #E9EFF6 #F1F5F9 #F6F9FC #E1E6EC #C3CCD6 "
          "#1F2933 #52606D #8A97A5 #1E9BDB #DDF0FB #5CC3F2 #2FA6E0 "
          "#FFFFFF #D32F2F #2E7D32 #FFE9A8 #FFF8E1 #FFEFC2 #4DD0A8 "
          "#FF9E9E #1565C0 #D32F2F #8E24AA #8A5A00 #D5D9DE #2B323A "
          "#A9DDEC #B4572B #E5D8F2 #5B2E8A #C6E6BC #2E6B2E #6D79B0 "
          "#FFF59D #FFECEE #C62828 #7B1FA2 #F1F5EC #D9EBC8 #B9C4D0"},
        {"dark", "黑夜", true,
          "#14171C #1C2027 #262C35 #2B323C #20252C #2D343E #414B59 "
          "#E6EAF0 #A9B2BF #7D8794 #3DB6F0 #1F3B4D #26323F #1B2530 "
          "#E6EAF0 #FF6B6B #4CD08B #4A401C #2A2619 #4A401C #1C6B55 "
          "#7A2E35 #6CB8FF #FF6B6B #C77DFF #E0B25C #3A3F47 #E6EAF0 "
          "#1D4F5C #FFA070 #40305A #D4B0FF #264A28 #8FDB8F #3B4470 "
          "#4A4520 #3A1F24 #FF8A80 #CE93D8 #232A26 #2E4230 #3A4350"},
        {"ocean", "深海", true,
          "#0B1622 #112033 #173049 #1C3856 #0F1D2E #1F3B58 #2F5478 "
          "#E3EEF9 #9DB6CE #6D8AA6 #4FC3F7 #16405A #16436B #0E2A47 "
          "#E3EEF9 #FF7A7A #52D69A #3F4A22 #1B2A33 #3B4B2C #17705B "
          "#7C3340 #7CC4FF #FF7A7A #B99BFF #E6BE6A #2B3E54 #E3EEF9 "
          "#14495A #FFB070 #38305F #D0B8FF #1F4A38 #8FE0B0 #2A4A7A "
          "#384A2A #3A2230 #FF8F9A #C3A3FF #12283A #1B3B52 #2F5478"},
        {"violet", "紫晶", true,
          "#16111F #1F1830 #2B2142 #332852 #1B1529 #352B4D #4B3E6E "
          "#EDE8F7 #B4A9CC #857AA0 #B388FF #3A2C5C #4A3380 #2E2050 "
          "#EDE8F7 #FF7B8A #58D69C #4A4120 #2A2328 #4A4126 #1D6E58 "
          "#7B2F45 #8CB8FF #FF7B8A #D7A8FF #E6BE6A #3A3250 #EDE8F7 "
          "#214A5E #FFA878 #45306E #DCC0FF #28483A #93DBAE #51408F "
          "#4A4524 #3B2030 #FF8FA0 #D7A8FF #231C33 #2E3A33 #4B3E6E"},
        {"paper", "护眼", false,
          "#F4EFE1 #FBF8EF #ECE4CE #F1EBD9 #F7F2E4 #DDD3B8 #C6B994 "
          "#3A3326 #6B624F #9A8F78 #5E8F2E #E2EBCB #C9D9A0 #B2C97E "
          "#2F3A1C #D32F2F #2E7D32 #F5E2A0 #F8F0D3 #F0E2B0 #4DD0A8 "
          "#FF9E9E #2B6C9E #D32F2F #8E24AA #8A5A00 #DAD3BF #2B323A "
          "#BFDCD3 #B4572B #E4D6E8 #5B2E8A #CFE2B8 #2E6B2E #6D79B0 "
          "#FFF59D #FFECEE #C62828 #7B1FA2 #F1F5EC #D9EBC8 #C6B994"},
        {"mint", "薄荷", false,
          "#EFF7F4 #FFFFFF #DDEEE8 #EAF5F1 #F3FAF7 #D5E6DF #B2CFC4 "
          "#1D3A33 #4A6B62 #86A39A #12A383 #D3F0E7 #5FD3B5 #1DB690 "
          "#FFFFFF #D32F2F #2E7D32 #FFE9A8 #FFF8E1 #FFEFC2 #4DD0A8 "
          "#FF9E9E #1565C0 #D32F2F #8E24AA #8A5A00 #D3DDD9 #2B323A "
          "#B3E1EA #B4572B #E5D8F2 #5B2E8A #C2E8B8 #2E6B2E #6D79B0 "
          "#FFF59D #FFECEE #C62828 #7B1FA2 #F1F5EC #D9EBC8 #B2CFC4"},
};

// Compares ids exactly, with no trimming or case folding, and returns a reference into the static
// table, which stays valid for the whole run. An id without a row, "auto" included, ends the test
// program through qFatal, so callers pass the id of the theme that "auto" should resolve to.
const ThemeRow& rowFor(const QString& id)
{
    for (const ThemeRow& r : themeTable) {
        if (id == QLatin1String(r.id))
            return r;
    }
    qFatal("no such theme row");
}

// Finds the role's index in roleList and takes the colour at the same index of the theme's string.
// For "light" and "text" the index is 7, the first colour of the second source line, which gives
// #1F2933. A misspelt role name ends the program instead of handing back an invalid colour that
// could match another invalid one.
QColor expected(const QString& id, const char* role)
{
    // Exactly one space may separate two colours, also where the string literal continues on the
    // next source line: a doubled space would yield an empty part and shift all later colours by
    // one.
    const QStringList colours = QString::fromLatin1(rowFor(id).colours).split(QLatin1Char(' '));
    for (qsizetype i = 0; i < roleList.size(); ++i) {
        if (qstrcmp(roleList.at(i).first, role) == 0)
            return QColor::fromString(colours.at(i));
    }
    qFatal("no such role");
}

// The start of the application style sheet with numbered places for colours; styleSheet() fills
// them from its list of role names. The text is compared character by character, so the double and
// triple spaces inside some rules count, and a change to the sheet's wording has to be repeated
// here.
const char styleTemplate[] =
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

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data fills the rows for
// the slot of the same name, and init() and cleanup() run around each of those rows.
class TestTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void defaultRecord();
    void everyRoleOfEveryTheme_data();
    void everyRoleOfEveryTheme();
    void idsAndFallbacks();
    void configuredId_data();
    void configuredId();
    void autoFollowsTheDesktop();
    void autoWithoutDesktopAnswerUsesPlatformPalette();
    void styleSheet_data();
    void styleSheet();
    void palette_data();
    void palette();
    void itemViewIndicators_data();
    void itemViewIndicators();

private:
    // The application palette before any theme touched it; palette() uses it for the one role that
    // themes leave alone.
    QPalette m_platform;
};

void TestTheme::initTestCase()
{
    // Keep a real desktop out of the answer: with no bus, "auto" falls back to
    // the offscreen platform's light palette.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // D-Bus clients can also find the session bus through a socket in this directory, so clearing
    // the address alone would not be enough.
    qunsetenv("XDG_RUNTIME_DIR");
    // Must be read before the first applyThemePalette() call, or it would hold theme colours.
    m_platform = QApplication::palette();
}

// configuredId() shows that an unknown id leaves the current theme as it was, so each test needs a
// known starting point.
void TestTheme::init()
{
    setCurrentTheme(QStringLiteral("light"));
}

// Runs after a failed test too. The empty probe matters most: autoFollowsTheDesktop() installs a
// lambda that refers to one of its local variables, which is gone once that test returns.
void TestTheme::cleanup()
{
    setSystemDarkProbe({});
    setCurrentTheme(QStringLiteral("light"));
}

// A default-constructed record already carries the id and name of "light" but no colours. QColor
// starts out invalid, so a role that gained a default value would show up here by name.
void TestTheme::defaultRecord()
{
    const Theme t;
    QCOMPARE(t.id, QStringLiteral("light"));
    QCOMPARE(t.name, QStringLiteral("白天"));
    QVERIFY(!t.dark);
    for (const auto& [name, role] : roleList)
        QVERIFY2(!(t.*role).isValid(), name);
}

void TestTheme::everyRoleOfEveryTheme_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QStringList>("colours");
    for (const ThemeRow& r : themeTable) {
        QTest::newRow(r.id) << QString::fromLatin1(r.id) << QString::fromUtf8(r.name) << r.dark
                            << QString::fromLatin1(r.colours).split(QLatin1Char(' '));
    }
}

// Walks one record role by role, by index, against the colour string of its row.
void TestTheme::everyRoleOfEveryTheme()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(bool, dark);
    QFETCH(QStringList, colours);
    // Both sizes are checked before the loop, since it uses one index for both lists. A failed
    // check leaves the function, so at(i) stays in range.
    QCOMPARE(colours.size(), 42);
    QCOMPARE(roleList.size(), 42);

    const Theme& t = themeFor(id);
    QCOMPARE(t.id, id);
    QCOMPARE(t.name, name);
    QCOMPARE(t.dark, dark);
    for (qsizetype i = 0; i < roleList.size(); ++i) {
        const QColor c = t.*roleList.at(i).second;
        const QByteArray what = QByteArray(roleList.at(i).first) + " of " + id.toLatin1();
        QVERIFY2(c.isValid(), what.constData());
        // QColor::name() gives only #rrggbb and drops the alpha part, so a translucent colour
        // would pass the comparison below without this check.
        QCOMPARE(c.alpha(), 255);
        const QByteArray detail = what + ": " + c.name().toLatin1() + " vs " + colours.at(i).toLatin1();
        // name() writes lower-case hex digits and the table upper-case ones, hence the comparison
        // without case.
        QVERIFY2(c.name().compare(colours.at(i), Qt::CaseInsensitive) == 0, detail.constData());
    }
    // Built once: every lookup hands out the same record.
    QCOMPARE(&themeFor(id), &t);
    // Addresses are compared, not contents. Code that keeps a reference from one lookup can
    // therefore rely on it matching the record from the next.
    QCOMPARE(&themeById(id), &t);
}

// themeFor() knows fixed themes only: "auto", an empty id, wrong case and a leading space all give
// the light record. Resolving "auto" by the desktop is left to themeById(), as
// autoFollowsTheDesktop() shows.
void TestTheme::idsAndFallbacks()
{
    // The order counts as well, with "auto" last.
    QCOMPARE(themeIds(),
             (QStringList{"light", "dark", "ocean", "violet", "paper", "mint", "auto"}));
    const Theme& light = themeFor(QStringLiteral("light"));
    for (const char* id : {"auto", "", "Dark", "sepia", " dark"})
        QVERIFY2(&themeFor(QString::fromLatin1(id)) == &light, id);
}

void TestTheme::configuredId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");
    // Starting from "ocean".
    QTest::newRow("known id") << "mint" << "mint";
    QTest::newRow("auto") << "auto" << "auto";
    // Ids are matched exactly, so a near miss is treated like an unknown id and the earlier choice
    // stays.
    QTest::newRow("letter case differs") << "Dark" << "ocean";
    QTest::newRow("upper case auto") << "AUTO" << "ocean";
    QTest::newRow("padded") << "light " << "ocean";
    QTest::newRow("unknown") << "sepia" << "ocean";
    QTest::newRow("empty") << "" << "ocean";
}

// Sets "ocean" first so that a rejected id can be told from a fallback to light: after "sepia" the
// id must still be "ocean". The fetched variable expected hides the helper function of that name
// here.
void TestTheme::configuredId()
{
    QFETCH(QString, id);
    QFETCH(QString, expected);
    setCurrentTheme(QStringLiteral("ocean"));
    setCurrentTheme(id);
    // currentThemeId() reports the configured id, so "auto" comes back as "auto" and not as the
    // theme it stands for. That theme depends on the desktop, which is why the record is compared
    // only for fixed ids.
    QCOMPARE(currentThemeId(), expected);
    if (expected != QLatin1String("auto"))
        QCOMPARE(&currentTheme(), &themeFor(expected));
}

// The probe reads desktopDark by reference, so changing the variable plays the part of the user
// switching the desktop. No setter is called between the two halves: the new answer has to reach
// currentTheme() and themeStyleSheet() by itself, which a cached result would prevent.
void TestTheme::autoFollowsTheDesktop()
{
    bool desktopDark = true;
    setSystemDarkProbe([&desktopDark] { return desktopDark; });
    setCurrentTheme(QStringLiteral("auto"));

    QCOMPARE(currentTheme().id, QStringLiteral("dark"));
    QCOMPARE(&themeById(QStringLiteral("auto")), &themeFor(QStringLiteral("dark")));
    QVERIFY(themeStyleSheet().contains(expected("dark", "text").name()));

    desktopDark = false; // the desktop switched; the next call sees it
    QCOMPARE(currentTheme().id, QStringLiteral("light"));
    QVERIFY(!currentTheme().dark);
    QVERIFY(themeStyleSheet().contains(expected("light", "text").name()));
    QCOMPARE(currentThemeId(), QStringLiteral("auto"));

    // A fixed theme does not ask the desktop.
    desktopDark = true;
    setCurrentTheme(QStringLiteral("paper"));
    QCOMPARE(currentTheme().id, QStringLiteral("paper"));
}

// No probe is set here and the bus is out of reach, so only a palette can answer. A dark theme
// palette is put in first to tell the two sources apart: reading the live palette would give dark,
// the remembered platform palette gives light.
void TestTheme::autoWithoutDesktopAnswerUsesPlatformPalette()
{
    setCurrentTheme(QStringLiteral("violet"));
    applyThemePalette(); // a dark application palette now
    // Violet's window colour #16111F has a lightness of (31 + 17) / 2 = 24, well under the limit
    // of 64.
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 64);

    // The answer comes from the platform palette seen before any theme palette.
    setCurrentTheme(QStringLiteral("auto"));
    QVERIFY(!systemPrefersDark());
    QCOMPARE(currentTheme().id, QStringLiteral("light"));
}

void TestTheme::styleSheet_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shownAs");
    QTest::newRow("light") << "light" << "light";
    QTest::newRow("dark") << "dark" << "dark";
    QTest::newRow("mint") << "mint" << "mint";
    QTest::newRow("auto on a dark desktop") << "auto" << "dark";
}

// Fills the template with the expected colours and demands that the real sheet starts with exactly
// that text.
void TestTheme::styleSheet()
{
    QFETCH(QString, id);
    QFETCH(QString, shownAs);
    const QString tmpl = QString::fromLatin1(styleTemplate);
    // Guards the template itself against an accidental edit; adjust the number when the sheet is
    // changed on purpose.
    QCOMPARE(tmpl.size(), 1437);

    // The desktop says dark in every row, also for "light" and "mint", so a fixed theme that
    // listened to it would fail.
    setSystemDarkProbe([] { return true; });
    setCurrentTheme(id);
    // Place %1 takes the first name, %8 the last. textMuted appears twice because %5 (disabled
    // text) and %8 (indicator borders) are separate places that share one colour.
    const char* slots[] = {"text", "base", "border", "accent", "textMuted", "textSecondary",
                           "alternate", "textMuted"};
    QString want = tmpl;
    // The pattern "%%1" with arg(8) becomes "%8". The colours put in contain no percent sign, so
    // one pass cannot disturb the places left for the next.
    for (int i = 8; i >= 1; --i)
        want.replace(QStringLiteral("%%1").arg(i), expected(shownAs, slots[i - 1]).name());
    // The application sheet begins with the template; item-view check boxes
    // follow it (see itemViewIndicators).
    QVERIFY(themeStyleSheet().startsWith(want));
    // Literal colours for one theme, as a check that does not go through expected() or the table.
    if (id == QLatin1String("light")) {
        QVERIFY(themeStyleSheet().startsWith(QStringLiteral("QWidget { color: #1f2933; }QWidget:disabled { color: #8a97a5; }")));
        QVERIFY(themeStyleSheet().contains(QStringLiteral("border: 2px solid #8a97a5;  border-radius: 3px;")));
    }
}

void TestTheme::palette_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shownAs");
    for (const ThemeRow& r : themeTable)
        QTest::newRow(r.id) << QString::fromLatin1(r.id) << QString::fromLatin1(r.id);
    QTest::newRow("auto on a dark desktop") << "auto" << "dark";
}

// Applies the theme and compares the palette of both the application and a fresh widget, in all
// three colour groups.
void TestTheme::palette()
{
    QFETCH(QString, id);
    QFETCH(QString, shownAs);
    setSystemDarkProbe([] { return true; });
    setCurrentTheme(id);
    applyThemePalette();

    const auto colour = [&](const char* role) { return expected(shownAs, role); };
    // These roles look the same whether a widget is active, inactive or disabled. Some share a
    // colour: under mint, Button and AlternateBase are both #DDEEE8.
    const QList<std::pair<QPalette::ColorRole, QColor>> everyGroup = {
        {QPalette::Window, colour("window")},
        {QPalette::Base, colour("base")},
        {QPalette::AlternateBase, colour("alternate")},
        {QPalette::ToolTipBase, colour("base")},
        {QPalette::ToolTipText, colour("text")},
        {QPalette::Button, colour("alternate")},
        {QPalette::BrightText, colour("red")},
        {QPalette::Link, colour("accent")},
        {QPalette::Highlight, colour("accent")},
        {QPalette::HighlightedText, QColor(Qt::white)},
        {QPalette::PlaceholderText, colour("textMuted")},
    };
    const QPalette app = QApplication::palette();
    // Created after applyThemePalette(), so it shows what a new widget inherits.
    const QPalette widget = QWidget().palette();
    for (const QPalette& pal : {app, widget}) {
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            for (const auto& [role, c] : everyGroup) {
                // A brush keeps its colour even when its style is not solid, so comparing colours
                // alone would not prove that the role is really filled.
                QCOMPARE(pal.brush(group, role).style(), Qt::SolidPattern);
                QCOMPARE(pal.color(group, role), c);
            }
            // Text and ButtonText are the roles that differ by group: disabled text turns to the
            // muted colour.
            const QColor textColour = group == QPalette::Disabled ? colour("textMuted") : colour("text");
            QCOMPARE(pal.color(group, QPalette::Text), textColour);
            QCOMPARE(pal.color(group, QPalette::ButtonText), textColour);
            // Left to the platform: the style sheet colours widget text.
            QCOMPARE(pal.color(group, QPalette::WindowText), m_platform.color(group, QPalette::WindowText));
        }
    }
}

void TestTheme::itemViewIndicators_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("tree");
    for (const ThemeRow& r : themeTable) {
        QTest::newRow(qPrintable(QStringLiteral("%1 list").arg(r.id))) << QString::fromLatin1(r.id) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 tree").arg(r.id))) << QString::fromLatin1(r.id) << true;
    }
}

// A checked and an unchecked row, drawn under the theme: each box stands out
// from the view's background, and the two states differ.
void TestTheme::itemViewIndicators()
{
    QFETCH(QString, id);
    QFETCH(bool, tree);
    setCurrentTheme(id);
    applyThemePalette();
    qApp->setStyleSheet(themeStyleSheet());

    QListWidget list;
    QTreeWidget treeView;
    // Header and branch decoration are turned off so that the tree's rows start at the left edge
    // as the list's do, and the same crop fits both.
    treeView.setHeaderHidden(true);
    treeView.setRootIsDecorated(false);
    // Both views are built, but only the chosen one gets items and is drawn.
    QAbstractItemView* view = tree ? static_cast<QAbstractItemView*>(&treeView) : &list;
    // Row 0 is checked and row 1 unchecked; the counting below relies on there being exactly these
    // two.
    for (Qt::CheckState state : {Qt::Checked, Qt::Unchecked}) {
        if (tree) {
            auto* item = new QTreeWidgetItem(&treeView);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(0, state);
        } else {
            auto* item = new QListWidgetItem(&list);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(state);
        }
    }
    view->resize(160, 90);
    const QImage shot = view->grab().toImage();
    const QColor background = currentTheme().base;

    // Adds up the differences of the three channels. #8A97A5 against white gives 117 + 104 + 90 =
    // 311 and counts as far, while slight shading stays at or below 90 and does not.
    const auto far = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 90;
    };
    QList<QImage> boxes;
    for (int row = 0; row < 2; ++row) {
        // visualRect() is relative to the viewport, but the picture covers the whole view with its
        // frame, so the rectangle is moved by the viewport's position.
        const QRect r = view->visualRect(view->model()->index(row, 0)).translated(view->viewport()->pos());
        // A little wider than high, which takes in the box and its margin but not the rest of the
        // row.
        boxes << shot.copy(QRect(r.left(), r.top(), r.height() + 8, r.height()));
    }
    for (int row = 0; row < 2; ++row) {
        // Each far pixel adds one. Thirty is the least that counts as a visible box, so a few
        // stray pixels are not enough.
        int standsOut = 0;
        for (int y = 0; y < boxes[row].height(); ++y)
            for (int x = 0; x < boxes[row].width(); ++x)
                standsOut += far(boxes[row].pixelColor(x, y), background);
        QVERIFY2(standsOut >= 30, qPrintable(QStringLiteral("row %1: %2 pixels").arg(row).arg(standsOut)));
    }
    // Both boxes may stand out and still look alike, so they are also compared with each other,
    // pixel by pixel. The rows are built the same way apart from their state, so one size serves
    // for both crops.
    int differ = 0;
    for (int y = 0; y < boxes[0].height(); ++y)
        for (int x = 0; x < boxes[0].width(); ++x)
            differ += far(boxes[0].pixelColor(x, y), boxes[1].pixelColor(x, y));
    QVERIFY2(differ >= 30, qPrintable(QString::number(differ)));
    qApp->setStyleSheet(QString());
}

// Creates the QApplication that the palette and widget tests need, then runs the class. The moc
// output is included after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
