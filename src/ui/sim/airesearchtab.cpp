/*
 * Shows the controls and state of a local research engine in a scrolling page, and turns button
 * clicks into JSON commands for it. Each command goes through roundTrip, which hands a non-empty
 * reply to the notice signal and then calls rebuild; the engine's change callback ends in rebuild
 * as well. There a short fingerprint of the status decides whether the cards are built anew or
 * refreshValues alone runs. The page may outlive its engine: engineGone then drops the pointer and
 * a single logged-out line takes the place of the cards.
 */
#include "ui/sim/airesearchtab.h"

#include "research/researcher.h"
#include "ui/common/theme.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace lumo {

namespace {

const QString kLoggedOutText = QStringLiteral("智能研究未启用（登录后自动开启）");

// HexRgb yields #rrggbb, a form style sheets accept, and drops alpha: red at half opacity still
// becomes #ff0000.
QString colorName(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

} // namespace

// Plain text format keeps engine strings such as notes, errors and paths from being read as rich
// text. The label has no parent here; it gets one once its layout belongs to a widget.
QLabel* AiResearchTab::plainLabel(const QString& text, bool wrap)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

AiResearchTab::AiResearchTab(research::Researcher* researcher, QWidget* parent)
    : QWidget(parent), m_researcher(researcher)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // Lets the content widget follow the viewport's width, which the word-wrapped labels need to
    // break their lines.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    m_pageLayout = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    if (m_researcher) {
        m_engineLife = m_researcher->lifetime();
        // The engine is deleted at logout while the window stays open.
        connect(m_engineLife.data(), &QObject::destroyed, this, &AiResearchTab::engineGone);
        // A page deleted before its engine leaves a callable that does nothing.
        m_researcher->onChanged = [page = QPointer<AiResearchTab>(this)] {
            if (page)
                page->rebuild();
        };
    }
    // Must come after m_pageLayout is set. The layout is still empty, so this first call builds a
    // page with or without an engine.
    rebuild();
}

AiResearchTab::~AiResearchTab() = default;

void AiResearchTab::engineGone()
{
    // Cleared before the dialogs are rejected, so whatever their closing sets off already finds no
    // engine and roundTrip returns at once.
    m_researcher = nullptr;
    m_engineLife.clear();
    // An open question or dialog must not act on the next login's engine.
    for (QDialog* d : findChildren<QDialog*>())
        d->reject();
    rebuild();
}

// Runs one command and brings the page up to date. Callers may reach it from a confirmation, so it
// tests the engine again instead of relying on the check made when the card was built. If the
// engine already reported the change during the command, the rebuild here finds an equal
// fingerprint and goes no further than refreshValues.
void AiResearchTab::roundTrip(const QJsonObject& cmd)
{
    if (!m_researcher)
        return;
    const QString reply = m_researcher->command(cmd);
    if (!reply.isEmpty())
        Q_EMIT notice(reply);
    rebuild();
}

// Joins the status fields that decide which page is built. Consent given, enabled, not mining,
// unlocked, key present, 3 rules and n = 120 give "1|E|0||K|3|120". Empty parts keep their
// separators, so the result is never empty while an engine exists; rebuild relies on that to tell
// a built engine page from the logged-out one. A value that affects the structure of a card has to
// be represented here, or its change won't cause a new build.
QString AiResearchTab::fingerprint() const
{
    if (!m_researcher)
        return QString();
    const QJsonObject st = m_researcher->status();
    // The sample count goes through qint64 because QString::number on a double keeps six
    // significant digits: 1234567 and 1234568 would both read 1.23457e+06 and the change would go
    // unnoticed.
    const QStringList parts {
        st.value(QLatin1StringView("consent")).toDouble(0) > 0 ? QStringLiteral("1") : QStringLiteral("0"),
        st.value(QLatin1StringView("enabled")).toBool() ? QStringLiteral("E") : QStringLiteral("e"),
        st.value(QLatin1StringView("mining")).toBool() ? QStringLiteral("1") : QStringLiteral("0"),
        st.value(QLatin1StringView("locked")).toBool() ? QStringLiteral("L") : QString(),
        st.value(QLatin1StringView("keyOk")).toBool() ? QStringLiteral("K") : QString(),
        QString::number(st.value(QLatin1StringView("rules")).toArray().size()),
        QString::number(qint64(st.value(QLatin1StringView("sum")).toObject().value(QLatin1StringView("n")).toDouble(0))),
    };
    return parts.join(QLatin1Char('|'));
}

