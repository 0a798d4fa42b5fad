// Property-list files built byte by byte, as an attacker would: deep nesting
// and shared references that libplist's own writer never produces.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vz::test {

// A binary property list from its encoded objects (object 0 is the root).
// Offsets take the fewest bytes that hold the largest one.
inline std::string bplist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  const std::uint64_t table = out.size();
  unsigned offsetSize = table < 0x100 ? 1 : table < 0x10000 ? 2 : table < 0x100000000ull ? 4 : 8;
  auto put = [&](std::uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (std::uint64_t o : offsets) put(o, offsetSize);
  unsigned refSize = objects.size() < 0x100 ? 1 : objects.size() < 0x10000 ? 2 : 4;
  out.append(6, '\0');
  out += static_cast<char>(offsetSize);
  out += static_cast<char>(refSize);
  put(objects.size(), 8);
  put(0, 8);
  put(table, 8);
  return out;
}

// The reference width bplist() picks for that many objects.
inline unsigned bplistRefSize(std::size_t objects) { return objects < 0x100 ? 1 : objects < 0x10000 ? 2 : 4; }

// A marker with its count (counts of 15 and more follow as an integer object).
inline std::string bplistHead(unsigned kind, std::uint64_t count) {
  std::string out;
  if (count < 15) {
    out += static_cast<char>((kind << 4) | count);
  } else {
    out += static_cast<char>((kind << 4) | 0xF);
    unsigned log2 = count < 0x100 ? 0 : count < 0x10000 ? 1 : count < 0x100000000ull ? 2 : 3;
    out += static_cast<char>(0x10 | log2);  // an integer of 2^log2 bytes
    for (int i = (1 << log2) - 1; i >= 0; --i) out += static_cast<char>((count >> (8 * i)) & 0xFF);
  }
  return out;
}

inline std::string bplistRefs(const std::vector<std::uint64_t>& refs, unsigned refSize) {
  std::string out;
  for (std::uint64_t r : refs)
    for (unsigned i = refSize; i-- > 0;) out += static_cast<char>((r >> (8 * i)) & 0xFF);
  return out;
}

inline std::string bplistArray(const std::vector<std::uint64_t>& refs, unsigned refSize) {
  return bplistHead(0xA, refs.size()) + bplistRefs(refs, refSize);
}

inline std::string bplistAscii(const std::string& s) { return bplistHead(0x5, s.size()) + s; }

// {key: object 2}, with the key as object 1: the top of a defaults file whose
// value starts at object 2.
inline std::vector<std::string> bplistTopDictionary(const std::string& key, unsigned refSize) {
  return {bplistHead(0xD, 1) + bplistRefs({1, 2}, refSize), bplistAscii(key)};
}

// {"k": [[[...]]]}: levels nested arrays under a dictionary (levels + 1 containers).
inline std::string nestedBinary(std::size_t levels) {
  const std::size_t count = levels + 2;
  const unsigned refSize = bplistRefSize(count);
  std::vector<std::string> objects = bplistTopDictionary("k", refSize);
  for (std::size_t i = 2; i + 1 < count; ++i) objects.push_back(bplistArray({i + 1}, refSize));
  objects.push_back(bplistArray({}, refSize));
  return bplist(objects);
}

inline std::string nestedXml(std::size_t levels) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>k</key>";
  for (std::size_t i = 0; i < levels; ++i) out += "<array>";
  for (std::size_t i = 0; i < levels; ++i) out += "</array>";
  return out + "</dict></plist>\n";
}

// {"profile_1": a0}, where a(i) = [a(i+1), a(i+1)] for levels arrays and the
// last points twice at one string: 2^levels copies of it once expanded.
inline std::string sharedBinary(std::size_t levels) {
  const unsigned refSize = 1;
  std::vector<std::string> objects = bplistTopDictionary("profile_1", refSize);
  for (std::size_t i = 0; i < levels; ++i) objects.push_back(bplistArray({i + 3, i + 3}, refSize));
  objects.push_back(bplistAscii("scene=7;inventory=key,um"));
  return bplist(objects);
}

}  // namespace vz::test
