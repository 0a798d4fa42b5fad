/*
 * Refuses property lists that would expand too deep or too large, both before a file is parsed and
 * before a value is written. On the reading side the leading bytes pick BinaryWalk, which
 * validates the trailer and then sums the objects bottom-up from the root, or checkXml, which
 * makes one forward scan of the text. On the writing side measure sums a Value tree,
 * checkStoredValue adds the dictionary that will hold it, and checkMeasure compares the totals.
 * Both sides use the same limits and the same refusal helpers.
 */
#include "platform/defaults/plist_guard.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vz::plist {
namespace {

// Two operands of at most 2^62 add up to at most 2^63, so addSat cannot wrap as long as neither
// input is above this cap.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;

std::uint64_t addSat(std::uint64_t a, std::uint64_t b) { return std::min(a + b, kSaturated); }

LimitCheck fail(Verdict verdict, std::string reason) { return LimitCheck{verdict, std::move(reason)}; }
LimitCheck malformed(const char* what) { return fail(Verdict::Malformed, what); }
LimitCheck tooDeep() { return fail(Verdict::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth)); }
LimitCheck tooManyObjects() {
  return fail(Verdict::TooLarge, "more than " + std::to_string(kMaxExpandedObjects) + " objects expanded");
}
LimitCheck tooManyBytes() {
  return fail(Verdict::TooLarge, "more than " + std::to_string(kMaxExpandedBytes) + " bytes expanded");
}

