// Property-list values (the platform's NSDictionary / NSArray / NSString /
// NSNumber / NSData / NSDate), and their Apple property-list file forms
// through libplist.
//
// Integers (signed 64-bit) and reals stay distinct; Booleans are their own
// kind. A value is a plain copyable tree; None stands for "no object".
#pragma once
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/api.h"

namespace vz::plist {

class Value;
using Dictionary = std::map<std::string, Value>;
using Array = std::vector<Value>;
using Data = std::vector<std::uint8_t>;
// An absolute time: seconds since 1 January 2001 00:00:00 UTC.
struct VZ_API Date {
  double secondsSince2001 = 0;
  bool operator==(const Date&) const = default;
};

enum class Type { None, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };
VZ_API const char* typeName(Type type);

class VZ_API Value {
 public:
  Value() = default;
  Value(bool b) : v_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Data d) : v_(std::move(d)) {}
  Value(Date d) : v_(d) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Dictionary d) : v_(std::move(d)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNone() const { return type() == Type::None; }

  // The held value when it is of that kind, else nullptr.
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v_); }
  const double* real() const { return std::get_if<double>(&v_); }
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Data* data() const { return std::get_if<Data>(&v_); }
  const Date* date() const { return std::get_if<Date>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
  Array* array() { return std::get_if<Array>(&v_); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }

  // Dictionary member, or None when this is not a dictionary or has no such key.
  Value operator[](const std::string& key) const;

  // NSNumber-style readings: Boolean, Integer and Real convert to each other
  // (a Real truncates toward zero, saturating); a String reads as its leading
  // number ("YES"/"true" as true for asBool); anything else gives the fallback.
  bool asBool(bool fallback = false) const;
  std::int64_t asInteger(std::int64_t fallback = 0) const;
  double asReal(double fallback = 0) const;

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary> v_;
};

// A short human-readable form for logs and test failures.
VZ_API std::string describe(const Value& value);

// Parses a binary ("bplist00") or XML property list, guarded: bytes over the
// limits of plist_guard.h (nesting, expanded size) give nullopt before libplist
// sees them, as do bytes that are not a property list (or hold an object kind
// that has no Value form). parseGuarded (plist_guard.h) also says why.
VZ_API std::optional<Value> parse(const std::string& bytes);
// Apple's binary / XML property-list forms of value. None members of containers
// are left out; a None value itself gives an empty string.
VZ_API std::string toBinary(const Value& value);
VZ_API std::string toXml(const Value& value);

// Why readFileBytes gave nothing.
enum class ReadFailure { None, Missing, NotRegular, TooLarge, Unreadable };

// Whole-file helpers.
// readFileBytes: the bytes of a regular file (links followed), read in one
// sized read after an fstat; nullopt (why says which, errno is kept) when it
// is missing (or a folder on its path is a file), not a regular file (a directory, a FIFO...), larger than
// maxBytes (refused before anything is read) or cannot be read.
// readFile: readFileBytes with kMaxFileBytes, then parse.
VZ_API std::optional<std::string> readFileBytes(const std::filesystem::path& path,
                                                std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max(),
                                                ReadFailure* why = nullptr);
VZ_API std::optional<Value> readFile(const std::filesystem::path& path);

// writeFileAtomically writes "<file>.tmp-PID-N" beside the file, fsyncs it,
// renames it over the file and fsyncs the folder; false (logged) on any
// failure, leaving the old file in place. A symbolic link is written through:
// the file is the link's final target (created when the link dangles), and
// the link stays.
VZ_API bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes);
// The same without the log line: on failure `why` says what failed, with the
// system's reason ("cannot write F (fsync: No space left on device)").
VZ_API bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, std::string* why);

// The file path names once symbolic links are followed (the last link's target
// when it dangles); path itself when it is no link; nullopt for a loop.
VZ_API std::optional<std::filesystem::path> followLinks(const std::filesystem::path& path);

// Removes the temporaries of writeFileAtomically(path) that processes which no
// longer run left behind (a save killed mid-write); those of live processes,
// this one included, stay. Each removal is logged.
VZ_API void removeStaleTemporaries(const std::filesystem::path& path);

}  // namespace vz::plist
