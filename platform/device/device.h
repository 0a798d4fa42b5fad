// Device services: the preferred language and the URL-scheme question.
// Thread-safe; settings are normally made by the host once at start.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api.h"

namespace vz::device {

// The device's preferred languages, most preferred first (NSLocale
// preferredLanguages); never empty. With an override set (the host's
// --language option) that alone; otherwise from the locale environment: the
// entries of LANGUAGE (a ':' list, honoured only when a locale other than
// "C"/"POSIX" is set), then the first set of LC_ALL, LC_MESSAGES, LANG. Entries that do not map
// are skipped; with nothing left, "en-US".
VZ_API std::vector<std::string> preferredLanguages();
VZ_API std::string preferredLanguage();  // preferredLanguages().front()
VZ_API void setLanguageOverride(std::optional<std::string> identifier);

// Maps a POSIX locale name to a language identifier as the platform gives it:
// "fr_FR.UTF-8" -> "fr-FR", "de" -> "de", "sr_RS@latin" -> "sr-Latn-RS",
// "zh_CN" -> "zh-Hans-CN", "zh_TW" -> "zh-Hant-TW"; case normalised (language
// lower, region upper). "C", "POSIX", "" and malformed names -> nullopt.
VZ_API std::optional<std::string> languageFromLocale(std::string_view locale);

// canOpenURL: true when the URL's scheme (RFC 3986, compared without case) is
// one of the registered schemes. None are registered by default; a malformed
// URL is false.
VZ_API bool canOpenURL(std::string_view url);
// Replaces the list. Entries may be given as "tessaprint", "tessaprint:" or "tessaprint://".
VZ_API void setRegisteredURLSchemes(std::vector<std::string> schemes);
VZ_API std::vector<std::string> registeredURLSchemes();

}  // namespace vz::device