// Does no bounds check: the caller must have proved that p[0..width) lies in the buffer. A width
// above 8 would shift the leading bytes out.
std::uint64_t readBigEndian(const unsigned char* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// ---- binary ("bplist00"): header, objects, offset table, 32-byte trailer ----

class BinaryWalk {
 public:
  explicit BinaryWalk(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  LimitCheck run() {
    // Must come first: with fewer than 40 bytes, size_ - 32 would wrap or the trailer would
    // overlap the 8-byte header.
    if (size_ < 8 + 32) return malformed("too short for a binary property list");
    const unsigned char* trailer = p_ + size_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    const std::uint64_t count = readBigEndian(trailer + 8, 8);
    const std::uint64_t root = readBigEndian(trailer + 16, 8);
    tableOffset_ = readBigEndian(trailer + 24, 8);
    // Both widths later act as divisors and as readBigEndian widths, so zero and anything above 8
    // have to go here.
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return malformed("bad trailer");
    if (count == 0 || root >= count) return malformed("bad trailer");
    if (tableOffset_ < 8 || tableOffset_ > size_ - 32) return malformed("offset table outside the file");
    // Divides rather than multiplies because count is any 64-bit number from the file and count *
    // offsetSize_ could wrap. Passing this also proves that describe can read the table entry of
    // every index below count.
    if (count > (size_ - 32 - tableOffset_) / offsetSize_) return malformed("offset table outside the file");
    // Refused before the four vectors are sized from count, which keeps them to about 2.1 MB (21
    // bytes for each of 100,000 entries). Entries the root never reaches count here too.
    if (count > kMaxExpandedObjects) return tooManyObjects();
    count_ = count;
    state_.assign(count, kUnseen);
    objects_.assign(count, 0);
    bytes_.assign(count, 0);
    height_.assign(count, 0);
    return walk(root);
  }

 private:
  // kOnPath marks a container still open on the path, so meeting it again means a cycle; kDone
  // means its sums are final and can be reused.
  enum : std::uint8_t { kUnseen, kOnPath, kDone };

  // Only payload() sets at and end, so they stay 0 for containers and for the one-byte kinds.
  struct Object {
    unsigned kind = 0;       // the marker's high nibble
    std::uint64_t at = 0;    // its payload: [at, end)
    std::uint64_t end = 0;
    std::uint64_t own = 0;   // bytes of its own encoding
    std::uint64_t refs = 0;  // where its references start (containers)
    std::uint64_t refCount = 0;
    bool container = false;
  };

  // One container on the path being walked, with its sums so far.
  struct Frame {
    std::uint64_t index;
    Object object;
    std::uint64_t next = 0;  // the next reference to follow
    // The container counts itself as one object and one level; walk sets bytes to its own encoding
    // right after the push.
    std::uint64_t objects = 1;
    std::uint64_t bytes = 0;
    std::uint32_t height = 1;
  };

  // Decodes the object header at table entry index; false when it does not fit.
  bool describe(std::uint64_t index, Object& out, const char** why) const {
    const std::uint64_t at = readBigEndian(p_ + tableOffset_ + index * offsetSize_, offsetSize_);
    // An object has to start after the 8-byte header and before the offset table, which also makes
    // reading its marker in bounds.
    if (at < 8 || at >= tableOffset_) return (*why = "object offset outside the object area"), false;
    const std::uint64_t end = tableOffset_;
    const unsigned marker = p_[at];
    const unsigned kind = marker >> 4, info = marker & 0xF;
    std::uint64_t pos = at + 1;

    // An info nibble below 15 is the length itself; 15 means an integer object with the length
    // follows. For 5F 10 14, lm is 0x10, width is 1, n becomes 20 and pos moves to at + 3;
    // payload(20) then gives own = 23.
    auto length = [&](std::uint64_t& n) {
      if (info != 0xF) return n = info, true;
      if (pos >= end) return false;
      const unsigned lm = p_[pos];
      if ((lm >> 4) != 0x1 || (lm & 0xF) > 3) return false;
      const unsigned width = 1u << (lm & 0xF);
      if (end - pos - 1 < width) return false;
      n = readBigEndian(p_ + pos + 1, width);
      pos += 1 + width;
      return true;
    };
    auto payload = [&](std::uint64_t n) {
      // pos never passes end, so the subtraction cannot wrap, while pos + n could for a huge n.
      if (n > end - pos) return false;
      out.at = pos;
      out.end = pos + n;
      out.own = pos + n - at;
      return true;
    };

    out = Object{};
    out.kind = kind;
    std::uint64_t n = 0;
    // A case returns true once the object fits; each break falls through to the shared failure
    // below.
    switch (kind) {
      case 0x0:  // null, false, true, fill
        if (info != 0x0 && info != 0x8 && info != 0x9 && info != 0xF) break;
        out.own = 1;
        return true;
      case 0x1:  // integer of 2^info bytes
        if (info <= 4 && payload(std::uint64_t{1} << info)) return true;
        break;
      case 0x2:  // real
        if (info >= 2 && info <= 3 && payload(std::uint64_t{1} << info)) return true;
        break;
      case 0x3:  // date
        if (info == 3 && payload(8)) return true;
        break;
      case 0x4:  // data
      case 0x5:  // ASCII string
        if (length(n) && payload(n)) return true;
        break;
      case 0x6:  // UTF-16 string
        // The n <= end test keeps n * 2 from wrapping: a length of 2^63 would double to 0 and seem
        // to fit.
        if (length(n) && n <= end && payload(n * 2)) return true;
        break;
      case 0x8:  // UID
        if (payload(info + 1)) return true;
        break;
      case 0xA:  // array
      case 0xC:  // set
      case 0xD: {  // dictionary: keys, then values
        if (!length(n) || n > end) break;
        // A dictionary of 3 entries has 6 references: 0 to 2 are the keys, 3 to 5 their values.
        const std::uint64_t refs = kind == 0xD ? n * 2 : n;
        if (refs > (end - pos) / refSize_) break;
        out.container = true;
        out.refs = pos;
        out.refCount = refs;
        out.own = pos + refs * refSize_ - at;
        return true;
      }
      default:
        break;
    }
    *why = "an object runs past the object area or has an unknown kind";
    return false;
  }

  bool keyReadable(std::uint64_t index) const {
    const char* why = "";
    Object key;
    if (!describe(index, key, &why)) return true;  // the walk reports it
    if (key.kind != 0x6) return true;
    // Steps by whole 16-bit units, so the bytes 01 00 00 41 pass: their two zeros belong to
    // different units.
    for (std::uint64_t i = key.at; i + 1 < key.end; i += 2) {
      if (p_[i] == 0 && p_[i + 1] == 0) return false;
    }
    return true;
  }

  // Post-order walk over the reference graph with an explicit path: each
  // object's references are read once; a shared object adds its memoised
  // sums once per reference, so sums are those of the expanded tree.
  LimitCheck walk(std::uint64_t root) {
    const char* why = "";
    Object object;
    if (!describe(root, object, &why)) return malformed(why);
    if (!object.container) return LimitCheck{};  // a lone scalar
    std::vector<Frame> path;
    path.push_back(Frame{root, object});
    path.back().bytes = object.own;
    state_[root] = kOnPath;

    while (!path.empty()) {
      Frame& top = path.back();
      if (top.next < top.object.refCount) {
        const std::uint64_t child =
            readBigEndian(p_ + top.object.refs + top.next * refSize_, static_cast<unsigned>(refSize_));
        // Advanced before the child is handled, so a container resumes at its next reference once
        // the child is popped. The key test below relies on it: with 6 references, next is 1, 2 or
        // 3 for keys.
        ++top.next;
        if (child >= count_) return malformed("a reference past the object table");
        // libplist aborts (an assertion) on a dictionary key holding U+0000,
        // which only a UTF-16 key can.
        if (top.object.kind == 0xD && top.next <= top.object.refCount / 2 && !keyReadable(child)) {
          return malformed("a dictionary key holding U+0000");
        }
        if (state_[child] == kOnPath) return malformed("a reference cycle");
        if (state_[child] == kDone) {
          // A finished subtree is not walked again, so its depth at this new place has to be
          // tested from its stored height. With 300 containers open, a shared subtree 213 high
          // makes 513 and is refused.
          if (path.size() + height_[child] > kMaxDepth) return tooDeep();
          if (LimitCheck c = add(top, objects_[child], bytes_[child], height_[child]); !c) return c;
          continue;
        }
        if (!describe(child, object, &why)) return malformed(why);
        // Scalars are finished at once and never join the path; their height_ stays at the 0 it
        // was assigned.
        if (!object.container) {
          state_[child] = kDone;
          objects_[child] = 1;
          bytes_[child] = object.own;
          if (LimitCheck c = add(top, 1, object.own, 0); !c) return c;
          continue;
        }
        if (path.size() + 1 > kMaxDepth) return tooDeep();
        state_[child] = kOnPath;
        // This may reallocate path and leave top dangling, so the loop must start over without
        // touching top again.
        path.push_back(Frame{child, object});
        path.back().bytes = object.own;
        continue;
      }
      // Every reference followed: the container's sums are final.
      const Frame done = top;
      // done has to be a copy, because the pop destroys the frame that top refers to.
      path.pop_back();
      state_[done.index] = kDone;
      objects_[done.index] = done.objects;
      bytes_[done.index] = done.bytes;
      height_[done.index] = done.height;
      if (!path.empty()) {
        if (LimitCheck c = add(path.back(), done.objects, done.bytes, done.height); !c) return c;
      }
    }
    return LimitCheck{};
  }

  // Adds a child's sums to its parent; a parent's sums only grow, so the
  // first one over a limit proves the whole file is.
  static LimitCheck add(Frame& parent, std::uint64_t objects, std::uint64_t bytes, std::uint32_t height) {
    // Arrays that each point twice at the next count 1, 3, 7 and so on from the innermost
    // outwards. The 16th level holds 65,535 objects, and the 17th is refused when its second
    // reference brings it to 131,071.
    parent.objects = addSat(parent.objects, objects);
    parent.bytes = addSat(parent.bytes, bytes);
    parent.height = std::max(parent.height, height + 1);
    if (parent.objects > kMaxExpandedObjects) return tooManyObjects();
    if (parent.bytes > kMaxExpandedBytes) return tooManyBytes();
    return LimitCheck{};
  }

  // Borrowed from the caller's view, which must outlive this object.
  const unsigned char* p_;
  std::uint64_t size_;
  std::uint64_t offsetSize_ = 0, refSize_ = 0, tableOffset_ = 0, count_ = 0;
  // These vectors are indexed by object number; an entry's sums and height may be read only once
  // its state is kDone.
  std::vector<std::uint8_t> state_;
  std::vector<std::uint64_t> objects_, bytes_;
  std::vector<std::uint32_t> height_;
};

// ---- XML: a scan of the tags, counting open arrays and dictionaries ----

LimitCheck checkXml(std::string_view s) {
  if (s.size() > kMaxExpandedBytes) return tooManyBytes();
  std::uint32_t depth = 0;
  std::uint64_t objects = 0;
  std::size_t i = 0;
  // Searches from i and moves i past the terminator; on failure i stays put.
  auto skipPast = [&](std::string_view end) {
    std::size_t at = s.find(end, i);
    if (at == std::string_view::npos) return false;
    i = at + end.size();
    return true;
  };
  while ((i = s.find('<', i)) != std::string_view::npos) {
    std::string_view rest = s.substr(i);
    // Comments and CDATA also begin with "<!", so they must be matched before the declaration
    // test. Skipping them whole keeps any tags in their text from being counted.
    if (rest.starts_with("<!--")) {
      i += 4;
      if (!skipPast("-->")) return malformed("an unterminated comment");
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      i += 9;
      if (!skipPast("]]>")) return malformed("an unterminated CDATA section");
      continue;
    }
    if (rest.starts_with("<?")) {
      i += 2;
      if (!skipPast("?>")) return malformed("an unterminated processing instruction");
      continue;
    }
    // A tag or a declaration (<!DOCTYPE ... [ ... ]>): runs to the first '>'
    // outside quotes and brackets.
    const bool declaration = rest.starts_with("<!");
    const bool closing = rest.starts_with("</");
    std::size_t nameStart = i + (closing || declaration ? 2 : 1);
    std::size_t j = nameStart;
    // Holds the quote character that is open, or 0, so a '>' or a bracket inside a quoted value is
    // ignored.
    char quote = 0;
    int brackets = 0;
    for (; j < s.size(); ++j) {
      char c = s[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        break;
      }
    }
    if (j >= s.size()) return malformed("an unterminated tag");
    // strchr also matches the terminating NUL, so a NUL byte ends the name too.
    std::size_t nameEnd = nameStart;
    while (nameEnd < j && !std::strchr(" \t\r\n/>", s[nameEnd])) ++nameEnd;
    std::string_view name = s.substr(nameStart, nameEnd - nameStart);
    // j is at least i + 1, so j - 1 never reaches before the '<'.
    const bool selfClosing = s[j - 1] == '/';
    const bool container = name == "array" || name == "dict";
    i = j + 1;
    if (declaration) continue;
    if (closing) {
      // A stray closing tag must not take the unsigned depth below 0, where it would wrap to a
      // huge value.
      if (container && depth > 0) --depth;
      continue;
    }
    // Keys count like values: a dict with one key and a <true/> makes 3 objects at depth 1. A
    // self-closing container counts as an object but opens no level.
    if (name != "plist" && ++objects > kMaxExpandedObjects) return tooManyObjects();
    if (container && !selfClosing && ++depth > kMaxDepth) return tooDeep();
  }
  // Ok means only that the limits hold. Text without any tag gets here too, and the parser decides
  // whether it is a property list.
  return LimitCheck{};
}

}  // namespace

LimitCheck checkLimits(std::string_view bytes) {
  if (bytes.empty()) return malformed("empty");
  // parseGuarded tests the same prefix to choose its parser; if the two differed, the bytes would
  // be measured in one form and parsed in the other.
  if (bytes.starts_with("bplist00")) return BinaryWalk(bytes).run();
  return checkXml(bytes);
}

}  // namespace vz::plist

