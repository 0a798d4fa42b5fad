// Backend modules: the parts of a service that need heavy libraries
// (libavformat for the media players and the screen recorder, libcurl and
// libcrypto for the chapter service) are CMake MODULE libraries of their own,
// loaded the first time the backend is really used, so a process that never
// plays a movie, records or downloads never loads them.
//
// A module exports one extern "C" factory; the service's own library resolves
// it through Module and calls it. Where the module cannot be loaded the caller
// behaves as its seam says for a service that cannot start (an error result),
// never crashes.
//
// Where a module is looked for, in order: in vuvaziv/ beside the library that
// asks for it (the one holding `anchor`; the installed layout), beside that
// library, in lib/<multiarch>/vuvaziv/ beside the executable's folder, then in
// the installed private library folder.
//
// Thread: any. Modules are loaded RTLD_LAZY | RTLD_LOCAL (their symbols stay
// out of the process's global scope) and RTLD_NODELETE: objects a module made
// may outlive its last handle (a service in a process-wide accessor at exit),
// so its code stays mapped until the process ends.
#pragma once
#include <memory>
#include <string>

#include "platform/api.h"

namespace vz {

class VZ_API Module {
 public:
  // Loads `file` (e.g. "libvzmedia_ffmpeg.so") and resolves `factory`. Null,
  // with one log line naming the path and the loader's reason, when it cannot.
  static std::unique_ptr<Module> load(const std::string& file, const char* factory, const void* anchor);
  // The process's one handle on `file`: loaded at the first call, kept until
  // exit. A module that could not be loaded is not tried again (null).
  static std::shared_ptr<Module> shared(const std::string& file, const char* factory, const void* anchor);

  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& path() const { return path_; }
  // The resolved factory; cast it to its declared type.
  void* factory() const { return factory_; }

 private:
  Module(void* handle, std::string path, void* factory) : handle_(handle), path_(std::move(path)), factory_(factory) {}
  void* handle_;
  std::string path_;
  void* factory_;
};

}  // namespace vz
