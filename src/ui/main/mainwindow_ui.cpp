// The main page's widget tree and the connections of its controls.
#include "ui/main/mainwindow.h"

#include "market/marketstore.h"
#include "market/options.h"
#include "net/appcontroller.h"
#include "net/feed.h"
#include "ui/common/theme.h"
#include "ui/main/alertsound.h"
#include "ui/common/flowlayout.h"
#include "ui/main/gridlayout.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/noticeboard.h"
#include "ui/main/oddsgridview.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

namespace lumo {

namespace {

// Builds the main page from the top down, as bar, filter row, tab row and grid, and hands it back
// as one widget. buildUi sets the order: the row builders fill member pointers, and
// connectControls, run last, connects them. Selectors carry the store's values as item data; a
// user's choice goes into the store first, and the view and the saved settings follow from there.
// The small icons are painted in code with their colours fixed in the pixels, so restyleThemed
// draws the bell again when the theme changes. The radar buttons start disabled and are enabled by
// the radar and simulation set-up.
struct RadarTool
{
    // Doubles as the kind passed to openRadarTool and as the button's "radarTool" property. "sim"
    // is compared by value in setupRadar and openRadarTool, so renaming it here means renaming it
    // there.
    const char* key;
    // UTF-8, decoded with fromUtf8 when the button is made; the key is read as Latin-1 and has to
    // stay plain ASCII.
    const char* text;
};

QPixmap blankPixmap(int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined until filled; without this the painters below would
    // draw over garbage.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap logoPixmap()
{
    QPixmap pixmap = blankPixmap(20);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(255, 255, 255, 46));
    // The frame is inset by one pixel because the 2 px pen reaches 1 px to either side: edges at 1
    // and 19 paint from 0 to 20, exactly the pixmap.
    p.drawRoundedRect(QRectF(1, 1, 18, 18), 4, 4);
    const QPointF line[] = {{5, 14}, {9, 9}, {12, 12}, {16, 5}};
    p.drawPolyline(line, 4);
    return pixmap;
}

QPixmap speakerPixmap()
{
    QPixmap pixmap = blankPixmap(15);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF body[] = {{2, 6}, {6, 6}, {10, 2}, {10, 13}, {6, 9}, {2, 9}};
    p.drawPolygon(body, 6);
    p.setPen(QPen(Qt::white, 1.4));
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock: the arc
    // starts at 30 degrees, spans 100 and ends at 130.
    p.drawArc(QRectF(10, 3, 5, 9), 30 * 16, 100 * 16);
    return pixmap;
}

QPixmap dotPixmap(const QColor& colour)
{
    QPixmap pixmap = blankPixmap(14);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // One pixel is left free on each side, 1 + 12 + 1 = 14, so the smoothed edge is not cut off.
    p.drawEllipse(QRectF(1, 1, 12, 12));
    return pixmap;
}

// A menu entry with an icon shows its checked state only through the icon's
// "on" form (the style draws no separate mark), so the checked swatch
// carries a tick, dark on light swatches and white on dark ones.
QIcon themeDot(const QColor& colour)
{
    // The plain dot becomes the icon's "off" picture, which an unchecked entry shows.
    QIcon icon(dotPixmap(colour));
    QPixmap ticked = dotPixmap(colour);
    QPainter p(&ticked);
    p.setRenderHint(QPainter::Antialiasing);
    // The limit is on HSL lightness from 0 to 1: a white swatch (1.0) gets the dark tick, a black
    // one (0.0) the white tick, and exactly 0.6 still counts as dark.
    p.setPen(QPen(colour.lightnessF() > 0.6 ? QColor(0x1f, 0x29, 0x33) : QColor(Qt::white), 1.8, Qt::SolidLine,
                  Qt::RoundCap, Qt::RoundJoin));
    const QPointF tick[] = {{4, 7.3}, {6.2, 9.6}, {10.2, 4.6}};
    p.drawPolyline(tick, 3);
    // Painting has to be finished before the icon takes the pixmap; the painter would otherwise
    // stay active on it until the function returns.
    p.end();
    icon.addPixmap(ticked, QIcon::Normal, QIcon::On);
    // Active is the mode of an entry under the pointer; it gets the same picture so that the tick
    // stays while the entry is highlighted.
    icon.addPixmap(ticked, QIcon::Active, QIcon::On);
    return icon;
}

// The colour is baked into the pixels, so a style sheet cannot change it: buildGoalRow draws the
// bell once and restyleThemed draws it again in the new theme's muted text colour.
QPixmap bellPixmap(const QColor& colour)
{
    QPixmap pixmap = blankPixmap(15);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.4));
    p.setBrush(Qt::NoBrush);
    const QPointF bell[] = {{7.5, 2}, {12, 11}, {3, 11}};
    p.drawPolygon(bell, 3);
    p.drawLine(QPointF(6.4, 13.2), QPointF(8.6, 13.2));
    return pixmap;
}

