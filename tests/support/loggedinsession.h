#pragma once

#include "net/appcontroller.h"
#include "net/session.h"

#include <QTest>

#include <memory>

namespace lumo::test {

// A session logged in to the server at `base`, or null when the login failed
// or took longer than 10 s. Only for tests that link lumo_net.
inline std::unique_ptr<Session> loggedInSession(const QString& base, const QString& login, const QString& password)
{
    auto s = std::make_unique<Session>(base);
    bool done = false;
    bool ok = false;
    s->login(login, password, [&](std::optional<QString> error) {
        ok = !error;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000) || !ok)
        return nullptr;
    return s;
}

// Logs the controller in; false unless it said so within 15 s.
inline bool logInThrough(AppController& controller, const QString& login, const QString& password)
{
    bool in = false;
    const auto c = QObject::connect(&controller, &AppController::loginOk, [&in] { in = true; });
    controller.login(login, password, false);
    const bool ok = QTest::qWaitFor([&in] { return in; }, 15000);
    QObject::disconnect(c);
    return ok;
}

} // namespace lumo::test
