// The line format of `vuvaziv script`: literals, statements, errors, and the
// printing of values.
#include "tools/vuvaziv/script_syntax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vz::test {
namespace {

using namespace vz::script;

using T = Literal::Type;

// Braced rows fill the fields in order, so a row stops at the last field its type needs and puts 0
// or "" in those it passes over, as the bitmap row does to reach width and height. For a Boolean,
// number holds the expected flag as 1 or 0.
struct LiteralCase {
  const char* token;
  T type;
  double number = 0;
  std::string text = {};
  size_t size = 0;
  uint32_t width = 0, height = 0;
};

TEST(ScriptLiterals, TypedLiterals) {
  // In the raw strings the backslashes reach parseLiteral untouched, so its own escape handling is
  // what runs: \x41 must become A.
  const LiteralCase cases[] = {
      {"12", T::Number, 12},
      {"-3", T::Number, -3},
      {"1.5", T::Number, 1.5},
      {"-2e-3", T::Number, -0.002},
      {"1E3", T::Number, 1000},
      {"3000000000", T::Number, 3e9},
      {"Infinity", T::Number, INFINITY},
      {"-Infinity", T::Number, -INFINITY},
      {"true", T::Boolean, 1},
      {"false", T::Boolean, 0},
      {"null", T::Null},
      {"\"fr-FR\"", T::String, 0, "fr-FR"},
      {"\"\"", T::String, 0, ""},
      {R"("a\"b\\c")", T::String, 0, "a\"b\\c"},
      {R"("line\nnext\t\x41")", T::String, 0, "line\nnext\tA"},
      {"bytes:0", T::Bytes, 0, "", 0},
      {"bytes:10", T::Bytes, 0, "", 10},
      {"bitmap:8x4", T::Bitmap, 0, "", 0, 8, 4},
      {"$frame_1", T::Variable, 0, "frame_1"},
  };
  for (const LiteralCase& c : cases) {
    std::string error;
    auto lit = parseLiteral(c.token, &error);
    ASSERT_TRUE(lit) << c.token << ": " << error;
    EXPECT_EQ(lit->type, c.type) << c.token;
    switch (c.type) {
      case T::Number: EXPECT_EQ(lit->number, c.number) << c.token; break;
      case T::Boolean: EXPECT_EQ(lit->flag, c.number != 0) << c.token; break;
      case T::String:
      case T::Variable: EXPECT_EQ(lit->text, c.text) << c.token; break;
      case T::Bytes: EXPECT_EQ(lit->size, c.size) << c.token; break;
      case T::Bitmap: EXPECT_EQ(std::make_pair(lit->width, lit->height), std::make_pair(c.width, c.height)); break;
      case T::Null: break;
    }
  }
  std::string error;
  // NaN compares unequal to itself, so it cannot go through the table's EXPECT_EQ.
  EXPECT_TRUE(std::isnan(parseLiteral("NaN", &error)->number));
}

TEST(ScriptLiterals, MalformedLiteralsSayWhy) {
  // A message need only occur somewhere in the error. Number syntax is stricter than strtod's:
  // digits are required on both sides of a point, and a plus sign or hex is refused. 1e999 is well
  // formed but too large for a double, so it gets its own message and does not turn into infinity.
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "not a value: abc"},
      {"True", "not a value"},
      {"1.", "not a value"},
      {".5", "not a value"},
      {"+5", "not a value"},
      {"0x10", "not a value"},
      {"1e999", "number out of range"},
      {R"("a\q")", "unknown escape \\q"},
      {R"("\x4")", "\\x needs two hex digits"},
      {"bytes:", "bytes:N needs a whole number"},
      {"bytes:-1", "bytes:N needs a whole number"},
      {"bytes:2.5", "bytes:N needs a whole number"},
      {"bytes:99999999999", "bytes:N is limited to"},
      {"bitmap:8", "bitmap:WxH needs a width and a height"},
      {"bitmap:0x4", "bitmap:WxH sides go from 1 to 8191"},
      {"bitmap:9000x1", "bitmap:WxH sides go from 1 to 8191"},
      {"$", "bad variable name"},
      {"$1a", "bad variable name"},
  };
  for (const auto& [token, message] : cases) {
    std::string error;
    EXPECT_FALSE(parseLiteral(token, &error)) << token;
    EXPECT_NE(error.find(message), std::string::npos) << token << " gave: " << error;
  }
}

