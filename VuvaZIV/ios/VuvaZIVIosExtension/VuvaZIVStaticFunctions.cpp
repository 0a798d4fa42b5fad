// The static context's functions (asset lookup, localisation, the remote's
// menu flags, edition and recording availability) and the object context's
// data-asset copy "getBytesFor". None of them needs a controller.
#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVFunctions.h"
#include "platform/bundle/bundle.h"
#include "platform/device/device.h"
#include "platform/log.h"

using namespace vzext;

#define VZ_ARGS FREContext ctx, void*, uint32_t argc, FREObject argv[]

namespace {

// "getAssetUrl" / "getAssetUrlInDir": a String URL, null when there is no such
// file, false when an argument is not a String.
FREObject assetUrl(const char* name, uint32_t argc, FREObject argv[], bool withDirectory) {
  return guarded(name, [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    std::string directory, file, extension;
    // Kept on purpose: "getAssetUrlInDir" takes the directory first, the lookup takes it last.
    uint32_t first = withDirectory ? 1 : 0;
    if (withDirectory && !readString(arg(argc, argv, 0), &directory)) return b.no;
    if (!readString(arg(argc, argv, first), &file) || !readString(arg(argc, argv, first + 1), &extension)) {
      return b.no;
    }
    std::optional<std::string> url = vz::Bundle::main().URLForResource(file, extension, directory);
    return url ? newString(*url) : nullptr;
  });
}

}  // namespace

FREObject vzfn_getPreferredLocalisations(VZ_ARGS) {
  return guarded("getPreferredLocalisations", [&]() -> FREObject {
    std::string language = vz::device::preferredLanguage();
    bool offLocal = BinkController::settingOffLocal();
    vz::log("getPreferredLocalisations: %s disable:%i", language.c_str(), offLocal ? 1 : 0);
    return newString(offLocal ? std::string("en") : language);
  });
}

FREObject vzfn_clearTest(VZ_ARGS) {
  return guarded("clearTest", [&]() -> FREObject {
    vz::log("clear test run 2");
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return nullptr;
  });
}

FREObject vzfn_getAssetUrl(VZ_ARGS) { return assetUrl("getAssetUrl", argc, argv, false); }

FREObject vzfn_getAssetUrlInDir(VZ_ARGS) { return assetUrl("getAssetUrlInDir", argc, argv, true); }

FREObject vzfn_setMouseStartedDrag(VZ_ARGS) {
  return guarded("setMouseStartedDrag", [&]() -> FREObject {
    GlobalVars::setMouseStartedDrag(readBool(arg(argc, argv, 0)) != 0);
    return nullptr;
  });
}

FREObject vzfn_isRecordingAvailable(VZ_ARGS) {
  return guarded("isRecordingAvailable", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    return b.pick(BinkController::isRecordingAvailable());
  });
}

FREObject vzfn_showMakingOfLink(VZ_ARGS) {
  return guarded("showMakingOfLink", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    const std::string url = std::string("tessaprint://") + "areyouthere";
    return b.pick(!vz::device::canOpenURL(url));
  });
}

FREObject vzfn_checkTVMenuClicked(VZ_ARGS) {
  return guarded("checkTVMenuClicked", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    if (!GlobalVars::getTVMenuClicked()) return b.no;
    GlobalVars::setTVMenuClickled(false);
    return b.yes;
  });
}

FREObject vzfn_setTVMenuShouldExit(VZ_ARGS) {
  return guarded("setTVMenuShouldExit", [&]() -> FREObject {
    GlobalVars::setTVMenuShouldExit(readInt(arg(argc, argv, 0)) > 0);
    vz::log("setTVMenuShouldExit: %i", GlobalVars::getTVMenuShouldExit() ? 1 : 0);
    return nullptr;
  });
}

FREObject vzfn_setTVMenuMode(VZ_ARGS) {
  return guarded("setTVMenuMode", [&]() -> FREObject {
    GlobalVars::setTVMenuMode(readInt(arg(argc, argv, 0)));
    return nullptr;
  });
}

FREObject vzfn_getTVMenuAction(VZ_ARGS) {
  return guarded("getTVMenuAction", [&]() -> FREObject {
    int32_t action = GlobalVars::getTVMenuAction();
    if (action >= 1) GlobalVars::setTVMenuAction(0);
    return newInt(action);
  });
}

FREObject vzfn_isDemo(VZ_ARGS) {
  return guarded("isDemo", [&]() -> FREObject {
    BoolPair b = makeBoolPair();
    if (!b.ok()) return b.fail();
    return b.pick(BinkController::isDemoEdition());
  });
}

FREObject vzfn_getBytesFor(VZ_ARGS) {
  return guarded("getBytesFor", [&]() -> FREObject {
    std::string name;
    if (!readString(arg(argc, argv, 0), &name)) return nullptr;
    // The size first, from stat: an asset no ByteArray can hold is refused
    // before any of it is opened or read.
    std::optional<std::uint64_t> size = vz::Bundle::main().dataAssetSize(name);
    if (!size || *size == 0) return nullptr;
    if (*size > UINT32_MAX) {
      vz::log("[extension] getBytesFor: the ByteArray for %s cannot hold its %llu bytes", name.c_str(),
              static_cast<unsigned long long>(*size));
      return nullptr;
    }
    std::shared_ptr<const vz::DataAsset> asset = vz::Bundle::main().dataAsset(name);
    if (!asset || asset->empty()) return nullptr;
    FREObject target = arg(argc, argv, 1);
    FREByteArray bytes{};
    // Only a ByteArray is filled: any other target keeps every property it has.
    if (FREAcquireByteArray(target, &bytes) != FRE_OK) {
      vz::log("[extension] getBytesFor: the target for %s is not a ByteArray", name.c_str());
      return nullptr;
    }
    FREReleaseByteArray(target);
    // A target that cannot take the whole asset is left as it was: a part
    // of the asset would pass for all of it.
    FREObject length = nullptr;
    if (asset->size() > UINT32_MAX ||
        FRENewObjectFromUint32(static_cast<uint32_t>(asset->size()), &length) != FRE_OK ||
        FRESetObjectProperty(target, reinterpret_cast<const uint8_t*>("length"), length, nullptr) != FRE_OK ||
        FREAcquireByteArray(target, &bytes) != FRE_OK) {
      vz::log("[extension] getBytesFor: the ByteArray for %s cannot hold its %zu bytes", name.c_str(), asset->size());
      return nullptr;
    }
    size_t count = std::min<size_t>(bytes.length, asset->size());
    if (count > 0 && bytes.bytes != nullptr) std::memcpy(bytes.bytes, asset->data(), count);
    FREReleaseByteArray(target);
    return nullptr;
  });
}
