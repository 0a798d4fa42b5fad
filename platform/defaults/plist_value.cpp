#include "platform/defaults/plist_value.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "platform/log.h"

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

plist_t toNode(const Value& v) {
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
      return plist_new_string(v.string()->c_str());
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
    case Type::Array: {
      plist_t a = plist_new_array();
      for (const Value& item : *v.array()) {
        if (plist_t n = toNode(item)) plist_array_append_item(a, n);
      }
      return a;
    }
    case Type::Dictionary: {
      plist_t d = plist_new_dict();
      for (const auto& [key, item] : *v.dictionary()) {
        if (plist_t n = toNode(item)) plist_dict_set_item(d, key.c_str(), n);
      }
      return d;
    }
  }
  return nullptr;
}

std::optional<Value> fromNode(plist_t n) {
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
      char* s = nullptr;
      plist_get_string_val(n, &s);
      Value v(std::string(s ? s : ""));
      std::free(s);
      return v;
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
      return Value(Date{sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
      Array a;
      uint32_t count = plist_array_get_size(n);
      a.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        auto item = fromNode(plist_array_get_item(n, i));
        if (!item) return std::nullopt;
        a.push_back(std::move(*item));
      }
      return Value(std::move(a));
    }
    case PLIST_DICT: {
      Dictionary d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(n, &it);
      bool ok = true;
      while (it) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(n, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        auto v = fromNode(item);
        if (v && key) {
          d.insert_or_assign(key, std::move(*v));
        } else {
          ok = false;
        }
        std::free(key);
        if (!ok) break;
      }
      std::free(it);
      if (!ok) return std::nullopt;
      return Value(std::move(d));
    }
    default:  // keys outside dictionaries, UIDs, none
      return std::nullopt;
  }
}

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

std::optional<Value> parse(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  if (!raw) return std::nullopt;
  Node root(raw);
  return fromNode(root.get());
}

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

std::optional<std::string> readFileBytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    // A read error surfaces as an exception from the stream buffer.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Value> readFile(const std::filesystem::path& path) {
  std::optional<std::string> bytes = readFileBytes(path);
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    vz::log("property list: cannot create %s: %s", tmp.c_str(), std::strerror(errno));
    return false;
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  const char* step = ok ? "fsync" : "write";
  if (ok && ::fsync(fd) != 0) ok = false;
  int savedErrno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    step = "close";
    savedErrno = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    step = "rename";
    savedErrno = errno;
  }
  if (!ok) {
    vz::log("property list: cannot write %s (%s: %s)", path.c_str(), step, std::strerror(savedErrno));
    ::unlink(tmp.c_str());
    return false;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace vz::plist
