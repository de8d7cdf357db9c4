#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Runs the event loop until `done` holds or `ms` have passed, waking every
// `sliceMs` to look; unlike QTest::qWaitFor it never sleeps the thread, so
// timers measured meanwhile keep their rhythm.
template<typename Done>
bool spinUntil(Done done, int ms, int sliceMs = 5)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(sliceMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}
