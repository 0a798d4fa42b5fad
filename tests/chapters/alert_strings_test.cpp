// Alerts and their presentation record, localised texts from the bundle's
// string tables, and the console's `presented` and `sleep` statements.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/bundle/localized_strings.h"
#include "platform/defaults/plist_value.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "tests/chapters/chapter_fixture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vz::test {
namespace {

TEST(StringsTable, TextFormat) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> table;
  } good[] = {
      {"\"Continue\" = \"Weiter\";", {{"Continue", "Weiter"}}},
      {"/* comment */ \"a\" = \"b\"; // another\n\"c\"=\"d\";", {{"a", "b"}, {"c", "d"}}},
      {"\"esc\" = \"q\\\"uote\\\\ \\n tab\\t\";", {{"esc", "q\"uote\\ \n tab\t"}}},
      {"\"u\" = \"\\U00e9\\u20AC\";", {{"u", "\xC3\xA9\xE2\x82\xAC"}}},
      {"\"pair\" = \"\\UD83D\\UDE00\";", {{"pair", "\xF0\x9F\x98\x80"}}},
      {"bare_key = \"v\"; \"alone\";", {{"bare_key", "v"}, {"alone", "alone"}}},
      {"\"SavedBody\" = \"Line one.\nLine two.\";", {{"SavedBody", "Line one.\nLine two."}}},
      {"", {}},
  };
  for (const Case& c : good) {
    std::string error;
    auto table = vz::parseStringsTable(c.text, &error);
    // Has to be an ASSERT: the next line dereferences the table.
    ASSERT_TRUE(table) << c.text << ": " << error;
    EXPECT_EQ(*table, c.table) << c.text;
  }
  // In order: no closing semicolon, no value, no equals sign, a comment left open, and a key whose
  // missing quote makes the string end too late. Each must also leave a message in error.
  for (const char* bad : {"\"a\" = \"b\"", "\"a\" = ;", "\"a\" \"b\";", "/* open", "\"open = \"x\";"}) {
    std::string error;
    EXPECT_FALSE(vz::parseStringsTable(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(StringsTable, Utf16AndPropertyListForms) {
  // "k" = "é"; in UTF-16 little-endian with its mark.
  std::string utf16 = std::string("\xFF\xFE", 2);
  // Writes the low byte first, so U+00E9 becomes E9 00 and the letter k becomes 6B 00. The zero
  // bytes are part of the text, which is why it is built as a std::string and not passed as a C
  // string.
  for (char16_t c : std::u16string(u"\"k\" = \"\u00e9\";")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  std::string error;
  auto table = vz::parseStringsTable(utf16, &error);
  ASSERT_TRUE(table) << error;
  EXPECT_EQ(table->at("k"), "\xC3\xA9");
  // The same function takes a binary property list, with no hint from the caller about the form.
  auto binary = vz::parseStringsTable(vz::plist::toBinary(vz::plist::Dictionary{{"Continue", "Continuer"}}), &error);
  ASSERT_TRUE(binary) << error;
  EXPECT_EQ(binary->at("Continue"), "Continuer");
}

TEST(LocalizedString, PreferredLanguageThenItsLanguageThenEnglishElseTheKey) {
  TempDir dir;
  // An ASSERT needs a function returning void, and a failing one leaves only this lambda, not the
  // test.
  auto table = [&](const std::string& lang, const std::string& text) {
    ASSERT_TRUE(writeFile(dir / "bundle" / (lang + ".lproj") / "Localizable.strings", text));
  };
  table("fr", "\"Continue\" = \"Continuer\";");
  table("en", "\"Continue\" = \"Continue!\"; \"Only English\" = \"yes\";");
  vz::Bundle bundle(dir / "bundle");
  // There is no fr-CA.lproj, so the lookup has to drop the region and use fr.lproj. One table is
  // chosen as a whole: a key missing there gives the key itself, even though the English table has
  // it.
  vz::device::setLanguageOverride("fr-CA");
  EXPECT_EQ(vz::localizedString("Continue", bundle), "Continuer");
  EXPECT_EQ(vz::localizedString("Only English", bundle), "Only English") << "the table found is the French one";
  // Neither de-DE nor de has a folder here, so the English table answers.
  vz::device::setLanguageOverride("de-DE");
  EXPECT_EQ(vz::localizedString("Continue", bundle), "Continue!");
  EXPECT_EQ(vz::localizedString("Missing", bundle), "Missing");
  // The override outlives this test unless it is cleared. The last check doesn't depend on the
  // language, as its bundle folder was never created.
  vz::device::setLanguageOverride(std::nullopt);
  vz::Bundle empty(dir / "nothing");
  EXPECT_EQ(vz::localizedString("Continue", empty), "Continue");
}

TEST(Alert, PresentedOnTheKeyWindowRecordedAndTapped) {
  vz::ui::Application& app = vz::ui::Application::shared();
  // The Application is shared by the whole process; the count of records below relies on starting
  // from none.
  app.reset();
  auto window = vz::ui::Window::create(vz::ui::Rect(0, 0, 100, 100));
  auto root = std::make_shared<vz::ui::ViewController>("CTStandaloneViewController");
  window->setRootViewController(root);
  window->makeKeyAndVisible();

  int tapped = 0;
  auto alert = vz::ui::AlertController::create("Title", "Message", vz::ui::AlertController::Style::Alert);
  alert->addAction({"Continue", vz::ui::AlertAction::Style::Cancel, [&] { ++tapped; }});
  ASSERT_TRUE(vz::ui::presentOnKeyWindow(alert, true));
  auto second = vz::ui::AlertController::create("Second", "", vz::ui::AlertController::Style::Alert);
  EXPECT_FALSE(vz::ui::presentOnKeyWindow(second, true)) << "one presented screen at a time";

  // One record, not two: the refused second alert must leave no trace.
  ASSERT_EQ(app.presentations().size(), 1u);
  const vz::ui::Presentation& p = app.presentations()[0];
  EXPECT_EQ(p.presenter, "CTStandaloneViewController");
  EXPECT_EQ(p.screen.kind, "alert");
  EXPECT_EQ(p.screen.fields, (std::vector<std::string>{"Title", "Message", "Continue"}));
  EXPECT_EQ(p.controller, alert);
  EXPECT_TRUE(p.animated);

  // The alert has a single action, so index 0 is valid and 3 is out of range.
  EXPECT_TRUE(alert->tap(0));
  EXPECT_FALSE(alert->tap(3));
  EXPECT_EQ(tapped, 0) << "the handler runs after the dismissal, on the main queue";
  vz::dispatch::mainQueue().pump();
  EXPECT_EQ(tapped, 1);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Another kind of screen is recorded by its class name.
  auto other = std::make_shared<vz::ui::ViewController>("GKGameCenterViewController");
  // Can succeed only because the tap above dismissed the alert and left root presenting nothing.
  ASSERT_TRUE(vz::ui::presentOnKeyWindow(other, false));
  EXPECT_EQ(app.presentations().back().screen.kind, "GKGameCenterViewController");
  app.reset();
}

// The console in a network namespace of its own: no route, so the loader's
// "Connection error." alert shows, localised, and `presented` prints it once.
TEST(ConsolePresented, PrintsTheLoadersAlertAfterSleeping) {
  // Tries the namespace with a command that does nothing, so a machine that doesn't permit it
  // skips the test instead of failing it.
  if (run("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "no network namespace (unshare -n) here";
  TempDir dir;
  ASSERT_TRUE(writeFile(dir / "bundle/de.lproj/Localizable.strings", "\"Continue\" = \"Weiter\";\n"));
  // The sleep gives the failed connection time to turn into an alert. Asking twice shows that the
  // first `presented` uses up what it prints.
  ASSERT_TRUE(writeFile(dir / "script", "object icInitialise\nobject loadAllProfiles\nsleep 0.3\npresented\npresented\n"));
  const std::string command = "unshare -n sh -c " +
                              shellQuote("ip link set lo up; " + shellQuote(VZ_CLI) + " script " +
                                              shellQuote(dir.file("script")) + " --gl none --language de-DE --bundle " +
                                              shellQuote(dir.file("bundle")) + " --chapters http://127.0.0.1:9/ --cache " +
                                              shellQuote(dir.file("cache")) + " > " + shellQuote(dir.file("out")));
  ASSERT_EQ(run(command), 0);
  // Only the button is translated, since de.lproj holds just "Continue"; the title and message
  // fall back to their keys.
  EXPECT_EQ(readText(dir / "out"),
            "true\nnull\npresented 1\nalert \"Connection error.\" \"Could not connect to the App store. Please check "
            "your internet connection and try again.\" \"Weiter\"\npresented 0\n");
}

}  // namespace
}  // namespace vz::test
