#pragma once

#include <QJsonValue>
#include <QString>

namespace lumo {

// Lenient readers of feed values: the server is not strict about types, and a
// wrong type must read as empty or 0, never fail.

// A string as is, a number as ECMAScript would print it ("12", "0.5"),
// anything else empty.
QString feedText(const QJsonValue& v);
// A number, or a string holding one; anything else 0.
double feedNumberOrText(const QJsonValue& v);
// A JSON number only; anything else 0.
double feedNumber(const QJsonValue& v);
// A JSON number cut toward zero (and clamped) to 64 or 32 bits; anything else 0.
qint64 feedInt64(const QJsonValue& v);
int feedInt32(const QJsonValue& v);

// The first `length` code units of a text, one less where the cut would split
// a surrogate pair.
QString cutText(const QString& text, qsizetype length);

} // namespace lumo