QComboBox* optionBox(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    // Keeps the box at its size hint, so the row wraps instead of stretching or shrinking it.
    // buildFilterRow later overrides the height alone.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// Height of one line of the top bar; the bar grows by lines when its groups
// wrap in a narrow window.
constexpr int kTopBarLine = 40;
// Height of the filter row's controls, so a wrapped row stays aligned.
constexpr int kFilterHeight = 26;

// One group of the top bar: a line's height, its widgets side by side.
QHBoxLayout* topBarGroup(QWidget* bar, QWidget** group, const QMargins& margins = {})
{
    *group = new QWidget(bar);
    (*group)->setFixedHeight(kTopBarLine);
    // The caller needs both objects: the group, handed back through the pointer, as parent of its
    // widgets and as the item for the flow layout, and the returned row to line the widgets up in.
    auto* row = new QHBoxLayout(*group);
    row->setContentsMargins(margins);
    row->setSpacing(8);
    return row;
}

} // namespace

// Creates the page as a child of the window and returns it for the caller to place. The
// controller's store has to exist by now, since the goal row and the grid model read it while they
// are built.
QWidget* MainWindow::buildUi()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTopBar(page));
    layout->addWidget(buildFilterRow(page));
    layout->addWidget(buildTabRow(page));
    // Returns nothing but sets m_gridView, so it must run before the next line adds the view to
    // the layout.
    buildGrid(page);
    // The grid is the one item with a stretch factor, so it takes the height that the bar and the
    // rows leave.
    layout->addWidget(m_gridView, 1);
    // Comes last because it connects through the member pointers set above; a control not yet
    // built would be a null sender. It also means that the initial states set while building
    // trigger no handler.
    connectControls();
    return page;
}

