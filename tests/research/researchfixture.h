#pragma once

// Builders of samples and store files for the research store tests.

#include "research/sample.h"
#include "research/vault.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace lumo::test {

// The tests run in a fixed local time zone, which day shards depend on. Set
// here, before the including test's own statics are initialised.
[[maybe_unused]] static const bool kShanghaiTime = [] {
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    return true;
}();

inline research::Vault storeVault()
{
    research::Vault v;
    v.deriveKeys(QString(64, 'a'));
    return v;
}

inline research::Sample sample(const QString& match, qint64 ts, double price = 1.9)
{
    research::Sample s;
    s.m = match;
    s.mk = QStringLiteral("ou");
    s.b = QStringLiteral("crown");
    s.mo = QStringLiteral("pre");
    s.sd = QStringLiteral("over");
    s.ts = ts;
    s.l = 2.5;
    s.p = price;
    return s;
}

inline QByteArray samplesJson(const QList<research::Sample>& samples)
{
    QJsonArray a;
    for (const research::Sample& s : samples)
        a.append(s.toJson());
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

inline bool writeShard(const research::Vault& v, const QString& path, const QList<research::Sample>& samples)
{
    return v.writeFile(path, samplesJson(samples));
}

// Epoch ms of a local wall-clock time (the tests run with TZ=Asia/Shanghai).
inline qint64 localMs(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
}

inline QStringList namesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

inline void setModified(const QString& path, qint64 ms)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(ms), QFileDevice::FileModificationTime));
}

inline void putBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace lumo::test
