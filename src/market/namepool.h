#pragma once

#include <QString>

#include <string_view>

namespace lumo {

// One shared text per distinct name for the whole process: the feed repeats
// a few hundred match ids, market keys and bookmakers in every item, so a
// parser that takes its names from here allocates nothing per item, and the
// store's quotes of one name share one text (less memory, and comparisons
// that end at the first pointer test). Thread-safe: each thread looks in a
// small cache of its own first and takes the lock only on a miss there.
// Bounded: past a few thousand names (only a broken feed has that many) a
// name gets a text of its own each time.
class NamePool
{
public:
    // The text of these UTF-8 bytes (valid UTF-8, as a JSON parser hands it over).
    static QString intern(std::string_view utf8);
};

} // namespace lumo
