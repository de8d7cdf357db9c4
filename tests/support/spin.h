#pragma once

// Running the event loop from a test tool's top level (benchmarks only: the
// client itself never spins a nested loop).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace lumo::test {

// Runs the event loop until `done` holds or `ms` have passed, in turns of
// `stepMs`; returns whether `done` holds.
template <typename Done>
bool spinUntil(Done done, int ms, int stepMs = 5)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(stepMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

inline void spinFor(int ms, int stepMs = 5)
{
    spinUntil([] { return false; }, ms, stepMs);
}

} // namespace lumo::test
