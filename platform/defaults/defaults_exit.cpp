// The standard user defaults are written by a thread; a process that ends
// before that thread ran would lose the last save. exit() and the usual
// termination signals wait for the write first.
#include "platform/defaults/defaults_exit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/defaults/user_defaults.h"
#include "platform/log.h"

namespace vz::detail {
namespace {

int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signal = 0;  // the termination signal received, 0 before

// The signal's default action, now: the process ends with its status.
void endBy(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::kill(::getpid(), sig);
}

// Async-signal-safe: one write(2) of the signal number.
void onTerminationSignal(int sig) {
  g_signal = sig;
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

void signalThread() {
  while (true) {
    unsigned char byte = 0;
    const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    UserDefaults::standard().synchronize();
    endBy(byte);
  }
}

void install() {
  std::atexit([] {
    UserDefaults::standard().synchronize();
    // A process that was told to end, and got to exit() first, still ends by the signal.
    if (const int sig = g_signal) endBy(sig);
  });
  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) {
    vz::log("user defaults: no pipe for the signal handlers; a SIGTERM may lose the last save");
    return;
  }
  bool any = false;
  for (int sig : {SIGTERM, SIGINT}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    any = ::sigaction(sig, &sa, nullptr) == 0 || any;
  }
  if (any) std::thread(signalThread).detach();
}

}  // namespace

void writeStandardBeforeExit() {
  static std::once_flag once;
  std::call_once(once, install);
}

}  // namespace vz::detail
