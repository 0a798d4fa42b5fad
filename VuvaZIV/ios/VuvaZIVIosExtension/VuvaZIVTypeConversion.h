// VuvaZIVTypeConversion: the process-wide converter between host values and
// native ones. Created by the extension initializer, released by its finalizer.
//
// Thread: the host's main thread. Every operation answers the host's result
// code (FRE_OK on success) and never throws.
#pragma once
#include <cstdint>
#include <string>

#include "host/fre.h"

class VuvaZIVTypeConversion {
 public:
  // FREGetObjectAsInt32, unchanged.
  FREResult getObjectAsInt(FREObject object, int32_t* value) const;
  // Reads a String; on failure returns the host's code and leaves *value untouched.
  FREResult getObjectAsString(FREObject object, std::string* value) const;
  // FRENewObjectFromBool, unchanged.
  FREResult getBoolAsObject(uint32_t flag, FREObject* object) const;

  // The process-wide instance; used while the extension is not initialised.
  static const VuvaZIVTypeConversion& shared();
  static void createShared();
  static void releaseShared();
};
