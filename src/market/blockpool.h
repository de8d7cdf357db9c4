#pragma once

#include <QtGlobal>

#include <cstddef>

namespace lumo::blockpool {

// The blocks of the quote table (groups, leaves, entry arrays), which the
// delta commit visits in no order: on 4 KiB pages a visit paid a page walk
// at nearly every level. They are carved from 2 MiB regions that the
// system is asked to back with huge pages. A background thread maps and
// faults in a few regions ahead of need, so that a thread that carves (the
// GUI thread committing deltas) takes a region that is already there
// instead of faulting in 2 MiB at once, which may first compact memory
// (milliseconds). Only a thread that uses up the regions kept ready
// prepares one itself.
// Freed blocks are kept per size, on the freeing thread first, in batches
// that move between threads whole; regions are never given back. Blocks
// are 16-byte aligned, 64-byte aligned when their size is a multiple of 64;
// blocks larger than `largest` come from the heap (64-byte aligned).
constexpr std::size_t largest = 16 * 1024;
constexpr std::size_t regionBytes = std::size_t(2) << 20;

void* allocate(std::size_t bytes);
// `bytes` as given to allocate().
void release(void* block, std::size_t bytes) noexcept;

// For containers whose element arrays belong in the pool.
template <typename T>
struct Allocator
{
    using value_type = T;
    static_assert(alignof(T) <= 64);

    Allocator() noexcept = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(blockpool::allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { blockpool::release(p, n * sizeof(T)); }
    friend bool operator==(const Allocator&, const Allocator&) noexcept { return true; }
};

struct Stats
{
    qint64 regions = 0;          // taken from the system so far, ready ones included
    qint64 preparedByTaker = 0;  // of them, prepared by a thread that found none ready
    qint64 ready = 0;            // prepared and not taken yet
    qint64 takenHere = 0;        // regions the calling thread took
    qint64 preparedHere = 0;     // of them, prepared by the calling thread itself
};
Stats stats();

} // namespace lumo::blockpool
