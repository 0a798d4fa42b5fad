/*
 * Translates between script text and values in both directions. parseLine cuts a line into tokens,
 * picks the statement by the first one and has parseLiteral read the arguments; makeValue then
 * builds a host value from a Literal. The other way, formatValue writes a host value as text,
 * using quote and formatNumber. No state passes from one line to the next, and variables are only
 * named here, not looked up.
 */
#include "tools/vuvaziv/script_syntax.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vz::script {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

bool isIdentifier(std::string_view s) {
  if (s.empty() || !isIdentStart(s[0])) return false;
  for (char c : s)
    if (!isIdentChar(c)) return false;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into tokens: runs of non-space characters, where a token that
// starts with '"' runs to its closing quote. A '#' that starts a token starts
// a comment to the end of the line.
bool tokenize(std::string_view line, std::vector<std::string_view>& tokens, std::string* error) {
  // The tokens are views into `line`, with quotes and escapes still in place, so they must not
  // outlive its text.
  size_t i = 0, n = line.size();
  while (true) {
    while (i < n && isSpace(line[i])) ++i;
    // Only a '#' at the start of a token is tested here, so a#b stays one token.
    if (i >= n || line[i] == '#') return true;
    size_t start = i;
    if (line[i] == '"') {
      // In the scan below a backslash takes the next character with it, so an escaped quote does
      // not end the string. A backslash at the very end of the line advances by one and leaves the
      // string unterminated.
      ++i;
      while (i < n && line[i] != '"') i += (line[i] == '\\' && i + 1 < n) ? 2 : 1;
      if (i >= n) {
        *error = "unterminated string";
        return false;
      }
      ++i;
      // A string must be followed by space, a comment or the end of the line: "a"#note passes,
      // "a"b is refused.
      if (i < n && !isSpace(line[i]) && line[i] != '#') {
        *error = "unexpected text after a string: " + std::string(line.substr(i));
        return false;
      }
    } else {
      while (i < n && !isSpace(line[i])) ++i;
    }
    tokens.push_back(line.substr(start, i - start));
  }
}

std::optional<std::string> unescape(std::string_view body, std::string* error) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = body[++i];  // the tokenizer guarantees a character after '\'
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        // A digit beyond the end of the body counts as -1, the same as a bad one, so \x4 at the
        // end of a string fails without reading past it.
        int hi = i + 1 < body.size() ? hexDigit(body[i + 1]) : -1;
        int lo = i + 2 < body.size() ? hexDigit(body[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          *error = "\\x needs two hex digits";
          return std::nullopt;
        }
        // Yields one byte, not a code point: \x41 gives 4 * 16 + 1 = 65, the letter A. The two
        // digits are skipped here and the loop's own step passes the x.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + e;
        return std::nullopt;
    }
  }
  return out;
}

// -?DIGITS, -?DIGITS.DIGITS, either with an exponent [eE][+-]?DIGITS.
bool numberShape(std::string_view s, bool& whole) {
  // Stricter than from_chars, which would also take .5, 5. and inf. Digits are required on both
  // sides of a point and after an exponent mark, and a leading plus is refused.
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  auto digits = [&] {
    size_t start = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (!digits()) return false;
  whole = true;
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
    whole = false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
    whole = false;
  }
  return i == n;
}

