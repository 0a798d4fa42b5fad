// Localised texts of a bundle (NSBundle localizedStringForKey:value:table:):
// <root>/<lang>.lproj/Localizable.strings, for the device's preferred
// languages in order (each as given, "fr-FR", then its language alone, "fr"),
// then "Base" and "en". The first of those folders that holds the table is
// used; a key it lacks (or no table at all) gives the key itself.
//
// A table is read as a property list when it is one (binary or XML, through
// libplist: what a built bundle usually holds) and otherwise as the text
// "strings" format: `"key" = "value";` entries, /* */ and // comments, the
// escapes \" \\ \n \t \r \0 \UXXXX, unquoted keys of letters, digits and _$.:/-,
// in UTF-8 or, with a byte-order mark, UTF-16 (converted with iconv).
// Thread-safe; reads the file on every call.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "platform/bundle/bundle.h"

namespace vz {

std::string localizedString(const std::string& key, const Bundle& bundle = Bundle::main());

// A table's entries; nullopt (with `error`) when the bytes are neither form.
std::optional<std::map<std::string, std::string>> parseStringsTable(const std::string& bytes, std::string* error);

}  // namespace vz
