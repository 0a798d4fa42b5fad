// The object context's functions: read the arguments, forward to the
// context's BinkController, convert the result; defaults without a controller.
#include <cstring>
#include <string>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVFunctions.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVTypeConversion.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log.h"

using namespace vzext;

namespace vzext {

// Success is judged by the host's result code alone. On false the output string keeps what it held
// before, so callers pass a fresh local and stop there.
bool readString(FREObject object, std::string* out) {
  return VuvaZIVTypeConversion::shared().getObjectAsString(object, out) == FRE_OK;
}

// The result code is dropped on purpose of a simple default: the value starts at 0, so a read that
// fails without writing gives 0. A caller therefore cannot tell an unreadable argument from a real
// 0.
int32_t readInt(FREObject object) {
  int32_t value = 0;
  FREGetObjectAsInt32(object, &value);
  return value;
}

double readNumber(FREObject object) {
  double value = 0;
  FREGetObjectAsDouble(object, &value);
  return value;
}

// The host's flag is handed back as a number, not as a bool, because callers differ in use: some
// compare it with 1, and setProfileManualTip passes it on as an integer.
uint32_t readBool(FREObject object) {
  uint32_t value = 0;
  FREGetObjectAsBool(object, &value);
  return value;
}

// Makes the false object first and the true one only if that worked, so the two flags tell which
// objects exist. Callers build the pair before they touch the controller: in nextFrame, for
// instance, a host that cannot make the result objects stops the call before the video moves on.
BoolPair makeBoolPair() {
  BoolPair pair;
  pair.madeFalse = FRENewObjectFromBool(0, &pair.no) == FRE_OK;
  if (pair.madeFalse) pair.madeTrue = FRENewObjectFromBool(1, &pair.yes) == FRE_OK;
  return pair;
}

// Null means that the host could not make the object, which keeps that case apart from a real 0.
FREObject newInt(int32_t value) {
  FREObject object = nullptr;
  return FRENewObjectFromInt32(value, &object) == FRE_OK ? object : nullptr;
}

FREObject newNumber(double value) {
  FREObject object = nullptr;
  return FRENewObjectFromDouble(value, &object) == FRE_OK ? object : nullptr;
}

// The length given to the host counts UTF-8 bytes, not characters, and leaves out the terminating
// zero: "é" is one character but goes over as length 2.
FREObject newString(const std::string& text) {
  FREObject object = nullptr;
  return FRENewObjectFromUTF8(static_cast<uint32_t>(text.size()), reinterpret_cast<const uint8_t*>(text.c_str()),
                              &object) == FRE_OK
             ? object
             : nullptr;
}

}  // namespace vzext

namespace {

// A String read straight with FREGetObjectAsUTF8 ("doSave", "submitAchievement",
// "playAV"): false when the value is not a String.
bool readUTF8(FREObject object, std::string* out) {
  uint32_t length = 0;
  const uint8_t* bytes = nullptr;
  if (FREGetObjectAsUTF8(object, &length, &bytes) != FRE_OK) return false;
  // A null pointer forces the length to 0. Otherwise the assign below would read that many bytes
  // from the empty literal and run past its end.
  if (bytes == nullptr) length = 0;
  // Copies exactly the reported number of bytes, so the text outlives the host's buffer and a zero
  // byte inside it does not cut it short.
  out->assign(bytes ? reinterpret_cast<const char*>(bytes) : "", length);
  return true;
}

// A wrapper of an operation without arguments and without a result.
template <void (BinkController::*Op)()>
FREObject plainCall(const char* name, FREContext ctx) {
  // The operation is a template argument, so each wrapper is bound to its method at compile time.
  // Scripts get null whether the operation ran or there was no controller to run it.
  return guarded(name, [&]() -> FREObject {
    if (BinkController* c = controllerOf(ctx)) (c->*Op)();
    return nullptr;
  });
}

}  // namespace

// The bodies below use the names ctx, argc and argv directly, so these must stay as they are. The
// function data pointer is unnamed because no function here reads it.
#define VZ_ARGS FREContext ctx, void*, uint32_t argc, FREObject argv[]

