#pragma once

#include <QtGlobal>

#include <iterator>
#include <type_traits>

namespace lumo {

// A forward iterator over a container read by position through at(), for
// containers whose elements are not laid out in one array (a ring of
// blocks, packed points that are read out by value).
template <typename Container>
class IndexIterator
{
public:
    using reference = decltype(std::declval<const Container&>().at(0));
    using value_type = std::remove_cvref_t<reference>;
    using iterator_category = std::forward_iterator_tag;
    using difference_type = qsizetype;
    using pointer = std::conditional_t<std::is_reference_v<reference>, const value_type*, void>;

    IndexIterator() = default;
    IndexIterator(const Container* container, qsizetype i) : m_container(container), m_i(i) { }

    reference operator*() const { return m_container->at(m_i); }
    pointer operator->() const
        requires std::is_reference_v<reference>
    {
        return &m_container->at(m_i);
    }
    IndexIterator& operator++()
    {
        ++m_i;
        return *this;
    }
    IndexIterator operator++(int)
    {
        IndexIterator before = *this;
        ++m_i;
        return before;
    }
    bool operator==(const IndexIterator& o) const { return m_i == o.m_i; }
    bool operator!=(const IndexIterator& o) const { return m_i != o.m_i; }

private:
    const Container* m_container = nullptr;
    qsizetype m_i = 0;
};

} // namespace lumo
