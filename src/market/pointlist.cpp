/*
 * Stores a time-ordered-by-append series of price points as a ring buffer in one reference-counted
 * heap block: header, price counts, then fixed-stride slots. Copies share the block, and append
 * and removeFirst move to a private one before changing shared data. Readers pass a logical index,
 * which physical() maps to a ring position. An empty list may have no block at all.
 */
#include "market/pointlist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lumo {

namespace {

// Slots per point: time (the 64-bit integer's bits), line, then the prices.
constexpr quint32 fixedSlots = 2;

// Capacity 3 needs 12 bytes and takes 16; capacity 4 needs exactly 16.
qsizetype countsBytes(quint32 capacity)
{
    // Rounded up to 8 so that the slots after the counts stay aligned.
    return (qsizetype(capacity) * qsizetype(sizeof(quint32)) + 7) & ~qsizetype(7);
}

} // namespace

qsizetype PointList::bytesFor(quint32 capacity, quint32 width)
{
    return qsizetype(sizeof(Header)) + countsBytes(capacity)
        + qsizetype(capacity) * qsizetype(fixedSlots + width) * qsizetype(sizeof(double));
}

// The caller owns the single reference. Counts and slots stay uninitialised, so only positions
// covered by size may be read.
PointList::Header* PointList::allocate(quint32 capacity, quint32 width)
{
    void* block = std::malloc(size_t(bytesFor(capacity, width)));
    if (!block)
        throw std::bad_alloc();
    auto* h = new (block) Header;
    h->ref.store(1, std::memory_order_relaxed);
    h->capacity = capacity;
    h->head = 0;
    h->size = 0;
    h->width = width;
    h->reserved = 0;
    return h;
}

void PointList::release(Header* h) noexcept
{
    // Acquire-release ordering makes the other holders' earlier accesses complete before the last
    // one frees the block.
    if (h && h->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        h->~Header();
        std::free(h);
    }
}

quint32* PointList::countsOf(Header* h)
{
    return reinterpret_cast<quint32*>(h + 1);
}

const quint32* PointList::countsOf(const Header* h)
{
    return reinterpret_cast<const quint32*>(h + 1);
}

// The offset depends on the capacity, so a block's capacity cannot be changed in place without
// moving its slots.
double* PointList::slotsOf(Header* h)
{
    return reinterpret_cast<double*>(reinterpret_cast<char*>(h + 1) + countsBytes(h->capacity));
}

const double* PointList::slotsOf(const Header* h)
{
    return reinterpret_cast<const double*>(reinterpret_cast<const char*>(h + 1) + countsBytes(h->capacity));
}

PointList::PointList(std::initializer_list<PricePoint> points)
{
    for (const PricePoint& p : points)
        append(p);
}

PointList::PointList(const QList<PricePoint>& points)
{
    for (const PricePoint& p : points)
        append(p);
}

PointList::PointList(const PointList& other) noexcept
    : d(other.d)
{
    if (d)
        d->ref.fetch_add(1, std::memory_order_relaxed);
}

PointList& PointList::operator=(const PointList& other) noexcept
{
    // Taking the new reference before dropping the old one keeps the block alive on
    // self-assignment.
    if (other.d)
        other.d->ref.fetch_add(1, std::memory_order_relaxed);
    release(d);
    d = other.d;
    return *this;
}

PointList& PointList::operator=(PointList&& other) noexcept
{
    // Without this test a self-move would release the block and leave the list empty.
    if (this != &other) {
        release(d);
        d = other.d;
        other.d = nullptr;
    }
    return *this;
}

PointList::~PointList()
{
    release(d);
}

qsizetype PointList::size() const noexcept
{
    return d ? qsizetype(d->size) : 0;
}

quint32 PointList::physical(qsizetype i) const
{
    Q_ASSERT(d && i >= 0 && i < qsizetype(d->size));
    const quint32 slot = d->head + quint32(i);
    // One subtraction is enough, as head and i are both below the capacity: capacity 6, head 4, i
    // 3 gives 7, then position 1.
    return slot >= d->capacity ? slot - d->capacity : slot;
}

qint64 PointList::timeAt(qsizetype i) const
{
    qint64 t;
    // The slot holds the integer's raw bits, not a converted double, so they are copied out
    // unchanged.
    std::memcpy(&t, slotsOf(d) + qsizetype(physical(i)) * (fixedSlots + d->width), sizeof t);
    return t;
}

double PointList::lineAt(qsizetype i) const
{
    return slotsOf(d)[qsizetype(physical(i)) * (fixedSlots + d->width) + 1];
}

qsizetype PointList::priceCountAt(qsizetype i) const
{
    return qsizetype(countsOf(d)[physical(i)]);
}

// Points into the block itself: only priceCountAt(i) values are set, and a later append or clear
// may free them.
const double* PointList::pricesAt(qsizetype i) const
{
    return slotsOf(d) + qsizetype(physical(i)) * (fixedSlots + d->width) + fixedSlots;
}

