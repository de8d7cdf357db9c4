/*
 * Checks that a wheel turn over an unfocused input scrolls the surrounding page instead of
 * changing the input, and that a focused input keeps its normal behaviour. Each wheel row builds a
 * fresh Page, installs the guards, sets the focus and sends one wheel event straight to a control.
 * It then compares the control's value and the scroll bar's position with those from before the
 * event. A second test calls installWheelGuard() repeatedly on one page to show that controls
 * already guarded are not guarded again.
 */
#include "ui/common/wheelguard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace lumo::ui;

namespace {

// A settings-style page: a few inputs in a scroll area, tall enough to scroll
// unless told otherwise.
struct Page
{
    explicit Page(bool tall)
    {
        auto* content = new QWidget;
        auto* box = new QVBoxLayout(content);
        controls.insert("check", new QCheckBox("check"));
        auto* combo = new QComboBox;
        combo->addItems({"a", "b", "c"});
        // The combo, spin boxes and slider start in the middle of their ranges, so a wheel step in
        // either direction could change them and a missed change cannot be mistaken for a limit.
        combo->setCurrentIndex(1);
        controls.insert("combo", combo);
        auto* spin = new QSpinBox;
        spin->setRange(0, 100);
        spin->setValue(50);
        controls.insert("spin", spin);
        auto* dspin = new QDoubleSpinBox;
        dspin->setRange(0, 100);
        dspin->setValue(50);
        controls.insert("dspin", dspin);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 100);
        slider->setValue(50);
        controls.insert("slider", slider);
        // Kept out of the map: it takes the focus in the unfocused rows and serves as the input
        // that must not get a guard.
        other = new QLineEdit;
        box->addWidget(other);
        for (QWidget* w : std::as_const(controls))
            box->addWidget(w);
        box->addStretch();
        // Far taller than the 400 pixel area, and a resizable content widget still respects its
        // minimum height, so the scroll bar gets a range.
        if (tall)
            content->setMinimumHeight(2000);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(300, 400);
    }

    // Returns a control's state as a QVariant so that one comparison serves the different input
    // types. The name must be a key of controls; whatever matches none of the earlier casts is
    // taken to be the slider.
    QVariant value(const QString& name) const
    {
        QWidget* w = controls.value(name);
        if (auto* c = qobject_cast<QCheckBox*>(w))
            return c->checkState();
        if (auto* c = qobject_cast<QComboBox*>(w))
            return c->currentIndex();
        if (auto* s = qobject_cast<QSpinBox*>(w))
            return s->value();
        if (auto* s = qobject_cast<QDoubleSpinBox*>(w))
            return s->value();
        return qobject_cast<QSlider*>(w)->value();
    }

    // Owns the content widget and, through it, the inputs; the pointers below only refer to them.
    QScrollArea area;
    QMap<QString, QWidget*> controls;
    QLineEdit* other = nullptr;
};

// Looks at direct children only, so it relies on the guards being parented to the scroll area
// itself.
int guardCount(const QObject* area)
{
    int n = 0;
    for (const QObject* c : area->children())
        if (dynamic_cast<const WheelGuard*>(c))
            ++n;
    return n;
}

} // namespace

class TestWheelGuard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wheel_data();
    void wheel();
    void installOncePerControl();
};

void TestWheelGuard::wheel_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("noFocusPolicy");
    QTest::addColumn<QPoint>("angle");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("tall");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<bool>("controlChanges");
    QTest::addColumn<int>("scrolled"); // change of the scroll bar's value

    // 120 is one notch of an ordinary wheel; a positive y scrolls up, which lowers the scroll
    // bar's value.
    const QPoint away(0, 120);
    const QPoint none;
    for (const char* c : {"check", "combo", "spin", "dspin", "slider"}) {
        // One notch at 3 lines is expected to move the page by 90, that is 30 for each line, and
        // to leave the control alone.
        QTest::addRow("unfocused %s", c) << c << false << false << away << none << 3 << true << false << false << -90;
        // A focused check box ignores the wheel itself; the guard does not act either.
        QTest::addRow("focused %s", c) << c << true << false << away << none << 3 << true << false
                                       << (qstrcmp(c, "check") != 0) << 0;
    }
    QTest::newRow("towards the user") << "combo" << false << false << QPoint(0, -120) << none << 3 << true << false
                                      << false << 90;
    QTest::newRow("pixel delta first") << "spin" << false << false << away << QPoint(0, 10) << 3 << true << false
                                       << false << -30;
    // The system's line setting scales the distance: 5 x 30 = 150.
    QTest::newRow("five lines") << "combo" << false << false << away << none << 5 << true << false << false << -150;
    QTest::newRow("one line") << "combo" << false << false << away << none << 1 << true << false
                                             << false << -30;
    // Part of a notch must scroll in proportion rather than be rounded away: 60 / 120 x 90 = 45.
    QTest::newRow("half a notch") << "slider" << false << false << QPoint(0, 60) << none << 3 << true << false
                                  << false << -45;
    // With no vertical part in the turn, neither the page nor the control may react.
    QTest::newRow("horizontal only") << "combo" << false << false << QPoint(120, 0) << none << 3 << true << false
                                     << false << 0;
    // The combo must stay unchanged even when the page has no room left to scroll.
    QTest::newRow("already at the end") << "combo" << false << false << QPoint(0, -120) << none << 3 << true << true
                                        << false << 0;
    QTest::newRow("nothing to scroll") << "spin" << false << false << away << none << 3 << false << false << false
                                       << 0;
    // A control that has the focus but a policy of Qt::NoFocus counts as unfocused, so the page
    // scrolls.
    QTest::newRow("focus without focus policy") << "combo" << true << true << away << none << 3 << true << false
                                                << false << -90;
}

