#include "platform/defaults/plist_value.h"

#include <plist/plist.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/defaults/plist_guard.h"

namespace vz::plist {
namespace {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Node = std::unique_ptr<void, PlistFree>;

std::int64_t saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Leading number of a string, as NSString's integerValue / doubleValue read it.
double leadingReal(const std::string& s) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  return std::strtod(p, nullptr);
}

std::int64_t leadingInteger(const std::string& s) {
  std::size_t i = s.find_first_not_of(" \t\n");
  if (i == std::string::npos) return 0;
  if (s[i] == '+') ++i;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    return s[i] == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return r.ec == std::errc() ? v : 0;
}

// text with each byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD. libplist writes a string that is not ASCII as UTF-16 and
// writes one it cannot convert as an empty UTF-16 string, which it then
// refuses to read: a save would make the whole file unreadable.
std::string wellFormedUtf8(const std::string& text) {
  auto sequence = [&](std::size_t i) -> std::size_t {  // length of the sequence at i, 0 if ill-formed
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range (no overlongs, surrogates or > U+10FFFF)
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
      if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
  };
  std::size_t i = 0;
  while (i < text.size() && sequence(i) != 0) i += sequence(i);
  if (i == text.size()) return text;
  std::string out = text.substr(0, i);
  while (i < text.size()) {
    if (std::size_t n = sequence(i)) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// A node for v; containers come back empty (toNode fills them).
plist_t newNode(const Value& v) {
  switch (v.type()) {
    case Type::None:
      return nullptr;
    case Type::Boolean:
      return plist_new_bool(*v.boolean() ? 1 : 0);
    case Type::Integer:
      // libplist keeps integers as 64-bit words; the binary writer stores a
      // negative one as 8 bytes, which the format reads as signed.
      return plist_new_uint(static_cast<std::uint64_t>(*v.integer()));
    case Type::Real:
      return plist_new_real(*v.real());
    case Type::String:
      return plist_new_string(wellFormedUtf8(*v.string()).c_str());
    case Type::Data:
      return plist_new_data(reinterpret_cast<const char*>(v.data()->data()), v.data()->size());
    case Type::Date: {
      double t = v.date()->secondsSince2001;
      double sec = std::floor(t);
      double usec = std::round((t - sec) * 1e6);
      if (usec >= 1e6) sec += 1, usec = 0;
      sec = std::fmin(std::fmax(sec, -2147483648.0), 2147483647.0);
      return plist_new_date(static_cast<std::int32_t>(sec), static_cast<std::int32_t>(usec));
    }
    case Type::Array:
      return plist_new_array();
    case Type::Dictionary:
      return plist_new_dict();
  }
  return nullptr;
}

// Both conversions walk with a work list, not recursion: their depth is the
// input's, and only the guard (checked first on every parse) bounds that.
plist_t toNode(const Value& v) {
  plist_t root = newNode(v);
  if (!root) return nullptr;
  std::vector<std::pair<const Value*, plist_t>> work{{&v, root}};
  // A node for item, or nullptr for None (left out); containers go on the work list.
  auto child = [&work](const Value& item) {
    plist_t n = newNode(item);
    if (n && (item.array() || item.dictionary())) work.emplace_back(&item, n);
    return n;
  };
  while (!work.empty()) {
    const Value* value = work.back().first;
    plist_t node = work.back().second;
    work.pop_back();
    if (const Array* a = value->array()) {
      for (const Value& item : *a) {
        if (plist_t n = child(item)) plist_array_append_item(node, n);
      }
    } else if (const Dictionary* d = value->dictionary()) {
      for (const auto& entry : *d) {
        std::string key = wellFormedUtf8(entry.first);
        // A mended key may meet another (two ill-formed ones): the first stays.
        if (key != entry.first && plist_dict_get_item(node, key.c_str())) continue;
        if (plist_t n = child(entry.second)) plist_dict_set_item(node, key.c_str(), n);
      }
    }
  }
  return root;
}

// A scalar's Value; None for containers (filled by fromNode) and for kinds
// that have no Value form (set in *ok).
Value scalarFrom(plist_t n, bool* ok) {
  switch (plist_get_node_type(n)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(n, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(n, &u);
      return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(n, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      // Not plist_get_string_val: it asserts (aborts) on a string holding
      // U+0000, which a UTF-16 string in a binary file can.
      uint64_t len = 0;
      const char* s = plist_get_string_ptr(n, &len);
      return Value(std::string(s ? s : "", s ? len : 0));
    }
    case PLIST_DATA: {
      char* p = nullptr;
      uint64_t len = 0;
      plist_get_data_val(n, &p, &len);
      Data d(reinterpret_cast<std::uint8_t*>(p), reinterpret_cast<std::uint8_t*>(p) + (p ? len : 0));
      std::free(p);
      return Value(std::move(d));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(n, &sec, &usec);
      // libplist truncates the seconds towards zero and gives the fraction's
      // magnitude: a date before 2001 is sec - fraction (adding it moved the
      // date a second later on every save). Between -1 and 0 the sign is lost.
      return Value(Date{sec < 0 ? sec - usec / 1e6 : sec + usec / 1e6});
    }
    case PLIST_ARRAY:
      return Value(Array{});
    case PLIST_DICT:
      return Value(Dictionary{});
    default:  // keys outside dictionaries, UIDs, none
      *ok = false;
      return {};
  }
}

std::optional<Value> fromNode(plist_t rootNode) {
  Value root;
  // Each entry fills one slot that is already in place in its parent; a
  // container's slots are all created before any is filled, so no slot moves.
  std::vector<std::pair<plist_t, Value*>> work{{rootNode, &root}};
  while (!work.empty()) {
    auto [n, slot] = work.back();
    work.pop_back();
    bool ok = true;
    *slot = scalarFrom(n, &ok);
    if (!ok) return std::nullopt;
    if (Array* a = slot->array()) {
      uint32_t count = plist_array_get_size(n);
      a->resize(count);
      for (uint32_t i = 0; i < count; ++i) work.emplace_back(plist_array_get_item(n, i), &(*a)[i]);
    } else if (Dictionary* d = slot->dictionary()) {
      // The last of repeated keys wins.
      std::map<std::string, plist_t> items;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(n, &it);
      while (it) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(n, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        if (!key) {
          std::free(it);
          return std::nullopt;
        }
        items.insert_or_assign(key, item);
        std::free(key);
      }
      std::free(it);
      for (auto& [key, item] : items) work.emplace_back(item, &(*d)[key]);
    }
  }
  return root;
}

// Recursive, as are Value's copy, comparison and destruction: a parsed
// value is at most kMaxDepth containers deep (the guard refuses deeper files).
void describeTo(std::ostringstream& out, const Value& v) {
  switch (v.type()) {
    case Type::None: out << "none"; break;
    case Type::Boolean: out << (*v.boolean() ? "true" : "false"); break;
    case Type::Integer: out << *v.integer(); break;
    case Type::Real: out << *v.real() << "r"; break;
    case Type::String: out << '"' << *v.string() << '"'; break;
    case Type::Data: out << "<" << v.data()->size() << " bytes>"; break;
    case Type::Date: out << "date(" << v.date()->secondsSince2001 << ")"; break;
    case Type::Array: {
      out << '[';
      bool first = true;
      for (const Value& item : *v.array()) {
        if (!first) out << ", ";
        first = false;
        describeTo(out, item);
      }
      out << ']';
      break;
    }
    case Type::Dictionary: {
      out << '{';
      bool first = true;
      for (const auto& [key, item] : *v.dictionary()) {
        if (!first) out << ", ";
        first = false;
        out << key << ": ";
        describeTo(out, item);
      }
      out << '}';
      break;
    }
  }
}

}  // namespace

const char* typeName(Type type) {
  switch (type) {
    case Type::None: return "none";
    case Type::Boolean: return "Boolean";
    case Type::Integer: return "Integer";
    case Type::Real: return "Real";
    case Type::String: return "String";
    case Type::Data: return "Data";
    case Type::Date: return "Date";
    case Type::Array: return "Array";
    case Type::Dictionary: return "Dictionary";
  }
  return "?";
}

Value Value::operator[](const std::string& key) const {
  const Dictionary* d = dictionary();
  if (!d) return {};
  auto it = d->find(key);
  return it == d->end() ? Value() : it->second;
}

bool Value::asBool(bool fallback) const {
  switch (type()) {
    case Type::Boolean: return *boolean();
    case Type::Integer: return *integer() != 0;
    case Type::Real: return *real() != 0;
    case Type::String: {
      const std::string& s = *string();
      std::size_t i = s.find_first_not_of(" \t\n");
      if (i == std::string::npos) return false;
      char c = s[i];
      if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
      return leadingInteger(s) != 0;
    }
    default: return fallback;
  }
}

std::int64_t Value::asInteger(std::int64_t fallback) const {
  switch (type()) {
    case Type::Boolean: return *boolean() ? 1 : 0;
    case Type::Integer: return *integer();
    case Type::Real: return saturate(*real());
    case Type::String: return leadingInteger(*string());
    default: return fallback;
  }
}

double Value::asReal(double fallback) const {
  switch (type()) {
    case Type::Boolean: return *boolean() ? 1 : 0;
    case Type::Integer: return static_cast<double>(*integer());
    case Type::Real: return *real();
    case Type::String: return leadingReal(*string());
    default: return fallback;
  }
}

std::string describe(const Value& value) {
  std::ostringstream out;
  describeTo(out, value);
  return out.str();
}

std::optional<Value> parseGuarded(std::string_view bytes, LimitCheck* check) {
  LimitCheck verdict = checkLimits(bytes);
  if (verdict && bytes.size() > std::numeric_limits<uint32_t>::max()) verdict = {Verdict::TooLarge, "over 4 GB"};
  std::optional<Value> value;
  if (verdict) {
    // The same choice of form the guard made (libplist's plist_from_memory makes it too).
    plist_t raw = nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());
    if (bytes.starts_with("bplist00")) {
      plist_from_bin(bytes.data(), length, &raw);
    } else {
      plist_from_xml(bytes.data(), length, &raw);
    }
    Node root(raw);
    if (root) value = fromNode(root.get());
    if (!value) verdict = {Verdict::Malformed, "not a property list libplist reads"};
  }
  if (check) *check = std::move(verdict);
  return value;
}

std::optional<Value> parse(const std::string& bytes) { return parseGuarded(bytes); }

std::string toBinary(const Value& value) {
  Node root(toNode(value));
  if (!root) return {};
  char* buf = nullptr;
  uint32_t len = 0;
  plist_to_bin(root.get(), &buf, &len);
  std::string out(buf ? buf : "", buf ? len : 0);
  plist_to_bin_free(buf);
  return out;
}

std::string toXml(const Value& value) {
  Node root(toNode(value));
  if (!root) return {};
  char* buf = nullptr;
  uint32_t len = 0;
  plist_to_xml(root.get(), &buf, &len);
  std::string out(buf ? buf : "", buf ? len : 0);
  plist_to_xml_free(buf);
  return out;
}

}  // namespace vz::plist
