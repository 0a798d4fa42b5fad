#include "host/gl/font_engine.h"

#include <memory>

#include "platform/module.h"

namespace vz::gl {

FontEngine* fontEngine() {
  // Made once; kept until exit with the module (RTLD_NODELETE), as text may be drawn until then.
  static FontEngine* engine = [] () -> FontEngine* {
    std::shared_ptr<Module> module = Module::shared("libvzgl_text.so", "vz_gl_text", reinterpret_cast<const void*>(&fontEngine));
    if (!module) return nullptr;
    using Factory = FontEngine* (*)();
    return reinterpret_cast<Factory>(module->factory())();
  }();
  return engine;
}

}  // namespace vz::gl