void AiResearchTab::clearPage()
{
    // These point into cards about to be deleted, so they are reset first. The card builders set
    // them again; on the off and logged-out pages they stay null.
    m_statusLabel = nullptr;
    m_statusTextLabel = nullptr;
    m_countsLabel = nullptr;
    m_spanLabel = nullptr;
    m_unreadableLabel = nullptr;
    m_progressLabel = nullptr;
    m_cpuSlider = nullptr;
    m_cpuLabel = nullptr;
    // Later: the control whose signal started this build may be among them.
    while (QLayoutItem* item = m_pageLayout->takeAt(0)) {
        // Stretches have no widget, so their item alone is deleted. Widgets are hidden at once
        // because deleteLater waits for the event loop, and until then the old cards would show
        // along with the new ones.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// Brings the page in line with the engine, with as little new building as possible. Building anew
// replaces the controls, which would disturb a user in the middle of using one, so an unchanged
// fingerprint leaves them in place.
void AiResearchTab::rebuild()
{
    // Drops calls that arrive while a build is running, since a nested one would clear the layout
    // being filled. Every return below has to reset m_busy, or the page would never update again.
    if (m_busy)
        return;
    m_busy = true;
    if (!m_researcher) {
        // The logged-out line is built once.
        if (m_pageLayout->count() == 0 || !m_lastFingerprint.isEmpty()) {
            m_lastFingerprint.clear();
            buildLoggedOut();
        }
        m_busy = false;
        return;
    }
    const QString f = fingerprint();
    if (f == m_lastFingerprint && m_pageLayout->count() > 0) {
        // Also reached while the off page is showing, when the label pointers reset by clearPage
        // are still null.
        refreshValues();
        m_busy = false;
        return;
    }
    m_lastFingerprint = f;
    clearPage();
    const QJsonObject st = m_researcher->status();
    const bool on = st.value(QLatin1StringView("consent")).toDouble(0) != 0
                    && st.value(QLatin1StringView("enabled")).toBool();
    if (!on) {
        buildOffPage(st);
    } else {
        m_pageLayout->addWidget(engineCard(st));
        m_pageLayout->addWidget(dataCard(st));
        m_pageLayout->addWidget(settingsCard(st));
        m_pageLayout->addWidget(resultsCard(st));
        m_pageLayout->addWidget(maintenanceCard(st));
        m_pageLayout->addStretch();
        // Has to follow the card builders, which create the status labels with empty text.
        refreshValues();
    }
    m_busy = false;
}

void AiResearchTab::buildLoggedOut()
{
    clearPage();
    m_pageLayout->addWidget(plainLabel(kLoggedOutText, false));
    m_pageLayout->addStretch();
}

// Returns a framed card with a title bar and hands its inner layout back through body, which must
// not be null. The card has no parent until the caller adds it to the page. Colours are read from
// the theme now and stay fixed in the style sheet until the card is built again.
QFrame* AiResearchTab::makeCard(const QString& title, QVBoxLayout** body)
{
    const Theme& t = currentTheme();
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("aiCard"));
    // The object name limits the border to the card itself; a bare QFrame selector would also
    // match the labels, as QLabel derives from QFrame.
    card->setStyleSheet(QStringLiteral("QFrame#aiCard{border:1px solid %1;border-radius:6px;background:%2;}"
                                       "QLabel{border:none;background:transparent;}")
                            .arg(colorName(t.borderStrong), colorName(t.base)));
    auto* frame = new QVBoxLayout(card);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    QLabel* head = plainLabel(title, false);
    head->setStyleSheet(QStringLiteral("background:%1;padding:6px 10px;font-weight:700;").arg(colorName(t.alternate)));
    frame->addWidget(head);
    auto* inner = new QWidget(card);
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(10, 10, 10, 10);
    innerLayout->setSpacing(8);
    frame->addWidget(inner);
    *body = innerLayout;
    return card;
}

void AiResearchTab::buildOffPage(const QJsonObject& st)
{
    const bool consented = st.value(QLatin1StringView("consent")).toDouble(0) > 0;
    QVBoxLayout* body = nullptr;
    QFrame* card = makeCard(QStringLiteral("本地智能研究员"), &body);
    QLabel* text = plainLabel(
        consented ? QStringLiteral("本地智能研究【已关闭】：不再采集、不再自动研究。\n"
                                   "已积累的数据（样本、赛果、研究结果）全部保留在本机，随时可重新开启继续积累。")
                  : QStringLiteral("它会自动分析软件里所有的实时指标和设置项，在你电脑上长期积累数据、自动搜索可能赚钱的策略方案；"
                                   "用的是你自己电脑的算力，数据全部加密保存在本机。"),
        true);
    text->setStyleSheet(QStringLiteral("color:%1;").arg(colorName(currentTheme().textSecondary)));
    body->addWidget(text);
    auto* row = new QHBoxLayout;
    auto* enable = new QPushButton(consented ? QStringLiteral("重新开启智能研究") : QStringLiteral("开启智能研究"));
    enable->setObjectName(QStringLiteral("aiEnableBtn"));
    row->addWidget(enable);
    row->addWidget(plainLabel(QStringLiteral("开启前会先说明用到哪些资源"), false));
    row->addStretch();
    body->addLayout(row);
    // Consent given earlier allows enabling directly; otherwise askConsent comes first. The
    // captured value can't go stale, because consent is part of the fingerprint and a change
    // replaces this button.
    connect(enable, &QPushButton::clicked, this, [this, consented] {
        if (consented)
            roundTrip({{QStringLiteral("cmd"), QStringLiteral("enable")}});
        else
            askConsent();
    });
    m_pageLayout->addWidget(card);
    m_pageLayout->addStretch();
}

QFrame* AiResearchTab::engineCard(const QJsonObject& st)
{
    QVBoxLayout* body = nullptr;
    QFrame* card = makeCard(QStringLiteral("本地智能研究员"), &body);
    m_statusLabel = plainLabel(QString(), false);
    body->addWidget(m_statusLabel);
    const QString lockErr = st.value(QLatin1StringView("lockErr")).toString();
    const QString note = st.value(QLatin1StringView("note")).toString();
    // A lock error takes precedence over the note, so at most one of the two lines appears. A
    // closed vault without error text falls through to the note.
    if (!st.value(QLatin1StringView("vaultOk")).toBool() && !lockErr.isEmpty()) {
        QLabel* locked = plainLabel(QStringLiteral("本地数据已锁定：%1").arg(lockErr), true);
        locked->setStyleSheet(QStringLiteral("color:#c33"));
        body->addWidget(locked);
    } else if (!note.isEmpty()) {
        body->addWidget(plainLabel(note, true));
    }
    m_statusTextLabel = plainLabel(QString(), true);
    m_statusTextLabel->setStyleSheet(QStringLiteral("color:#c60"));
    body->addWidget(m_statusTextLabel);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* off = new QPushButton(QStringLiteral("关闭"));
    row->addWidget(off);
    body->addLayout(row);
    connect(off, &QPushButton::clicked, this, [this] { roundTrip({{QStringLiteral("cmd"), QStringLiteral("disable")}}); });
    return card;
}

QFrame* AiResearchTab::maintenanceCard(const QJsonObject& st)
{
    const QJsonObject sum = st.value(QLatin1StringView("sum")).toObject();
    QVBoxLayout* body = nullptr;
    QFrame* card = makeCard(QStringLiteral("数据维护"), &body);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(plainLabel(QStringLiteral("当前位置：%1").arg(st.value(QLatin1StringView("path")).toString()), false));
    pathRow->addStretch();
    body->addLayout(pathRow);

    auto* moveRow = new QHBoxLayout;
    auto* import = new QPushButton(QStringLiteral("从旧目录导入研究数据…"));
    auto* move = new QPushButton(QStringLiteral("更换数据位置…"));
    moveRow->addWidget(import);
    moveRow->addWidget(move);
    moveRow->addStretch();
    body->addLayout(moveRow);

    auto* cleanRow = new QHBoxLayout;
    auto* purge = new QPushButton(QStringLiteral("清除残缺数据"));
    // Enabled only with junk samples to remove and no mining in progress, as of the moment the
    // card was built.
    purge->setEnabled(sum.value(QLatin1StringView("junk")).toDouble(0) > 0
                      && !st.value(QLatin1StringView("mining")).toBool());
    auto* wipe = new QPushButton(QStringLiteral("清除本地数据"));
    cleanRow->addWidget(purge);
    cleanRow->addWidget(wipe);
    cleanRow->addStretch();
    body->addLayout(cleanRow);

    connect(import, &QPushButton::clicked, this, [this] {
        // Import starts as soon as a folder is chosen, while moving the data asks for confirmation
        // first.
        chooseFolder(QStringLiteral("选择旧电脑拷来的研究数据目录（Windows 的 ai 文件夹也一样）"), [this](const QString& dir) {
            roundTrip({{QStringLiteral("cmd"), QStringLiteral("import")}, {QStringLiteral("path"), dir}});
        });
    });
    connect(move, &QPushButton::clicked, this, [this] {
        chooseFolder(QStringLiteral("新的数据位置（文件夹路径，例如 D:\\LuMoData）"), [this](const QString& dir) {
            // What the move does: it copies only what the new folder lacks,
            // and a folder with research data of its own keeps them.
            ask(QStringLiteral("更换数据位置"),
                QStringLiteral("把现有数据复制到新位置并切换过去？新位置已有的文件不会被覆盖；"
                               "新位置若已有另一份研究数据，就不复制，直接改用那份数据。原位置的文件不会被删除。"),
                [this, dir] { roundTrip({{QStringLiteral("cmd"), QStringLiteral("setDir")}, {QStringLiteral("path"), dir}}); });
        });
    });
    connect(purge, &QPushButton::clicked, this, [this] {
        // The engine is called directly here, outside roundTrip, so the click needs its own null
        // check.
        if (!m_researcher)
            return;
        // Counts are read again at the click, as the card may have been built from an older
        // status. The qint64 casts print whole numbers, where a double of 1000000 would appear as
        // 1e+06.
        const QJsonObject now = m_researcher->status().value(QLatin1StringView("sum")).toObject();
        ask(QStringLiteral("清除残缺数据"),
            QStringLiteral("清除 %1 条残缺样本（%2 场比赛）？\n\n有效数据都会保留；旧文件先放在 backup 文件夹，14 天内可以找回。")
                .arg(qint64(now.value(QLatin1StringView("junk")).toDouble(0)))
                .arg(qint64(now.value(QLatin1StringView("junkMatches")).toDouble(0))),
            [this] { roundTrip({{QStringLiteral("cmd"), QStringLiteral("purge")}}); });
    });
    connect(wipe, &QPushButton::clicked, this, [this] {
        ask(QStringLiteral("清除本地数据"), QStringLiteral("删除本机全部研究数据和研究结果？此操作不可恢复。"),
            [this] { roundTrip({{QStringLiteral("cmd"), QStringLiteral("wipe")}}); });
    });
    return card;
}

} // namespace lumo
