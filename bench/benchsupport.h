#pragma once

#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <ctime>

#include <sys/resource.h>

// The calling thread's CPU time: beside a wall-clock figure it tells a
// thread's own work from its waits for a core on a shared machine.
inline qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Minor page faults of the whole process so far (every thread's): fresh
// memory costs one per page touched.
inline qint64 processMinorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_minflt);
}

// The end of every benchmark's main, after its own set-up (application
// object, allocator, platform).
inline int runBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