namespace vz::plist {
namespace {

// The encoding's own bytes of a scalar or a container's header and
// references; refs at 4 bytes (a file under the object limit needs no more).
constexpr std::uint64_t kRef = 4;
// One marker byte, one length marker and up to 8 length bytes.
constexpr std::uint64_t kHead = 10;  // a marker with a long length

// Twice the UTF-8 size is an upper bound for UTF-16: a two-byte character is charged 4 and takes
// 2, and an ill-formed byte written as U+FFFD takes exactly the 2 it is charged.
std::uint64_t stringBytes(const std::string& s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  return kHead + (ascii ? s.size() : 2 * s.size());
}

}  // namespace

// Sums and a maximum do not depend on visiting order, so a plain stack will do. {"a": 1} gives
// depth 1, 3 objects and 38 bytes: 18 for the dictionary, 11 for the key and 9 for the integer.
Measure measure(const Value& root) {
  struct Item {
    const Value* value;
    std::uint32_t depth;  // containers above it
  };
  Measure m;
  std::vector<Item> work{{&root, 0}};
  while (!work.empty()) {
    Item item = work.back();
    work.pop_back();
    const Value& v = *item.value;
    switch (v.type()) {
      // Skips the object count at the end of the loop, since toNode leaves None out. The parent is
      // still charged for its reference, and for its key in a dictionary, which errs on the high
      // side.
      case Type::None:
        continue;
      case Type::Boolean:
        m.bytes = addSat(m.bytes, 1);
        break;
      case Type::Integer:
      case Type::Real:
      case Type::Date:
        m.bytes = addSat(m.bytes, 9);
        break;
      case Type::String:
        m.bytes = addSat(m.bytes, stringBytes(*v.string()));
        break;
      case Type::Data:
        m.bytes = addSat(m.bytes, kHead + v.data()->size());
        break;
      case Type::Array:
        m.depth = std::max(m.depth, item.depth + 1);
        m.bytes = addSat(m.bytes, kHead + kRef * v.array()->size());
        for (const Value& child : *v.array()) work.push_back({&child, item.depth + 1});
        break;
      case Type::Dictionary:
        m.depth = std::max(m.depth, item.depth + 1);
        m.bytes = addSat(m.bytes, kHead + 2 * kRef * v.dictionary()->size());
        for (const auto& [key, child] : *v.dictionary()) {
          m.objects = addSat(m.objects, 1);
          m.bytes = addSat(m.bytes, stringBytes(key));
          work.push_back({&child, item.depth + 1});
        }
        break;
    }
    m.objects = addSat(m.objects, 1);
  }
  return m;
}

LimitCheck checkMeasure(const Measure& m) {
  if (m.depth > kMaxDepth) return tooDeep();
  if (m.objects > kMaxExpandedObjects) return tooManyObjects();
  if (m.bytes > kMaxExpandedBytes) return tooManyBytes();
  // The file: every object's encoding at most once, an offset per object, the header and trailer.
  if (addSat(m.bytes, addSat(8 * m.objects, 40)) > kMaxFileBytes)
    return fail(Verdict::TooLarge, "a file larger than " + std::to_string(kMaxFileBytes) + " bytes");
  return LimitCheck{};
}

LimitCheck checkStoredValue(const std::string& key, const Value& value) {
  Measure m = measure(value);
  // The enclosing dictionary adds one level and its key, so a value exactly kMaxDepth deep passes
  // checkMeasure alone but is refused here. For "score" = 1, the value's 9 bytes grow to 42, with
  // 3 objects at depth 1.
  m.depth += 1;
  m.objects = addSat(m.objects, 2);
  m.bytes = addSat(m.bytes, kHead + 2 * kRef + stringBytes(key));
  return checkMeasure(m);
}

}  // namespace vz::plist
