// VZ_API marks what leaves a library. Every library of the project is built
// with hidden symbols (-fvisibility=hidden, -fvisibility-inlines-hidden);
// a class or function that another library or program of the project uses
// carries VZ_API on its declaration in the header:
//
//   class VZ_API View { ... };
//   VZ_API TaskQueue& mainQueue();
//   VZ_API FREResult FREGetObjectAsInt32(FREObject object, int32_t* value);
//
// C and C++; the same macro whether the library is being built or used.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VZ_API __attribute__((visibility("default")))
#else
#define VZ_API
#endif
