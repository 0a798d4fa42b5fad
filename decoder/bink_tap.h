// C++ extras of the decoder for the project's own tools and tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "decoder/bink.h"
#include "platform/api.h"

namespace vz::bink {

struct FileInfo;

// Receives every sound packet's decoded samples of the played track, in
// decode order, on the thread that decodes (interleaved 16-bit). Set it right
// after the open, before the first decode; an empty function removes it.
using SoundTap = std::function<void(const int16_t* samples, size_t count, int rate, int channels)>;
VZ_API void setSoundTap(BINK* bink, SoundTap tap);

// The checked file record of an open handle (null for a null handle).
VZ_API const FileInfo* fileInfo(const BINK* bink);

// Whether the handle plays its sound on the device's output.
VZ_API bool playsSound(const BINK* bink);

}  // namespace vz::bink