// Kept on purpose: "icInitialise" (with an s) is the name the game's scripts call.
FREObject vzfn_icInitialise(VZ_ARGS) {
  return guarded("icInitialise", [&]() -> FREObject {
    vz::log("[Bink ObjC] Making Instance.");
    // The result objects come before the controller: if they cannot be made, no controller is
    // created or attached.
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    // A second call on the same context keeps the controller it has.
    if (controllerOf(ctx) != nullptr) return b.yes;
    std::shared_ptr<BinkController> controller = BinkController::create(ctx);
    // A failed creation is reported as false and leaves the context without a controller, so a
    // later call can try again.
    if (!controller) return b.no;
    // True is returned only if attaching works. The move passes this function's share on, so the
    // controller does not hang on this local pointer.
    return b.pick(attachController(ctx, std::move(controller)));
  });
}

FREObject vzfn_initBink(VZ_ARGS) {
  return guarded("initBink", [&]() -> FREObject {
    if (BinkController* c = controllerOf(ctx)) c->initBink();
    return nullptr;
  });
}

FREObject vzfn_setVideoSuffix(VZ_ARGS) {
  return guarded("setVideoSuffix", [&]() -> FREObject {
    std::string suffix;
    // An argument that is not a String leaves the current suffix alone, while an empty String is a
    // valid value and is passed on.
    if (!readString(arg(argc, argv, 0), &suffix)) return nullptr;
    if (BinkController* c = controllerOf(ctx)) c->setVideoSuffix(suffix);
    return nullptr;
  });
}

namespace {
// Shared body of loadVideo and loadDualVideo. The file name comes first and the directory second,
// both in the scripts' call and in the operation.
template <int (BinkController::*Op)(const std::string&, const std::string&)>
FREObject openCall(const char* name, FREContext ctx, uint32_t argc, FREObject argv[]) {
  return guarded(name, [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    std::string file, directory;
    // Both arguments must be Strings before the controller is asked for anything. If the file name
    // fails, the directory is not read at all.
    if (!readString(arg(argc, argv, 0), &file) || !readString(arg(argc, argv, 1), &directory)) return b.no;
    BinkController* c = controllerOf(ctx);
    if (c == nullptr) return b.no;
    // The operations answer with a status number where 0 is success, so the test turns it round
    // for the scripts: 0 gives true, and 1 or -1 gives false.
    return b.pick((c->*Op)(file, directory) == 0);
  });
}
}  // namespace

FREObject vzfn_loadVideo(VZ_ARGS) { return openCall<&BinkController::loadVideo>("loadVideo", ctx, argc, argv); }

FREObject vzfn_loadDualVideo(VZ_ARGS) {
  return openCall<&BinkController::loadDualVideo>("loadDualVideo", ctx, argc, argv);
}

FREObject vzfn_toggleDual(VZ_ARGS) {
  return guarded("toggleDual", [&]() -> FREObject {
    // An unreadable argument arrives as 0 and is still forwarded, as this function does not check
    // the range.
    int32_t which = readInt(arg(argc, argv, 0));
    if (BinkController* c = controllerOf(ctx)) c->toggleDual(which);
    return nullptr;
  });
}

FREObject vzfn_getTotalFrames(VZ_ARGS) {
  return guarded("getTotalFrames", [&]() -> FREObject {
    BinkController* c = controllerOf(ctx);
    // Without a controller the count is 0, so scripts still get a number and not null.
    return newInt(c ? c->getTotalFrames() : 0);
  });
}

FREObject vzfn_nextFrame(VZ_ARGS) {
  return guarded("nextFrame", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    BinkController* c = controllerOf(ctx);
    // The null test must stand first, since it keeps the call from going through a null pointer.
    // Scripts see false both for a missing controller and for a false answer from the operation.
    return b.pick(c != nullptr && c->nextFrame());
  });
}

FREObject vzfn_gotoFrame(VZ_ARGS) {
  return guarded("gotoFrame", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    // The frame number is not checked here. A negative or too large one reaches the controller as
    // it is, and the controller's answer decides the result.
    int32_t frame = readInt(arg(argc, argv, 0));
    BinkController* c = controllerOf(ctx);
    return b.pick(c != nullptr && c->gotoFrame(frame));
  });
}

FREObject vzfn_loadAllProfiles(VZ_ARGS) {
  return plainCall<&BinkController::loadAllProfiles>("loadAllProfiles", ctx);
}

