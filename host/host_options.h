// The options that set the host's world, shared by the host's programs.
//
//   --extension PATH    the extension library (default: $VZ_EXTENSION, else the built one)
//   --bundle DIR        the application bundle's directory
//   --bundle-id ID      the bundle identifier (default: from DIR/Info.plist)
//   --defaults FILE     the user-defaults file, or memory (default: $XDG_CONFIG_HOME/vuvaziv/<bundle id>.plist)
//   --language ID       the device's preferred language, e.g. fr-FR (default: from the locale)
//   --url-schemes LIST  URL schemes that can be opened, comma separated (default: none)
//   --window WxH        the key window and main screen in points (default 1280x720)
//   --gl MODE           headless (default), window or none: the host's OpenGL ES context
//   --audio BACKEND     the device's audio output: sdl (default: SDL2's), null (plays nothing)
//                       or wav:DIR (each sound written to DIR/sound_<n>.wav)
//   --cloud LOCATION    the cloud key-value store: a folder, redis://HOST:PORT/ACCOUNT
//                       or none (default: $VZ_CLOUD, else the folder in
//                       $XDG_DATA_HOME/vuvaziv/cloud)
//   --chapters URL      base URL of the chapter packs (default: the bundle's
//                       Info.plist VZChaptersBaseURL); on-demand chapters are off without one
//   --cache DIR         where fetched chapter packs are kept (default:
//                       $XDG_CACHE_HOME/vuvaziv/chapters/<bundle id>)
//   --achievements FILE where the player's achievements are kept (default: in memory only)
//   --player STATE      signed-in (default), signed-out or failing: the game-services player
//   --pictures DIR      where saved screenshots go (default: `xdg-user-dir PICTURES`)
//   --recordings DIR    where screen recordings go (default: `xdg-user-dir VIDEOS`)
//   --recording STATE   available (default), unavailable or declined: the screen recorder
//   --log               copy every log line to standard error
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"

namespace vz::host {

enum class GlMode { Headless, Window, None };
// The device's audio output (platform/audio): SDL2's, one that plays nothing,
// or one that writes WAV files into HostOptions::audioFolder.
enum class AudioBackend { Sdl, Null, Wav };

struct VZ_API HostOptions {
  std::string extensionPath;  // empty: no extension is loaded
  std::string bundleDir;
  std::string bundleId;
  std::string defaultsFile;
  std::string cloud;  // empty: $VZ_CLOUD, else the default folder
  std::string language;
  std::optional<std::vector<std::string>> urlSchemes;
  int windowWidth = 1280;
  int windowHeight = 720;
  GlMode gl = GlMode::Headless;
  std::optional<AudioBackend> audio;  // unset: the output stays as installed (SDL2 unless a test put a fake in)
  std::string audioFolder;            // AudioBackend::Wav
  std::string chaptersURL;
  std::string cacheDir;
  std::string achievementsFile;
  std::string playerState = "signed-in";
  std::string picturesDir;
  std::string recordingsDir;
  std::string recording = "available";
  bool log = false;
};

// Reads the host option at args[i] (and its value). Returns how many entries
// it took: 0 when args[i] is not a host option, -1 when it is malformed
// (`error` says why).
VZ_API int parseHostOption(const std::vector<std::string>& args, size_t i, HostOptions& options, std::string* error);

// "WxH" with both sides 1..16384.
VZ_API std::optional<std::pair<int, int>> parseSize(const std::string& text);

// The option lines above, for a program's usage text.
VZ_API const char* hostOptionsUsage();

}  // namespace vz::host
