#pragma once

namespace lumo {

// Sets the C allocator up for a GUI thread whose large containers are freed
// on pool threads (releaseElsewhere). glibc parks small chunks freed by
// another thread in the owning arena's fast lists, and the owner's next
// larger allocation merges all of them at once: after the pool freed a
// grid's rows, that was 5 to 20 ms inside one grid slice. Without fast lists
// each chunk is merged by the thread that frees it. Call once, first thing
// in main(); elsewhere a no-op.
void tuneAllocator();

} // namespace lumo
