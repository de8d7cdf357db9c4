#pragma once

// Settled research samples with a planted rule, for the miner's tests and
// benchmarks. Header only: the support library does not link the research code.

#include "research/sample.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <cmath>

namespace lumo::test {

struct PlantedOptions
{
    int matches = 200;
    int samplesPerMatch = 2;
    int noiseIndicators = 6;  // "x1", "x2", ... uniform in [0, 10)
    QStringList segments = {QStringLiteral("pre|ah|crown|strong")};
    quint32 seed = 7;
    qint64 startMs = 1'700'000'000'000;
    // Matches whose "dashRate" (uniform in [0, 1)) is at least plantedFrom
    // win with edgeWin, the others with baseWin; unit outcome price - 1 or -1.
    double plantedFrom = 0.6;
    double edgeWin = 0.8;
    double baseWin = 0.4;
    // From this share of the matches on (oldest first) there is no edge:
    // a rule that only the older matches support.
    double edgeUntil = 2.0;
    double price = 1.9;
};

inline double round4(double v)
{
    return std::round(v * 10000) / 10000;
}

// Matches in time order, one hour apart, each in one segment (round robin);
// the samples of a match a minute apart share its planted value and outcome.
inline QList<research::Sample> plantedSamples(const PlantedOptions& o)
{
    QRandomGenerator random(o.seed);
    QList<research::Sample> out;
    out.reserve(qsizetype(o.matches) * o.samplesPerMatch);
    for (int m = 0; m < o.matches; ++m) {
        const QStringList seg = o.segments[m % o.segments.size()].split(QLatin1Char('|'));
        const double dash = round4(random.generateDouble());
        const bool edge = dash >= o.plantedFrom && m < o.matches * o.edgeUntil;
        const bool win = random.generateDouble() < (edge ? o.edgeWin : o.baseWin);
        for (int j = 0; j < o.samplesPerMatch; ++j) {
            research::Sample s;
            s.m = QStringLiteral("M%1").arg(m, 5, 10, QLatin1Char('0'));
            s.mo = seg.value(0);
            s.mk = seg.value(1);
            s.b = seg.value(2);
            s.sd = seg.value(3);
            s.ts = o.startMs + qint64(m) * 3'600'000 + qint64(j) * 60'000;
            s.k = o.startMs / 1000 + qint64(m) * 3600 + 7200;
            s.l = -0.5;
            s.p = o.price;
            s.i.insert(QStringLiteral("dashRate"), dash);
            s.i.insert(QStringLiteral("_sh"), 1);
            for (int x = 1; x <= o.noiseIndicators; ++x)
                s.i.insert(QStringLiteral("x%1").arg(x), round4(random.generateDouble() * 10));
            s.settled = true;
            s.u = win ? o.price - 1 : -1;
            s.fh = win ? 2 : 0;
            s.fa = win ? 0 : 2;
            out << s;
        }
    }
    return out;
}

} // namespace lumo::test
