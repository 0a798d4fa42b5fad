/*
 * Thin wrappers over the host's value calls, reached through one shared object. createShared
 * installs that object and releaseShared drops it; outside that span shared answers with a static
 * one, so callers need no check.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVTypeConversion.h"

#include <memory>

namespace {
std::unique_ptr<VuvaZIVTypeConversion> g_converter;
}

FREResult VuvaZIVTypeConversion::getObjectAsInt(FREObject object, int32_t* value) const {
  return FREGetObjectAsInt32(object, value);
}

FREResult VuvaZIVTypeConversion::getObjectAsString(FREObject object, std::string* value) const {
  uint32_t length = 0;
  const uint8_t* bytes = nullptr;
  FREResult result = FREGetObjectAsUTF8(object, &length, &bytes);
  if (result != FRE_OK) return result;
  if (bytes == nullptr) length = 0;
  value->assign(bytes ? reinterpret_cast<const char*>(bytes) : "", length);
  return FRE_OK;
}

FREResult VuvaZIVTypeConversion::getBoolAsObject(uint32_t flag, FREObject* object) const {
  return FRENewObjectFromBool(flag, object);
}

const VuvaZIVTypeConversion& VuvaZIVTypeConversion::shared() {
  // The class holds no data, so this object converts exactly as the created one does.
  static const VuvaZIVTypeConversion standIn;
  return g_converter ? *g_converter : standIn;
}

void VuvaZIVTypeConversion::createShared() { g_converter = std::make_unique<VuvaZIVTypeConversion>(); }

void VuvaZIVTypeConversion::releaseShared() { g_converter.reset(); }