QWidget* MainWindow::buildTopBar(QWidget* page)
{
    // Three groups that share one line from about 1250 px up and wrap onto
    // a second line below that, so no control is ever squeezed or overlaid.
    m_topBar = new QWidget(page);
    m_topBar->setObjectName(QStringLiteral("topBar"));
    m_topBar->setContentsMargins(12, 0, 8, 0);
    auto* flow = new FlowLayout(m_topBar, 8, 0);

    QWidget* titleGroup = nullptr;
    QHBoxLayout* row = topBarGroup(m_topBar, &titleGroup);
    auto* logo = new QLabel(titleGroup);
    logo->setFixedSize(20, 20);
    logo->setPixmap(logoPixmap());
    row->addWidget(logo);

    auto* title = new QLabel(QStringLiteral("鹿墨看盘"), titleGroup);
    title->setStyleSheet(QStringLiteral("font-weight:700;font-size:14px;"));
    row->addWidget(title);
    row->addSpacing(6);

    // Login names and link texts come from the server: never markup.
    m_accountLabel = new QLabel(titleGroup);
    m_accountLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_accountLabel);
    m_linkLabel = new QLabel(titleGroup);
    m_linkLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_linkLabel);
    flow->addWidget(titleGroup);

    QWidget* noticeGroup = nullptr;
    // The margins take 5 px above and below from the 40 px line, which leaves the notice bar 30
    // px.
    QHBoxLayout* noticeHolder = topBarGroup(m_topBar, &noticeGroup, QMargins(0, 5, 0, 5));
    auto* noticeBar = new QFrame(noticeGroup);
    noticeBar->setObjectName(QStringLiteral("noticeBar"));
    // A fixed width keeps the bar's wrapping independent of how long the current notice is.
    noticeBar->setFixedWidth(420);
    auto* noticeRow = new QHBoxLayout(noticeBar);
    noticeRow->setContentsMargins(10, 0, 6, 0);
    auto* speaker = new QLabel(noticeBar);
    speaker->setFixedSize(15, 15);
    speaker->setPixmap(speakerPixmap());
    speaker->setStyleSheet(QStringLiteral("background:transparent;"));
    noticeRow->addWidget(speaker);
    m_noticeLabel = new QLabel(QStringLiteral("公告：无"), noticeBar);
    // Rich text, unlike the two labels before it, because notices are opened through a link in
    // this label: connectControls listens to linkActivated.
    m_noticeLabel->setTextFormat(Qt::RichText);
    m_noticeLabel->setCursor(Qt::PointingHandCursor);
    m_noticeLabel->setStyleSheet(QStringLiteral("background:transparent;"));
    noticeRow->addWidget(m_noticeLabel, 1);
    noticeHolder->addWidget(noticeBar);
    flow->addWidget(noticeGroup);
    // The board gets a function rather than the session itself, so whenever it asks it reads the
    // controller's session of that moment, not the one from when the window was built.
    m_notices = new NoticeBoard(m_noticeLabel, [this] { return m_controller->session; }, this);

    QWidget* actionGroup = nullptr;
    QHBoxLayout* actions = topBarGroup(m_topBar, &actionGroup);
    m_refreshButton = makeTopBarButton(actionGroup, QStringLiteral("⟳"), QStringLiteral("刷新（重新连接并拉取最新数据）"));
    m_topLeaguesButton = makeTopBarButton(actionGroup, QStringLiteral("联赛"), QStringLiteral("联赛"));
    m_booksButton = makeTopBarButton(actionGroup, QStringLiteral("公司"), QString());
    m_pushButton = makeTopBarButton(actionGroup, QStringLiteral("推送"), QStringLiteral("推送"));
    m_lowSpecButton = makeTopBarButton(actionGroup, QStringLiteral("低配"), QStringLiteral("低配模式：降低界面绘制频率和装饰效果"));
    m_accountButton = makeTopBarButton(actionGroup, QStringLiteral("账号"), QStringLiteral("账号"));
    m_logoutButton = makeTopBarButton(actionGroup, QStringLiteral("退出"), QStringLiteral("退出"));
    // The order of this list is the order on the bar; the theme buttons follow after it.
    for (QPushButton* button : {m_refreshButton, m_topLeaguesButton, m_booksButton, m_pushButton, m_lowSpecButton,
                                m_accountButton, m_logoutButton})
        actions->addWidget(button);
    buildThemeButtons(actionGroup, actions);
    flow->addWidget(actionGroup);
    return m_topBar;
}

