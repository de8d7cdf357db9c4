#pragma once

// The rule maps of the six radar kinds ("dash", "mis", "eu", "water",
// "line", "hist"): their defaults, which are also their schema, and the
// builders of complete sub-rules (dash pairs, water book rules, groups).

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace lumo {

// Strict flag reads: only a stored boolean counts (a number 1 or a text
// "true" is neither true nor false).
bool isTrue(const QVariantMap& map, const QString& key);
bool isFalse(const QVariantMap& map, const QString& key);

// The complete default rule of a kind; an unknown kind gets "scope" and the
// shared keys, "hist" only "scope".
QVariantMap defaultRule(const QString& kind);
// A new dash pair rule.
QVariantMap defaultDashRule();
// A stored pair completed with the defaults; keys the defaults lack are
// dropped, and a pair without "types" follows its "scope" ("types" null).
QVariantMap dashRuleFrom(const QVariantMap& stored);
// A new water book rule for `book` ("*" for all books).
QVariantMap defaultWaterRule(const QString& book);
// A group of "line", "mis" or "eu" as the user adds it.
QVariantMap newGroupRule(const QString& kind);
// A complete group from a stored group or from a whole kind rule.
QVariantMap groupRuleFrom(const QString& kind, const QVariantMap& source);
// The groups a scan works through, in order: at most ten, never none (a rule
// without groups acts as one group made of its own keys).
QVariantList effectiveGroups(const QString& kind, const QVariantMap& rule);

// A stored rule text laid over a default rule: only the default's keys are
// taken; a text that is not a JSON object leaves the defaults.
QVariantMap ruleFromJson(const QVariantMap& defaults, const QString& text);
// The stored form: compact JSON, null for a key not chosen.
QString ruleToJson(const QVariantMap& rule);

} // namespace lumo
