#include "host/host_options.h"

#include <charconv>

#include "platform/cloud/cloud.h"

namespace vz::host {

std::optional<std::pair<int, int>> parseSize(const std::string& text) {
  size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  int w = 0, h = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [pw, ew] = std::from_chars(begin, begin + x, w);
  auto [ph, eh] = std::from_chars(begin + x + 1, end, h);
  if (ew != std::errc() || eh != std::errc() || pw != begin + x || ph != end || x == 0) return std::nullopt;
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return std::nullopt;
  return std::make_pair(w, h);
}

int parseHostOption(const std::vector<std::string>& args, size_t i, HostOptions& o, std::string* error) {
  const std::string& name = args[i];
  if (name == "--log") {
    o.log = true;
    return 1;
  }
  std::string* text = nullptr;
  if (name == "--extension") text = &o.extensionPath;
  else if (name == "--bundle") text = &o.bundleDir;
  else if (name == "--bundle-id") text = &o.bundleId;
  else if (name == "--defaults") text = &o.defaultsFile;
  else if (name == "--language") text = &o.language;
  else if (name == "--cloud") text = &o.cloud;
  else if (name == "--chapters") text = &o.chaptersURL;
  else if (name == "--cache") text = &o.cacheDir;
  else if (name == "--achievements") text = &o.achievementsFile;
  else if (name == "--pictures") text = &o.picturesDir;
  else if (name == "--recordings") text = &o.recordingsDir;
  else if (name != "--window" && name != "--gl" && name != "--audio" && name != "--url-schemes" && name != "--player" &&
           name != "--recording")
    return 0;
  if (i + 1 >= args.size()) {
    *error = name + " needs a value";
    return -1;
  }
  const std::string& value = args[i + 1];
  if (text) {
    if (value.empty()) {
      *error = name + " needs a value";
      return -1;
    }
    if (text == &o.cloud && !cloud::parseLocation(value, error)) return -1;
    *text = value;
    return 2;
  }
  if (name == "--window") {
    auto size = parseSize(value);
    if (!size) {
      *error = "--window needs WxH (e.g. 1280x720), not " + value;
      return -1;
    }
    o.windowWidth = size->first;
    o.windowHeight = size->second;
    return 2;
  }
  if (name == "--player") {
    if (value != "signed-in" && value != "signed-out" && value != "failing") {
      *error = "--player takes signed-in, signed-out or failing, not " + value;
      return -1;
    }
    o.playerState = value;
    return 2;
  }
  if (name == "--recording") {
    if (value != "available" && value != "unavailable" && value != "declined") {
      *error = "--recording takes available, unavailable or declined, not " + value;
      return -1;
    }
    o.recording = value;
    return 2;
  }
  if (name == "--gl") {
    if (value == "headless") o.gl = GlMode::Headless;
    else if (value == "window") o.gl = GlMode::Window;
    else if (value == "none") o.gl = GlMode::None;
    else {
      *error = "--gl takes headless, window or none, not " + value;
      return -1;
    }
    return 2;
  }
  if (name == "--audio") {
    if (value == "sdl") o.audio = AudioBackend::Sdl;
    else if (value == "null") o.audio = AudioBackend::Null;
    else if (value.starts_with("wav:") && value.size() > 4) {
      o.audio = AudioBackend::Wav;
      o.audioFolder = value.substr(4);
    } else {
      *error = "--audio takes sdl, null or wav:DIR, not " + value;
      return -1;
    }
    return 2;
  }
  // --url-schemes
  std::vector<std::string> schemes;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (comma > start) schemes.push_back(value.substr(start, comma - start));
    start = comma + 1;
  }
  o.urlSchemes = std::move(schemes);
  return 2;
}

const char* hostOptionsUsage() {
  return "  --extension PATH    the extension library (default: $VZ_EXTENSION, else the built one)\n"
         "  --bundle DIR        the application bundle's directory\n"
         "  --bundle-id ID      the bundle identifier (default: from DIR/Info.plist)\n"
         "  --defaults FILE     the user-defaults file, or memory (default: $XDG_CONFIG_HOME/vuvaziv/<bundle id>.plist)\n"
         "  --language ID       the device's preferred language, e.g. fr-FR (default: from the locale)\n"
         "  --url-schemes LIST  URL schemes that can be opened, comma separated (default: none)\n"
         "  --window WxH        the key window and main screen in points (default 1280x720)\n"
         "  --gl MODE           headless (default), window or none: the host's OpenGL ES context\n"
         "  --audio BACKEND     the device's audio output: sdl (default: SDL2's), null (plays nothing)\n"
         "                      or wav:DIR (each sound written to DIR/sound_<n>.wav)\n"
         "  --cloud LOCATION    the cloud key-value store: a folder, redis://HOST:PORT/ACCOUNT or none\n"
         "                      (default: $VZ_CLOUD, else the folder $XDG_DATA_HOME/vuvaziv/cloud)\n"
         "  --chapters URL      base URL of the chapter packs (default: the bundle's Info.plist\n"
         "                      VZChaptersBaseURL); without one, on-demand chapters are off\n"
         "  --cache DIR         where fetched chapter packs are kept\n"
         "                      (default: $XDG_CACHE_HOME/vuvaziv/chapters/BUNDLE-ID)\n"
         "  --achievements FILE where the player's achievements are kept (default: in memory only)\n"
         "  --player STATE      signed-in (default), signed-out or failing: the game-services player\n"
         "  --pictures DIR      where saved screenshots go (default: xdg-user-dir PICTURES)\n"
         "  --recordings DIR    where screen recordings go (default: xdg-user-dir VIDEOS)\n"
         "  --recording STATE   available (default), unavailable or declined: the screen recorder\n"
         "  --log               copy every log line to standard error\n";
}

}  // namespace vz::host