// Adds the day/night switch and the theme menu to the end of the given row. Only the look and the
// entries are made here; connectControls attaches the actions.
void MainWindow::buildThemeButtons(QWidget* group, QBoxLayout* row)
{
    m_dayNightButton = new QToolButton(group);
    m_dayNightButton->setAutoRaise(true);
    // Shows the mode in force, not the one a click leads to. restyleThemed repeats this choice, so
    // both places must use the same signs.
    m_dayNightButton->setText(currentTheme().dark ? QStringLiteral("☾") : QStringLiteral("☀"));
    m_dayNightButton->setToolTip(QStringLiteral("白天/黑夜一键切换"));
    m_dayNightButton->setAccessibleName(QStringLiteral("白天黑夜切换"));
    QFont font = m_dayNightButton->font();
    // pointSizeF is -1 for a font sized in pixels; adding 3.5 to that would give a 2.5 point font.
    // A 9 point font becomes 12.5.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 3.5);
    m_dayNightButton->setFont(font);
    row->addWidget(m_dayNightButton);

    m_themeButton = new QToolButton(group);
    m_themeButton->setAutoRaise(true);
    m_themeButton->setText(QStringLiteral("主题设置 ▾"));
    m_themeButton->setToolTip(QStringLiteral("界面主题"));
    // The menu opens on the press itself; the button has no click action of its own.
    m_themeButton->setPopupMode(QToolButton::InstantPopup);
    // The text carries its own arrow.
    m_themeButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator{image:none;width:0px;}"));
    // setMenu does not take ownership, so the button is made the parent and deletes the menu with
    // itself.
    m_themeMenu = new QMenu(m_themeButton);
    for (const QString& id : themeIds()) {
        // "auto" gets a gear and a fixed text; the other ids show a swatch of their top bar's
        // start colour and their own name.
        QAction* action = id == QLatin1String("auto")
            ? m_themeMenu->addAction(QStringLiteral("⚙ 跟随系统（自动白天/黑夜）"))
            : m_themeMenu->addAction(themeDot(themeById(id).topBarStart), themeById(id).name);
        // The entries belong to no action group, so Qt does not clear the other marks when one is
        // chosen. checkThemeMenu runs before each showing of the menu.
        action->setCheckable(true);
        // The triggered handler reads the id back from here and passes it to applyTheme.
        action->setData(id);
    }
    m_themeButton->setMenu(m_themeMenu);
    row->addWidget(m_themeButton);
}

