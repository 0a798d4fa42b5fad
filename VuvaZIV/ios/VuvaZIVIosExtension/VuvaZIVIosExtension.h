// The extension's entry points, found by the host by name (dlsym). Each runs
// on the host's main thread and never throws.
#pragma once
#include "host/fre.h"

#ifdef __cplusplus
extern "C" {
#endif

// Hands over the context initializer and finalizer; creates the converter.
// The extension data is not written.
VZ_API void VuvaZIVExtensionInitializer(void** extDataToSet, FREContextInitializer* ctxInitializerToSet,
                                        FREContextFinalizer* ctxFinalizerToSet);
// Releases the converter.
VZ_API void VuvaZIVExtensionFinalizer(void* extData);
// Type "object" (exact bytes): the 49 object functions; any other type: the 12 static ones.
void VuvaZIVContextInitializer(void* extData, const uint8_t* ctxType, FREContext ctx, uint32_t* numFunctionsToSet,
                               const FRENamedFunction** functionsToSet);
// Gives up the context's controller, if it has one.
void VuvaZIVContextFinalizer(FREContext ctx);

#ifdef __cplusplus
}
#endif
