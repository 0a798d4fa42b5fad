/*
 * Derives language identifiers from the process environment and checks URL schemes against a
 * registered list. The host's override and the scheme list are the shared state, guarded by one
 * mutex; the environment is read afresh on each call, outside that lock. Registered and queried
 * schemes pass through the same normaliser, so plain string equality is enough to compare them.
 */
#include "platform/device/device.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include "platform/thread_annotations.h"

namespace vz::device {
namespace {

vz::Mutex g_mutex;
std::optional<std::string> g_override GUARDED_BY(g_mutex);
std::vector<std::string> g_schemes GUARDED_BY(g_mutex);

bool allAlpha(std::string_view s) {
  // The unsigned char parameter matters: passing a negative char to isalpha is undefined. Empty
  // text fails the test.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c); });
}
bool allAlnum(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to empty text counts as unset, so the next one in order is tried.
  return (v && *v) ? v : nullptr;
}

bool isCLocale(std::string_view s) { return s == "C" || s == "POSIX" || s.starts_with("C."); }

// RFC 3986 scheme, lower-cased, or empty.
std::string schemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view s = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return {};
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(s);
}

}  // namespace

std::optional<std::string> languageFromLocale(std::string_view locale) {
  if (locale.empty() || isCLocale(locale)) return std::nullopt;
  std::string_view modifier;
  // Parts are cut from the right: "sr_RS.UTF-8@latin" loses "latin", then "UTF-8", and leaves "sr"
  // and "RS", giving "sr-Latn-RS".
  if (std::size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (std::size_t dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view language = locale, region;
  if (std::size_t us = locale.find_first_of("_-"); us != std::string_view::npos) {
    language = locale.substr(0, us);
    region = locale.substr(us + 1);
  }
  if (!allAlpha(language) || language.size() < 2 || language.size() > 3) return std::nullopt;
  // Digits are allowed, so "es_419" works. Everything after the first separator counts as region,
  // so "zh-Hans-CN" is rejected for its "Hans-CN".
  if (!region.empty() && (!allAlnum(region) || region.size() < 2 || region.size() > 3)) return std::nullopt;

  std::string lang = lower(language);
  std::string reg = upper(region);
  std::string script;
  std::string mod = lower(modifier);
  // Other modifiers are dropped: "de_DE@euro" gives "de-DE".
  if (mod == "latin") script = "Latn";
  else if (mod == "cyrillic") script = "Cyrl";
  else if (mod == "devanagari") script = "Deva";
  // Chinese gets a script even without a region, so "zh" gives "zh-Hans"; a script taken from the
  // modifier wins.
  if (lang == "zh" && script.empty()) {
    script = (reg == "TW" || reg == "HK" || reg == "MO") ? "Hant" : "Hans";
  }
  std::string out = lang;
  if (!script.empty()) out += "-" + script;
  if (!reg.empty()) out += "-" + reg;
  return out;
}

std::vector<std::string> preferredLanguages() {
  {
    vz::MutexLock lock(g_mutex);
    // An empty override counts as none.
    if (g_override && !g_override->empty()) return {*g_override};
  }
  // The first variable set decides, even when it is "C": LC_ALL=C with LANG=fr_FR skips LANGUAGE,
  // maps to nothing and ends as "en-US".
  const char* messages = env("LC_ALL");
  if (!messages) messages = env("LC_MESSAGES");
  if (!messages) messages = env("LANG");

  std::vector<std::string> out;
  auto add = [&out](std::string_view entry) {
    // Duplicates are judged after mapping and keep their first place. LANGUAGE=fr:de:fr with
    // LANG=de_DE.UTF-8 gives "fr", "de", "de-DE".
    if (auto id = languageFromLocale(entry); id && std::find(out.begin(), out.end(), *id) == out.end()) {
      out.push_back(*id);
    }
  };
  const char* list = env("LANGUAGE");
  if (list && messages && !isCLocale(messages)) {
    std::string_view rest(list);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  if (messages) add(messages);
  if (out.empty()) out.push_back("en-US");
  return out;
}

std::string preferredLanguage() { return preferredLanguages().front(); }

void setLanguageOverride(std::optional<std::string> identifier) {
  vz::MutexLock lock(g_mutex);
  g_override = std::move(identifier);
}

bool canOpenURL(std::string_view url) {
  std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  vz::MutexLock lock(g_mutex);
  return std::find(g_schemes.begin(), g_schemes.end(), scheme) != g_schemes.end();
}

void setRegisteredURLSchemes(std::vector<std::string> schemes) {
  std::vector<std::string> clean;
  for (const std::string& s : schemes) {
    // A bare name gets a colon because schemeOf needs one to find the end. Malformed entries are
    // dropped without notice.
    std::string scheme = schemeOf(s.find(':') == std::string::npos ? s + ":" : s);
    if (!scheme.empty()) clean.push_back(scheme);
  }
  // The list is built before locking, so readers see either the old list or the complete new one.
  vz::MutexLock lock(g_mutex);
  g_schemes = std::move(clean);
}

std::vector<std::string> registeredURLSchemes() {
  vz::MutexLock lock(g_mutex);
  return g_schemes;
}

}  // namespace vz::device
