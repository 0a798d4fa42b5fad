// The extension loader: loads a native extension as the runtime does.
//
// The library is opened with dlopen and its extension initializer and
// finalizer are found by name with dlsym; the initializer hands back the
// context initializer and finalizer. Contexts are created with a type and
// keep the function table the context initializer hands over. Destroying a
// context runs the context finalizer; destroying the Extension finalizes
// its remaining contexts (newest first), then runs the extension finalizer.
// The library stays mapped until the process ends (RTLD_NODELETE), so code
// the extension left behind (queued tasks, threads) never points into
// unmapped memory.
//
// Thread: the host's main thread.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/fre.h"
#include "platform/api.h"

namespace vz::host {

struct VZ_API ExtensionNames {
  std::string initializer = "VuvaZIVExtensionInitializer";
  std::string finalizer = "VuvaZIVExtensionFinalizer";
};

// The extension library to load: $VZ_EXTENSION when set and not empty, else
// `builtIn`, where a leading "$ORIGIN/" stands for the running program's folder.
VZ_API std::string extensionPath(const std::string& builtIn);

class VZ_API Extension {
 public:
  // Loads the library and runs its initializer. nullptr and a log line when
  // the library or a name cannot be found; `error` (when given) gets the reason.
  static std::unique_ptr<Extension> load(const std::string& path, const ExtensionNames& names = {},
                                         std::string* error = nullptr);
  ~Extension();
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

  const std::string& path() const { return path_; }

  // A new context of the given type with the table its initializer handed
  // over. The context stays owned by the Extension; finalize it with
  // destroyContext or let the Extension do it.
  Context* createContext(const std::string& type);
  void destroyContext(Context* context);
  const std::vector<std::unique_ptr<Context>>& contexts() const { return contexts_; }

 private:
  Extension() = default;
  void finalizeContext(Context& context);

  std::string path_;
  void* library_ = nullptr;
  void* extData_ = nullptr;
  FREFinalizer finalizer_ = nullptr;
  FREContextInitializer contextInitializer_ = nullptr;
  FREContextFinalizer contextFinalizer_ = nullptr;
  std::vector<std::unique_ptr<Context>> contexts_;
};

}  // namespace vz::host