void TestWheelGuard::wheel()
{
    QFETCH(QString, control);
    QFETCH(bool, focused);
    QFETCH(bool, noFocusPolicy);
    QFETCH(QPoint, angle);
    QFETCH(QPoint, pixel);
    QFETCH(int, lines);
    QFETCH(bool, tall);
    QFETCH(bool, atEnd);
    QFETCH(bool, controlChanges);
    QFETCH(int, scrolled);

    const int savedLines = QGuiApplication::styleHints()->wheelScrollLines();
    // The line count is a setting of the whole application, and a failing check returns early, so
    // a scope guard puts the old value back for the following rows.
    auto restore = qScopeGuard([&] { QGuiApplication::styleHints()->setWheelScrollLines(savedLines); });
    QGuiApplication::styleHints()->setWheelScrollLines(lines);

    Page page(tall);
    page.area.show();
    QApplication::setActiveWindow(&page.area);
    // Keyboard focus needs an active window; without this wait the focus checks below could fail.
    QVERIFY(QTest::qWaitForWindowActive(&page.area));
    installWheelGuard(&page.area);

    QWidget* w = page.controls.value(control);
    // Set after installWheelGuard(), so nothing that call may do to the focus policy can override
    // the row's choice.
    if (noFocusPolicy)
        w->setFocusPolicy(Qt::NoFocus);
    // Giving the focus to the line edit makes sure the control under test did not receive it when
    // the window opened.
    QWidget* focusTarget = focused ? w : page.other;
    focusTarget->setFocus();
    QTRY_VERIFY(focusTarget->hasFocus());

    QScrollBar* bar = page.area.verticalScrollBar();
    // Confirms the page really is scrollable, or really is not, before the movement is judged.
    QCOMPARE(bar->maximum() > 0, tall);
    // Halfway leaves room in both directions for the largest expected move of 150.
    bar->setValue(atEnd ? bar->maximum() : bar->maximum() / 2);
    const int startValue = bar->value();
    const QVariant before = page.value(control);

    const QPointF pos(5, 5);
    // The position is given both in the control's own coordinates and on the screen, as
    // QWheelEvent expects.
    QWheelEvent ev(pos, w->mapToGlobal(pos), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Delivered synchronously, so the results can be read right after the call.
    QApplication::sendEvent(w, &ev);

    QCOMPARE(page.value(control) != before, controlChanges);
    QCOMPARE(bar->value() - startValue, scrolled);
}

void TestWheelGuard::installOncePerControl()
{
    Page page(true);
    installWheelGuard(nullptr); // does nothing
    installWheelGuard(&page.area);
    const int guards = guardCount(&page.area);
    // At least one guard for each of the five inputs; the exact number is kept as the baseline for
    // the later counts.
    QVERIFY(guards >= 5);
    for (QWidget* w : std::as_const(page.controls))
        QCOMPARE(w->property("lumoWheelGuard"), QVariant(true));
    QVERIFY(!page.other->property("lumoWheelGuard").isValid());

    // A repeated call must find the marks left by the first and add nothing.
    installWheelGuard(&page.area);
    QCOMPARE(guardCount(&page.area), guards);

    // Controls added later are covered by calling install again, which must add one guard for the
    // new spin box and none for the old inputs.
    auto* added = new QSpinBox;
    page.area.widget()->layout()->addWidget(added);
    installWheelGuard(&page.area);
    QCOMPARE(guardCount(&page.area), guards + 1);
    QCOMPARE(added->property("lumoWheelGuard"), QVariant(true));
}

// Supplies main() and the application object that widgets need; the moc output is included after
// the class because Q_OBJECT is used in a source file.
QTEST_MAIN(TestWheelGuard)
#include "tst_wheelguard.moc"
