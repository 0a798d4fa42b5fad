// The process-wide slot behind every service's accessor and setter: what
// `audio::output()`, `games::service()`, `recorder::shared()` and the others
// answer, and what their setters install.
//
// Thread: any. get() hands out shared ownership, so a service stays alive
// for whoever holds it even while another thread replaces it.
//
// The default: the factory given at construction makes it at the first get()
// that finds nothing installed (once; a factory answering null is not asked
// again) and the slot keeps it from then on, so installing null puts that
// same default back. Without a factory the default is null: the service is
// absent until something is installed (no cloud account, no screen recorder).
//
// set() releases the value it replaces after letting go of the lock: its
// destructor may join threads, wait for an encoder or reach this slot again.
//
// The factory runs under the slot's lock: it must not reach the slot.
//
// Define a slot as a namespace-scope `constinit` object in the service's own
// .cpp, so it exists before any static constructor can call the accessor. A
// slot that threads may still reach while the process exits (the audio
// output, which decoders' sound threads open) is made with `new` instead and
// never destroyed.
#pragma once
#include <memory>
#include <mutex>

namespace vz {

template <class T>
class ServiceSlot {
 public:
  using Factory = std::shared_ptr<T> (*)();

  constexpr explicit ServiceSlot(Factory makeDefault = nullptr) : makeDefault_(makeDefault) {}
  ServiceSlot(const ServiceSlot&) = delete;
  ServiceSlot& operator=(const ServiceSlot&) = delete;

  // The installed value, else the default (null when there is none).
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (installed_) return installed_;
    if (!defaultMade_ && makeDefault_) {
      default_ = makeDefault_();
      defaultMade_ = true;
    }
    return default_;
  }

  // What was installed, without the default (null while the default stands).
  std::shared_ptr<T> installed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return installed_;
  }

  // Installs `value`; null puts the default back.
  void set(std::shared_ptr<T> value) {
    std::shared_ptr<T> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = std::move(installed_);
      installed_ = std::move(value);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> installed_;
  mutable std::shared_ptr<T> default_;
  mutable bool defaultMade_ = false;
  Factory makeDefault_;
};

}  // namespace vz
