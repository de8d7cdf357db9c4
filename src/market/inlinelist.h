/*
 * Stores short runs of values in a union that is either an inline array or a pointer to a heap
 * block, and m_cap alone tells which. Copies go through assign(), which reserves room and copies
 * bytes; append() and resize() reach grow() when the room runs out; moves go through take(), which
 * hands over the block or copies the inline values. Clearing keeps a block for reuse.
 */
#pragma once

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace lumo {

// A list of a few trivially copyable values kept inside the object: up to N
// without a heap block, more in one (rare: the feed's quotes carry two or
// three prices). Quotes, history points and journal rows hold their numbers
// this way, so that reading an item, storing it and copying it into a row or
// a journal row allocates nothing. Reads as a QList and converts to and from
// one.
template <typename T, int N>
class InlineList
{
    // Elements are copied as raw bytes and a block is freed without any per-element care, which
    // only trivially copyable types allow.
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    using value_type = T;
    using size_type = qsizetype;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    // The inline values stay uninitialised; a size of 0 keeps them from being read.
    InlineList() noexcept { }
    InlineList(std::initializer_list<T> values) { assign(values.begin(), qsizetype(values.size())); }
    InlineList(const QList<T>& values) { assign(values.constData(), values.size()); }
    InlineList(const T* values, qsizetype count) { assign(values, count); }
    InlineList(qsizetype count, T value) { resize(count, value); }
    InlineList(const InlineList& other) { assign(other.constData(), other.size()); }
    InlineList(InlineList&& other) noexcept { take(other); }
    ~InlineList() { release(); }

    InlineList& operator=(const InlineList& other)
    {
        if (this != &other) {
            // With the size at 0, a grow() inside assign() does not copy old values that are about
            // to be overwritten.
            m_size = 0;
            assign(other.constData(), other.size());
        }
        return *this;
    }
    InlineList& operator=(InlineList&& other) noexcept
    {
        if (this != &other) {
            // The old block goes first, and m_cap returns to N because take() sets it only when it
            // receives a block.
            release();
            m_cap = N;
            take(other);
        }
        return *this;
    }
    InlineList& operator=(std::initializer_list<T> values)
    {
        m_size = 0;
        assign(values.begin(), qsizetype(values.size()));
        return *this;
    }

    qsizetype size() const noexcept { return m_size; }
    qsizetype count() const noexcept { return m_size; }
    qsizetype length() const noexcept { return m_size; }
    bool isEmpty() const noexcept { return m_size == 0; }
    bool empty() const noexcept { return m_size == 0; }
    qsizetype capacity() const noexcept { return m_cap; }

    const T* constData() const noexcept { return onHeap() ? m_heap : m_inline; }
    const T* data() const noexcept { return constData(); }
    T* data() noexcept { return onHeap() ? m_heap : m_inline; }

    const T& at(qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < m_size);
        return constData()[i];
    }
    const T& operator[](qsizetype i) const { return at(i); }
    T& operator[](qsizetype i)
    {
        Q_ASSERT(i >= 0 && i < m_size);
        return data()[i];
    }
    T value(qsizetype i, T fallback = T()) const { return i >= 0 && i < m_size ? constData()[i] : fallback; }
    const T& first() const { return at(0); }
    const T& last() const { return at(m_size - 1); }
    T& first() { return (*this)[0]; }
    T& last() { return (*this)[m_size - 1]; }
    const T& front() const { return first(); }
    const T& back() const { return last(); }

    const T* begin() const noexcept { return constData(); }
    const T* end() const noexcept { return constData() + m_size; }
    const T* cbegin() const noexcept { return begin(); }
    const T* cend() const noexcept { return end(); }
    const T* constBegin() const noexcept { return begin(); }
    const T* constEnd() const noexcept { return end(); }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + m_size; }

    void clear() noexcept { m_size = 0; }
    void reserve(qsizetype n)
    {
        if (n > m_cap)
            grow(n);
    }
    void resize(qsizetype n, T fill = T())
    {
        // A negative length counts as 0. Shrinking lowers only the size, so the capacity stays for
        // later values.
        if (n < 0)
            n = 0;
        reserve(n);
        T* d = data();
        for (qsizetype i = m_size; i < n; ++i)
            d[i] = fill;
        m_size = quint32(n);
    }
    void append(T v)
    {
        // With N at 3, the fourth value moves the list into a block of 6 and the seventh into one
        // of 12. The value comes in as a copy, so appending an element of this same list survives
        // the release of the old block.
        if (qsizetype(m_size) == m_cap)
            grow(m_cap * 2);
        data()[m_size++] = v;
    }
    void push_back(T v) { append(v); }
    InlineList& operator<<(T v)
    {
        append(v);
        return *this;
    }
    void removeFirst()
    {
        Q_ASSERT(m_size > 0);
        T* d = data();
        // Source and target overlap, which memmove allows and memcpy does not.
        std::memmove(d, d + 1, (m_size - 1) * sizeof(T));
        --m_size;
    }
    bool contains(T v) const { return std::find(begin(), end(), v) != end(); }
    qsizetype indexOf(T v) const
    {
        const T* it = std::find(begin(), end(), v);
        return it == end() ? -1 : it - begin();
    }

    QList<T> toList() const { return QList<T>(begin(), end()); }
    operator QList<T>() const { return toList(); }

    friend bool operator==(const InlineList& a, const InlineList& b) { return equal(a, b.constData(), b.size()); }
    friend bool operator!=(const InlineList& a, const InlineList& b) { return !(a == b); }
    friend bool operator==(const InlineList& a, const QList<T>& b) { return equal(a, b.constData(), b.size()); }
    friend bool operator!=(const InlineList& a, const QList<T>& b) { return !(a == b); }
    friend bool operator==(const QList<T>& a, const InlineList& b) { return b == a; }
    friend bool operator!=(const QList<T>& a, const InlineList& b) { return !(b == a); }

