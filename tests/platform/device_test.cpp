/*
 * Checks how the device settings follow from the environment and from what the host sets: locale
 * names become language identifiers, locale variables become an ordered list of languages, and a
 * URL can be opened if its scheme is registered. The conversion of one name is tested alone, then
 * as part of the whole list. Variables, language override and schemes belong to the whole process,
 * so the tests that change them put them back or clear them.
 */
#include "platform/device/device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/ui/application.h"

namespace vz::test {
namespace {

using namespace vz::device;

TEST(Language, LocaleNamesMapToPlatformIdentifiers) {
  // The encoding and a modifier such as @euro are dropped, but @latin becomes the script Latn.
  // Chinese gets its script from the region: CN gives Hans, TW gives Hant.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"fr_FR.UTF-8", "fr-FR"},
      {"fr_FR", "fr-FR"},
      {"de_DE@euro", "de-DE"},
      {"en_GB.ISO-8859-1", "en-GB"},
      {"pt_br.utf8", "pt-BR"},
      {"es", "es"},
      {"es_419", "es-419"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"zh_CN.UTF-8", "zh-Hans-CN"},
      {"zh_TW", "zh-Hant-TW"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {"f", std::nullopt},
      {"fr_F", std::nullopt},
      {"../../etc", std::nullopt},
  };
  for (const auto& [locale, expected] : cases) EXPECT_EQ(languageFromLocale(locale), expected) << locale;
}

// Sets the locale variables for one test and puts the old ones back.
class LocaleEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      // Copied before unsetenv(), which may invalidate the pointer. A variable that was not set
      // gets no entry and so stays unset afterwards.
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // Clears first, so that variables only the test had set go too.
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    setLanguageOverride(std::nullopt);
  }
  void set(std::map<std::string, std::string> vars) {
    // Keeps one table row from inheriting variables of the row before.
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
  std::map<std::string, std::string> saved_;
};

TEST_F(LocaleEnv, PreferredLanguageFollowsThePosixPrecedenceAndDefaultsToUSEnglish) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
  };
  // LC_ALL beats LC_MESSAGES, which beats LANG. LANGUAGE is a colon-separated list that goes in
  // front of the locale's own language.
  const Case cases[] = {
      {{}, {"en-US"}},
      {{{"LANG", "C"}}, {"en-US"}},
      {{{"LANG", "fr_FR.UTF-8"}}, {"fr-FR"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr-FR"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "it_IT"}}, {"it-IT"}},
      {{{"LANGUAGE", "fr_CA:fr:en"}, {"LANG", "fr_FR.UTF-8"}}, {"fr-CA", "fr", "en", "fr-FR"}},
      {{{"LANGUAGE", "fr"}, {"LC_ALL", "C"}}, {"en-US"}},  // LANGUAGE is ignored in the C locale
      {{{"LANGUAGE", "fr"}}, {"en-US"}},                   // and without any locale set
      {{{"LANG", "not a locale"}}, {"en-US"}},
  };
  for (const Case& c : cases) {
    set(c.env);
    EXPECT_EQ(preferredLanguages(), c.expected) << ::testing::PrintToString(c.env);
  }
}

TEST_F(LocaleEnv, HostOverrideWinsOverTheEnvironment) {
  set({{"LANG", "fr_FR.UTF-8"}});
  setLanguageOverride("ja-JP");
  EXPECT_EQ(preferredLanguage(), "ja-JP");
  setLanguageOverride(std::nullopt);
  EXPECT_EQ(preferredLanguage(), "fr-FR");
}

TEST(URLSchemes, NoneOpenByDefaultAndRegisteredOnesMatchWithoutCase) {
  setRegisteredURLSchemes({});
  EXPECT_FALSE(canOpenURL("tessaprint://areyouthere"));
  EXPECT_FALSE(ui::Application::shared().canOpenURL("tessaprint://areyouthere"));

  // Schemes are stored in lower case without "://", and the entry with a space is dropped, so
  // three entries leave two.
  setRegisteredURLSchemes({"TessaPrint://", "mailto", "bad scheme"});
  EXPECT_EQ(registeredURLSchemes(), (std::vector<std::string>{"tessaprint", "mailto"}));
  for (const char* yes : {"tessaprint://areyouthere", "TESSAPRINT:x", "mailto:someone@example.com"}) {
    EXPECT_TRUE(canOpenURL(yes)) << yes;
  }
  // A name without a colon has no scheme, and "://" starts with an empty one.
  for (const char* no : {"https://example.com", "tessaprint", "://areyouthere", "tessa print://x", ""}) {
    EXPECT_FALSE(canOpenURL(no)) << no;
  }
  EXPECT_TRUE(ui::Application::shared().canOpenURL("tessaprint://areyouthere"));
  setRegisteredURLSchemes({});
}

}  // namespace
}  // namespace vz::test
