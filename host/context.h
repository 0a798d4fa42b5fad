// An extension context as the host keeps it: its type, the function table the
// extension handed over, its native data, its listeners and its queue of
// status events.
//
// Thread: everything on the host's main thread, except queueEvent (what
// FREDispatchStatusEventAsync does), which any thread may call.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fre.h"
#include "host/value.h"
#include "platform/api.h"
#include "platform/thread_annotations.h"

namespace vz::host {

struct VZ_API StatusEvent {
  std::string code;
  std::string level;
};

struct VZ_API NamedFunction {
  uint32_t index = 0;  // position in the table as the extension handed it over
  std::string name;
  void* data = nullptr;
  FREFunction function = nullptr;
};

class VZ_API Context {
 public:
  explicit Context(std::string type);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  FREContext handle() { return this; }
  // The live context behind a handle, or nullptr.
  static Context* fromHandle(FREContext ctx);

  const std::string& type() const { return type_; }

  // Copies the table as received, in order. A null table or a record without
  // a name or function is skipped with a log line.
  void setFunctions(const FRENamedFunction* functions, uint32_t count);
  const std::vector<NamedFunction>& functions() const { return functions_; }
  const NamedFunction* find(std::string_view name) const;

  // Calls a function of the table by name inside a fresh call frame. nullopt
  // when the table has no such name; otherwise the result (a null value when
  // the function returned no object or an invalid handle, or threw).
  std::optional<ValuePtr> call(std::string_view name, const std::vector<ValuePtr>& args = {});

  void* nativeData() const { return nativeData_; }
  void setNativeData(void* data) { nativeData_ = data; }

  // Any thread. The event waits until deliverEvents().
  void queueEvent(std::string code, std::string level);
  // Any thread: queues on the live context behind `ctx`; false when there is none.
  static bool queueEventOn(FREContext ctx, std::string code, std::string level);
  // Hands every event queued so far to the listeners, in order; events queued
  // meanwhile wait for the next delivery. Returns how many were delivered.
  size_t deliverEvents();

  using Listener = std::function<void(const StatusEvent&)>;
  int addListener(Listener listener);
  void removeListener(int id);

 private:
  std::string type_;
  std::vector<NamedFunction> functions_;
  void* nativeData_ = nullptr;
  vz::Mutex eventsMutex_;
  std::vector<StatusEvent> events_ GUARDED_BY(eventsMutex_);
  std::map<int, Listener> listeners_;
  int nextListener_ = 1;
};

}  // namespace vz::host