TEST(ScriptLines, StatementsOfEachKind) {
  std::string error;
  // Inside quotes a # belongs to the string; outside them it starts a comment, as in the next
  // case.
  auto call = parseLine(R"(object loadVideo "scene 1 # not a comment" "videos")", &error);
  ASSERT_TRUE(call) << error;
  EXPECT_EQ(call->type, Statement::Type::Call);
  EXPECT_EQ(call->context, "object");
  EXPECT_EQ(call->function, "loadVideo");
  ASSERT_EQ(call->args.size(), 2u);
  EXPECT_EQ(call->args[0].text, "scene 1 # not a comment");

  auto let = parseLine("let info = object getLoadedImageInfo \"door\"  # trailing comment", &error);
  ASSERT_TRUE(let) << error;
  // A let in front of a call is still a Call, with the target name in `let`. When a plain value
  // follows the =, as for buf below, the type is Keep.
  EXPECT_EQ(let->type, Statement::Type::Call);
  EXPECT_EQ(let->let, "info");
  EXPECT_EQ(let->args.size(), 1u);

  auto keep = parseLine("let buf = bytes:4", &error);
  ASSERT_TRUE(keep) << error;
  EXPECT_EQ(keep->type, Statement::Type::Keep);
  EXPECT_EQ(keep->let, "buf");

  auto print = parseLine("print $buf 1", &error);
  ASSERT_TRUE(print);
  EXPECT_EQ(print->type, Statement::Type::Print);
  EXPECT_EQ(print->args.size(), 2u);

  auto tick = parseLine("tick 0.05", &error);
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->type, Statement::Type::Tick);
  EXPECT_EQ(tick->seconds, 0.05);

  EXPECT_EQ(parseLine("events", &error)->type, Statement::Type::Events);
  // The literal is split after \xA9 because a C++ hex escape takes in every hex digit that
  // follows, and the first e of "essayer" is one. The apostrophe in the trailing comment must have
  // no effect.
  auto tap = parseLine("tap \"R\xC3\xA9" "essayer\"  # the alert's button", &error);
  ASSERT_TRUE(tap) << error;
  EXPECT_EQ(tap->type, Statement::Type::Tap);
  // The title travels in `function`, the field that holds the function name for a Call.
  EXPECT_EQ(tap->function, "R\xC3\xA9" "essayer");
  EXPECT_EQ(parseLine("dismiss", &error)->type, Statement::Type::Dismiss);
  EXPECT_EQ(parseLine("press menu", &error)->type, Statement::Type::Press);
  EXPECT_EQ(parseLine("progress  # the downloads", &error)->type, Statement::Type::Progress);
  for (const char* blank : {"", "   ", "# comment", "  # indented comment", "\t"})
    EXPECT_EQ(parseLine(blank, &error)->type, Statement::Type::Blank) << blank;
  // The carriage return must be dropped, or it would end up as part of the function name.
  EXPECT_EQ(parseLine("static isDemo\r", &error)->function, "isDemo") << "a CRLF line";
  // A file saved with a UTF-8 byte-order mark.
  auto marked = parseLine("\xEF\xBB\xBFstatic isDemo", &error);
  ASSERT_TRUE(marked) << error;
  EXPECT_EQ(marked->context, "static");
  EXPECT_EQ(marked->function, "isDemo");
  // The mark has to be skipped before the line is classified, or a commented or empty first line
  // would not come out as Blank.
  EXPECT_EQ(parseLine("\xEF\xBB\xBF# comment", &error)->type, Statement::Type::Blank);
  EXPECT_EQ(parseLine("\xEF\xBB\xBF", &error)->type, Statement::Type::Blank);
}

TEST(ScriptLines, MalformedLinesSayWhy) {
  // Arguments are numbered from 1 after the function name: in focusAdd "t" 1 2 x 4 the x is
  // argument 4. A valid literal may still be refused by its statement: -1 and Infinity are
  // numbers, yet tick takes neither.
  const std::pair<const char*, const char*> cases[] = {
      {"objekt isDemo", "expected a context (object or static), found: objekt"},
      {"object", "missing function name after object"},
      {"static 1x", "bad function name: 1x"},
      {"object loadVideo \"a", "unterminated string"},
      {"object loadVideo \"a\"b", "unexpected text after a string"},
      {"object loadVideo intro", "argument 1: not a value: intro"},
      {"object focusAdd \"t\" 1 2 x 4", "argument 4: not a value: x"},
      {"let = object isDemo", "expected: let NAME = "},
      {"let x object isDemo", "expected: let NAME = "},
      {"let 9x = 1", "bad variable name: 9x"},
      {"let x = 1 2", "let NAME = VALUE takes one value"},
      {"let x = bytes:", "argument 1: bytes:N needs"},
      {"print", "print needs at least one value"},
      {"tick", "expected: tick SECONDS"},
      {"tick -1", "expected: tick SECONDS"},
      {"tick soon", "expected: tick SECONDS"},
      {"tick Infinity", "expected: tick SECONDS"},
      {"events now", "events takes no arguments"},
      {"tap", "expected: tap \"TITLE\""},
      {"tap Continue", "expected: tap \"TITLE\""},
      {"tap \"a\" \"b\"", "expected: tap \"TITLE\""},
      {"dismiss now", "dismiss takes no arguments"},
      {"press", "expected: press menu"},
      {"press home", "expected: press menu"},
      {"progress C3", "progress takes no arguments"},
  };
  for (const auto& [line, message] : cases) {
    std::string error;
    EXPECT_FALSE(parseLine(line, &error)) << line;
    EXPECT_NE(error.find(message), std::string::npos) << line << " gave: " << error;
  }
}

