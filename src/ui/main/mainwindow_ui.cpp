// The main page's widget tree.
#include "ui/main/mainwindow.h"

#include "market/options.h"
#include "net/appcontroller.h"
#include "ui/main/gridlayout.h"
#include "ui/main/markettablemodel.h"
#include "ui/main/oddsdelegate.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>

namespace lumo {

namespace {

QPixmap logoPixmap()
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(255, 255, 255, 46));
    p.drawRoundedRect(QRectF(1, 1, 18, 18), 4, 4);
    const QPointF line[] = {{5, 14}, {9, 9}, {12, 12}, {16, 5}};
    p.drawPolyline(line, 4);
    return pixmap;
}

} // namespace

QWidget* MainWindow::buildUi()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTopBar(page));
    layout->addLayout(buildTabRow(page));
    buildGrid(page);
    layout->addWidget(m_gridView, 1);
    return page;
}

QWidget* MainWindow::buildTopBar(QWidget* page)
{
    m_topBar = new QWidget(page);
    m_topBar->setObjectName(QStringLiteral("topBar"));
    m_topBar->setFixedHeight(40);
    auto* row = new QHBoxLayout(m_topBar);
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(8);

    auto* logo = new QLabel(m_topBar);
    logo->setFixedSize(20, 20);
    logo->setPixmap(logoPixmap());
    row->addWidget(logo);

    auto* title = new QLabel(QStringLiteral("鹿墨看盘"), m_topBar);
    title->setStyleSheet(QStringLiteral("font-weight:700;font-size:14px;"));
    row->addWidget(title);
    row->addSpacing(6);

    // Login names and link texts come from the server: never markup.
    m_accountLabel = new QLabel(m_topBar);
    m_accountLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_accountLabel);
    m_linkLabel = new QLabel(m_topBar);
    m_linkLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_linkLabel);

    row->addStretch(1);
    row->addStretch(1); // trailing: the action buttons go in before it

    m_lowSpecButton = makeTopBarButton(QStringLiteral("低配"), QStringLiteral("低配模式：降低界面绘制频率和装饰效果"));
    insertBeforeStretch(row, m_lowSpecButton);
    return m_topBar;
}

QBoxLayout* MainWindow::buildTabRow(QWidget* page)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 12, 8);
    row->setSpacing(10);

    auto* strip = new QWidget(page);
    strip->setObjectName(QStringLiteral("segCard"));
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(3, 3, 3, 3);
    stripLayout->setSpacing(2);
    for (const OptionRow& tab : tabOptions) {
        auto* button = new QPushButton(tab.label, strip);
        button->setCheckable(true);
        button->setFixedSize(74, 28);
        button->setCursor(Qt::PointingHandCursor);
        stripLayout->addWidget(button);
        m_tabButtons.append(button);
    }
    row->addWidget(strip);
    row->addStretch(1);
    return row;
}

void MainWindow::buildGrid(QWidget* page)
{
    m_gridModel = new MarketTableModel(m_controller->store, this);
    m_gridView = new QTableView(page);
    m_gridView->setModel(m_gridModel);
    m_gridView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_gridView->verticalHeader()->hide();
    m_gridView->setWordWrap(false);
    m_gridView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_gridView->setItemDelegate(new OddsDelegate(m_gridView));
    m_gridView->setShowGrid(false);
    QHeaderView* header = m_gridView->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    m_gridView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_gridView->setMouseTracking(true);
    applyGridStyle();
    connect(m_gridModel, &QAbstractItemModel::modelReset, this,
            [this] { applyGridLayout(m_gridView, m_gridModel, m_spanner, m_spanTimer); });
}

QPushButton* MainWindow::makeTopBarButton(const QString& text, const QString& toolTip)
{
    auto* button = new QPushButton(text, m_topBar);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(toolTip);
    return button;
}

void MainWindow::insertBeforeStretch(QBoxLayout* layout, QWidget* widget)
{
    layout->insertWidget(std::max(0, layout->count() - 1), widget);
}

} // namespace lumo
