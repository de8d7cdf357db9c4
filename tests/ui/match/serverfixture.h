#pragma once

#include "net/session.h"
#include "support/oddscontrol.h"
#include "support/oddsserver.h"

#include <QJsonArray>
#include <QStringList>
#include <QTest>

#include <memory>

namespace lumo::test {

// The local odds server with one account, its control channel and a session
// logged in to it: what the history views' tests ask.
struct ServerFixture
{
    OddsServer server;
    std::unique_ptr<OddsControl> control;
    std::unique_ptr<Session> session;

    // Empty on success, else what went wrong.
    QString start(const QString& user, const QString& pass, const QStringList& args)
    {
        if (!server.start(QStringList{QStringLiteral("--account"), user + QLatin1Char(':') + pass} + args))
            return server.errorText();
        control = std::make_unique<OddsControl>(server.baseUrl());
        session = std::make_unique<Session>(server.baseUrl());
        std::optional<std::optional<QString>> outcome;
        session->login(user, pass, [&](std::optional<QString> error) { outcome = error; });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 10000))
            return QStringLiteral("no login reply");
        return outcome->value_or(QString());
    }

    // Match ids of the server's market (only those in play when asked), in
    // the order of its digest lines.
    QStringList matches(bool liveOnly = false) const
    {
        QStringList out;
        const QJsonArray lines = control->get(QStringLiteral("/_control/digest?lines=1")).value(QStringLiteral("lines")).toArray();
        for (const QJsonValue& v : lines) {
            const QStringList parts = v.toString().split(QLatin1Char('|'));
            if (parts.value(0) == (liveOnly ? QStringLiteral("live") : QStringLiteral("meta")))
                out << parts.value(1);
        }
        return out;
    }
};

} // namespace lumo::test
