// Writing the standard user defaults before the process ends.
#pragma once

namespace vz::detail {

// Once per process: an atexit() write of the standard store, and handlers for
// SIGTERM and SIGINT (where their action is still the default) that wake a
// thread of ours, which writes the store, restores the default action and
// raises the signal again. Any thread.
void writeStandardBeforeExit();

}  // namespace vz::detail
