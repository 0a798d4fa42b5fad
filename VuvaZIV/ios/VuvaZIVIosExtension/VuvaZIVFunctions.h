// The extension's two function tables, declared once: each list below makes
// both the wrapper declarations and the table the host receives, in order.
// Wrappers are named vzfn_<name>; the object wrappers are defined in
// VuvaZIVObjectFunctions.cpp, the static ones and the asset copy
// "getBytesFor" in VuvaZIVStaticFunctions.cpp, the support below in
// VuvaZIVIosExtension.cpp and VuvaZIVObjectFunctions.cpp.
//
// Every wrapper runs on the host's main thread, reads its arguments by
// position (a missing argument reads as null), and never throws: a failure
// is the function's default result plus one log line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "host/fre.h"

#define VZ_OBJECT_FUNCTIONS(X) \
  X(icInitialise)              \
  X(initBink)                  \
  X(setVideoSuffix)            \
  X(loadVideo)                 \
  X(loadDualVideo)             \
  X(toggleDual)                \
  X(getTotalFrames)            \
  X(nextFrame)                 \
  X(gotoFrame)                 \
  X(loadAllProfiles)           \
  X(shouldShowLoadingCircle)   \
  X(setProfilePos)             \
  X(forceProfile)              \
  X(getProfileChapter)         \
  X(getProfileManualTip)       \
  X(setProfileManualTip)       \
  X(setSelectedProfile)        \
  X(getSelectedProfile)        \
  X(doSave)                    \
  X(getResumeData)             \
  X(draw)                      \
  X(setdraw)                   \
  X(waitingForChapter)         \
  X(isChapterLoaded)           \
  X(requireAllChapters)        \
  X(focusClear)                \
  X(setGlobalAlpha)            \
  X(focusAdd)                  \
  X(takeScreenshot)            \
  X(cancelScreenshot)          \
  X(downloadScreenshot)        \
  X(shareScreenshot)           \
  X(startRecord)               \
  X(stopRecord)                \
  X(restart)                   \
  X(submitAchievement)         \
  X(showAchievements)          \
  X(stopAV)                    \
  X(playAV)                    \
  X(setShowVideoHome)          \
  X(startFirstScreen)          \
  X(stopFirstScreen)           \
  X(endFirstScreen)            \
  X(isCurrentlyRecording)      \
  X(shouldShowRate)            \
  X(getBytesFor)               \
  X(loadImageFor)              \
  X(getLoadedImageInfo)        \
  X(getLoadedImage)

#define VZ_STATIC_FUNCTIONS(X)   \
  X(getPreferredLocalisations)   \
  X(clearTest)                   \
  X(getAssetUrl)                 \
  X(getAssetUrlInDir)            \
  X(setMouseStartedDrag)         \
  X(isRecordingAvailable)        \
  X(showMakingOfLink)            \
  X(checkTVMenuClicked)          \
  X(setTVMenuShouldExit)         \
  X(setTVMenuMode)               \
  X(getTVMenuAction)             \
  X(isDemo)

#define VZ_DECLARE_WRAPPER(name) FREObject vzfn_##name(FREContext ctx, void* data, uint32_t argc, FREObject argv[]);
VZ_OBJECT_FUNCTIONS(VZ_DECLARE_WRAPPER)
VZ_STATIC_FUNCTIONS(VZ_DECLARE_WRAPPER)
#undef VZ_DECLARE_WRAPPER

class BinkController;

namespace vzext {

// The controller held as an object context's native data: null before
// "icInitialise" succeeded, on a static context, and for foreign data.
BinkController* controllerOf(FREContext ctx);
// Stores one shared reference as the context's native data; false when the host refuses.
bool attachController(FREContext ctx, std::shared_ptr<BinkController> controller);
// Gives up the context's reference (the context finalizer).
void releaseController(FREContext ctx);

// The tables as the context initializer hands them over.
const FRENamedFunction* objectFunctionMap();
size_t objectFunctionCount();
const FRENamedFunction* staticFunctionMap();
size_t staticFunctionCount();

// Argument reading shared by the wrappers.
inline FREObject arg(uint32_t argc, FREObject argv[], uint32_t index) {
  return (argv != nullptr && index < argc) ? argv[index] : nullptr;
}
// Through the converter; false when the value is not a String.
bool readString(FREObject object, std::string* out);
// Result codes not looked at: a value of another kind reads as 0 / 0.0 / false.
int32_t readInt(FREObject object);
double readNumber(FREObject object);
uint32_t readBool(FREObject object);

// The Boolean pair made first by every function with a Boolean result.
struct BoolPair {
  FREObject no = nullptr;
  FREObject yes = nullptr;
  bool madeFalse = false;
  bool madeTrue = false;
  bool ok() const { return madeFalse && madeTrue; }
  // What an early exit returns: null when false could not be made, else false.
  FREObject fail() const { return madeFalse ? no : nullptr; }
  FREObject pick(bool flag) const { return flag ? yes : no; }
};
BoolPair makeBoolPair();

FREObject newInt(int32_t value);
FREObject newNumber(double value);
FREObject newString(const std::string& text);

void logFailure(const char* name, const char* what) noexcept;

// Runs a wrapper body; an escaping exception becomes one log line and null.
template <typename Body>
FREObject guarded(const char* name, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    logFailure(name, e.what());
  } catch (...) {
    logFailure(name, "unknown exception");
  }
  return nullptr;
}

}  // namespace vzext