TEST(ScriptFormat, ValuesAsTypedLiterals) {
  using host::Value;
  auto size = Value::makeObject();
  // Width is added before height, but the expected text has height first, so the output must not
  // follow the order of insertion.
  size->object()->properties["width"] = Value::makeNumber(8);
  size->object()->properties["height"] = Value::makeNumber(4);
  auto nested = Value::makeObject();
  // The space makes this key print in quotes, while size prints bare.
  nested->object()->properties["a b"] = Value::makeString("x");
  nested->object()->properties["size"] = size;
  // Numbers are expected with no more digits than they need to read back: 0.1 stays 0.1, but 0.1f
  // widened to double is a different value and takes 17 significant digits. Negative zero loses
  // its sign. 3e9 is written out in full, while 1e21 keeps an exponent.
  const std::pair<host::ValuePtr, const char*> cases[] = {
      {Value::makeNull(), "null"},
      {Value::makeBoolean(true), "true"},
      {Value::makeNumber(3), "3"},
      {Value::makeNumber(-0.0), "0"},
      {Value::makeNumber(0.5), "0.5"},
      {Value::makeNumber(0.1), "0.1"},
      {Value::makeNumber(static_cast<double>(0.1f)), "0.10000000149011612"},
      {Value::makeNumber(3e9), "3000000000"},
      {Value::makeNumber(1e21), "1e+21"},
      {Value::makeNumber(NAN), "NaN"},
      {Value::makeNumber(-INFINITY), "-Infinity"},
      {Value::makeString("fr-FR"), "\"fr-FR\""},
      {Value::makeString("say \"hi\"\\\n\x01"), R"("say \"hi\"\\\n\x01")"},
      {size, "{height:4,width:8}"},
      {nested, R"({"a b":"x",size:{height:4,width:8}})"},
      {Value::makeByteArray(0), "bytes:0#811c9dc5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(formatValue(*value), text);
}

TEST(ScriptFormat, HashesShowContentNotPadding) {
  using host::Value;
  auto a = Value::makeByteArray(std::vector<uint8_t>{1, 2, 3});
  auto b = Value::makeByteArray(std::vector<uint8_t>{1, 2, 4});
  EXPECT_EQ(formatValue(*a).substr(0, 8), "bytes:3#");
  // Both arrays have three bytes, so only the part after the # can tell them apart.
  EXPECT_NE(formatValue(*a), formatValue(*b));

  auto tight = Value::makeBitmapData(2, 2, true, true, 2, 0xFF0000FFu);
  // The same picture with rows five pixels apart instead of two. Column x of row y sits at y * 5 +
  // x, so indices 2 to 4 are padding and 5 starts row 1. A hash over the raw array would differ
  // from that of `tight`.
  auto padded = Value::makeBitmapData(2, 2, true, true, 5, 0xFF0000FFu);
  padded->bitmapData()->pixels[2] = 0x12345678u;  // padding of row 0
  EXPECT_EQ(formatValue(*tight), formatValue(*padded));
  EXPECT_EQ(formatValue(*tight).substr(0, 11), "bitmap:2x2#");
  padded->bitmapData()->pixels[5] = 0;  // row 1, column 0
  EXPECT_NE(formatValue(*tight), formatValue(*padded));
}

TEST(ScriptFormat, PrintedNumbersAndStringsReadBackTheSame) {
  // 1.7976931348623157e308 is the largest finite double, so printing it rounded up would make it
  // out of range on the way back. EXPECT_EQ allows no tolerance.
  for (double d : {0.1, -2.5e-300, 1.7976931348623157e308, 3e9, 1e21, -7.0, 123456.789}) {
    std::string error;
    auto lit = parseLiteral(formatNumber(d), &error);
    ASSERT_TRUE(lit) << formatNumber(d) << ": " << error;
    EXPECT_EQ(lit->number, d);
  }
  // quote and parseLiteral must agree on the escapes: one that quote writes and the parser does
  // not know would fail the ASSERT below.
  for (std::string s : {std::string("plain"), std::string("q\"\\"), std::string("\n\t\r\x7f\x02"), std::string()}) {
    std::string error;
    auto lit = parseLiteral(quote(s), &error);
    ASSERT_TRUE(lit) << quote(s) << ": " << error;
    EXPECT_EQ(lit->text, s);
  }
}

}  // namespace
}  // namespace vz::test
