#include "market/namepool.h"

#include <QByteArray>
#include <QHash>

#include <array>
#include <cstring>
#include <mutex>

namespace lumo {

namespace {

constexpr size_t maxNameBytes = 256;  // longer texts are not names
constexpr qsizetype maxNames = 16384; // a real feed has well under a thousand
// Pairs of slots: a few hundred names live at once (a snapshot cycles
// through every bookmaker and market of each match), and two names that
// share a slot would otherwise evict each other item after item.
constexpr size_t frontSlots = 2048;

struct Shared
{
    std::mutex lock;
    QHash<QByteArray, QString> names;
};

Shared& shared()
{
    static Shared s;
    return s;
}

struct FrontSlot
{
    QByteArray bytes;
    QString text;
};

size_t slotOf(std::string_view s)
{
    // Length and both ends: names of one feed differ there. Read as two
    // words (overlapping below 16 bytes) rather than byte by byte.
    quint64 head = 0;
    quint64 tail = 0;
    if (s.size() >= 8) {
        std::memcpy(&head, s.data(), 8);
        std::memcpy(&tail, s.data() + s.size() - 8, 8);
    } else {
        for (size_t i = 0; i < s.size(); ++i)
            head = head << 8 | static_cast<unsigned char>(s[i]);
    }
    quint64 h = (head ^ s.size()) * 0x9E3779B97F4A7C15ULL;
    h = (h ^ (h >> 29) ^ tail) * 0xBF58476D1CE4E5B9ULL;
    return (size_t(h >> 40) % frontSlots) & ~size_t(1);
}

} // namespace

QString NamePool::intern(std::string_view utf8)
{
    if (utf8.empty())
        return QString();
    if (utf8.size() > maxNameBytes)
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    thread_local std::array<FrontSlot, frontSlots> front;
    const size_t at = slotOf(utf8);
    const auto holds = [&utf8](const FrontSlot& slot) {
        return size_t(slot.bytes.size()) == utf8.size()
            && std::memcmp(slot.bytes.constData(), utf8.data(), utf8.size()) == 0;
    };
    if (holds(front[at]))
        return front[at].text;
    if (holds(front[at + 1]))
        return front[at + 1].text;

    const QByteArray key(utf8.data(), qsizetype(utf8.size()));
    QString text;
    {
        Shared& s = shared();
        const std::lock_guard<std::mutex> guard(s.lock);
        const auto it = s.names.constFind(key);
        if (it != s.names.constEnd()) {
            text = *it;
        } else {
            text = QString::fromUtf8(key);
            if (s.names.size() < maxNames)
                s.names.insert(key, text);
        }
    }
    // The newer name takes the first slot of the pair, the older one moves on.
    std::swap(front[at], front[at + 1]);
    front[at].bytes = key;
    front[at].text = text;
    return text;
}

} // namespace lumo
