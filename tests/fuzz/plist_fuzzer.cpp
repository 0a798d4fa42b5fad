// libFuzzer target: arbitrary bytes as a property list, as every store reads
// one (the user defaults file, the cloud folder's file, a Redis value, a pack
// manifest): the limit check, then libplist, then the conversion to Value.
// What parses must also be written and read back the same way: a store
// writes what it read, and must never write what it would refuse to read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/defaults/plist_guard.h"
#include "platform/defaults/plist_value.h"
#include "platform/log.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "plist_fuzzer: %s\n", what);
  std::abort();
}

// Equal, with a NaN equal to itself and dates to the microsecond that
// libplist's date interface keeps (it truncates the fraction).
bool same(const vz::plist::Value& a, const vz::plist::Value& b) {
  if (a.type() != b.type()) return false;
  if (const double* x = a.real()) return (std::isnan(*x) && std::isnan(*b.real())) || *x == *b.real();
  if (const vz::plist::Date* d = a.date()) return std::fabs(d->secondsSince2001 - b.date()->secondsSince2001) <= 2e-6;
  if (const vz::plist::Array* x = a.array()) {
    const vz::plist::Array& y = *b.array();
    if (x->size() != y.size()) return false;
    for (size_t i = 0; i < x->size(); ++i)
      if (!same((*x)[i], y[i])) return false;
    return true;
  }
  if (const vz::plist::Dictionary* x = a.dictionary()) {
    const vz::plist::Dictionary& y = *b.dictionary();
    if (x->size() != y.size()) return false;
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j)
      if (i->first != j->first || !same(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vz::setLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vz::plist::LimitCheck check;
  std::optional<vz::plist::Value> value = vz::plist::parseGuarded(bytes, &check);
  if (!value) {
    if (check) fail("refused with no verdict");
    return 0;
  }
  // Both written forms read back. The first write may mend text that is not
  // well-formed UTF-8 (keys then sort elsewhere); from there on a value read
  // back from its binary form is the same.
  const std::string binary = vz::plist::toBinary(*value);
  if (binary.empty()) return 0;  // a None root writes nothing
  if (!vz::plist::parseGuarded(vz::plist::toXml(*value), &check)) fail("its own XML form is refused");
  std::optional<vz::plist::Value> again = vz::plist::parseGuarded(binary, &check);
  if (!again) fail("its own binary form is refused");
  std::optional<vz::plist::Value> third = vz::plist::parseGuarded(vz::plist::toBinary(*again), &check);
  if (!third) fail("its own binary form, written again, is refused");
  if (!same(*again, *third)) fail("the binary form does not read back the same");
  return 0;
}
