#pragma once

namespace lumo {

// Lets the calling thread (the GUI thread) run ahead of the process's
// workers: the global thread pool's threads run at a lower priority, and on
// Linux the caller also takes a short scheduler slice so that it preempts a
// worker as soon as it wakes. Without this the GUI thread, once woken by its
// timers, waited for a core behind the snapshot's fill threads and the
// radar and simulation passes for 4 to 17 ms at a time. Call once, first
// thing in main() on the GUI thread, before the pool has threads.
void tuneThreads();

// The calling thread's scheduler slice in nanoseconds on Linux; 0 where
// the kernel reports none (before 6.12, other systems).
unsigned long long schedulerSliceNs();

// How much nicer than the caller the pool's threads run on Linux (capped at
// the lowest priority, 19).
inline constexpr int kPoolNiceStep = 10;
// The GUI thread's scheduler slice on Linux, in nanoseconds (the default is
// about 3 ms; kernels before 6.12 ignore it).
inline constexpr unsigned kGuiSliceNs = 300000;

} // namespace lumo
