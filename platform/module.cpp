/*
 * Turns a library file name into an open handle with its factory symbol resolved. The candidate
 * paths run from the folder of the asking library to the installed one, and load() opens the first
 * that is readable. shared() keeps load()'s results in a map under a mutex, and each Module closes
 * its own handle when destroyed.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/log.h"
#include "platform/thread_annotations.h"

namespace vz {
namespace {

// A path "/usr/lib/a.so" gives "/usr/lib"; both "a.so" and "/a.so" give an empty string, which the
// callers take as no folder.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> candidates(const std::string& file, const void* anchor) {
  std::vector<std::string> out;
  Dl_info info{};
  if (anchor && dladdr(anchor, &info) != 0 && info.dli_fname && info.dli_fname[0] == '/') {
    std::string dir = folderOf(info.dli_fname);
    if (!dir.empty()) {
      out.push_back(dir + "/vuvaziv/" + file);
      out.push_back(dir + "/" + file);
    }
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    // readlink() writes no terminating NUL, so the length must come from its count.
    std::string dir = folderOf(std::string(self, size_t(n)));
    if (!dir.empty()) out.push_back(dir + "/" VZ_MODULE_BESIDE_EXE "/" + file);
  }
  out.push_back(VZ_MODULE_INSTALL_DIR "/" + file);
  return out;
}

}  // namespace

std::unique_ptr<Module> Module::load(const std::string& file, const char* factory, const void* anchor) {
  std::vector<std::string> paths = candidates(file, anchor);
  std::string tried = paths.front();
  for (const std::string& path : paths) {
    if (access(path.c_str(), R_OK) != 0) continue;
    tried = path;
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    // The first readable path decides: when it does not open, the later folders are not tried.
    if (!handle) {
      const char* e = dlerror();
      vz::log("[module] cannot load %s: %s", path.c_str(), e ? e : "dlopen failed");
      return nullptr;
    }
    // Clears any older error, so that the text read below belongs to this lookup.
    dlerror();
    void* symbol = dlsym(handle, factory);
    if (!symbol) {
      const char* e = dlerror();
      vz::log("[module] cannot load %s: %s", path.c_str(), e ? e : "no factory");
      dlclose(handle);
      return nullptr;
    }
    routeForeignLogsAfterLoad();  // the SDL backends bring SDL in
    return std::unique_ptr<Module>(new Module(handle, path, symbol));
  }
  vz::log("[module] cannot load %s: no such file (nor in the library folders)", tried.c_str());
  return nullptr;
}

std::shared_ptr<Module> Module::shared(const std::string& file, const char* factory, const void* anchor) {
  static vz::Mutex mutex;
  static std::map<std::string, std::shared_ptr<Module>> loaded GUARDED_BY(mutex);
  vz::MutexLock lock(mutex);
  auto it = loaded.find(file);
  // A null result is stored as well. The key is the file name alone: `factory` and `anchor` count
  // only in the call that loads it.
  if (it == loaded.end()) it = loaded.emplace(file, std::shared_ptr<Module>(load(file, factory, anchor))).first;
  return it->second;
}

Module::~Module() { dlclose(handle_); }

}  // namespace vz
