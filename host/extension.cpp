/*
 * Loads an extension library and drives the life of its contexts. load() looks up the two entry
 * points and runs the initializer, whose results createContext() and finalizeContext() use later.
 * Every call into the library is made inside a CallScope, so the extension can make values there.
 * Teardown runs in reverse: contexts first, then the extension finalizer, then the library handle.
 */
#include "host/extension.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "host/call_scope.h"
#include "platform/log.h"

namespace vz::host {

std::string extensionPath(const std::string& builtIn) {
  const char* env = std::getenv("VZ_EXTENSION");
  if (env && *env) return env;
  // The same relative place in the build tree and in an installed tree.
  constexpr std::string_view kOrigin = "$ORIGIN/";
  if (builtIn.starts_with(kOrigin)) {
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // With the program at /opt/app/bin/host, "$ORIGIN/../lib/x.so" gives /opt/app/lib/x.so. If the
    // link cannot be read, the built-in string is returned unchanged.
    if (!ec) return (program.parent_path() / builtIn.substr(kOrigin.size())).lexically_normal().string();
  }
  return builtIn;
}

std::unique_ptr<Extension> Extension::load(const std::string& path, const ExtensionNames& names, std::string* error) {
  auto fail = [&](std::string reason) -> std::unique_ptr<Extension> {
    vz::log("[host] cannot load the extension %s: %s", path.c_str(), reason.c_str());
    if (error) *error = std::move(reason);
    return nullptr;
  };
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    const char* e = dlerror();
    return fail(e ? e : "dlopen failed");
  }
  auto initializer = reinterpret_cast<FREInitializer>(dlsym(library, names.initializer.c_str()));
  auto finalizer = reinterpret_cast<FREFinalizer>(dlsym(library, names.finalizer.c_str()));
  if (!initializer || !finalizer) {
    std::string missing = !initializer ? names.initializer : names.finalizer;
    // The handle is closed by hand here, since no Extension owns it yet. Past this point
    // finalizer_ is never null, which the destructor relies on.
    dlclose(library);
    return fail("no symbol " + missing);
  }
  std::unique_ptr<Extension> ext(new Extension);
  ext->path_ = path;
  ext->library_ = library;
  ext->finalizer_ = finalizer;
  {
    CallScope scope;
    initializer(&ext->extData_, &ext->contextInitializer_, &ext->contextFinalizer_);
  }
  if (!ext->contextInitializer_) {
    // Without a context initializer no context can have functions; the
    // extension is still finalized as the runtime would.
    vz::log("[host] the extension %s set no context initializer", path.c_str());
  }
  return ext;
}

Extension::~Extension() {
  while (!contexts_.empty()) destroyContext(contexts_.back().get());
  {
    CallScope scope;
    finalizer_(extData_);
  }
  dlclose(library_);
}

Context* Extension::createContext(const std::string& type) {
  auto context = std::make_unique<Context>(type);
  if (contextInitializer_) {
    uint32_t count = 0;
    const FRENamedFunction* functions = nullptr;
    {
      CallScope scope;
      // The context is already in the registry, so the initializer can use its handle, for
      // instance to set native data.
      contextInitializer_(extData_, reinterpret_cast<const uint8_t*>(type.c_str()), context->handle(), &count,
                          &functions);
    }
    context->setFunctions(functions, count);
  }
  contexts_.push_back(std::move(context));
  return contexts_.back().get();
}

void Extension::finalizeContext(Context& context) {
  if (!contextFinalizer_) return;
  CallScope scope;
  contextFinalizer_(context.handle());
}

void Extension::destroyContext(Context* context) {
  auto it = std::find_if(contexts_.begin(), contexts_.end(), [&](auto& c) { return c.get() == context; });
  if (it == contexts_.end()) return;
  std::unique_ptr<Context> owned = std::move(*it);
  // Taken off the list before its finalizer runs, so a nested destroyContext() on it finds nothing
  // and returns. The handle still resolves until `owned` goes away.
  contexts_.erase(it);
  finalizeContext(*owned);
}

}  // namespace vz::host