FREObject vzfn_shouldShowLoadingCircle(VZ_ARGS) {
  return guarded("shouldShowLoadingCircle", [&]() -> FREObject {
    uint32_t show = readBool(arg(argc, argv, 0));
    // Just the value 1 counts as true. A failed read leaves 0 and so gives false.
    if (BinkController* c = controllerOf(ctx)) c->shouldShowLoadingCircle(show == 1);
    return nullptr;
  });
}

FREObject vzfn_setProfilePos(VZ_ARGS) {
  return guarded("setProfilePos", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    int32_t profile = readInt(arg(argc, argv, 0));
    int32_t chapter = readInt(arg(argc, argv, 1));
    BinkController* c = controllerOf(ctx);
    // The controller's verdict goes back to the scripts here, whereas forceProfile takes the same
    // two numbers and returns null in every case.
    return b.pick(c != nullptr && c->setProfile(profile, chapter));
  });
}

FREObject vzfn_forceProfile(VZ_ARGS) {
  return guarded("forceProfile", [&]() -> FREObject {
    int32_t profile = readInt(arg(argc, argv, 0));
    int32_t chapter = readInt(arg(argc, argv, 1));
    if (BinkController* c = controllerOf(ctx)) c->forceProfile(profile, chapter);
    return nullptr;
  });
}

FREObject vzfn_getProfileChapter(VZ_ARGS) {
  return guarded("getProfileChapter", [&]() -> FREObject {
    int32_t profile = readInt(arg(argc, argv, 0));
    BinkController* c = controllerOf(ctx);
    // The default is 1, not 0, so a script that asks without a controller gets the same number as
    // for a profile at chapter 1.
    return newInt(c ? c->getProfileChapter(profile) : 1);
  });
}

FREObject vzfn_getProfileManualTip(VZ_ARGS) {
  return guarded("getProfileManualTip", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    int32_t profile = readInt(arg(argc, argv, 0));
    BinkController* c = controllerOf(ctx);
    return b.pick(c != nullptr && c->getProfileManualTip(profile));
  });
}

FREObject vzfn_setProfileManualTip(VZ_ARGS) {
  return guarded("setProfileManualTip", [&]() -> FREObject {
    int32_t profile = readInt(arg(argc, argv, 0));
    uint32_t tip = readBool(arg(argc, argv, 1));
    vz::log("ANE setProfileManualTip: %i", static_cast<int>(tip));
    // The flag travels as an integer, 0 for false, because the operation takes a number here and
    // not a bool.
    if (BinkController* c = controllerOf(ctx)) c->setProfileManualTip(profile, static_cast<int32_t>(tip));
    return nullptr;
  });
}

FREObject vzfn_setSelectedProfile(VZ_ARGS) {
  return guarded("setSelectedProfile", [&]() -> FREObject {
    int32_t profile = readInt(arg(argc, argv, 0));
    // Profile numbers start at 1. The test also catches an argument that could not be read, since
    // that arrives as 0: 0 and -3 stop here, while 1 goes on.
    if (profile < 1) return nullptr;
    if (BinkController* c = controllerOf(ctx)) c->setSelectedProfile(profile);
    return nullptr;
  });
}

FREObject vzfn_getSelectedProfile(VZ_ARGS) {
  return guarded("getSelectedProfile", [&]() -> FREObject {
    // The choice is read straight from the user defaults and not from the controller, so it can be
    // asked for before icInitialise has run.
    vz::plist::Value stored = vz::UserDefaults::standard().objectForKey("selectedProfile");
    // With nothing stored the answer is 1, the lowest number that setSelectedProfile accepts.
    return newInt(stored.isNone() ? 1 : static_cast<int32_t>(stored.asInteger(1)));
  });
}

FREObject vzfn_doSave(VZ_ARGS) {
  return guarded("doSave", [&]() -> FREObject {
    int32_t profile = readInt(arg(argc, argv, 0));
    int32_t chapter = readInt(arg(argc, argv, 1));
    std::string data;
    // Only the type is tested. An empty String passes and is handed to the controller like other
    // data.
    if (!readUTF8(arg(argc, argv, 2), &data)) {
      // Storing nothing would erase the profile's resume data.
      vz::log("[extension] doSave: the data is not a String; nothing saved");
      return nullptr;
    }
    if (BinkController* c = controllerOf(ctx)) c->doSave(profile, chapter, data);
    return nullptr;
  });
}

