// Profile records as the profile store and the cloud merge read them: the
// key of a profile, the clock of their time stamps, and readings of a stored
// value that never trust its shape (a value that is not a dictionary is no
// record; a field of the wrong kind counts as missing; both are logged).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/defaults/plist_value.h"

namespace vzprofile {

// "profile_%i".
std::string key(int32_t profile);
// Seconds since 1 January 2001 00:00:00 UTC, with fractions.
double now();

// The record stored under `key`, or nullopt when absent or not a dictionary.
std::optional<vz::plist::Dictionary> record(const vz::plist::Value& stored, const std::string& key);
// "chapter" as a signed 32-bit number; nullopt when missing or not a number.
std::optional<int32_t> chapter(const vz::plist::Dictionary& record, const std::string& key);
// "updated" / "cleanSlate": the time, 0 when missing or not a number.
double time(const vz::plist::Dictionary& record, const char* field, const std::string& key);
// "data": the text; nullopt when missing or not a string.
std::optional<std::string> data(const vz::plist::Dictionary& record, const std::string& key);
// "manualTip": the number; nullopt when missing or not a number.
std::optional<int64_t> manualTip(const vz::plist::Dictionary& record, const std::string& key);

}  // namespace vzprofile
