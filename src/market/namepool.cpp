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
constexpr size_t frontSlots = 512;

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
    // Length and both ends: names of one feed differ there.
    size_t h = s.size() * 0x9E3779B1u;
    const size_t n = std::min<size_t>(s.size(), 8);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(s[i])) * 0x01000193u;
    for (size_t i = s.size() - n; i < s.size(); ++i)
        h = (h ^ static_cast<unsigned char>(s[i])) * 0x01000193u;
    return (h ^ (h >> 15)) % frontSlots;
}

} // namespace

QString NamePool::intern(std::string_view utf8)
{
    if (utf8.empty())
        return QString();
    if (utf8.size() > maxNameBytes)
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    thread_local std::array<FrontSlot, frontSlots> front;
    FrontSlot& slot = front[slotOf(utf8)];
    if (size_t(slot.bytes.size()) == utf8.size() && std::memcmp(slot.bytes.constData(), utf8.data(), utf8.size()) == 0)
        return slot.text;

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
    slot.bytes = key;
    slot.text = text;
    return text;
}

} // namespace lumo
