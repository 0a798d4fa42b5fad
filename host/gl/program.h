// Shader programs for the host's own drawing (the compositor, the window's
// present). Main thread, with the host's GL context current.
#pragma once
#include <GLES2/gl2.h>

#include <initializer_list>

#include "platform/api.h"

namespace vz::gl {

// Compiles both shaders and links them, binding `attributes` to locations 0,
// 1, … in order. 0 when either does not compile or the program does not link
// (logged with `what` and the driver's message); the shaders are not kept.
VZ_API GLuint linkProgram(const char* vertex, const char* fragment, std::initializer_list<const char*> attributes,
                   const char* what);

}  // namespace vz::gl
