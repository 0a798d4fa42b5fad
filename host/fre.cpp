// The native-extension C interface over the host's script values.
//
// Checks in this order: a missing out-pointer or name (FRE_INVALID_ARGUMENT),
// the thread (FRE_WRONG_THREAD), no open call frame for calls that make
// values (FRE_ILLEGAL_STATE), the handle (FRE_INVALID_OBJECT), the value's
// kind (FRE_TYPE_MISMATCH). A read that fails leaves the zero value of its
// type in the out-parameter, so an unchecked read gives 0, 0.0 or false.
// Nothing here throws: an allocation failure answers FRE_INSUFFICIENT_MEMORY.
#include "host/fre.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "host/call_scope.h"
#include "host/context.h"
#include "platform/log.h"

using vz::host::CallScope;
using vz::host::Context;
using vz::host::Value;
using vz::host::ValuePtr;

namespace {

// Runs the body of a call and turns exceptions into result codes, because none may cross into the
// C caller. std::length_error counts as lack of memory: strings and vectors throw it when asked
// for more than they can ever hold. Anything else becomes FRE_ILLEGAL_STATE.
template <class F>
FREResult guarded(const char* what, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    vz::log("[host] %s: out of memory", what);
    return FRE_INSUFFICIENT_MEMORY;
  } catch (const std::length_error&) {
    vz::log("[host] %s: out of memory", what);
    return FRE_INSUFFICIENT_MEMORY;
  } catch (...) {
    vz::log("[host] %s: unexpected failure", what);
    return FRE_ILLEGAL_STATE;
  }
}

FREResult wrongThread(const char* what) {
  vz::log("[host] %s: called off the main thread", what);
  return FRE_WRONG_THREAD;
}

// Thread and frame checks for the calls that make a new value.
FREResult canMake(const char* what) {
  // The thread comes first because even open() reads the frame table, which has no lock.
  if (!vz::host::onMainThread()) return wrongThread(what);
  if (!CallScope::open()) {
    vz::log("[host] %s: no extension call in progress", what);
    return FRE_ILLEGAL_STATE;
  }
  return FRE_OK;
}

// Turns a handle into a value for the calls below, with the thread check built in. They need no
// separate frame check: a closing frame erases its handles, so with no frame open nothing
// resolves. On success `out` is not null and holds its own reference.
FREResult resolve(const char* what, FREObject object, ValuePtr& out) {
  if (!vz::host::onMainThread()) return wrongThread(what);
  out = CallScope::resolve(object);
  if (!out) {
    vz::log("[host] %s: %p is not a valid object", what, object);
    return FRE_INVALID_OBJECT;
  }
  return FRE_OK;
}

// Shared path of the simple FRENew calls. `factory` is a plain function pointer, so its lambdas
// cannot capture; the input travels through `arg`, which points at the caller's parameter and is
// read before the call returns. The factory runs only after the checks pass, so a refused call
// creates no value.
FREResult make(const char* what, FREObject* object, ValuePtr (*factory)(const void*), const void* arg) {
  if (!object) return FRE_INVALID_ARGUMENT;
  *object = nullptr;
  return guarded(what, [&] {
    if (FREResult r = canMake(what)) return r;
    *object = CallScope::adopt(factory(arg));
    return FRE_OK;
  });
}

// Decodes each sequence to its code point and checks it. Bytes E2 82 AC: the lead byte gives extra
// = 2 and cp = 0x2, the next makes it 0x82, the last 0x20AC, which is at least 0x800 and so
// accepted. Empty text is valid.
bool validUtf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    // i + extra is the index of the sequence's last byte. For a text of just E2 82, 0 + 2 >= 2, so
    // the cut-off sequence is refused before anything past the end is read.
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point allowed for each count of extra bytes, which refuses overlong forms:
    // C0 80 decodes to 0, below 0x80. The other tests refuse surrogates (ED A0 80 gives 0xD800)
    // and values past the Unicode range (F4 90 80 80 gives 0x110000).
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Stands in for the data of an empty ByteArray, whose vector may have a null data pointer. It goes
// with length 0, so it must not be read or written through.
uint8_t g_emptyBytes[1];

}  // namespace