QWidget* MainWindow::buildFilterRow(QWidget* page)
{
    // Wraps rather than squeezes in a narrow window.
    auto* card = new QWidget(page);
    card->setObjectName(QStringLiteral("cardRow"));
    card->setContentsMargins(12, 8, 12, 8);
    auto* row = new FlowLayout(card, 8, 6);

    // The label is only for display. The key stored beside it is what connectControls writes into
    // the store and what loadSettings searches for when it selects the saved entry.
    m_marketBox = optionBox(card);
    for (const OptionRow& market : marketOptions)
        m_marketBox->addItem(market.label, market.key);
    // Carries a number instead of a key; the handler reads it back with toInt.
    m_lineCountBox = optionBox(card);
    for (const LineCountOption& count : lineCountOptions)
        m_lineCountBox->addItem(count.label, count.value);
    m_oddsFormatBox = optionBox(card);
    for (const OptionRow& format : oddsFormatOptions)
        m_oddsFormatBox->addItem(format.label, format.key);

    m_leaguesButton = new QPushButton(QStringLiteral("全部联赛"), card);
    m_leaguesButton->setFlat(true);
    // This box, the next one and the search text are neither written by saveSettings nor read by
    // loadSettings.
    m_commonOnlyBox = new QCheckBox(QStringLiteral("只看共有赛事"), card);
    m_favouritesOnlyBox = new QCheckBox(QStringLiteral("只看关注"), card);
    // The list type is spelled out because the buttons and boxes are of different classes, from
    // which no common element type can be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{m_leaguesButton, m_commonOnlyBox, m_favouritesOnlyBox})
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_searchField = new QLineEdit(card);
    m_searchField->setPlaceholderText(QStringLiteral("搜索球队 / 联赛"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setFixedWidth(180);

    // Sets the left-to-right order as well as the common height. A new control has to be listed
    // here, or it is a child of the card without a place in the layout.
    for (QWidget* w : std::initializer_list<QWidget*>{m_marketBox, m_lineCountBox, m_oddsFormatBox, m_leaguesButton,
                                                      m_commonOnlyBox, m_favouritesOnlyBox, m_searchField}) {
        w->setFixedHeight(kFilterHeight);
        row->addWidget(w);
    }
    return card;
}

QWidget* MainWindow::buildTabRow(QWidget* page)
{
    // The tabs, the radar tools and the goal switches do not fit one line
    // of the default width: they wrap as whole cards.
    auto* holder = new QWidget(page);
    holder->setContentsMargins(12, 0, 12, 8);
    auto* row = new FlowLayout(holder, 10, 8);

    auto* strip = new QWidget(holder);
    strip->setObjectName(QStringLiteral("segCard"));
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(3, 3, 3, 3);
    stripLayout->setSpacing(2);
    // The buttons are appended in the order of tabOptions, so position i in m_tabButtons is tab i.
    // connectControls passes that index to selectTab; inserting a button out of order would select
    // the wrong tab.
    for (const OptionRow& tab : tabOptions) {
        auto* button = new QPushButton(tab.label, strip);
        button->setCheckable(true);
        button->setFixedSize(74, 28);
        button->setCursor(Qt::PointingHandCursor);
        stripLayout->addWidget(button);
        m_tabButtons.append(button);
    }
    row->addWidget(strip);
    row->addWidget(buildRadarRow(holder));
    row->addWidget(buildGoalRow(holder));
    return holder;
}

QWidget* MainWindow::buildRadarRow(QWidget* page)
{
    // "sim" has to stay first: setupSim enables the first button of m_radarToolButtons without
    // looking at its key, while setupRadar enables the others by their property.
    static const RadarTool tools[] = {
        {"sim", "策略雷达"}, {"dash", "打水雷达"}, {"mis", "错盘雷达"}, {"eu", "胜平负雷达"},
        {"water", "升降水"}, {"line", "升降盘"},   {"hist", "赔率历史"},
    };

    auto* card = new QWidget(page);
    card->setObjectName(QStringLiteral("cardRow"));
    card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 4, 10, 4);
    row->setSpacing(8);
    auto* label = new QLabel(QStringLiteral("雷达"), card);
    label->setStyleSheet(QStringLiteral("font-weight:600;"));
    row->addWidget(label);
    for (const RadarTool& tool : tools) {
        auto* button = new QPushButton(QString::fromUtf8(tool.text), card);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setMinimumWidth(84);
        // qstrcmp compares the characters; comparing the pointers with == would depend on whether
        // equal literals share storage.
        button->setObjectName(qstrcmp(tool.key, "sim") == 0 ? QStringLiteral("pillPrimary") : QStringLiteral("pill"));
        // Enabled once the radar and the simulation are set up.
        button->setEnabled(false);
        // setupRadar reads this to tell the simulation's button from the others, since that one
        // waits for its engine.
        button->setProperty("radarTool", QString::fromLatin1(tool.key));
        // The key is copied into the lambda as a QString because the loop's reference to the tool
        // is gone by the time of a click.
        connect(button, &QPushButton::clicked, this,
                [this, key = QString::fromLatin1(tool.key)] { openRadarTool(key); });
        row->addWidget(button);
        m_radarToolButtons.append(button);
    }
    return card;
}

// Shows the store's alert values as they are at build time, which is before loadSettings has read
// the saved ones; loadSettings sets the three controls again.
QWidget* MainWindow::buildGoalRow(QWidget* page)
{
    const MarketStore* store = m_controller->store;
    auto* card = new QWidget(page);
    card->setObjectName(QStringLiteral("cardRow"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);

    m_bellIcon = new QLabel(card);
    m_bellIcon->setFixedSize(15, 15);
    m_bellIcon->setPixmap(bellPixmap(currentTheme().textMuted));
    row->addWidget(m_bellIcon);
    auto* label = new QLabel(QStringLiteral("进球提醒"), card);
    label->setStyleSheet(QStringLiteral("font-weight:600;"));
    row->addWidget(label);

    m_goalCardBox = new QCheckBox(QStringLiteral("进球提示"), card);
    // No handler is connected yet, so this neither touches the store nor saves. Once connected,
    // code that sets the box has to block its signals, as loadSettings does.
    m_goalCardBox->setChecked(store->alertCard);
    row->addWidget(m_goalCardBox);
    m_goalSoundBox = new QCheckBox(QStringLiteral("进球声音"), card);
    m_goalSoundBox->setChecked(store->alertSound);
    row->addWidget(m_goalSoundBox);

    m_soundBox = new QComboBox(card);
    m_soundBox->addItem(QStringLiteral("口哨·裁判双响"), QStringLiteral("whistle1"));
    m_soundBox->addItem(QStringLiteral("口哨·长鸣"), QStringLiteral("whistle2"));
    // findData gives -1 for an id that is not in the list, and max turns that into 0, the first
    // whistle. The store keeps its unknown id until the user picks a sound.
    m_soundBox->setCurrentIndex(std::max(0, m_soundBox->findData(store->soundId)));
    row->addWidget(m_soundBox);
    return card;
}

// The model belongs to the window and the view to the page. The reset and reshape handlers share
// m_spanner and m_spanTimer, and the reveal handler uses the same spanner for rows about to be
// seen.
void MainWindow::buildGrid(QWidget* page)
{
    m_gridModel = new MarketTableModel(m_controller->store, this);
    m_gridView = new OddsGridView(page);
    m_gridView->setModel(m_gridModel);
    // Connected after setModel on purpose: Qt calls receivers in the order of connection, so the
    // view has dealt with the reset itself before the layout is applied to it.
    connect(m_gridModel, &QAbstractItemModel::modelReset, this,
            [this] { applyGridLayout(m_gridView, m_gridModel, m_spanner, m_spanTimer); });
    connect(m_gridModel, &MarketTableModel::rowsReshaped, this,
            [this] { refitGridRows(m_gridView, m_gridModel, m_spanner, m_spanTimer); });
    connect(m_gridView, &OddsGridView::rowsComingIntoView, this, [this] { m_spanner.reveal(m_gridView, m_gridModel); });
    // Column widths follow the viewport's width; the filter also sees the
    // pointer for the hover card.
    m_gridView->viewport()->installEventFilter(this);
    connectGridInteractions();
}

// Attaches the controls to the store and to the window's actions. Must run once only, since a
// second run would make each click act twice.
void MainWindow::connectControls()
{
    // The lambdas below keep this pointer, so the store must be the same object for as long as the
    // controls live; a new login has to reuse it.
    MarketStore* store = m_controller->store;

    connect(m_refreshButton, &QPushButton::clicked, this, [this] {
        // Read at each click rather than captured, because the feed may be absent; the button then
        // does nothing.
        if (Feed* feed = m_controller->feed)
            feed->refresh();
    });
    connect(m_topLeaguesButton, &QPushButton::clicked, this, &MainWindow::openLeaguePicker);
    connect(m_leaguesButton, &QPushButton::clicked, this, &MainWindow::openLeaguePicker);
    connect(m_booksButton, &QPushButton::clicked, this, &MainWindow::openBookmakers);
    connect(m_lowSpecButton, &QPushButton::clicked, this, [this, store] {
        store->lowSpec = !store->lowSpec;
        applyLowSpec();
        updateStatusWidgets();
        saveSettings();
        // Move bands come and go with the mode.
        refreshGrid();
    });
    connect(m_accountButton, &QPushButton::clicked, this, &MainWindow::openAccountInfo);
    connect(m_logoutButton, &QPushButton::clicked, this, [this] { m_controller->logout(QString()); });
    // Fires for links only, so a click on the plain start text opens nothing.
    connect(m_noticeLabel, &QLabel::linkActivated, this, &MainWindow::showNoticeList);

    // Judges by the dark flag of the theme in force, not by its id: any dark theme goes to "light"
    // and any other to "dark", so a second click does not bring back a coloured theme.
    connect(m_dayNightButton, &QToolButton::clicked, this, [this] {
        applyTheme(currentTheme().dark ? QStringLiteral("light") : QStringLiteral("dark"));
    });
    connect(m_themeMenu, &QMenu::aboutToShow, this, &MainWindow::checkThemeMenu);
    connect(m_themeMenu, &QMenu::triggered, this, [this](QAction* action) { applyTheme(action->data().toString()); });

    // Combo boxes react to the user's choice only, so selecting from code
    // (the saved settings, the bookmaker dialog) writes nothing.
    connect(m_marketBox, &QComboBox::activated, this, [this, store](int index) {
        // The store is set before viewChanged, here and in the handlers below, so that whatever
        // viewChanged starts already sees the new value.
        store->marketKey = m_marketBox->itemData(index).toString();
        viewChanged();
    });
    connect(m_lineCountBox, &QComboBox::activated, this, [this, store](int index) {
        store->numLines = m_lineCountBox->itemData(index).toInt();
        viewChanged();
    });
    connect(m_oddsFormatBox, &QComboBox::activated, this, [this, store](int index) {
        store->oddsFormat = m_oddsFormatBox->itemData(index).toString();
        viewChanged();
    });
    // textEdited reports the user's edits and not setText, in line with the combo boxes above.
    connect(m_searchField, &QLineEdit::textEdited, this, [this, store](const QString& text) {
        store->searchText = text;
        viewChanged();
    });
    // Unlike activated, toggled fires when code changes the box too, so setChecked from code would
    // write the store and run viewChanged.
    connect(m_commonOnlyBox, &QCheckBox::toggled, this, [this, store](bool checked) {
        store->commonOnly = checked;
        viewChanged();
    });
    connect(m_favouritesOnlyBox, &QCheckBox::toggled, this, [this, store](bool checked) {
        store->favouritesOnly = checked;
        viewChanged();
    });
    // The index is captured by value; by reference it would refer to a loop variable that no
    // longer exists at the click.
    for (int i = 0; i < m_tabButtons.size(); ++i)
        connect(m_tabButtons.at(i), &QAbstractButton::clicked, this, [this, i] { selectTab(i); });

    // Also fires on setChecked, which is why loadSettings blocks this box and the sound box while
    // it fills them; without that, loading would save the settings again.
    connect(m_goalCardBox, &QCheckBox::toggled, this, [this, store](bool checked) {
        store->alertCard = checked;
        store->touchView();
        saveSettings();
    });
    connect(m_goalSoundBox, &QCheckBox::toggled, this, [this, store](bool checked) {
        store->alertSound = checked;
        store->touchView();
        saveSettings();
    });
    connect(m_soundBox, &QComboBox::activated, this, [this, store](int index) {
        // The id has to be in the store first: both the preview and the save below read it from
        // there.
        store->soundId = m_soundBox->itemData(index).toString();
        store->touchView();
        // A preview: it plays whether or not goal sounds are on.
        playAlertSound(store->soundId);
        saveSettings();
    });
}

// Renews what is set in code rather than by the style sheet. loadSettings calls it after the new
// theme and sheet are in place, since it reads currentTheme. Controls that are still null are
// passed over.
void MainWindow::restyleThemed()
{
    const Theme& theme = currentTheme();
    if (m_dayNightButton)
        m_dayNightButton->setText(theme.dark ? QStringLiteral("☾") : QStringLiteral("☀"));
    if (m_bellIcon)
        m_bellIcon->setPixmap(bellPixmap(theme.textMuted));
    applyGridStyle();
    // Before the first reply the bar holds its plain start text, not a link.
    if (m_notices && !m_notices->tickerText().isEmpty())
        updateNoticeBar();
}

// Only makes the button with the group as its parent. The caller adds it to a layout and
// connectControls gives it its action.
QPushButton* MainWindow::makeTopBarButton(QWidget* group, const QString& text, const QString& toolTip)
{
    auto* button = new QPushButton(text, group);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(toolTip);
    return button;
}

} // namespace lumo
