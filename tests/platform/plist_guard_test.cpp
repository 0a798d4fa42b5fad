/*
 * Feeds hand-built and self-written property lists to the limit check and to the parsers, and
 * checks that they agree on what is accepted. checkLimits() gives a verdict and a reason,
 * parseGuarded() reports the same verdict beside its value, and parse() must refuse what the check
 * refuses. Deep or widely shared lists, broken offsets and awkward strings have their own cases,
 * and a value at the depth limit must survive a round trip through both formats.
 */
#include "platform/defaults/plist_guard.h"

#include <gtest/gtest.h>

#include "tests/platform/hostile_plists.h"

namespace vz::test {
namespace {

using namespace vz::plist;

// {"k": a}, a = [chain, b], b = [chain], chain = length nested arrays: the
// chain is first met two containers deep, then three deep, where only its
// remembered height can tell the nesting.
std::string sharedChain(std::size_t length) {
  // The dictionary, its key, a and b take four objects, and the chain the rest. The longest path
  // is dictionary, a, b, chain: 3 + length containers. With length kMaxDepth - 2 the direct path
  // from a ends exactly at kMaxDepth, and only the path through b is one past it.
  const std::size_t count = 4 + length;
  const unsigned r = bplistRefSize(count);
  std::vector<std::string> objects = bplistTopDictionary("k", r);
  objects.push_back(bplistArray({4, 3}, r));  // 2: a
  objects.push_back(bplistArray({4}, r));     // 3: b
  for (std::size_t i = 4; i + 1 < count; ++i) objects.push_back(bplistArray({i + 1}, r));
  objects.push_back(bplistArray({}, r));
  return bplist(objects);
}

TEST(PlistGuard, RefusesDeepNestingAndSharedReferencesWithoutExpandingThem) {
  struct Case {
    const char* what;
    std::string bytes;
    Verdict verdict;
  };
  const Case cases[] = {
      {"20,000 nested arrays, XML", nestedXml(20000), Verdict::TooDeep},
      {"20,000 nested arrays, binary", nestedBinary(20000), Verdict::TooDeep},
      {"24 levels of arrays pointing twice at the next", sharedBinary(24), Verdict::TooLarge},
      {"20 levels of arrays pointing twice at the next", sharedBinary(20), Verdict::TooLarge},
      {"18 levels: 524,288 objects from a few hundred bytes", sharedBinary(18), Verdict::TooLarge},
      {"10 levels of arrays pointing twice at the next", sharedBinary(10), Verdict::Ok},
      // The dictionary on top is the first of kMaxDepth containers.
      {"XML at the depth limit", nestedXml(kMaxDepth - 1), Verdict::Ok},
      {"XML one past the depth limit", nestedXml(kMaxDepth), Verdict::TooDeep},
      {"binary at the depth limit", nestedBinary(kMaxDepth - 1), Verdict::Ok},
      {"binary one past the depth limit", nestedBinary(kMaxDepth), Verdict::TooDeep},
      {"a shared chain at the limit", sharedChain(kMaxDepth - 3), Verdict::Ok},
      {"a shared chain reached once past the limit", sharedChain(kMaxDepth - 2), Verdict::TooDeep},
      {"arrays in comments and CDATA are text",
       "<plist><dict><!-- " + std::string(2000, '<') + "<array>--><key>k</key><string><![CDATA[" +
           nestedXml(2000) + "]]></string></dict></plist>",
       Verdict::Ok},
      {"our own binary", toBinary(Value(Dictionary{{"a", Value(Array{Value(1), Value("x")})}})), Verdict::Ok},
      {"our own XML", toXml(Value(Dictionary{{"a", Value(Array{Value(1), Value("x")})}})), Verdict::Ok},
  };
  // A reason is given exactly when the verdict is not Ok, and the bytes go through all three entry
  // points so that none of them can differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitCheck check = checkLimits(c.bytes);
    EXPECT_EQ(check.verdict, c.verdict) << check.reason;
    EXPECT_EQ(check.reason.empty(), c.verdict == Verdict::Ok) << check.reason;
    LimitCheck parsed;
    std::optional<Value> value = parseGuarded(c.bytes, &parsed);
    EXPECT_EQ(value.has_value(), c.verdict == Verdict::Ok);
    EXPECT_EQ(parsed.verdict, c.verdict);
    EXPECT_EQ(parse(c.bytes).has_value(), c.verdict == Verdict::Ok) << "parse() is not guarded";
  }
  // 8 bytes of header, 3 for the dictionary, 10 for the key, 24 arrays of 3, 27 for the string, 27
  // offsets and a 32-byte trailer make 179, yet expanding would give 2^24 strings.
  EXPECT_EQ(sharedBinary(24).size(), 179u);
  EXPECT_NE(checkLimits(sharedBinary(24)).reason.find("expanded"), std::string::npos);
  EXPECT_EQ(checkLimits(nestedBinary(20000)).reason, "nesting deeper than " + std::to_string(kMaxDepth));
}

TEST(PlistGuard, AValueAtTheDepthLimitConvertsBothWays) {
  std::optional<Value> deep = parse(nestedBinary(kMaxDepth - 1));
  ASSERT_TRUE(deep);
  // Follows the first entry of each container down to the empty innermost array; the dictionary
  // counts as one, so kMaxDepth - 1 arrays give kMaxDepth.
  std::size_t depth = 0;
  for (const Value* v = &*deep; v;) {
    ++depth;
    if (const Dictionary* d = v->dictionary()) {
      v = d->empty() ? nullptr : &d->begin()->second;
    } else {
      const Array* a = v->array();
      v = a && !a->empty() ? &a->front() : nullptr;
    }
  }
  EXPECT_EQ(depth, kMaxDepth);
  EXPECT_EQ(parse(toBinary(*deep)), deep);
  EXPECT_EQ(parse(toXml(*deep)), deep);
  EXPECT_EQ(parse(nestedXml(kMaxDepth - 1)), deep);
}

TEST(PlistGuard, BinaryThatTheWalkCannotFollowIsMalformed) {
  const unsigned r = 1;
  // Object 2 is an array whose one element is itself.
  std::string cycle = bplist({bplistHead(0xD, 1) + bplistRefs({1, 2}, r), bplistAscii("k"), bplistArray({2}, r)});
  std::string refPastTable = bplist({bplistHead(0xD, 1) + bplistRefs({1, 9}, r), bplistAscii("k")});
  // 200 one-byte references are claimed in a file of only 48 bytes.
  std::string countPastEnd = bplist({bplistHead(0xA, 200) + bplistRefs({1}, r), bplistAscii("k")});
  std::string good = bplist({bplistHead(0xD, 1) + bplistRefs({1, 2}, r), bplistAscii("k"), bplistAscii("v")});
  std::string offsetPastObjects = good;
  // The trailer is the last 32 bytes and offsets here are one byte wide, so this is the offset of
  // object 2: 240 in a file of 50 bytes.
  offsetPastObjects[offsetPastObjects.size() - 32 - 1] = static_cast<char>(0xF0);
  std::string tableOutside = good;
  // The low byte of the offset table's own position, which closes the trailer.
  tableOutside[tableOutside.size() - 1] = static_cast<char>(0xFF);
  std::string manyObjects = good;
  // The object count starts 8 bytes into the trailer, high byte first.
  manyObjects[manyObjects.size() - 32 + 8] = 0x01;  // 2^56 + 3 objects
  // The untouched list must parse, so that the refusals of its altered copies come from the
  // alteration.
  ASSERT_TRUE(parse(good));
  EXPECT_EQ(parse(good)->operator[]("k"), Value("v"));
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"a reference cycle", cycle},
           {"a reference past the table", refPastTable},
           {"a count past the end", countPastEnd},
           {"an offset past the objects", offsetPastObjects},
           {"an offset table outside the file", tableOutside},
           {"more objects than the file holds", manyObjects},
           {"truncated", good.substr(0, good.size() - 1)},
           {"header only", "bplist00"},
           {"empty", ""}}) {
    SCOPED_TRACE(what);
    LimitCheck check = checkLimits(bytes);
    EXPECT_EQ(check.verdict, Verdict::Malformed) << check.reason;
    EXPECT_FALSE(parse(bytes));
  }
}

