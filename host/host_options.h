// The options that set the host's world, shared by the host's programs.
//
// VZ_HOST_OPTIONS is the one list of them: name, value, setter (which checks
// the value and sets its typed field of HostOptions) and help. The parser,
// the usage text and the manual page of every program are made from it.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/games/games.h"
#include "platform/recorder/recorder.h"

// X(NAME, VALUE, SETTER, HELP): VALUE is nullptr for a flag; HELP lines are
// joined by '\n' (the first is the summary).
#define VZ_HOST_OPTIONS(X)                                                                                        \
  X("extension", "PATH", setExtension, "the extension library (default: $VZ_EXTENSION, else the built one)")     \
  X("bundle", "DIR", setBundle, "the application bundle's directory")                                           \
  X("bundle-id", "ID", setBundleId, "the bundle identifier (default: from DIR/Info.plist)")                     \
  X("defaults", "FILE", setDefaults, "the user-defaults file, or memory (default: $XDG_CONFIG_HOME/vuvaziv/<bundle id>.plist)") \
  X("language", "ID", setLanguage, "the device's preferred language, e.g. fr-FR (default: from the locale)")    \
  X("url-schemes", "LIST", setUrlSchemes, "URL schemes that can be opened, comma separated (default: none)")    \
  X("window", "WxH", setWindow, "the key window and main screen in points (default 1280x720)")                  \
  X("gl", "MODE", setGl, "headless (default), window or none: the host's OpenGL ES context")                    \
  X("audio", "BACKEND", setAudio,                                                                               \
    "the device's audio output: sdl (default: SDL2's), null (plays nothing)\n"                                  \
    "or wav:DIR (each sound written to DIR/sound_<n>.wav)")                                                     \
  X("cloud", "LOCATION", setCloud,                                                                              \
    "the cloud key-value store: a folder, redis://HOST:PORT/ACCOUNT or none\n"                                  \
    "(default: $VZ_CLOUD, else the folder $XDG_DATA_HOME/vuvaziv/cloud)")                                       \
  X("chapters", "URL", setChapters,                                                                             \
    "base URL of the chapter packs (default: the bundle's Info.plist\n"                                         \
    "VZChaptersBaseURL); without one, on-demand chapters are off")                                              \
  X("cache", "DIR", setCache,                                                                                   \
    "where fetched chapter packs are kept\n"                                                                    \
    "(default: $XDG_CACHE_HOME/vuvaziv/chapters/BUNDLE-ID)")                                                    \
  X("achievements", "FILE", setAchievements, "where the player's achievements are kept (default: in memory only)") \
  X("player", "STATE", setPlayer, "signed-in (default), signed-out or failing: the game-services player")       \
  X("pictures", "DIR", setPictures, "where saved screenshots go (default: xdg-user-dir PICTURES)")              \
  X("recordings", "DIR", setRecordings, "where screen recordings go (default: xdg-user-dir VIDEOS)")            \
  X("recording", "STATE", setRecording, "available (default), unavailable or declined: the screen recorder")    \
  X("log", nullptr, setLog, "copy every log line to standard error (as -v debug)")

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
  games::PlayerState playerState = games::PlayerState::SignedIn;
  std::string picturesDir;
  std::string recordingsDir;
  recorder::Availability recording = recorder::Availability::Available;
  bool log = false;
};

// One row of VZ_HOST_OPTIONS. `set` checks `value` and stores it; false with
// the reason in `why` (without the option's name) for a value it refuses.
// A flag's `set` is given "".
struct HostOptionRow {
  const char* name;  // without the leading "--"
  const char* value;
  bool (*set)(HostOptions& options, const std::string& value, std::string* why);
  const char* help;
};

VZ_API std::span<const HostOptionRow> hostOptionTable();

// Reads the host option at args[i] ("--name value", "--name=value" or a
// flag). Returns how many entries it took: 0 when args[i] is not a host
// option, -1 when its value is missing or refused (`error` names the option
// and says why).
VZ_API int parseHostOption(const std::vector<std::string>& args, size_t i, HostOptions& options, std::string* error);

// The largest side, in pixels, of a window, stage or picture the host makes.
inline constexpr int kMaxWindowSide = 16384;

// "WxH" with both sides 1..kMaxWindowSide.
VZ_API std::optional<std::pair<int, int>> parseSize(const std::string& text);

}  // namespace vz::host
