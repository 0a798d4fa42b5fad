/*
 * Keeps the host's side of an extension context, and a process-wide set of the contexts alive.
 * Native code holds a context as a bare pointer, so the static entry points look it up in that set
 * before they use it. Calls run the extension's function in a fresh frame; status events go the
 * other way, queued from any thread and handed out by deliverEvents(). Where both locks are
 * needed, the registry's is taken before the queue's.
 */
#include "host/context.h"

#include <mutex>
#include <set>

#include "host/call_scope.h"
#include "platform/log.h"
#include "platform/thread_annotations.h"

namespace vz::host {
namespace {

struct Registry {
  vz::Mutex mutex;
  std::set<Context*> live;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

Context::Context(std::string type) : type_(std::move(type)) {
  Registry& r = registry();
  vz::MutexLock lock(r.mutex);
  r.live.insert(this);
}

Context::~Context() {
  Registry& r = registry();
  vz::MutexLock lock(r.mutex);
  r.live.erase(this);
}

Context* Context::fromHandle(FREContext ctx) {
  Registry& r = registry();
  vz::MutexLock lock(r.mutex);
  auto* c = static_cast<Context*>(ctx);
  // Only the address is compared, so the handle of a destroyed context can be passed here without
  // being read.
  return r.live.count(c) ? c : nullptr;
}

void Context::setFunctions(const FRENamedFunction* functions, uint32_t count) {
  functions_.clear();
  if (!functions) {
    if (count) vz::log("[host] context \"%s\" got %u functions but no table", type_.c_str(), count);
    return;
  }
  functions_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const FRENamedFunction& f = functions[i];
    if (!f.name || !f.function) {
      vz::log("[host] context \"%s\": function record %u has no %s; skipped", type_.c_str(), i,
              f.name ? "function" : "name");
      continue;
    }
    // The index is the place in the original table: if record 1 is skipped, records 0 and 2 keep
    // indexes 0 and 2 although they now sit at positions 0 and 1.
    functions_.push_back({i, reinterpret_cast<const char*>(f.name), f.functionData, f.function});
  }
}

const NamedFunction* Context::find(std::string_view name) const {
  for (const NamedFunction& f : functions_)
    if (f.name == name) return &f;
  return nullptr;
}

std::optional<ValuePtr> Context::call(std::string_view name, const std::vector<ValuePtr>& args) {
  const NamedFunction* f = find(name);
  if (!f) return std::nullopt;
  CallScope scope;
  std::vector<FREObject> argv;
  argv.reserve(args.size());
  // A missing argument becomes a null value, because handle() would give a null handle for it.
  for (const ValuePtr& a : args) argv.push_back(scope.handle(a ? a : Value::makeNull()));
  FREObject result = nullptr;
  try {
    result = f->function(handle(), f->data, static_cast<uint32_t>(argv.size()), argv.data());
  } catch (...) {
    // Extension functions must not throw; the scripts see null, as for a failure.
    vz::log("[host] \"%s\" threw; taken as null", f->name.c_str());
    return Value::makeNull();
  }
  if (!result) return Value::makeNull();
  // The result's handle may belong to `scope`, so it must be resolved before the scope closes on
  // return.
  ValuePtr value = CallScope::resolve(result);
  if (!value) {
    vz::log("[host] \"%s\" returned an object that is not valid; taken as null", f->name.c_str());
    return Value::makeNull();
  }
  return value;
}

void Context::queueEvent(std::string code, std::string level) {
  vz::MutexLock lock(eventsMutex_);
  events_.push_back({std::move(code), std::move(level)});
}

bool Context::queueEventOn(FREContext ctx, std::string code, std::string level) {
  Registry& r = registry();
  // Held while queueing so that the context cannot be destroyed meanwhile.
  vz::MutexLock lock(r.mutex);
  auto* c = static_cast<Context*>(ctx);
  if (!r.live.count(c)) return false;
  c->queueEvent(std::move(code), std::move(level));
  return true;
}

size_t Context::deliverEvents() {
  std::vector<StatusEvent> batch;
  {
    vz::MutexLock lock(eventsMutex_);
    // The lock is dropped before the listeners run; one that queues an event would otherwise block
    // on this same mutex.
    batch.swap(events_);
  }
  for (const StatusEvent& e : batch) {
    // A copy: a listener may add or remove listeners.
    std::map<int, Listener> listeners = listeners_;
    for (auto& [id, l] : listeners) l(e);
  }
  return batch.size();
}

int Context::addListener(Listener listener) {
  int id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void Context::removeListener(int id) { listeners_.erase(id); }

}  // namespace vz::host
