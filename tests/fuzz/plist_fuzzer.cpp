// libFuzzer target: arbitrary bytes as a property list, as every store reads
// one (the user defaults file, the cloud folder's file, a Redis value, a pack
// manifest): the limit check, then libplist, then the conversion to Value.
// What parses must also be written and read back the same way: a store
// writes what it read, and must never write what it would refuse to read.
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
  // Both written forms read back, and the binary form is a fixed point (bytes,
  // not values, are compared so that a NaN compares equal to itself).
  const std::string binary = vz::plist::toBinary(*value);
  if (binary.empty()) return 0;  // a None root writes nothing
  std::optional<vz::plist::Value> again = vz::plist::parseGuarded(binary, &check);
  if (!again) fail("its own binary form is refused");
  if (vz::plist::toBinary(*again) != binary) fail("the binary form does not read back the same");
  if (!vz::plist::parseGuarded(vz::plist::toXml(*value), &check)) fail("its own XML form is refused");
  return 0;
}
