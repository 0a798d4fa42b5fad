/*
 * Turns command-line arguments into fields of a HostOptions, one argument position per call.
 * parseHostOption looks the name up in a constant table whose rows pair it with a setter, and the
 * setter checks the text and writes the field. A setter that refuses returns false with a reason
 * that lacks the option's name; parseHostOption puts the name in front. The return value tells the
 * caller how far to advance, so a loop over the arguments must add it to its index.
 */
#include "host/host_options.h"

#include <charconv>

#include "platform/cloud/cloud.h"

namespace vz::host {

// Splits at the first x and requires each number to use up its whole side: "1280x720" gives 1280
// and 720, while "12x7x2" fails because the second number stops at the next x. An overflowing
// number fails through the error code.
std::optional<std::pair<int, int>> parseSize(const std::string& text) {
  size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  int w = 0, h = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [pw, ew] = std::from_chars(begin, begin + x, w);
  auto [ph, eh] = std::from_chars(begin + x + 1, end, h);
  if (ew != std::errc() || eh != std::errc() || pw != begin + x || ph != end || x == 0) return std::nullopt;
  // from_chars accepts a minus sign, so "-5x10" gets this far and is refused here.
  if (w < 1 || h < 1 || w > kMaxWindowSide || h > kMaxWindowSide) return std::nullopt;
  return std::make_pair(w, h);
}

namespace {

// On an empty value the target keeps what it had, so a default survives a refused option.
bool nonEmpty(std::string& target, const std::string& value, std::string* why) {
  if (value.empty()) {
    *why = "needs a value";
    return false;
  }
  target = value;
  return true;
}

bool setExtension(HostOptions& o, const std::string& v, std::string* why) { return nonEmpty(o.extensionPath, v, why); }
bool setBundle(HostOptions& o, const std::string& v, std::string* why) { return nonEmpty(o.bundleDir, v, why); }
bool setBundleId(HostOptions& o, const std::string& v, std::string* why) { return nonEmpty(o.bundleId, v, why); }
bool setDefaults(HostOptions& o, const std::string& v, std::string* why) { return nonEmpty(o.defaultsFile, v, why); }
bool setLanguage(HostOptions& o, const std::string& v, std::string* why) { return nonEmpty(o.language, v, why); }
bool setChapters(HostOptions& o, const std::string& v, std::string* why) { return nonEmpty(o.chaptersURL, v, why); }
bool setCache(HostOptions& o, const std::string& v, std::string* why) { return nonEmpty(o.cacheDir, v, why); }
bool setAchievements(HostOptions& o, const std::string& v, std::string* why) {
  return nonEmpty(o.achievementsFile, v, why);
}
bool setPictures(HostOptions& o, const std::string& v, std::string* why) { return nonEmpty(o.picturesDir, v, why); }
bool setRecordings(HostOptions& o, const std::string& v, std::string* why) { return nonEmpty(o.recordingsDir, v, why); }

bool setCloud(HostOptions& o, const std::string& v, std::string* why) {
  if (!nonEmpty(o.cloud, v, why)) return false;
  if (cloud::parseLocation(v, why)) return true;
  // The cloud's reason names the option itself.
  if (why->starts_with("--cloud")) why->erase(0, 7);
  // "--cloud needs" is cut to "needs" and "--cloud: bad" to ": bad"; parseHostOption then joins
  // either one to the name with the right spacing.
  if (why->starts_with(" ")) why->erase(0, 1);
  return false;
}

// Replaces the earlier list and skips empty pieces: "a,,b" gives a and b, and an empty value
// clears the list.
bool setUrlSchemes(HostOptions& o, const std::string& v, std::string*) {
  std::vector<std::string> schemes;
  size_t start = 0;
  while (start <= v.size()) {
    size_t comma = v.find(',', start);
    if (comma == std::string::npos) comma = v.size();
    if (comma > start) schemes.push_back(v.substr(start, comma - start));
    // After the last piece this is one past the size, which ends the loop.
    start = comma + 1;
  }
  o.urlSchemes = std::move(schemes);
  return true;
}

bool setWindow(HostOptions& o, const std::string& v, std::string* why) {
  auto size = parseSize(v);
  if (!size) {
    *why = "needs WxH (e.g. 1280x720, each side 1 to " + std::to_string(kMaxWindowSide) + "), not '" + v + "'";
    return false;
  }
  o.windowWidth = size->first;
  o.windowHeight = size->second;
  return true;
}

bool setGl(HostOptions& o, const std::string& v, std::string* why) {
  if (v == "headless") o.gl = GlMode::Headless;
  else if (v == "window") o.gl = GlMode::Window;
  else if (v == "none") o.gl = GlMode::None;
  else {
    *why = "takes headless, window or none, not '" + v + "'";
    return false;
  }
  return true;
}

bool setAudio(HostOptions& o, const std::string& v, std::string* why) {
  if (v == "sdl") o.audio = AudioBackend::Sdl;
  else if (v == "null") o.audio = AudioBackend::Null;
  else if (v.starts_with("wav:") && v.size() > 4) {
    o.audio = AudioBackend::Wav;
    // Drops the four characters of "wav:", so "wav:out" gives "out"; a bare "wav:" was refused by
    // the size check.
    o.audioFolder = v.substr(4);
  } else {
    *why = "takes sdl, null or wav:DIR, not '" + v + "'";
    return false;
  }
  return true;
}

bool setPlayer(HostOptions& o, const std::string& v, std::string* why) {
  auto state = games::parsePlayerState(v);
  if (!state) {
    *why = "takes signed-in, signed-out or failing, not '" + v + "'";
    return false;
  }
  o.playerState = *state;
  return true;
}

bool setRecording(HostOptions& o, const std::string& v, std::string* why) {
  auto a = recorder::parseAvailability(v);
  if (!a) {
    *why = "takes available, unavailable or declined, not '" + v + "'";
    return false;
  }
  o.recording = *a;
  return true;
}

bool setLog(HostOptions& o, const std::string&, std::string*) {
  o.log = true;
  return true;
}

#define VZ_HOST_OPTION_ROW(NAME, VALUE, SETTER, HELP) HostOptionRow{NAME, VALUE, SETTER, HELP},
constexpr HostOptionRow kTable[] = {VZ_HOST_OPTIONS(VZ_HOST_OPTION_ROW)};
#undef VZ_HOST_OPTION_ROW
#define VZ_HOST_OPTION_COUNT(NAME, VALUE, SETTER, HELP) +1
// The list expands to 0 +1 +1 and so on, one for each row, and is compared with the table's
// length.
static_assert(sizeof kTable / sizeof kTable[0] == 0 VZ_HOST_OPTIONS(VZ_HOST_OPTION_COUNT));
#undef VZ_HOST_OPTION_COUNT

}  // namespace

std::span<const HostOptionRow> hostOptionTable() { return kTable; }

// Returns the number of arguments used (1 or 2), 0 when the argument is not an option of the
// table, or -1 with error filled in. The index must be in range and error must not be null.
int parseHostOption(const std::vector<std::string>& args, size_t i, HostOptions& o, std::string* error) {
  const std::string& arg = args[i];
  if (!arg.starts_with("--")) return 0;
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  for (const HostOptionRow& row : kTable) {
    if (name != row.name) continue;
    std::string why;
    if (!row.value) {
      if (eq != std::string::npos) {
        *error = "--" + name + " takes no value";
        return -1;
      }
      // The result is ignored, so the setter of an option without a value cannot report a failure.
      row.set(o, "", &why);
      return 1;
    }
    if (eq == std::string::npos && i + 1 >= args.size()) {
      *error = "--" + name + " needs a value";
      return -1;
    }
    // The first = splits, so a value may itself contain =. The conditional yields a temporary
    // string, which the reference keeps alive.
    const std::string& value = eq == std::string::npos ? args[i + 1] : arg.substr(eq + 1);
    if (!row.set(o, value, &why)) {
      *error = "--" + name + (why.starts_with(":") ? "" : " ") + why;
      return -1;
    }
    return eq == std::string::npos ? 2 : 1;
  }
  return 0;
}

}  // namespace vz::host
