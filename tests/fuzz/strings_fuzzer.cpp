// libFuzzer target: arbitrary bytes as a bundle's Localizable.strings table,
// read as the bundle reads one (a property list when it is one, else the text
// form in UTF-8 or, with a byte-order mark, UTF-16). Reading is total (a
// reason when refused), and a table it accepts, written back in the text form
// with only '"' and '\' escaped, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/bundle/localized_strings.h"
#include "platform/log.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "strings_fuzzer: %s\n", what);
  std::abort();
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vz::setLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto table = vz::parseStringsTable(bytes, &error);
  if (!table) {
    if (error.empty()) fail("refused without a reason");
    return 0;
  }
  std::string text;
  for (const auto& [key, value] : *table) text += quoted(key) + " = " + quoted(value) + ";\n";
  auto again = vz::parseStringsTable(text, &error);
  if (!again) fail("its own text form is refused");
  if (*again != *table) fail("its own text form does not read back the same");
  return 0;
}