FREObject vzfn_getResumeData(VZ_ARGS) {
  return guarded("getResumeData", [&]() -> FREObject {
    int32_t profile = readInt(arg(argc, argv, 0));
    int32_t chapter = readInt(arg(argc, argv, 1));
    BinkController* c = controllerOf(ctx);
    // Null stands for both cases, no controller and no data for this profile and chapter. Data
    // that is present but empty comes back as an empty String instead.
    if (c == nullptr) return nullptr;
    std::optional<std::string> data = c->getResumeData(profile, chapter);
    // The placeholder is needed because an empty optional has no string to point at.
    vz::log("getting data: %s", data ? data->c_str() : "(null)");
    return data ? newString(*data) : nullptr;
  });
}

FREObject vzfn_draw(VZ_ARGS) { return plainCall<&BinkController::draw>("draw", ctx); }

// Kept on purpose: "setdraw" is all lower case in the scripts' table (beside "draw").
FREObject vzfn_setdraw(VZ_ARGS) {
  return guarded("setdraw", [&]() -> FREObject {
    double v[4];
    // The four numbers are read in the scripts' order and handed over in that order, so v[0] is
    // the first argument of both calls.
    for (uint32_t i = 0; i < 4; ++i) v[i] = readNumber(arg(argc, argv, i));
    if (BinkController* c = controllerOf(ctx)) {
      // Script numbers are doubles and the operation takes floats. Whole numbers up to 16,777,216
      // survive the narrowing exactly, while finer fractions are rounded.
      c->setDraw(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                 static_cast<float>(v[3]));
    }
    return nullptr;
  });
}

FREObject vzfn_waitingForChapter(VZ_ARGS) {
  return guarded("waitingForChapter", [&]() -> FREObject {
    int32_t chapter = readInt(arg(argc, argv, 0));
    if (BinkController* c = controllerOf(ctx)) c->waitingForChapter(chapter);
    return nullptr;
  });
}

FREObject vzfn_isChapterLoaded(VZ_ARGS) {
  return guarded("isChapterLoaded", [&]() -> FREObject {
    int32_t chapter = readInt(arg(argc, argv, 0));
    BinkController* c = controllerOf(ctx);
    // The answer is a Number and not a Boolean, so scripts receive the controller's value
    // unrounded, or 0 when there is no controller.
    return newNumber(c ? c->isChapterLoaded(chapter) : 0.0);
  });
}

FREObject vzfn_requireAllChapters(VZ_ARGS) {
  return plainCall<&BinkController::requireAllChapters>("requireAllChapters", ctx);
}

FREObject vzfn_focusClear(VZ_ARGS) { return plainCall<&BinkController::focusClear>("focusClear", ctx); }

FREObject vzfn_setGlobalAlpha(VZ_ARGS) {
  return guarded("setGlobalAlpha", [&]() -> FREObject {
    double alpha = readNumber(arg(argc, argv, 0));
    // The value is neither clamped nor checked here, and an unreadable argument is passed on as 0.
    if (BinkController* c = controllerOf(ctx)) c->setGlobalAlpha(alpha);
    return nullptr;
  });
}

FREObject vzfn_focusAdd(VZ_ARGS) {
  return guarded("focusAdd", [&]() -> FREObject {
    std::string title;
    // Without a title nothing is added, and the four numbers are not even read.
    if (!readString(arg(argc, argv, 0), &title)) return nullptr;
    // Kept on purpose: the scripts give x before y; the operation takes y before x.
    double x = readNumber(arg(argc, argv, 1));
    double y = readNumber(arg(argc, argv, 2));
    double w = readNumber(arg(argc, argv, 3));
    double h = readNumber(arg(argc, argv, 4));
    if (BinkController* c = controllerOf(ctx)) {
      // A script call with x 10, y 20, width 100 and height 50 becomes focusAdd(title, 20, 10,
      // 100, 50). Only the first two numbers swap places.
      c->focusAdd(title, static_cast<float>(y), static_cast<float>(x), static_cast<float>(w), static_cast<float>(h));
    }
    return nullptr;
  });
}