// Strings libplist mishandles: a UTF-16 string holding U+0000 makes its
// string and key getters abort, and a string that is not UTF-8 is written as
// an empty UTF-16 string it then refuses to read.
TEST(PlistGuard, StringsThatLibplistMishandlesNeitherAbortNorSpoilTheNextSave) {
  // The length is given because the bytes hold zeros: one marker for three UTF-16 units, then six
  // bytes.
  const std::string utf16WithNul("\x63\x00\x61\x00\x00\x00\x62", 7);  // "a", U+0000, "b"
  std::optional<Value> value = parse(bplist({bplistHead(0xD, 1) + bplistRefs({1, 2}, 1), bplistAscii("k"), utf16WithNul}));
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["k"], Value(std::string("a\0b", 3)));
  LimitCheck key = checkLimits(bplist({bplistHead(0xD, 1) + bplistRefs({1, 2}, 1), utf16WithNul, bplistAscii("v")}));
  EXPECT_EQ(key.verdict, Verdict::Malformed);
  EXPECT_EQ(key.reason, "a dictionary key holding U+0000");

  // Each byte that is not valid UTF-8 becomes U+FFFD, three bytes in UTF-8, so the two bad bytes
  // after the a turn into two of them, while valid text passes unchanged.
  const Value notUtf8(Dictionary{{"\xae", Value("a\xff\xc3")}, {"ok", Value("é ☂")}});
  std::optional<Value> again = parse(toBinary(notUtf8));
  ASSERT_TRUE(again) << "a save that cannot be read back";
  EXPECT_EQ(*again, Value(Dictionary{{"\xef\xbf\xbd", Value("a\xef\xbf\xbd\xef\xbf\xbd")}, {"ok", Value("é ☂")}}));
  // Two keys mended to the same one: the first stays.
  EXPECT_EQ(parse(toBinary(Value(Dictionary{{"\xae", Value(1)}, {"\xaf", Value(2)}}))),
            Value(Dictionary{{"\xef\xbf\xbd", Value(1)}}));
}

}  // namespace
}  // namespace vz::test