extern "C" {

FREResult FREGetContextNativeData(FREContext ctx, void** nativeData) {
  if (!nativeData) return FRE_INVALID_ARGUMENT;
  *nativeData = nullptr;
  if (!vz::host::onMainThread()) return wrongThread("FREGetContextNativeData");
  Context* c = Context::fromHandle(ctx);
  // A dead or unknown context answers FRE_INVALID_ARGUMENT; FRE_INVALID_OBJECT is kept for value
  // handles.
  if (!c) return FRE_INVALID_ARGUMENT;
  *nativeData = c->nativeData();
  return FRE_OK;
}

FREResult FRESetContextNativeData(FREContext ctx, void* nativeData) {
  if (!vz::host::onMainThread()) return wrongThread("FRESetContextNativeData");
  Context* c = Context::fromHandle(ctx);
  if (!c) return FRE_INVALID_ARGUMENT;
  // Just the pointer is stored. Null is accepted, and a pointer set earlier is dropped without
  // being freed, so its owner must do that.
  c->setNativeData(nativeData);
  return FRE_OK;
}

FREResult FREGetObjectAsInt32(FREObject object, int32_t* value) {
  if (!value) return FRE_INVALID_ARGUMENT;
  *value = 0;
  ValuePtr v;
  if (FREResult r = resolve("FREGetObjectAsInt32", object, v)) return r;
  auto i = v->int32();
  if (!i) return FRE_TYPE_MISMATCH;
  *value = *i;
  return FRE_OK;
}

FREResult FREGetObjectAsUint32(FREObject object, uint32_t* value) {
  if (!value) return FRE_INVALID_ARGUMENT;
  *value = 0;
  ValuePtr v;
  if (FREResult r = resolve("FREGetObjectAsUint32", object, v)) return r;
  auto u = v->uint32();
  if (!u) return FRE_TYPE_MISMATCH;
  *value = *u;
  return FRE_OK;
}

FREResult FREGetObjectAsDouble(FREObject object, double* value) {
  if (!value) return FRE_INVALID_ARGUMENT;
  *value = 0.0;
  ValuePtr v;
  if (FREResult r = resolve("FREGetObjectAsDouble", object, v)) return r;
  auto d = v->number();
  if (!d) return FRE_TYPE_MISMATCH;
  *value = *d;
  return FRE_OK;
}

FREResult FREGetObjectAsBool(FREObject object, uint32_t* value) {
  if (!value) return FRE_INVALID_ARGUMENT;
  *value = 0;
  ValuePtr v;
  if (FREResult r = resolve("FREGetObjectAsBool", object, v)) return r;
  auto b = v->boolean();
  if (!b) return FRE_TYPE_MISMATCH;
  *value = *b ? 1 : 0;
  return FRE_OK;
}

// Lends out the String's own bytes: the caller must not free or change them, and must copy them to
// keep them past the frame. The length leaves out the terminating NUL that c_str() adds.
FREResult FREGetObjectAsUTF8(FREObject object, uint32_t* length, const uint8_t** value) {
  if (!length || !value) return FRE_INVALID_ARGUMENT;
  *length = 0;
  *value = nullptr;
  ValuePtr v;
  if (FREResult r = resolve("FREGetObjectAsUTF8", object, v)) return r;
  const std::string* s = v->string();
  if (!s) return FRE_TYPE_MISMATCH;
  // The frame holding the handle keeps the (immutable) String alive.
  *length = static_cast<uint32_t>(s->size());
  *value = reinterpret_cast<const uint8_t*>(s->c_str());
  return FRE_OK;
}

// Any non-zero input gives true, so 2 reads back as 1. Here and in the number calls below, the
// cast inside the lambda must name the exact type of `value`; passing through const void* hides a
// mismatch from the compiler.
FREResult FRENewObjectFromBool(uint32_t value, FREObject* object) {
  return make("FRENewObjectFromBool", object,
              [](const void* a) { return Value::makeBoolean(*static_cast<const uint32_t*>(a) != 0); }, &value);
}

FREResult FRENewObjectFromInt32(int32_t value, FREObject* object) {
  return make("FRENewObjectFromInt32", object,
              [](const void* a) { return Value::makeNumber(*static_cast<const int32_t*>(a)); }, &value);
}

FREResult FRENewObjectFromUint32(uint32_t value, FREObject* object) {
  return make("FRENewObjectFromUint32", object,
              [](const void* a) { return Value::makeNumber(*static_cast<const uint32_t*>(a)); }, &value);
}

FREResult FRENewObjectFromDouble(double value, FREObject* object) {
  return make("FRENewObjectFromDouble", object,
              [](const void* a) { return Value::makeNumber(*static_cast<const double*>(a)); }, &value);
}

FREResult FRENewObjectFromUTF8(uint32_t length, const uint8_t* value, FREObject* object) {
  if (!object) return FRE_INVALID_ARGUMENT;
  *object = nullptr;
  // A null pointer is refused even with length 0; an empty String needs a real pointer.
  if (!value) return FRE_INVALID_ARGUMENT;
  return guarded("FRENewObjectFromUTF8", [&] {
    if (FREResult r = canMake("FRENewObjectFromUTF8")) return r;
    // The text ends at `length` bytes or at a NUL, whichever comes first, so a
    // length that counts the terminator gives the same String.
    const char* p = reinterpret_cast<const char*>(value);
    // "hello" with length 5 or 6 gives the same five bytes. A length that cuts a multi-byte
    // character in half leaves an incomplete sequence, which the check below refuses.
    std::string text(p, strnlen(p, length));
    if (!validUtf8(text)) {
      vz::log("[host] FRENewObjectFromUTF8: the text is not valid UTF-8");
      return FRE_INVALID_ARGUMENT;
    }
    *object = CallScope::adopt(Value::makeString(std::move(text)));
    return FRE_OK;
  });
}

// Makes an instance of one of three known classes. Bad constructor arguments answer
// FRE_ACTIONSCRIPT_ERROR along with an ArgumentError object, if the caller asked for one; an
// unknown class answers FRE_NO_SUCH_NAME with no exception object. In both cases `object` stays
// null.
FREResult FRENewObject(const uint8_t* className, uint32_t argc, FREObject argv[], FREObject* object,
                       FREObject* thrownException) {
  if (thrownException) *thrownException = nullptr;
  if (!object) return FRE_INVALID_ARGUMENT;
  *object = nullptr;
  if (!className || (argc && !argv)) return FRE_INVALID_ARGUMENT;
  return guarded("FRENewObject", [&] {
    if (FREResult r = canMake("FRENewObject")) return r;
    std::string name(reinterpret_cast<const char*>(className));
    std::vector<ValuePtr> args;
    // Every argument is resolved before the class name is looked at, so one bad handle fails the
    // call even for classes that ignore their arguments.
    for (uint32_t i = 0; i < argc; ++i) {
      ValuePtr a;
      if (FREResult r = resolve("FRENewObject", argv[i], a)) return r;
      args.push_back(std::move(a));
    }
    // The error object is adopted like any other value, so its handle ends with the innermost
    // frame.
    auto argumentError = [&](const char* message) {
      if (thrownException) {
        ValuePtr e = Value::makeObject("ArgumentError");
        e->object()->properties["message"] = Value::makeString(message);
        *thrownException = CallScope::adopt(e);
      }
      return FRE_ACTIONSCRIPT_ERROR;
    };
    ValuePtr made;
    if (name == "Object") {
      made = Value::makeObject();
    } else if (name == "flash.utils.ByteArray" || name == "ByteArray") {
      made = Value::makeByteArray();
    } else if (name == "flash.display.BitmapData" || name == "BitmapData") {
      // BitmapData(width, height, transparent = true, fillColor = 0xFFFFFFFF)
      auto w = args.size() > 0 ? args[0]->int32() : std::nullopt;
      auto h = args.size() > 1 ? args[1]->int32() : std::nullopt;
      // A missing argument and one that does not convert both arrive as nullopt and fail alike.
      // The range check also makes the later casts to uint32_t lossless, as negative sides are
      // gone by then.
      if (!w || !h || *w < 1 || *h < 1 || *w > int32_t(vz::host::kMaxBitmapSide) ||
          *h > int32_t(vz::host::kMaxBitmapSide))
        return argumentError("Invalid BitmapData.");
      bool transparent = true;
      if (args.size() > 2) {
        auto t = args[2]->boolean();
        if (!t) return argumentError("transparent must be a Boolean.");
        transparent = *t;
      }
      uint32_t fill = 0xFFFFFFFFu;
      if (args.size() > 3) {
        auto f = args[3]->uint32();
        if (!f) return argumentError("fillColor must be a uint.");
        fill = *f;
      }
      // An opaque bitmap gets full alpha whatever the caller passed: 0x00336699 becomes
      // 0xFF336699.
      if (!transparent) fill |= 0xFF000000u;
      made = Value::makeBitmapData(uint32_t(*w), uint32_t(*h), transparent, true, 0, fill);
    } else {
      vz::log("[host] FRENewObject: no class \"%s\"", name.c_str());
      return FRE_NO_SUCH_NAME;
    }
    *object = CallScope::adopt(made);
    return FRE_OK;
  });
}

FREResult FREGetObjectProperty(FREObject object, const uint8_t* propertyName, FREObject* propertyValue,
                               FREObject* thrownException) {
  if (thrownException) *thrownException = nullptr;
  if (!propertyValue) return FRE_INVALID_ARGUMENT;
  *propertyValue = nullptr;
  if (!propertyName) return FRE_INVALID_ARGUMENT;
  return guarded("FREGetObjectProperty", [&] {
    // Reading needs an open frame too, since the result is handed out under a new handle.
    if (FREResult r = canMake("FREGetObjectProperty")) return r;
    ValuePtr v;
    if (FREResult r = resolve("FREGetObjectProperty", object, v)) return r;
    std::string name(reinterpret_cast<const char*>(propertyName));
    ValuePtr got;
    // An Object shares the stored value itself, so changes made through the new handle show in the
    // property. The ByteArray and BitmapData properties are fresh values, a snapshot that does not
    // follow later changes.
    if (auto* o = v->object()) {
      auto it = o->properties.find(name);
      if (it != o->properties.end()) got = it->second;
    } else if (auto* b = v->byteArray()) {
      if (name == "length") got = Value::makeNumber(static_cast<double>(b->bytes.size()));
    } else if (auto* bd = v->bitmapData()) {
      if (name == "width") got = Value::makeNumber(bd->width);
      else if (name == "height") got = Value::makeNumber(bd->height);
      else if (name == "transparent") got = Value::makeBoolean(bd->hasAlpha);
    } else {
      return FRE_TYPE_MISMATCH;
    }
    // Still null means a supported kind of value without that property; unsupported kinds have
    // already left with FRE_TYPE_MISMATCH.
    if (!got) return FRE_NO_SUCH_NAME;
    *propertyValue = CallScope::adopt(got);
    return FRE_OK;
  });
}

FREResult FRESetObjectProperty(FREObject object, const uint8_t* propertyName, FREObject propertyValue,
                               FREObject* thrownException) {
  if (thrownException) *thrownException = nullptr;
  if (!propertyName) return FRE_INVALID_ARGUMENT;
  return guarded("FRESetObjectProperty", [&] {
    ValuePtr v, p;
    if (FREResult r = resolve("FRESetObjectProperty", object, v)) return r;
    // The new value must be a valid handle. A null FREObject never resolves, so it cannot be used
    // to clear a property.
    if (FREResult r = resolve("FRESetObjectProperty", propertyValue, p)) return r;
    std::string name(reinterpret_cast<const char*>(propertyName));
    if (auto* o = v->object()) {
      // The property holds its own reference, so the value outlives the frame whose handle was
      // passed in. An existing property of that name is replaced.
      o->properties[name] = p;
      return FRE_OK;
    }
    if (auto* b = v->byteArray()) {
      if (name != "length") return FRE_NO_SUCH_NAME;
      auto n = p->uint32();
      if (!n) return FRE_TYPE_MISMATCH;
      // Resizing may move the bytes, which would leave the pointer given out by
      // FREAcquireByteArray dangling.
      if (b->acquired) {
        vz::log("[host] FRESetObjectProperty: \"length\" of an acquired ByteArray");
        return FRE_ILLEGAL_STATE;
      }
      // Checked before the resize, so an excessive length leaves the array as it was.
      if (*n > vz::host::kMaxByteArrayLength) {
        vz::log("[host] FRESetObjectProperty: ByteArray length %u is too long", *n);
        return FRE_INSUFFICIENT_MEMORY;
      }
      // Growing fills with zeros and shrinking drops the tail: three bytes set to length 5 gain
      // two zero bytes.
      b->bytes.resize(*n, 0);
      return FRE_OK;
    }
    if (v->bitmapData()) {
      if (name == "width" || name == "height" || name == "transparent") return FRE_READ_ONLY;
      return FRE_NO_SUCH_NAME;
    }
    return FRE_TYPE_MISMATCH;
  });
}

// Lends out the array's storage until FREReleaseByteArray or the end of the innermost frame,
// whichever comes first. Acquisitions do not nest: a second one before the release answers
// FRE_ILLEGAL_STATE and leaves the descriptor empty.
FREResult FREAcquireByteArray(FREObject object, FREByteArray* byteArrayToSet) {
  if (!byteArrayToSet) return FRE_INVALID_ARGUMENT;
  *byteArrayToSet = {0, nullptr};
  ValuePtr v;
  if (FREResult r = resolve("FREAcquireByteArray", object, v)) return r;
  auto* b = v->byteArray();
  if (!b) return FRE_TYPE_MISMATCH;
  if (b->acquired) {
    vz::log("[host] FREAcquireByteArray: already acquired");
    return FRE_ILLEGAL_STATE;
  }
  return guarded("FREAcquireByteArray", [&] {
    // Noted before the flag is set: if recording runs out of memory, the array is still free. The
    // other way round it would stay acquired with no frame to release it.
    CallScope::noteAcquired(v);
    b->acquired = true;
    byteArrayToSet->length = static_cast<uint32_t>(b->bytes.size());
    byteArrayToSet->bytes = b->bytes.empty() ? g_emptyBytes : b->bytes.data();
    return FRE_OK;
  });
}

FREResult FREReleaseByteArray(FREObject object) {
  ValuePtr v;
  if (FREResult r = resolve("FREReleaseByteArray", object, v)) return r;
  auto* b = v->byteArray();
  if (!b) return FRE_TYPE_MISMATCH;
  if (!b->acquired) {
    vz::log("[host] FREReleaseByteArray: not acquired");
    return FRE_ILLEGAL_STATE;
  }
  // The frame's note of the acquisition stays behind; when the frame closes it sees the cleared
  // flag and does nothing.
  b->acquired = false;
  return FRE_OK;
}

// Lends out the bitmap's pixels under the same rules as FREAcquireByteArray. The pixels are not
// copied, so writes through bits32 change the bitmap itself. Step from row to row by lineStride32
// rather than by width, since the two are kept as separate values.
FREResult FREAcquireBitmapData2(FREObject object, FREBitmapData2* descriptorToSet) {
  if (!descriptorToSet) return FRE_INVALID_ARGUMENT;
  *descriptorToSet = {};
  ValuePtr v;
  if (FREResult r = resolve("FREAcquireBitmapData2", object, v)) return r;
  auto* bd = v->bitmapData();
  if (!bd) return FRE_TYPE_MISMATCH;
  if (bd->acquired) {
    vz::log("[host] FREAcquireBitmapData2: already acquired");
    return FRE_ILLEGAL_STATE;
  }
  return guarded("FREAcquireBitmapData2", [&] {
    // Recorded first for the same reason as in FREAcquireByteArray: a failure here must not leave
    // the bitmap locked.
    CallScope::noteAcquired(v);
    bd->acquired = true;
    descriptorToSet->width = bd->width;
    descriptorToSet->height = bd->height;
    descriptorToSet->hasAlpha = bd->hasAlpha ? 1 : 0;
    descriptorToSet->isPremultiplied = bd->premultiplied ? 1 : 0;
    descriptorToSet->lineStride32 = bd->stride;
    descriptorToSet->isInvertedY = 0;
    descriptorToSet->bits32 = bd->pixels.data();
    return FRE_OK;
  });
}

FREResult FREReleaseBitmapData(FREObject object) {
  ValuePtr v;
  if (FREResult r = resolve("FREReleaseBitmapData", object, v)) return r;
  auto* bd = v->bitmapData();
  if (!bd) return FRE_TYPE_MISMATCH;
  if (!bd->acquired) {
    vz::log("[host] FREReleaseBitmapData: not acquired");
    return FRE_ILLEGAL_STATE;
  }
  // The descriptor the caller holds is not cleared, so its bits32 must not be used after this.
  bd->acquired = false;
  return FRE_OK;
}

// The one call allowed from any thread.
FREResult FREDispatchStatusEventAsync(FREContext ctx, const uint8_t* code, const uint8_t* level) {
  if (!code || !level) return FRE_INVALID_ARGUMENT;
  return guarded("FREDispatchStatusEventAsync", [&] {
    // Both texts are copied into strings, so the caller may reuse its buffers once this returns.
    // FRE_OK means queued, not delivered: listeners run later, when the host calls
    // deliverEvents().
    if (!Context::queueEventOn(ctx, reinterpret_cast<const char*>(code), reinterpret_cast<const char*>(level))) {
      vz::log("[host] FREDispatchStatusEventAsync: %p is not a live context", ctx);
      return FRE_INVALID_ARGUMENT;
    }
    return FRE_OK;
  });
}

}  // extern "C"