FREObject vzfn_takeScreenshot(VZ_ARGS) {
  return guarded("takeScreenshot", [&]() -> FREObject {
    double scale = readNumber(arg(argc, argv, 0));
    if (BinkController* c = controllerOf(ctx)) c->takeScreenshot(scale);
    return nullptr;
  });
}

FREObject vzfn_cancelScreenshot(VZ_ARGS) {
  return plainCall<&BinkController::cancelScreenshot>("cancelScreenshot", ctx);
}

FREObject vzfn_downloadScreenshot(VZ_ARGS) {
  return plainCall<&BinkController::downloadScreenshot>("downloadScreenshot", ctx);
}

FREObject vzfn_shareScreenshot(VZ_ARGS) {
  return guarded("shareScreenshot", [&]() -> FREObject {
    double x = readNumber(arg(argc, argv, 0));
    double y = readNumber(arg(argc, argv, 1));
    // Here x stays before y and both stay doubles, unlike in focusAdd.
    if (BinkController* c = controllerOf(ctx)) c->shareScreenshotAt(x, y);
    return nullptr;
  });
}

FREObject vzfn_startRecord(VZ_ARGS) { return plainCall<&BinkController::startRecord>("startRecord", ctx); }

FREObject vzfn_stopRecord(VZ_ARGS) { return plainCall<&BinkController::stopRecord>("stopRecord", ctx); }

FREObject vzfn_restart(VZ_ARGS) { return plainCall<&BinkController::restart>("restart", ctx); }

FREObject vzfn_submitAchievement(VZ_ARGS) {
  return guarded("submitAchievement", [&]() -> FREObject {
    std::string identifier;
    if (!readUTF8(arg(argc, argv, 0), &identifier)) {
      vz::log("[extension] submitAchievement: the identifier is not a String");
      return nullptr;
    }
    if (BinkController* c = controllerOf(ctx)) c->submitAchievement(identifier);
    return nullptr;
  });
}

FREObject vzfn_showAchievements(VZ_ARGS) {
  return plainCall<&BinkController::showAchievements>("showAchievements", ctx);
}

FREObject vzfn_stopAV(VZ_ARGS) { return plainCall<&BinkController::stopAV>("stopAV", ctx); }

FREObject vzfn_playAV(VZ_ARGS) {
  return guarded("playAV", [&]() -> FREObject {
    std::string name;
    // The name must be a String for anything to play, but the scale need not be readable: a bad
    // one is passed on as 0.
    bool isString = readUTF8(arg(argc, argv, 0), &name);
    double scale = readNumber(arg(argc, argv, 1));
    if (!isString) {
      vz::log("[extension] playAV: the name is not a String");
      return nullptr;
    }
    if (BinkController* c = controllerOf(ctx)) c->playAV(name, scale);
    return nullptr;
  });
}

FREObject vzfn_setShowVideoHome(VZ_ARGS) {
  return guarded("setShowVideoHome", [&]() -> FREObject {
    uint32_t show = readBool(arg(argc, argv, 0));
    if (BinkController* c = controllerOf(ctx)) c->setShowVideoHome(show == 1);
    return nullptr;
  });
}

FREObject vzfn_startFirstScreen(VZ_ARGS) {
  return plainCall<&BinkController::startFirstScreen>("startFirstScreen", ctx);
}

FREObject vzfn_stopFirstScreen(VZ_ARGS) {
  return plainCall<&BinkController::stopFirstScreen>("stopFirstScreen", ctx);
}

FREObject vzfn_endFirstScreen(VZ_ARGS) { return plainCall<&BinkController::endFirstScreen>("endFirstScreen", ctx); }

FREObject vzfn_isCurrentlyRecording(VZ_ARGS) {
  return guarded("isCurrentlyRecording", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    // A static call that takes the controller as an argument, so a null one is passed through and
    // the answer for that case is decided there, not here. shouldShowRate works the same way.
    return b.pick(BinkController::isCurrentlyRecording(controllerOf(ctx)));
  });
}

FREObject vzfn_shouldShowRate(VZ_ARGS) {
  return guarded("shouldShowRate", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    return b.pick(BinkController::shouldShowRate(controllerOf(ctx)));
  });
}

FREObject vzfn_loadImageFor(VZ_ARGS) {
  return guarded("loadImageFor", [&]() -> FREObject {
    std::string name;
    // A name that is not a String starts no load, and the scripts are not told, since the result
    // is null either way.
    if (!readString(arg(argc, argv, 0), &name)) return nullptr;
    if (BinkController* c = controllerOf(ctx)) c->loadImageFor(name);
    return nullptr;
  });
}