private:
    // Holds because m_cap starts at N and grow() is asked only for more than the current capacity.
    bool onHeap() const noexcept { return m_cap > N; }

    // Elementwise ==, so a NaN differs from itself as in QList.
    static bool equal(const InlineList& a, const T* b, qsizetype n)
    {
        if (a.size() != n)
            return false;
        const T* d = a.constData();
        for (qsizetype i = 0; i < n; ++i) {
            if (!(d[i] == b[i]))
                return false;
        }
        return true;
    }

    // The values must not lie in this list: reserve() may free the block that holds them.
    void assign(const T* values, qsizetype n)
    {
        reserve(n);
        if (n > 0)
            std::memcpy(data(), values, size_t(n) * sizeof(T));
        m_size = quint32(n);
    }
    // The order matters: m_heap shares its bytes with m_inline, so the old values are copied out
    // before the pointer is written, and the old block is released while m_heap still points to
    // it.
    void grow(qsizetype n)
    {
        T* block = new T[size_t(n)];
        if (m_size)
            std::memcpy(block, constData(), m_size * sizeof(T));
        release();
        m_heap = block;
        m_cap = quint32(n);
    }
    // Leaves m_heap and m_cap as they were, so a caller that goes on using the list must set them
    // next.
    void release() noexcept
    {
        if (onHeap())
            delete[] m_heap;
    }
    // Expects this list to own no block and its m_cap to be N. The other list ends empty and
    // inline, so its destructor does not free the block that moved here.
    void take(InlineList& other) noexcept
    {
        if (other.onHeap()) {
            m_heap = other.m_heap;
            m_cap = other.m_cap;
            other.m_cap = N;
        } else {
            std::memcpy(m_inline, other.m_inline, other.m_size * sizeof(T));
        }
        m_size = other.m_size;
        other.m_size = 0;
    }

    // Both forms share the same bytes, so the pointer adds nothing to an inline list of three
    // doubles.
    union {
        T m_inline[N];
        T* m_heap;
    };
    // Sizes and capacities are stored in 32 bits, so the lengths passed in as qsizetype must fit
    // there.
    quint32 m_size = 0;
    quint32 m_cap = N; // above N: the values live in m_heap
};

// Decimal prices of a quote or a history point.
using PriceList = InlineList<double, 3>;
// Price directions of a quote: +1, -1, 0 per price.
using MoveList = InlineList<int, 3>;

} // namespace lumo
