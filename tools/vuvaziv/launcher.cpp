// build/bin/vuvaziv: loads the commands module (libvzcli, in the private
// library folder lib/<multiarch>/vuvaziv/ beside bin/, else where the build put it) with RTLD_LOCAL and runs
// its vuvaziv_main. The executable links nothing of ours, so the process's
// global scope is the C and C++ runtimes alone: every library loaded later in
// it (Mesa's GL driver and LLVM, which EGL loads with RTLD_GLOBAL) has its
// symbols looked up through a handful of libraries instead of the ~180 that
// libavcodec, libavformat, curl and the rest bring in. The host's libraries
// (libvzplatform and its singletons among them) are still loaded once, by
// soname, and shared by the module and the extension it loads.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// <directory of this executable>/RELATIVE, or "" when /proc is not there.
std::string besideExecutable(const char* relative) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, size_t(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash) + "/" + relative;
}

}  // namespace

int main(int argc, char** argv) {
  std::string beside = besideExecutable(VZ_CLI_MODULE_BESIDE);
  void* module = beside.empty() || access(beside.c_str(), R_OK) != 0 ? nullptr
                                                                      : dlopen(beside.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) module = dlopen(VZ_CLI_MODULE_PATH, RTLD_LAZY | RTLD_LOCAL);
  if (!module) {
    const char* e = dlerror();
    std::fprintf(stderr, "vuvaziv: cannot load its commands (%s): %s\n", VZ_CLI_MODULE_PATH, e ? e : "dlopen failed");
    return 1;
  }
  auto run = reinterpret_cast<int (*)(int, char**)>(dlsym(module, "vuvaziv_main"));
  if (!run) {
    std::fprintf(stderr, "vuvaziv: %s has no vuvaziv_main\n", VZ_CLI_MODULE_PATH);
    return 1;
  }
  // The module stays loaded until exit: its objects may outlive this call
  // (threads, atexit handlers of the libraries it loaded).
  return run(argc, argv);
}
