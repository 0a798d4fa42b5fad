// Call frames: where the host's FREObjects live.
//
// An FREObject is a handle to a script value, valid while the call frame that
// made it is open. The host opens a frame around every call into the
// extension (initializers, finalizers, functions), hands the arguments in as
// handles of that frame, and everything the extension makes with FRENew...
// belongs to the innermost open frame. When the frame closes, its handles
// stop resolving (FRE calls with them answer FRE_INVALID_OBJECT) and the
// values are freed unless something else holds them (a script variable, an
// Object's property). ByteArrays and BitmapData still acquired then are
// released, with a log line. Handles are never reused.
//
// Thread: the host's main thread only (see onMainThread()).
#pragma once
#include "host/fre.h"
#include "host/value.h"
#include "platform/api.h"

namespace vz::host {

// True on the host's main thread: the thread that runs the scripts' calls and
// pumps the main queue (vz::dispatch::isMainThread).
VZ_API bool onMainThread();

class VZ_API CallScope {
 public:
  CallScope();
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // A handle for `value` in this frame (nullptr for a null ValuePtr).
  FREObject handle(const ValuePtr& value);

  // The value behind a handle of any open frame; nullptr when the handle is
  // not (or no longer) valid.
  static ValuePtr resolve(FREObject object);
  // True while at least one frame is open.
  static bool open();
  // A handle for `value` in the innermost open frame; nullptr without one.
  static FREObject adopt(const ValuePtr& value);
  // Records an acquisition so that the frame can release it if the extension does not.
  static void noteAcquired(const ValuePtr& value);
};

}  // namespace vz::host
