// The real Bink files the tests use when they are present
// (VZ_FIXTURES_DIR/bink, set by the build); a test that needs one skips with a
// message when the folder is absent.
#pragma once
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vz::test {

// Path of a real Bink fixture, or "" when it is absent.
inline std::string fixture(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(VZ_FIXTURES_DIR) / "bink" / name;
  return std::filesystem::exists(p) ? p.string() : std::string();
}

}  // namespace vz::test

#define REQUIRE_FIXTURE(var, name)                                              \
  const std::string var = ::vz::test::fixture(name);                            \
  if (var.empty()) GTEST_SKIP() << "fixture " << name << " not found under "   \
                                << VZ_FIXTURES_DIR "/bink"
