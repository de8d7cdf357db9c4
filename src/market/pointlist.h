#pragma once

#include "market/indexiterator.h"
#include "market/inlinelist.h"

#include <QList>
#include <QtGlobal>

#include <atomic>
#include <initializer_list>

namespace lumo {

// One recorded state of a quote.
struct PricePoint
{
    PriceList prices;
    double line = 0;
    qint64 time = 0; // epoch ms
};

// The bounded history of a quote (and a ladder quote's inherited trail): an
// implicitly shared ring of packed points, oldest first. A point takes its
// time, line and prices in consecutive slots of one block, so a long run
// costs tens of bytes per point and no allocation per point; dropping the
// oldest is a step of the ring's head. Copies share the block until one of
// them writes, so rows and market copies that hold a quote hold its history
// for the price of a reference count. Reads return points by value.
class PointList
{
public:
    using const_iterator = IndexIterator<PointList>;
    using iterator = const_iterator;
    using value_type = PricePoint;

    PointList() noexcept = default;
    PointList(std::initializer_list<PricePoint> points);
    PointList(const QList<PricePoint>& points);
    PointList(const PointList& other) noexcept;
    PointList(PointList&& other) noexcept : d(other.d) { other.d = nullptr; }
    PointList& operator=(const PointList& other) noexcept;
    PointList& operator=(PointList&& other) noexcept;
    ~PointList();

    qsizetype size() const noexcept;
    qsizetype count() const noexcept { return size(); }
    bool isEmpty() const noexcept { return size() == 0; }

    PricePoint at(qsizetype i) const;
    PricePoint operator[](qsizetype i) const { return at(i); }
    PricePoint first() const { return at(0); }
    PricePoint last() const { return at(size() - 1); }
    // Parts of point i without building a PricePoint.
    qint64 timeAt(qsizetype i) const;
    double lineAt(qsizetype i) const;
    qsizetype priceCountAt(qsizetype i) const;
    const double* pricesAt(qsizetype i) const;

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }

    // `capacityLimit` (when above 0) caps how far the block grows in one
    // step, for a caller that never keeps more points than that.
    void append(const double* prices, qsizetype count, double line, qint64 time, qsizetype capacityLimit = 0);
    void append(const PricePoint& point) { append(point.prices.constData(), point.prices.size(), point.line, point.time); }
    PointList& operator<<(const PricePoint& point)
    {
        append(point);
        return *this;
    }
    // Drops the oldest n points (all of them when n is larger).
    void removeFirst(qsizetype n = 1);
    void clear();

    QList<PricePoint> toList() const;
    operator QList<PricePoint>() const { return toList(); }

    friend bool operator==(const PointList& a, const PointList& b);
    friend bool operator!=(const PointList& a, const PointList& b) { return !(a == b); }

    // The heap block's size in bytes, shared or not (memory figures).
    qsizetype blockBytes() const noexcept;
    // Starts fetching the block's header into the cache.
    void prefetchHead() const noexcept
    {
        if (d)
            __builtin_prefetch(d);
    }
    // Once the header is in: starts fetching the oldest point's time and the
    // slot the next append writes, what a trim by age and an append read.
    void prefetchEnds() const noexcept;

private:
    struct Header
    {
        std::atomic<int> ref;
        quint32 capacity; // points
        quint32 head;     // slot of the oldest point
        quint32 size;
        quint32 width;    // price slots per point
        quint32 reserved;
    };

    static Header* allocate(quint32 capacity, quint32 width);
    static void release(Header* h) noexcept;
    static qsizetype bytesFor(quint32 capacity, quint32 width);
    static quint32* countsOf(Header* h);
    static const quint32* countsOf(const Header* h);
    static double* slotsOf(Header* h);
    static const double* slotsOf(const Header* h);
    quint32 physical(qsizetype i) const;
    // A private block with room for `capacity` points of `width` prices,
    // holding the current points from slot 0 on.
    void relayout(quint32 capacity, quint32 width);

    Header* d = nullptr;
};

} // namespace lumo
