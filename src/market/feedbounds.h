#pragma once

#include <QtGlobal>

// Bounds on what the odds server can make the client hold or do. Each lies
// far above anything a working feed sends; past it the input is refused (or,
// for display texts, cut), so a broken or hostile server can cost neither
// unbounded memory nor a frozen window.
namespace lumo::bounds {

// A sequence number is an exact integer of a JSON number (a double): a value
// that is not a whole number from 0 to 2^53 is malformed, and the entry
// carrying it is dropped without moving the last sequence.
inline constexpr quint64 maxSequence = quint64(1) << 53;

// Item texts, in UTF-16 code units. An item whose match id, market key or
// bookmaker (the parts of its store key) or whose free text is longer is
// refused: cutting a key would merge distinct entries. A real match id
// ("05-12 <home> v <away>") is under 80 units; an event list under 4000.
inline constexpr qsizetype maxMatchId = 200;
inline constexpr qsizetype maxMarketKey = 32;
inline constexpr qsizetype maxBookKey = 64;
inline constexpr qsizetype maxItemText = 32768;

// Display texts read out of items and replies are cut to these lengths: a
// league, a bookmaker label or an alert text; one event's text (a scorer, or
// the two players of a substitution).
inline constexpr qsizetype maxNameText = 64;
inline constexpr qsizetype maxEventText = 128;
// A server notice is a sentence or two; the newest few dozen are kept.
inline constexpr qsizetype maxNoticeText = 500;
inline constexpr qsizetype maxNotices = 50;

// Bookmakers: the real feed has about 30. Quotes of further bookmakers, a
// longer bookmaker list and freshness figures for more are refused, which
// also bounds the grid's columns.
inline constexpr qsizetype maxBooks = 256;
// Events of one match: a match has a few dozen; a longer list is refused.
inline constexpr qsizetype maxEventsPerMatch = 300;

// Texts waiting in the feed's queue (and the one being parsed), in bytes of
// their UTF-8: room for about three full snapshots of the real market (43 MB
// of JSON each) and more than one message at the WebSocket bound (64 MiB).
// Past it the backlog is dropped and a fresh connection brings one snapshot.
inline constexpr qint64 maxQueuedTextBytes = qint64(128) << 20;

// A deltas frame with more entries is committed in slices of this many, one
// per turn of the event loop: 500 entries take about 3 ms to commit into the
// full market (bench_frames), within the window's 8 ms. A slice runs on by
// up to sliceRunOn entries while they belong to the bookmaker and match of
// its last one, so the two items of a ladder move share one batch.
inline constexpr qsizetype commitSliceEntries = 500;
inline constexpr qsizetype sliceRunOn = 16;

} // namespace lumo::bounds