FREObject vzfn_getLoadedImageInfo(VZ_ARGS) {
  return guarded("getLoadedImageInfo", [&]() -> FREObject {
    std::string name;
    if (!readString(arg(argc, argv, 0), &name)) return nullptr;
    BinkController* c = controllerOf(ctx);
    if (c == nullptr) return nullptr;
    // This only looks at the record and does not delete it. Scripts can therefore ask for the size
    // first, make a BitmapData of that size and then have getLoadedImage fill it.
    std::shared_ptr<LoadedImage> record = c->getLoadedImageInfo(name);
    if (!record) return nullptr;
    FREObject info = nullptr;
    // Makes a plain script object with no constructor arguments. Without it there is nothing to
    // carry the two numbers, so a failure gives null, just like an unknown name.
    if (FRENewObject(reinterpret_cast<const uint8_t*>("Object"), 0, nullptr, &info, nullptr) != FRE_OK) {
      return nullptr;
    }
    FRESetObjectProperty(info, reinterpret_cast<const uint8_t*>("width"), newInt(record->width), nullptr);
    FRESetObjectProperty(info, reinterpret_cast<const uint8_t*>("height"), newInt(record->height), nullptr);
    return info;
  });
}

FREObject vzfn_getLoadedImage(VZ_ARGS) {
  return guarded("getLoadedImage", [&]() -> FREObject {
    std::string name;
    if (!readString(arg(argc, argv, 0), &name)) return nullptr;
    BinkController* c = controllerOf(ctx);
    if (c == nullptr) return nullptr;
    // Holding a share of the record keeps its pixels alive for the whole copy, even when the
    // controller drops its own entry by name.
    std::shared_ptr<LoadedImage> record = c->getLoadedImageInfo(name);
    if (!record) return nullptr;
    vz::log("Copying bitmap nsdata: %i", static_cast<int>(record->pixels.size()));
    if (record->pixels.empty()) {
      // A record without pixels (a missing picture): nothing to copy, the target stays as it is.
      c->deleteLoadedImageInfo(name);
      return nullptr;
    }
    FREObject target = arg(argc, argv, 1);
    FREBitmapData2 bitmap{};
    // Once this succeeds, each way out must release the bitmap, as the size check and the copy
    // below do. After a failure there is nothing to release.
    if (FREAcquireBitmapData2(target, &bitmap) != FRE_OK) {
      // Keep the pixels: the scripts may copy them into a proper BitmapData.
      vz::log("[extension] getLoadedImage: the target for %s is not a BitmapData", name.c_str());
      return nullptr;
    }
    // Only a BitmapData of exactly the record's size takes the pixels; any
    // other would be written past its end or get a sheared picture. The record
    // stays for a retry with a right-sized one.
    const uint32_t w = uint32_t(record->width), h = uint32_t(record->height);
    // The stride counts pixels and may be larger than the width, but not smaller, or rows would
    // overlap. The byte count is worked out in size_t because 32 bits can overflow: 40000 by 40000
    // pixels of 4 bytes are 6,400,000,000 bytes.
    if (bitmap.width != w || bitmap.height != h || bitmap.lineStride32 < w || bitmap.bits32 == nullptr ||
        record->pixels.size() != size_t(w) * h * 4) {
      vz::log("[extension] getLoadedImage: the target for %s is %ux%u, the picture %ux%u; nothing copied", name.c_str(),
              bitmap.width, bitmap.height, w, h);
      FREReleaseBitmapData(target);
      return nullptr;
    }
    // Rows are copied one by one because the target may have padding after each row while the
    // record has none. With a width of 100 and a stride of 104, row 2 goes to pixel 208 of the
    // target and comes from byte 800 of the record, 400 bytes long.
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(bitmap.bits32 + size_t(y) * bitmap.lineStride32, record->pixels.data() + size_t(y) * w * 4,
                  size_t(w) * 4);
    FREReleaseBitmapData(target);
    // The record is dropped only after the copy is complete. The refusals above keep it, which is
    // what makes a retry possible.
    c->deleteLoadedImageInfo(name);
    return nullptr;
  });
}