void PointList::prefetchEnds() const noexcept
{
    if (!d || d->size == 0)
        return;
    const quint32 stride = fixedSlots + d->width;
    // The position the next append would write if it needs no new block; in a full ring it equals
    // head.
    quint32 next = d->head + d->size;
    if (next >= d->capacity)
        next -= d->capacity;
    const double* slots = slotsOf(d);
    __builtin_prefetch(slots + qsizetype(d->head) * stride);
    // A point's slots may straddle two lines.
    __builtin_prefetch(slots + qsizetype(next) * stride);
    __builtin_prefetch(slots + qsizetype(next) * stride + stride - 1);
    __builtin_prefetch(countsOf(d) + next);
}

PricePoint PointList::at(qsizetype i) const
{
    const quint32 p = physical(i);
    const double* s = slotsOf(d) + qsizetype(p) * (fixedSlots + d->width);
    PricePoint out;
    std::memcpy(&out.time, s, sizeof out.time);
    out.line = s[1];
    out.prices = PriceList(s + fixedSlots, qsizetype(countsOf(d)[p]));
    return out;
}

// Moves the points into a fresh block in logical order, so head restarts at 0. The width must
// cover the largest stored count. Allocation comes first, so a bad_alloc leaves the list as it
// was; other holders keep the old block.
void PointList::relayout(quint32 capacity, quint32 width)
{
    const quint32 n = d ? d->size : 0;
    Q_ASSERT(capacity >= n);
    Header* h = allocate(capacity, width);
    if (d) {
        const quint32 oldStride = fixedSlots + d->width;
        const quint32 newStride = fixedSlots + width;
        const double* from = slotsOf(d);
        double* to = slotsOf(h);
        const quint32* fromCounts = countsOf(d);
        quint32* toCounts = countsOf(h);
        for (quint32 i = 0; i < n; ++i) {
            const quint32 p = physical(i);
            toCounts[i] = fromCounts[p];
            std::memcpy(to + qsizetype(i) * newStride, from + qsizetype(p) * oldStride,
                        size_t(fixedSlots + fromCounts[p]) * sizeof(double));
        }
        h->size = n;
    }
    release(d);
    d = h;
}

void PointList::append(const double* prices, qsizetype count, double line, qint64 time, qsizetype capacityLimit)
{
    const quint32 n = quint32(count);
    if (!d) {
        relayout(1, std::max<quint32>(n, 2));
    } else {
        const bool shared = d->ref.load(std::memory_order_relaxed) != 1;
        const bool full = d->size == d->capacity;
        // A shared block is copied even when it has room, so that other holders never see the new
        // point. A wider point widens the stride for all points.
        if (shared || full || n > d->width) {
            quint32 capacity = d->capacity;
            if (full) {
                // One point is all a snapshot's quote holds; one that moves
                // gets room for a few at once, then half as much again.
                capacity = capacity < 4 ? 4 : capacity + capacity / 2;
                // The limit curbs spare room but never refuses a point. With limit 10, capacity
                // grows 1, 4, 6, 9, 10, and then to 11 if nothing was removed. Zero or less means
                // no limit.
                if (capacityLimit > 0 && qsizetype(capacity) > capacityLimit)
                    capacity = std::max<quint32>(quint32(capacityLimit), d->size + 1);
            }
            relayout(capacity, std::max(d->width, n));
        }
    }
    const quint32 stride = fixedSlots + d->width;
    quint32 p = d->head + d->size;
    if (p >= d->capacity)
        p -= d->capacity;
    double* s = slotsOf(d) + qsizetype(p) * stride;
    std::memcpy(s, &time, sizeof time);
    s[1] = line;
    // With no prices the pointer may be null, which memcpy must not be given.
    if (n)
        std::memcpy(s + fixedSlots, prices, size_t(n) * sizeof(double));
    countsOf(d)[p] = n;
    ++d->size;
}

// Drops the oldest points by advancing head, without moving data or shrinking the block. Capacity
// 6, head 4, size 5, n 3: head becomes 7, wraps to 1, and size is 2.
void PointList::removeFirst(qsizetype n)
{
    if (!d || n <= 0)
        return;
    if (n >= qsizetype(d->size)) {
        clear();
        return;
    }
    if (d->ref.load(std::memory_order_relaxed) != 1)
        relayout(d->capacity, d->width);
    d->head += quint32(n);
    if (d->head >= d->capacity)
        d->head -= d->capacity;
    d->size -= quint32(n);
}

void PointList::clear()
{
    release(d);
    d = nullptr;
}

QList<PricePoint> PointList::toList() const
{
    QList<PricePoint> out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out.append(at(i));
    return out;
}

// Compares contents only, so head, capacity and width may differ. A NaN line or price makes even a
// list unequal to itself, while 0.0 equals -0.0.
bool operator==(const PointList& a, const PointList& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.timeAt(i) != b.timeAt(i) || !(a.lineAt(i) == b.lineAt(i)))
            return false;
        const qsizetype n = a.priceCountAt(i);
        if (n != b.priceCountAt(i))
            return false;
        const double* pa = a.pricesAt(i);
        const double* pb = b.pricesAt(i);
        for (qsizetype k = 0; k < n; ++k) {
            if (!(pa[k] == pb[k]))
                return false;
        }
    }
    return true;
}

// Includes unused capacity, and each list sharing a block reports its full size, so a sum over
// copies counts it repeatedly.
qsizetype PointList::blockBytes() const noexcept
{
    return d ? bytesFor(d->capacity, d->width) : 0;
}

} // namespace lumo
