/*
 * Reads profile records from property-list values and tolerates fields of the wrong kind. A caller
 * builds the key, turns the stored value into a dictionary with record, then asks for single
 * fields. Absent entries are passed over quietly, while wrong types are logged under the key and
 * then treated as absent. The key passed to the readers serves only for those messages.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/ProfileRecord.h"

#include <chrono>
#include <cstdio>

#include "platform/log.h"

namespace vzprofile {
namespace {

using vz::plist::Type;
using vz::plist::Value;

// The field when it is a number (integer or real); logged when it is there
// but of another kind.
const Value* number(const vz::plist::Dictionary& record, const char* field, const std::string& key) {
  // The result points into the record, so it is valid only while that dictionary lives and keeps
  // the entry.
  auto it = record.find(field);
  if (it == record.end()) return nullptr;
  Type t = it->second.type();
  if (t == Type::Integer || t == Type::Real) return &it->second;
  vz::log("[profiles] profile record %s: \"%s\" is a %s, not a number; counted as missing", key.c_str(), field,
          vz::plist::typeName(t));
  return nullptr;
}

}  // namespace

std::string key(int32_t profile) {
  // Large enough for any profile: the prefix takes 8 characters, the longest int32_t 11 and the
  // terminator 1, 20 in all.
  char buf[32];
  std::snprintf(buf, sizeof buf, "profile_%i", profile);
  return buf;
}

double now() {
  using namespace std::chrono;
  const double unixSeconds = duration<double>(system_clock::now().time_since_epoch()).count();
  // Moves the origin from 1970 to 2001: Unix time 978307260 becomes 60, and earlier clock settings
  // give negative values.
  return unixSeconds - 978307200.0;  // 2001-01-01T00:00:00Z
}

std::optional<vz::plist::Dictionary> record(const Value& stored, const std::string& key) {
  if (stored.isNone()) return std::nullopt;
  // Answers a copy, so the result does not depend on the stored value's lifetime.
  if (const vz::plist::Dictionary* d = stored.dictionary()) return *d;
  vz::log("[profiles] profile record %s is a %s, not a dictionary; counted as no record", key.c_str(),
          vz::plist::typeName(stored.type()));
  return std::nullopt;
}

std::optional<int32_t> chapter(const vz::plist::Dictionary& record, const std::string& key) {
  const Value* v = number(record, "chapter", key);
  // An absent chapter stays distinct from a stored 0.
  if (!v) return std::nullopt;
  return static_cast<int32_t>(v->asInteger());
}

double time(const vz::plist::Dictionary& record, const char* field, const std::string& key) {
  const Value* v = number(record, field, key);
  // Here a missing field and a stored 0 look the same to the caller.
  return v ? v->asReal() : 0.0;
}

std::optional<std::string> data(const vz::plist::Dictionary& record, const std::string& key) {
  auto it = record.find("data");
  if (it == record.end()) return std::nullopt;
  // An empty string counts as present and is returned as such.
  if (const std::string* s = it->second.string()) return *s;
  vz::log("[profiles] profile record %s: \"data\" is a %s, not a string; counted as missing", key.c_str(),
          vz::plist::typeName(it->second.type()));
  return std::nullopt;
}

std::optional<int64_t> manualTip(const vz::plist::Dictionary& record, const std::string& key) {
  const Value* v = number(record, "manualTip", key);
  if (!v) return std::nullopt;
  // Keeps the full 64 bits, where chapter narrows to 32.
  return v->asInteger();
}

}  // namespace vzprofile