std::optional<uint64_t> parseCount(std::string_view s) {
  // Twelve digits stay far below the 64-bit limit, so the conversion cannot overflow; callers
  // apply their own tighter limits. Leading zeros count towards the twelve.
  if (s.empty() || s.size() > 12) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Passing an earlier result as `h` continues that hash, so data can be fed in pieces. Empty input
// returns `h` unchanged.
uint32_t fnv1a(const uint8_t* data, size_t n, uint32_t h = 2166136261u) {
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

std::string hex8(uint32_t h) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", h);
  return buf;
}

// Appends to `out`, so nested objects build one string. Byte arrays and bitmaps are written as
// their size and a hash, which keeps the text short while a changed content will normally show.
void formatInto(const host::Value& value, std::string& out, int depth) {
  using host::Kind;
  switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::String: out += quote(*value.string()); return;
    case Kind::Number: out += formatNumber(*value.number()); return;
    case Kind::Boolean: out += *value.boolean() ? "true" : "false"; return;
    case Kind::ByteArray: {
      const auto& b = value.byteArray()->bytes;
      out += "bytes:" + std::to_string(b.size()) + "#" + hex8(fnv1a(b.data(), b.size()));
      return;
    }
    case Kind::BitmapData: {
      const auto* bd = value.bitmapData();
      uint32_t h = 2166136261u;
      for (uint32_t y = 0; y < bd->height; ++y) {
        for (uint32_t x = 0; x < bd->width; ++x) {
          // The stride is counted in pixels, and x stops at the width, so padding at the end of a
          // row does not affect the hash.
          uint32_t w = bd->pixels[size_t{y} * bd->stride + x];
          // The bytes are taken lowest first by shifting, which makes the hash the same on
          // machines of either byte order.
          const uint8_t le[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
          h = fnv1a(le, 4, h);
        }
      }
      out += "bitmap:" + std::to_string(bd->width) + "x" + std::to_string(bd->height) + "#" + hex8(h);
      return;
    }
    case Kind::Object: {
      // The outermost value has depth 0, so objects are written out down to depth 16 and cut at
      // 17. This also ends the recursion for an object that contains itself.
      if (depth > 16) {
        out += "{...}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, v] : value.object()->properties) {
        if (!first) out += ',';
        first = false;
        // Plain names stay bare and others are quoted, as in {a:1,"b c":2}.
        out += isIdentifier(key) ? key : quote(key);
        out += ':';
        if (v) formatInto(*v, out, depth + 1);
        else out += "null";
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// Writes only escapes that unescape can read, so a quoted string parsed by parseLiteral gives back
// the same bytes.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // count as control characters. With it, UTF-8 text passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string formatNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // The range is tested before the cast because converting a double that does not fit an int32_t
  // is undefined. 3.0 prints as 3, and negative zero as 0.
  if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0) return std::to_string(static_cast<int32_t>(d));
  // Outside that range 3e9 prints as 3000000000 and 1e21 as 1e+21. Fractions get the shortest text
  // that reads back as the same double, so 0.1 stays 0.1.
  char buf[400];
  // Whole numbers below 1e21 in full, as the scripts' Number printing does.
  auto [p, ec] = std::trunc(d) == d && std::fabs(d) < 1e21
                     ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0)
                     : std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, p);
}

std::string formatValue(const host::Value& value) {
  std::string out;
  formatInto(value, out, 0);
  return out;
}

// Decides the type by the token's form alone, trying the fixed words and prefixes before numbers.
// Since a string token keeps its quotes, "null" in quotes is text and the bare word is the null
// value.
std::optional<Literal> parseLiteral(std::string_view t, std::string* error) {
  Literal lit;
  if (t.empty()) {
    *error = "empty argument";
    return std::nullopt;
  }
  if (t[0] == '"') {
    // The length test is needed because a lone quote is both the first and the last character.
    if (t.size() < 2 || t.back() != '"') {
      *error = "unterminated string";
      return std::nullopt;
    }
    auto text = unescape(t.substr(1, t.size() - 2), error);
    if (!text) return std::nullopt;
    lit.type = Literal::Type::String;
    lit.text = std::move(*text);
    return lit;
  }
  if (t == "null") return lit;
  if (t == "true" || t == "false") {
    lit.type = Literal::Type::Boolean;
    lit.flag = t == "true";
    return lit;
  }
  // These words have no digits, so numberShape would refuse them; they are matched here first.
  // They are the same spellings formatNumber writes.
  if (t == "NaN" || t == "Infinity" || t == "-Infinity") {
    lit.type = Literal::Type::Number;
    lit.number = t == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                            : (t[0] == '-' ? -1.0 : 1.0) * std::numeric_limits<double>::infinity();
    return lit;
  }
  if (t[0] == '$') {
    if (!isIdentifier(t.substr(1))) {
      *error = "bad variable name: " + std::string(t);
      return std::nullopt;
    }
    lit.type = Literal::Type::Variable;
    // Stored without the dollar sign, in the form in which a let statement stores its name.
    lit.text = std::string(t.substr(1));
    return lit;
  }
  if (t.starts_with("bytes:")) {
    auto n = parseCount(t.substr(6));
    if (!n) {
      *error = "bytes:N needs a whole number of bytes: " + std::string(t);
      return std::nullopt;
    }
    // Compared as a 64-bit count, before the conversion to size_t below.
    if (*n > host::kMaxByteArrayLength) {
      *error = "bytes:N is limited to " + std::to_string(host::kMaxByteArrayLength) + " bytes";
      return std::nullopt;
    }
    lit.type = Literal::Type::Bytes;
    lit.size = static_cast<size_t>(*n);
    return lit;
  }
  if (t.starts_with("bitmap:")) {
    std::string_view dims = t.substr(7);
    // Splits at the first x: bitmap:640x480 gives 640 and 480. A second x lands in the height
    // part, where parseCount refuses it; without any x both sides are missing.
    size_t x = dims.find('x');
    auto w = x == std::string_view::npos ? std::nullopt : parseCount(dims.substr(0, x));
    auto h = x == std::string_view::npos ? std::nullopt : parseCount(dims.substr(x + 1));
    if (!w || !h) {
      *error = "bitmap:WxH needs a width and a height: " + std::string(t);
      return std::nullopt;
    }
    if (*w < 1 || *h < 1 || *w > host::kMaxBitmapSide || *h > host::kMaxBitmapSide) {
      *error = "bitmap:WxH sides go from 1 to " + std::to_string(host::kMaxBitmapSide) + ": " + std::string(t);
      return std::nullopt;
    }
    lit.type = Literal::Type::Bitmap;
    lit.width = static_cast<uint32_t>(*w);
    lit.height = static_cast<uint32_t>(*h);
    return lit;
  }
  bool whole = false;
  if (numberShape(t, whole)) {
    double d = 0;
    // The shape alone does not ensure a usable number: 1e999 is well formed but too large for a
    // double, and from_chars reports that.
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || p != t.data() + t.size()) {
      *error = "number out of range: " + std::string(t);
      return std::nullopt;
    }
    lit.type = Literal::Type::Number;
    lit.number = d;
    return lit;
  }
  *error = "not a value: " + std::string(t) + " (strings are written in double quotes)";
  return std::nullopt;
}

