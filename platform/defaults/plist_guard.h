// The guard every property-list file passes before libplist sees it.
//
// libplist's binary parser recurses once per nesting level and copies an
// object each time a reference points at it, and our conversion to Value
// would follow the same shape: a file of 20,000 nested arrays overflows the
// stack, and 179 bytes of arrays that point twice at the next expand to
// gigabytes. checkLimits measures a file without parsing it and without
// recursion (it walks a binary list's offset table and object references
// iteratively, counting a shared object once per reference; it scans XML tags
// and counts the nesting), so a caller can refuse the file before anything
// expands. parseGuarded is checkLimits followed by the parse.
//
// A file over a limit is to be treated as corrupt (the store it belongs to
// moves it aside and starts empty). The limits sit far above any real save:
// a saved game is a few levels deep and a few thousand objects at most.
//
// Thread-safe (no state). No exceptions.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api.h"
#include "platform/defaults/plist_value.h"

namespace vz::plist {

// Containers (arrays, dictionaries) on the longest path from the root; the
// root container counts as 1, leaves count as 0.
inline constexpr std::uint32_t kMaxDepth = 512;
// Objects once every reference is expanded (each dictionary key counts). A
// value tree costs its expanded size in every copy, comparison and write, so
// the limit stays near what a save can hold (a few thousand objects), not
// what memory can: 184 bytes of shared references expand to 524,288.
inline constexpr std::uint64_t kMaxExpandedObjects = 100'000;
// Bytes of the objects' encodings once every reference is expanded: about
// what the file would take written without sharing (XML: its size).
inline constexpr std::uint64_t kMaxExpandedBytes = 256ull << 20;
// The largest property-list file a store reads (checked before reading).
inline constexpr std::uint64_t kMaxFileBytes = 64ull << 20;

enum class Verdict {
  Ok,
  Malformed,  // not a binary or XML property list the walk can follow
  TooDeep,    // nesting beyond kMaxDepth
  TooLarge,   // expanded objects or bytes beyond their limits
};

struct VZ_API LimitCheck {
  Verdict verdict = Verdict::Ok;
  std::string reason;  // for log lines: "nesting deeper than 512", ...; empty when Ok
  explicit operator bool() const { return verdict == Verdict::Ok; }
};

// Measures bytes (a binary "bplist00" list, else XML) against the limits.
VZ_API LimitCheck checkLimits(std::string_view bytes);

// What a value tree will weigh in a file: the same sums checkLimits takes of
// a file (containers on the longest path, objects and bytes of the objects'
// encodings, every dictionary key counted), estimated from above without
// serialising. Iterative: any depth.
struct VZ_API Measure {
  std::uint32_t depth = 0;
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
};
VZ_API Measure measure(const Value& value);

// Whether a file holding `m` at its top (one value, or a container summed by
// the caller) is one the reader accepts: depth, expanded objects, expanded
// bytes, and the file itself under kMaxFileBytes. Never write what this
// refuses: it is what the next start would move aside.
VZ_API LimitCheck checkMeasure(const Measure& m);

// A value that is to sit under a key of a top-level dictionary (a defaults
// key, a cloud store's key), alone in its file: checkMeasure of that file.
VZ_API LimitCheck checkStoredValue(const std::string& key, const Value& value);

// checkLimits, then libplist, then the conversion to Value. nullopt when the
// check fails (check, when given, says why) or the bytes do not parse (check
// then says Malformed). This is what parse() does.
VZ_API std::optional<Value> parseGuarded(std::string_view bytes, LimitCheck* check = nullptr);

}  // namespace vz::plist
