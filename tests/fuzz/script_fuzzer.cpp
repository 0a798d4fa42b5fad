// libFuzzer target: arbitrary bytes as a `vuvaziv script` file, every line
// parsed as the console parses it. A literal it accepts makes a value that
// prints, and a string or a number printed as a literal reads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/vuvaziv/script_syntax.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "script_fuzzer: %s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Values are made only up to this size: a large literal is valid (up to the
// host's limits) but would only spend the fuzzer's time zeroing memory.
constexpr size_t kMakeBytes = 1 << 16;

void checkLiteral(const vz::script::Literal& lit) {
  using T = vz::script::Literal::Type;
  std::string error;
  if (lit.type == T::String) {
    const std::string printed = vz::script::quote(lit.text);
    auto again = vz::script::parseLiteral(printed, &error);
    if (!again || again->type != T::String || again->text != lit.text) fail("a string does not read back", printed);
  } else if (lit.type == T::Number && !std::isnan(lit.number)) {
    const std::string printed = vz::script::formatNumber(lit.number);
    auto again = vz::script::parseLiteral(printed, &error);
    if (!again || again->type != T::Number || again->number != lit.number) fail("a number does not read back", printed);
  }
  if (lit.type == T::Variable) return;
  if (lit.type == T::Bytes && lit.size > kMakeBytes) return;
  if (lit.type == T::Bitmap && size_t(lit.width) * lit.height * 4 > kMakeBytes) return;
  vz::host::ValuePtr value = vz::script::makeValue(lit);
  if (!value) fail("a literal makes no value", "");
  if (vz::script::formatValue(*value).empty()) fail("a value prints as nothing", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string error;
    auto statement = vz::script::parseLine(line, &error);
    if (!statement) {
      if (error.empty()) fail("refused without a reason", line);
      continue;
    }
    for (const vz::script::Literal& lit : statement->args) checkLiteral(lit);
  }
  return 0;
}
