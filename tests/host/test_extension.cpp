// A tiny native extension for the host's tests, loaded with dlopen like the
// real one. It keeps a journal of the host's calls into it (read through the
// exported vz_test_journal) and offers:
//   "object" contexts: echo, setData, getData, dispatch, dispatchFromThread,
//     fill, paint, keepAcquired, keepHandle, returnKept, makeSize, clearRed
//   every other type: kind, echo
#include <GLES2/gl2.h>

#include <string>
#include <thread>

#include "host/fre.h"

namespace {

// Entries are separated by single spaces. The address of this string also serves as the extension
// data, which lets the later callbacks check that the host passes back the pointer it was given.
std::string g_journal;
// A raw handle that deliberately outlives the call it came from; keepHandle sets it and returnKept
// hands it out.
FREObject g_kept = nullptr;

void note(const std::string& entry) {
  if (!g_journal.empty()) g_journal += ' ';
  g_journal += entry;
}

// Copies exactly the reported number of bytes, so the result doesn't depend on the handle
// afterwards. An object that can't be read as text gives an empty string.
std::string text(FREObject o) {
  uint32_t n = 0;
  const uint8_t* s = nullptr;
  if (FREGetObjectAsUTF8(o, &n, &s) != FRE_OK) return "";
  return std::string(reinterpret_cast<const char*>(s), n);
}

FREObject boolean(bool b) {
  FREObject o = nullptr;
  FRENewObjectFromBool(b, &o);
  return o;
}

// Returns the very handle it was given, so identity is preserved. argv is not touched when argc is
// 0.
FREObject echo(FREContext, void*, uint32_t argc, FREObject argv[]) { return argc ? argv[0] : nullptr; }

// The int lives on the heap because it must outlast this call; contextFinalizer deletes it.
// getData and the finalizer cast the pointer back to int32_t, so all three must agree on the type.
FREObject setData(FREContext ctx, void*, uint32_t argc, FREObject argv[]) {
  int32_t v = 0;
  FREGetObjectAsInt32(argc ? argv[0] : nullptr, &v);
  return boolean(FRESetContextNativeData(ctx, new int32_t(v)) == FRE_OK);
}

// A context without native data answers nullptr, which the tests see as a null value.
FREObject getData(FREContext ctx, void*, uint32_t, FREObject[]) {
  void* data = nullptr;
  if (FREGetContextNativeData(ctx, &data) != FRE_OK || !data) return nullptr;
  FREObject o = nullptr;
  FRENewObjectFromInt32(*static_cast<int32_t*>(data), &o);
  return o;
}

FREObject dispatch(FREContext ctx, void*, uint32_t argc, FREObject argv[]) {
  // Both strings are named locals so that their c_str() pointers stay valid throughout the
  // dispatch. Missing arguments become empty strings.
  std::string code = argc > 0 ? text(argv[0]) : "", level = argc > 1 ? text(argv[1]) : "";
  return boolean(FREDispatchStatusEventAsync(ctx, reinterpret_cast<const uint8_t*>(code.c_str()),
                                             reinterpret_cast<const uint8_t*>(level.c_str())) == FRE_OK);
}

// Dispatches from a second thread and reports, as an Object, what that thread
// got from the dispatch and from a value-making call.
FREObject dispatchFromThread(FREContext ctx, void*, uint32_t argc, FREObject argv[]) {
  // The argument is read here, on the calling thread, before the second thread starts; that thread
  // needs only the plain string.
  std::string level = argc ? text(argv[0]) : "";
  FREResult dispatched = FRE_OK, made = FRE_OK;
  std::thread t([&] {
    dispatched = FREDispatchStatusEventAsync(ctx, reinterpret_cast<const uint8_t*>("THREAD"),
                                             reinterpret_cast<const uint8_t*>(level.c_str()));
    FREObject o = nullptr;
    made = FRENewObjectFromInt32(1, &o);
  });
  // The lambda works on locals by reference, so the join must come before they are read below and
  // before the function returns.
  t.join();
  FREObject result = nullptr, a = nullptr, b = nullptr;
  // The answer is built back on the calling thread, since making values is refused on the other
  // one. Both result codes travel as plain integers.
  FRENewObject(reinterpret_cast<const uint8_t*>("Object"), 0, nullptr, &result, nullptr);
  FRENewObjectFromInt32(dispatched, &a);
  FRENewObjectFromInt32(made, &b);
  FRESetObjectProperty(result, reinterpret_cast<const uint8_t*>("dispatch"), a, nullptr);
  FRESetObjectProperty(result, reinterpret_cast<const uint8_t*>("make"), b, nullptr);
  return result;
}

// fill(target: ByteArray, n: int): length n, bytes 0, 1, 2, ...
FREObject fill(FREContext, void*, uint32_t argc, FREObject argv[]) {
  if (argc < 2) return nullptr;
  uint32_t n = 0;
  FREGetObjectAsUint32(argv[1], &n);
  FREObject length = nullptr;
  FRENewObjectFromUint32(n, &length);
  // The length is set before the array is acquired, so that the acquired pointer and length
  // describe the resized storage.
  if (FRESetObjectProperty(argv[0], reinterpret_cast<const uint8_t*>("length"), length, nullptr) != FRE_OK)
    return boolean(false);
  FREByteArray bytes;
  if (FREAcquireByteArray(argv[0], &bytes) != FRE_OK) return boolean(false);
  // The cast keeps the low eight bits, so the pattern starts again at 0 from index 256.
  for (uint32_t i = 0; i < bytes.length; ++i) bytes.bytes[i] = static_cast<uint8_t>(i);
  return boolean(FREReleaseByteArray(argv[0]) == FRE_OK);
}

// paint(target: BitmapData, colour: uint): every visible pixel, honouring the stride.
FREObject paint(FREContext, void*, uint32_t argc, FREObject argv[]) {
  if (argc < 2) return nullptr;
  uint32_t colour = 0;
  FREGetObjectAsUint32(argv[1], &colour);
  FREBitmapData2 bd;
  if (FREAcquireBitmapData2(argv[0], &bd) != FRE_OK) return boolean(false);
  // The stride counts 32-bit pixels, not bytes: with a stride of 3, the first pixel of the second
  // row is at index 3.
  for (uint32_t y = 0; y < bd.height; ++y)
    for (uint32_t x = 0; x < bd.width; ++x) bd.bits32[y * bd.lineStride32 + x] = colour;
  return boolean(FREReleaseBitmapData(argv[0]) == FRE_OK);
}

// Leaves the acquisition open on return, for the host to close. With no argument the && stops
// before argv is read and the answer is false.
FREObject keepAcquired(FREContext, void*, uint32_t argc, FREObject argv[]) {
  FREByteArray bytes;
  return boolean(argc && FREAcquireByteArray(argv[0], &bytes) == FRE_OK);
}

// Stores only the handle, not the value behind it. A call without arguments clears what was kept.
FREObject keepHandle(FREContext, void*, uint32_t argc, FREObject argv[]) {
  g_kept = argc ? argv[0] : nullptr;
  return nullptr;
}

FREObject returnKept(FREContext, void*, uint32_t, FREObject[]) { return g_kept; }

// makeSize(w, h): {width: w, height: h}
FREObject makeSize(FREContext, void*, uint32_t argc, FREObject argv[]) {
  // The argument handles themselves become the properties, without conversion. An argument that
  // wasn't passed leaves its property unset.
  FREObject o = nullptr;
  if (FRENewObject(reinterpret_cast<const uint8_t*>("Object"), 0, nullptr, &o, nullptr) != FRE_OK) return nullptr;
  if (argc > 0) FRESetObjectProperty(o, reinterpret_cast<const uint8_t*>("width"), argv[0], nullptr);
  if (argc > 1) FRESetObjectProperty(o, reinterpret_cast<const uint8_t*>("height"), argv[1], nullptr);
  return o;
}

// Calls GL directly, so a context must be current on the calling thread.
FREObject clearRed(FREContext, void*, uint32_t, FREObject[]) {
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  return nullptr;
}

FREObject kind(FREContext, void*, uint32_t, FREObject[]) {
  FREObject o = nullptr;
  // 6 is the byte length of "static", without the terminating zero.
  FRENewObjectFromUTF8(6, reinterpret_cast<const uint8_t*>("static"), &o);
  return o;
}

// The name the host looks up is spelled from the C++ function's own name, so renaming a function
// here changes what callers must ask for. The nullptr is the per-function data, which these
// functions ignore.
#define FN(name) {reinterpret_cast<const uint8_t*>(#name), nullptr, name}
// Order matters: the loader test expects twelve entries with echo first and clearRed last.
const FRENamedFunction kObject[] = {FN(echo),      FN(setData),    FN(getData),  FN(dispatch),
                                    FN(dispatchFromThread), FN(fill), FN(paint), FN(keepAcquired),
                                    FN(keepHandle), FN(returnKept), FN(makeSize), FN(clearRed)};
const FRENamedFunction kStatic[] = {FN(kind), FN(echo)};
#undef FN

// Hands out pointers to static tables, which stay valid after this returns. A wrong extension data
// pointer shows up in the journal as ":bad-extdata" and fails the comparison there.
void contextInitializer(void* extData, const uint8_t* type, FREContext ctx, uint32_t* count,
                        const FRENamedFunction** functions) {
  std::string t(reinterpret_cast<const char*>(type));
  note("context:" + t + (extData == &g_journal ? "" : ":bad-extdata"));
  if (t == "object") {
    *count = sizeof kObject / sizeof kObject[0];
    *functions = kObject;
  } else {
    *count = sizeof kStatic / sizeof kStatic[0];
    *functions = kStatic;
  }
}

// Ends the ownership begun in setData: the value is noted first, then freed. Without data the
// entry carries no number, which tells the two cases apart in the journal.
void contextFinalizer(FREContext ctx) {
  void* data = nullptr;
  FREGetContextNativeData(ctx, &data);
  if (data) {
    note("finalize:" + std::to_string(*static_cast<int32_t*>(data)));
    delete static_cast<int32_t*>(data);
  } else {
    note("finalize");
  }
}

}  // namespace

extern "C" {

VZ_API void VuvaZIVExtensionInitializer(void** extData, FREContextInitializer* ctxInit,
                                               FREContextFinalizer* ctxFinal) {
  // Clearing first makes each load begin at "init", even if the library stayed resident with
  // entries from an earlier test.
  g_journal.clear();
  note("init");
  *extData = &g_journal;
  *ctxInit = contextInitializer;
  *ctxFinal = contextFinalizer;
}

VZ_API void VuvaZIVExtensionFinalizer(void* extData) {
  note(extData == &g_journal ? "final" : "final:bad-extdata");
}

// The pointer is good only until the journal next changes, so callers should copy the text at
// once.
VZ_API const char* vz_test_journal() { return g_journal.c_str(); }

}  // extern "C"
