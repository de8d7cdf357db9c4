#include "market/blockpool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define LUMO_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define LUMO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define LUMO_POISON(p, n) ((void)(p), (void)(n))
#define LUMO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace lumo::blockpool {

namespace {

constexpr std::size_t granule = 16;
constexpr std::size_t classes = largest / granule + 1; // index: the size in granules, rounded up
// Blocks move between a thread and the shared lists in batches of this many.
constexpr quint32 batchSize = 32;
// Regions kept prepared: a delta stream takes one every few seconds at
// most, a snapshot fill on workers many at once (those prepare their own).
constexpr std::size_t readyTarget = 4;
constexpr std::size_t pageBytes = 4096;

std::size_t classOf(std::size_t bytes)
{
    return std::max<std::size_t>((bytes + granule - 1) / granule, 1);
}

struct FreeBlock
{
    FreeBlock* next;
};

// A free block's link; the rest of it stays poisoned under the sanitizer.
FreeBlock* nextOf(FreeBlock* b)
{
    LUMO_UNPOISON(b, sizeof(FreeBlock));
    FreeBlock* next = b->next;
    LUMO_POISON(b, sizeof(FreeBlock));
    return next;
}

void setNext(FreeBlock* b, FreeBlock* next)
{
    LUMO_UNPOISON(b, sizeof(FreeBlock));
    b->next = next;
    LUMO_POISON(b, sizeof(FreeBlock));
}

// A region of regionBytes aligned to its size, so a huge page can back it whole.
char* mapRegion() noexcept
{
#if defined(__linux__)
    const std::size_t span = 2 * regionBytes;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + regionBytes - 1) & ~(std::uintptr_t(regionBytes) - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (start + span > aligned + regionBytes)
        munmap(reinterpret_cast<void*>(aligned + regionBytes), start + span - aligned - regionBytes);
    // Advice only: a system without transparent huge pages keeps small ones.
    madvise(reinterpret_cast<void*>(aligned), regionBytes, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
#else
    return static_cast<char*>(::operator new(regionBytes, std::align_val_t(regionBytes), std::nothrow));
#endif
}

// Faults every page in now, so no later write into the region faults.
char* preparedRegion() noexcept
{
    char* region = mapRegion();
    if (!region)
        return nullptr;
    for (std::size_t at = 0; at < regionBytes; at += pageBytes)
        static_cast<volatile char*>(region)[at] = 0;
    LUMO_POISON(region, regionBytes);
    return region;
}

struct Local;

struct Batch
{
    FreeBlock* head;
    quint32 count;
};

struct Shared
{
    std::mutex mutex;
    std::condition_variable wanted;
    std::vector<char*> ready;
    bool preparerStarted = false;
    bool preparerFailed = false; // no memory at its last try: waits for the next request
    // Unused ends of regions whose thread went.
    std::vector<std::pair<char*, char*>> spare;
    std::vector<Batch> batches[classes];
    std::atomic<qint64> regions{0};
    std::atomic<qint64> preparedByTaker{0};

    // For threads past their own exit, under its own lock (it takes regions).
    std::mutex orphanMutex;
    Local* orphan = nullptr;

    void giveBatch(std::size_t index, FreeBlock* head, quint32 count)
    {
        if (!head)
            return;
        const std::lock_guard lock(mutex);
        batches[index].push_back(Batch{head, count});
    }

    bool takeBatch(std::size_t index, Batch* out)
    {
        const std::lock_guard lock(mutex);
        if (batches[index].empty())
            return false;
        *out = batches[index].back();
        batches[index].pop_back();
        return true;
    }

    void prepareAhead()
    {
        for (;;) {
            std::unique_lock lock(mutex);
            wanted.wait(lock, [this] { return ready.size() < readyTarget && !preparerFailed; });
            lock.unlock();
            char* region = preparedRegion();
            lock.lock();
            if (!region) {
                preparerFailed = true;
                continue;
            }
            regions.fetch_add(1, std::memory_order_relaxed);
            ready.push_back(region);
        }
    }

    // Under the lock: starts the preparer once; a system that refuses a
    // thread leaves every taker preparing its own regions.
    void startPreparer()
    {
        if (preparerStarted)
            return;
        preparerStarted = true;
        try {
            std::thread([this] {
#if defined(__linux__)
                // Below the threads that wait for its regions.
                errno = 0;
                const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
                if (errno == 0)
                    setpriority(PRIO_PROCESS, id_t(gettid()), std::min(nice + 10, 19));
#endif
                prepareAhead();
            }).detach();
        } catch (...) {
        }
    }
};

// Never destroyed: blocks may still be released while the process exits.
Shared& shared()
{
    static Shared* s = new Shared;
    return *s;
}

struct Local
{
    FreeBlock* list[classes] = {};
    quint32 count[classes] = {};
    // A whole batch kept back, so that a thread that frees and takes around
    // a batch boundary does not move a batch at every block.
    FreeBlock* full[classes] = {};
    char* next = nullptr;
    char* end = nullptr;
    qint64 taken = 0;
    qint64 preparedHere = 0;
    bool threadOwned = true;

    Local() = default;
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    ~Local();

    void* allocate(std::size_t index)
    {
        FreeBlock* b = list[index];
        if (!b) {
            Batch batch{};
            if (full[index]) {
                batch = Batch{full[index], batchSize};
                full[index] = nullptr;
            } else if (!shared().takeBatch(index, &batch)) {
                return carve(index * granule);
            }
            b = batch.head;
            count[index] = batch.count;
        }
        list[index] = nextOf(b);
        --count[index];
        LUMO_UNPOISON(b, index * granule);
        return b;
    }

    void release(FreeBlock* b, std::size_t index)
    {
        LUMO_POISON(b, index * granule);
        setNext(b, list[index]);
        list[index] = b;
        if (++count[index] < batchSize)
            return;
        shared().giveBatch(index, full[index], batchSize);
        full[index] = list[index];
        list[index] = nullptr;
        count[index] = 0;
    }

    void* carve(std::size_t bytes)
    {
        const std::uintptr_t align = bytes % 64 == 0 ? 64 : granule;
        for (;;) {
            const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(next) + align - 1) & ~(align - 1);
            if (next && at + bytes <= reinterpret_cast<std::uintptr_t>(end)) {
                next = reinterpret_cast<char*>(at + bytes);
                LUMO_UNPOISON(reinterpret_cast<void*>(at), bytes);
                return reinterpret_cast<void*>(at);
            }
            takeRegion();
        }
    }

    // Points next and end at a spare region end, a ready region, or one
    // this thread prepares when none is ready.
    void takeRegion()
    {
        Shared& s = shared();
        {
            const std::lock_guard lock(s.mutex);
            if (!s.spare.empty()) {
                std::tie(next, end) = s.spare.back();
                s.spare.pop_back();
                return;
            }
            s.startPreparer();
            s.preparerFailed = false;
            char* region = nullptr;
            if (!s.ready.empty()) {
                region = s.ready.back();
                s.ready.pop_back();
            }
            s.wanted.notify_one();
            if (region) {
                next = region;
                end = region + regionBytes;
                ++taken;
                return;
            }
        }
        char* region = preparedRegion();
        if (!region)
            throw std::bad_alloc();
        s.regions.fetch_add(1, std::memory_order_relaxed);
        s.preparedByTaker.fetch_add(1, std::memory_order_relaxed);
        next = region;
        end = region + regionBytes;
        ++taken;
        ++preparedHere;
    }
};

thread_local bool localGone = false;
thread_local Local local;

Local::~Local()
{
    if (!threadOwned)
        return;
    localGone = true;
    Shared& s = shared();
    for (std::size_t i = 0; i < classes; ++i) {
        s.giveBatch(i, list[i], count[i]);
        s.giveBatch(i, full[i], batchSize);
    }
    if (next != end) {
        const std::lock_guard lock(s.mutex);
        s.spare.emplace_back(next, end);
    }
}

Local& orphanOf(Shared& s)
{
    if (!s.orphan) {
        s.orphan = new Local;
        s.orphan->threadOwned = false;
    }
    return *s.orphan;
}

} // namespace

void* allocate(std::size_t bytes)
{
    if (bytes > largest)
        return ::operator new(bytes, std::align_val_t(64));
    const std::size_t index = classOf(bytes);
    if (!localGone)
        return local.allocate(index);
    Shared& s = shared();
    const std::lock_guard lock(s.orphanMutex);
    return orphanOf(s).allocate(index);
}

void release(void* block, std::size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes > largest) {
        ::operator delete(block, std::align_val_t(64));
        return;
    }
    const std::size_t index = classOf(bytes);
    auto* b = static_cast<FreeBlock*>(block);
    if (!localGone) {
        local.release(b, index);
        return;
    }
    Shared& s = shared();
    const std::lock_guard lock(s.orphanMutex);
    orphanOf(s).release(b, index);
}

Stats stats()
{
    Shared& s = shared();
    Stats out;
    out.regions = s.regions.load(std::memory_order_relaxed);
    out.preparedByTaker = s.preparedByTaker.load(std::memory_order_relaxed);
    {
        const std::lock_guard lock(s.mutex);
        out.ready = qint64(s.ready.size());
    }
    if (!localGone) {
        out.takenHere = local.taken;
        out.preparedHere = local.preparedHere;
    }
    return out;
}

} // namespace lumo::blockpool
