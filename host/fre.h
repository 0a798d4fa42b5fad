// The runtime's native-extension C interface, as the extension sees it.
//
// Every call is made on the host's main thread; a call from another thread
// answers FRE_WRONG_THREAD (FREDispatchStatusEventAsync excepted). An
// FREObject is valid until the extension function that received or created it
// returns. Result codes: FRE_OK (0) is success, every other code is a
// distinct failure. A read that fails leaves 0, 0.0, false or null in its
// out-parameter.
#pragma once
#include <stdint.h>

#include "platform/api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FREContext;
typedef void* FREObject;

typedef enum {
  FRE_OK = 0,
  FRE_NO_SUCH_NAME = 1,
  FRE_INVALID_OBJECT = 2,
  FRE_TYPE_MISMATCH = 3,
  FRE_ACTIONSCRIPT_ERROR = 4,
  FRE_INVALID_ARGUMENT = 5,
  FRE_READ_ONLY = 6,
  FRE_WRONG_THREAD = 7,
  FRE_ILLEGAL_STATE = 8,
  FRE_INSUFFICIENT_MEMORY = 9,
} FREResult;

typedef FREObject (*FREFunction)(FREContext ctx, void* functionData, uint32_t argc, FREObject argv[]);

typedef struct {
  const uint8_t* name;
  void* functionData;
  FREFunction function;
} FRENamedFunction;

typedef void (*FREContextInitializer)(void* extData, const uint8_t* ctxType, FREContext ctx,
                                      uint32_t* numFunctionsToSet, const FRENamedFunction** functionsToSet);
typedef void (*FREContextFinalizer)(FREContext ctx);
typedef void (*FREInitializer)(void** extDataToSet, FREContextInitializer* ctxInitializerToSet,
                               FREContextFinalizer* ctxFinalizerToSet);
typedef void (*FREFinalizer)(void* extData);

typedef struct {
  uint32_t length;
  uint8_t* bytes;
} FREByteArray;

typedef struct {
  uint32_t width;
  uint32_t height;
  uint32_t hasAlpha;
  uint32_t isPremultiplied;
  uint32_t lineStride32;  // row stride in pixels (32-bit words)
  uint32_t isInvertedY;
  uint32_t* bits32;
} FREBitmapData2;

VZ_API FREResult FREGetContextNativeData(FREContext ctx, void** nativeData);
VZ_API FREResult FRESetContextNativeData(FREContext ctx, void* nativeData);

VZ_API FREResult FREGetObjectAsInt32(FREObject object, int32_t* value);
VZ_API FREResult FREGetObjectAsUint32(FREObject object, uint32_t* value);
VZ_API FREResult FREGetObjectAsDouble(FREObject object, double* value);
VZ_API FREResult FREGetObjectAsBool(FREObject object, uint32_t* value);
// *value stays valid until the current extension function returns.
VZ_API FREResult FREGetObjectAsUTF8(FREObject object, uint32_t* length, const uint8_t** value);

VZ_API FREResult FRENewObjectFromBool(uint32_t value, FREObject* object);
VZ_API FREResult FRENewObjectFromInt32(int32_t value, FREObject* object);
VZ_API FREResult FRENewObjectFromUint32(uint32_t value, FREObject* object);
VZ_API FREResult FRENewObjectFromDouble(double value, FREObject* object);
VZ_API FREResult FRENewObjectFromUTF8(uint32_t length, const uint8_t* value, FREObject* object);

VZ_API FREResult FRENewObject(const uint8_t* className, uint32_t argc, FREObject argv[], FREObject* object,
                              FREObject* thrownException);
VZ_API FREResult FREGetObjectProperty(FREObject object, const uint8_t* propertyName, FREObject* propertyValue,
                                      FREObject* thrownException);
VZ_API FREResult FRESetObjectProperty(FREObject object, const uint8_t* propertyName, FREObject propertyValue,
                                      FREObject* thrownException);

VZ_API FREResult FREAcquireByteArray(FREObject object, FREByteArray* byteArrayToSet);
VZ_API FREResult FREReleaseByteArray(FREObject object);
VZ_API FREResult FREAcquireBitmapData2(FREObject object, FREBitmapData2* descriptorToSet);
VZ_API FREResult FREReleaseBitmapData(FREObject object);

// Any thread (the one call that may be made off the main thread). Queues the
// event on the context; the host's loop delivers it to the context's listeners
// later, as code and level.
VZ_API FREResult FREDispatchStatusEventAsync(FREContext ctx, const uint8_t* code, const uint8_t* level);

#ifdef __cplusplus
}
#endif
