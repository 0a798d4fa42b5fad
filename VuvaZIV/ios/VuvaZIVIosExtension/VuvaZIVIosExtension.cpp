/*
 * Gives the host the extension's entry points and function tables, and ties an object context to
 * its controller. The extension initializer runs first and hands over the context callbacks; a new
 * context then gets one of two tables, picked by its type string. attachController stores a
 * controller in a context, controllerOf finds it again for the wrappers, and the context finalizer
 * lets it go. These three share the set in holders(), which records the pointers that belong to
 * this extension.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVIosExtension.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"

#include <cstring>
#include <iterator>
#include <set>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVFunctions.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVTypeConversion.h"
#include "platform/log.h"

namespace {

// The name and the wrapper come from the same token, so initBink yields "initBink" with
// &vzfn_initBink and the two cannot drift apart. The null is the function data handed to the
// wrapper.
#define VZ_TABLE_ENTRY(name) FRENamedFunction{reinterpret_cast<const uint8_t*>(#name), nullptr, &vzfn_##name},
const FRENamedFunction kObjectFunctions[] = {VZ_OBJECT_FUNCTIONS(VZ_TABLE_ENTRY)};
const FRENamedFunction kStaticFunctions[] = {VZ_STATIC_FUNCTIONS(VZ_TABLE_ENTRY)};
#undef VZ_TABLE_ENTRY

// Adding or removing a name in either list stops the build until the count here is changed as
// well.
static_assert(std::size(kObjectFunctions) == 49, "the object context offers 49 functions");
static_assert(std::size(kStaticFunctions) == 12, "the static context offers 12 functions");

// What an object context's native data points to. The set tells our holders
// from any other pointer a context might carry.
struct ControllerHolder {
  // A context stores one raw pointer, so the shared reference is boxed in a heap object that the
  // pointer can refer to.
  std::shared_ptr<BinkController> controller;
};
std::set<const ControllerHolder*>& holders() {
  static std::set<const ControllerHolder*> live;
  return live;
}

ControllerHolder* holderOf(FREContext ctx) {
  void* data = nullptr;
  if (FREGetContextNativeData(ctx, &data) != FRE_OK || data == nullptr) return nullptr;
  // Until the set has confirmed the pointer it serves only as a lookup key; its contents are not
  // read, so foreign data is harmless here.
  auto* holder = static_cast<ControllerHolder*>(data);
  return holders().count(holder) ? holder : nullptr;
}

}  // namespace

namespace vzext {

const FRENamedFunction* objectFunctionMap() { return kObjectFunctions; }
size_t objectFunctionCount() { return std::size(kObjectFunctions); }
const FRENamedFunction* staticFunctionMap() { return kStaticFunctions; }
size_t staticFunctionCount() { return std::size(kStaticFunctions); }

BinkController* controllerOf(FREContext ctx) {
  ControllerHolder* holder = holderOf(ctx);
  return holder ? holder->controller.get() : nullptr;
}

bool attachController(FREContext ctx, std::shared_ptr<BinkController> controller) {
  auto* holder = new ControllerHolder{std::move(controller)};
  // Registered before the host gets the pointer, so a stored holder is already known to holderOf.
  // If the host refuses it, both steps are undone and the reference is dropped.
  holders().insert(holder);
  if (FRESetContextNativeData(ctx, holder) != FRE_OK) {
    holders().erase(holder);
    delete holder;
    vz::log("[Bink ObjC] The context refused the controller.");
    return false;
  }
  return true;
}

void releaseController(FREContext ctx) {
  ControllerHolder* holder = holderOf(ctx);
  if (holder == nullptr) return;
  // The context forgets the pointer and the set drops it before the memory is freed, so no lookup
  // can reach a deleted holder. A second release finds nothing and returns.
  FRESetContextNativeData(ctx, nullptr);
  holders().erase(holder);
  delete holder;
}

void logFailure(const char* name, const char* what) noexcept {
  // Logging can itself throw, and an exception leaving a noexcept function would end the process.
  try {
    vz::log("%s failed: %s", name, what);
  } catch (...) {
  }
}

}  // namespace vzext

extern "C" {

void VuvaZIVExtensionInitializer(void** extDataToSet, FREContextInitializer* ctxInitializerToSet,
                                 FREContextFinalizer* ctxFinalizerToSet) {
  try {
    vz::log("VuvaZIVExtensionInitializer");
    // The callbacks are set before the steps that may throw, so the host has them even if a later
    // step fails. The catch keeps exceptions from crossing into the host's C interface.
    if (ctxInitializerToSet) *ctxInitializerToSet = &VuvaZIVContextInitializer;
    if (ctxFinalizerToSet) *ctxFinalizerToSet = &VuvaZIVContextFinalizer;
    VuvaZIVTypeConversion::createShared();
    uiviewext::installStatusBarOverrides();
    GlobalVars::installMenuButton();
  } catch (...) {
    vzext::logFailure("VuvaZIVExtensionInitializer", "exception");
  }
}

void VuvaZIVExtensionFinalizer(void*) {
  GlobalVars::removeMenuButton();
  VuvaZIVTypeConversion::releaseShared();
}

void VuvaZIVContextInitializer(void*, const uint8_t* ctxType, FREContext, uint32_t* numFunctionsToSet,
                               const FRENamedFunction** functionsToSet) {
  try {
    // Only the exact text "object" selects the object table; null or any other text gets the
    // static one. The count and the table below use the same flag, so they match.
    const bool object = ctxType != nullptr && std::strcmp(reinterpret_cast<const char*>(ctxType), "object") == 0;
    if (object) {
      vz::log("------ VuvaZIV Making object ios context ------");
    } else {
      vz::log("------ VuvaZIV Making static ios context ------");
    }
    if (numFunctionsToSet) {
      *numFunctionsToSet = static_cast<uint32_t>(object ? vzext::objectFunctionCount() : vzext::staticFunctionCount());
    }
    if (functionsToSet) *functionsToSet = object ? vzext::objectFunctionMap() : vzext::staticFunctionMap();
  } catch (...) {
    vzext::logFailure("VuvaZIVContextInitializer", "exception");
  }
}

void VuvaZIVContextFinalizer(FREContext ctx) {
  try {
    vzext::releaseController(ctx);
  } catch (...) {
    vzext::logFailure("VuvaZIVContextFinalizer", "exception");
  }
}

}  // extern "C"