host::ValuePtr makeValue(const Literal& lit) {
  using T = Literal::Type;
  switch (lit.type) {
    case T::Null: return host::Value::makeNull();
    case T::String: return host::Value::makeString(lit.text);
    case T::Number: return host::Value::makeNumber(lit.number);
    case T::Boolean: return host::Value::makeBoolean(lit.flag);
    case T::Bytes: return host::Value::makeByteArray(lit.size);
    case T::Bitmap: return host::Value::makeBitmapData(lit.width, lit.height);
    // A variable has no value of its own at this point, so the caller has to resolve lit.text
    // itself. The null pointer is distinct from the host's null value made above.
    case T::Variable: return nullptr;
  }
  return nullptr;
}

std::optional<Statement> parseLine(std::string_view line, std::string* error) {
  // Editors may start a UTF-8 file with a byte-order mark (and files joined
  // with cat carry theirs into the middle): it is no part of the statement.
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  std::vector<std::string_view> tokens;
  if (!tokenize(line, tokens, error)) return std::nullopt;
  Statement st;
  // A blank or comment-only line succeeds with an untouched Statement; nullopt is kept for errors.
  if (tokens.empty()) return st;

  // Reads the tokens from `from` to the end. Messages count from the first argument: in `static f
  // 1 x` the bad token has index 3 and `from` is 2, so it is called argument 2.
  auto literals = [&](size_t from, std::vector<Literal>& out) {
    for (size_t i = from; i < tokens.size(); ++i) {
      auto lit = parseLiteral(tokens[i], error);
      if (!lit) {
        *error = "argument " + std::to_string(i - from + 1) + ": " + *error;
        return false;
      }
      out.push_back(std::move(*lit));
    }
    return true;
  };
  // Handles a call that starts at token `at`: 0 for a plain line, 3 after `let NAME =`. It fills
  // `st` directly, and on failure the callers drop `st` by returning nullopt.
  auto call = [&](size_t at) -> bool {
    std::string_view ctx = tokens[at];
    if (ctx != "object" && ctx != "static") {
      *error = "expected a context (object or static), found: " + std::string(ctx);
      return false;
    }
    if (at + 1 >= tokens.size()) {
      *error = "missing function name after " + std::string(ctx);
      return false;
    }
    if (!isIdentifier(tokens[at + 1])) {
      *error = "bad function name: " + std::string(tokens[at + 1]);
      return false;
    }
    st.type = Statement::Type::Call;
    st.context = std::string(ctx);
    st.function = std::string(tokens[at + 1]);
    return literals(at + 2, st.args);
  };

  std::string_view head = tokens[0];
  if (head == "let") {
    // The equals sign must be a token of its own, with spaces around it: `let x = 5` has four
    // tokens, `let x=5` only two.
    if (tokens.size() < 4 || tokens[2] != "=") {
      *error = "expected: let NAME = CONTEXT FUNCTION ARG... (or let NAME = VALUE)";
      return std::nullopt;
    }
    if (!isIdentifier(tokens[1])) {
      *error = "bad variable name: " + std::string(tokens[1]);
      return std::nullopt;
    }
    st.let = std::string(tokens[1]);
    // Only the bare words start a call; in quotes they are ordinary strings, since the token then
    // includes the quotes.
    if (tokens[3] == "object" || tokens[3] == "static") {
      if (!call(3)) return std::nullopt;
      return st;
    }
    if (tokens.size() != 4) {
      *error = "let NAME = VALUE takes one value (or a call: CONTEXT FUNCTION ARG...)";
      return std::nullopt;
    }
    st.type = Statement::Type::Keep;
    if (!literals(3, st.args)) return std::nullopt;
    return st;
  }
  if (head == "print") {
    st.type = Statement::Type::Print;
    if (tokens.size() < 2) {
      *error = "print needs at least one value";
      return std::nullopt;
    }
    if (!literals(1, st.args)) return std::nullopt;
    return st;
  }
  if (head == "tick" || head == "sleep") {
    // parseLiteral's message goes into a throwaway string, because the usage line below replaces
    // it.
    std::string e;
    std::optional<Literal> lit;
    if (tokens.size() == 2) lit = parseLiteral(tokens[1], &e);
    // Infinity and NaN are Number literals too, so they need the isfinite test. A variable is
    // refused, as its value is not known while parsing.
    if (tokens.size() != 2 || !lit || lit->type != Literal::Type::Number || !std::isfinite(lit->number) ||
        lit->number < 0) {
      *error = "expected: " + std::string(head) + " SECONDS (a number, 0 or more)";
      return std::nullopt;
    }
    st.type = head == "tick" ? Statement::Type::Tick : Statement::Type::Sleep;
    st.seconds = lit->number;
    return st;
  }
  if (head == "events" || head == "presented" || head == "progress") {
    if (tokens.size() != 1) {
      *error = std::string(head) + " takes no arguments";
      return std::nullopt;
    }
    st.type = head == "events"      ? Statement::Type::Events
              : head == "presented" ? Statement::Type::Presented
                                    : Statement::Type::Progress;
    return st;
  }
  if (head == "tap") {
    std::string e;
    std::optional<Literal> lit;
    if (tokens.size() == 2) lit = parseLiteral(tokens[1], &e);
    // With a wrong number of tokens `lit` stays empty, so this one test covers that case as well
    // as an unquoted title.
    if (!lit || lit->type != Literal::Type::String) {
      *error = "expected: tap \"TITLE\" (a button of the top screen)";
      return std::nullopt;
    }
    st.type = Statement::Type::Tap;
    // The button title travels in `function`, the field that holds the function name in a call.
    st.function = lit->text;
    return st;
  }
  if (head == "dismiss") {
    if (tokens.size() != 1) {
      *error = "dismiss takes no arguments";
      return std::nullopt;
    }
    st.type = Statement::Type::Dismiss;
    return st;
  }
  if (head == "press") {
    if (tokens.size() != 2 || tokens[1] != "menu") {
      *error = "expected: press menu";
      return std::nullopt;
    }
    st.type = Statement::Type::Press;
    st.function = "menu";
    return st;
  }
  // Any other first word is taken as the start of a call, so a misspelt command gets the message
  // about an expected context.
  if (!call(0)) return std::nullopt;
  return st;
}

}  // namespace vz::script
