// The Linux game services: one local player named after the login, whose
// reported achievements are kept in a property-list file.
#include <pwd.h>
#include <unistd.h>

#include <ctime>

#include "platform/defaults/plist_value.h"
#include "platform/dispatch/dispatch.h"
#include "platform/games/games.h"
#include "platform/log.h"

namespace vz::games {
namespace {

// Seconds since 1 January 2001 UTC now.
double referenceNow() {
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The constant is 1 January 2001 in Unix time, so a clock reading of 978307201.5 gives 1.5.
  return double(ts.tv_sec) + ts.tv_nsec / 1e9 - 978307200.0;
}

std::string loginName() {
  // getpwuid() returns storage that a later call may overwrite, so the name is copied into the
  // returned string at once. A user without a passwd entry, or with an empty name, becomes
  // "player".
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return "player";
}

// Keeps the player's state in an atomic that is read without a lock, while mutex_ guards the
// handler and the awards and makes each read, change and write of the file one step within this
// object. report() copies its input on the caller's thread and leaves the file work to a worker.
class LinuxServiceImpl : public LinuxService, public std::enable_shared_from_this<LinuxServiceImpl> {
 public:
  LinuxServiceImpl(std::filesystem::path file, PlayerState state)
      : file_(std::move(file)), state_(state), player_("G:" + loginName()) {}

  // Failing counts as signed in: the handler hears success and only the reports fail.
  bool isAuthenticated() const override { return state_.load() != PlayerState::SignedOut; }

  void setAuthenticateHandler(AuthenticateHandler handler) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler_ = handler;
    }
    announce(handler);
  }

  void setPlayerState(PlayerState state) override {
    // exchange() returns the old state, so setting the same state again calls no handler; going
    // from SignedIn to Failing does, though both count as authenticated.
    if (state_.exchange(state) == state) return;
    AuthenticateHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
    }
    announce(handler);
  }
  PlayerState playerState() const override { return state_.load(); }
  std::string playerID() const override { return player_; }

  void report(std::vector<std::shared_ptr<Achievement>> achievements, ReportCompletion completion) override {
    std::vector<std::pair<std::string, double>> items;
    for (const auto& a : achievements)
      if (a) items.emplace_back(a->identifier(), a->percentComplete());
    // The state at the time of the call decides the result, so signing out before the worker
    // starts does not fail this report.
    const PlayerState state = state_.load();
    // A weak pointer lets the service go while the report waits; the completion is then still
    // called, with an error.
    std::weak_ptr<LinuxServiceImpl> weak = weak_from_this();
    dispatch::globalAsync([weak, items = std::move(items), state, completion] {
      std::optional<Error> error;
      if (state == PlayerState::SignedOut) {
        error = Error{kErrorNotAuthenticated, "The requested operation could not be completed because local player has not been authenticated.", "Sign in to Game Center and try again."};
      } else if (state == PlayerState::Failing) {
        error = Error{kErrorUnknown, "The requested operation could not be completed due to an error communicating with the server.", "Try again later."};
      } else if (auto self = weak.lock()) {
        error = self->record(items);
      } else {
        error = Error{kErrorUnknown, "Game Center has gone away.", ""};
      }
      // record() has released mutex_ by now, so the completion can call awarded() without
      // deadlock.
      if (completion) completion(error);
    });
  }

  std::map<std::string, Award> awarded() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadLocked();
  }

 private:
  void announce(const AuthenticateHandler& handler) {
    if (!handler) return;
    const bool in = isAuthenticated();
    dispatch::async([handler, in] {
      if (in) handler(nullptr, std::nullopt);
      else handler(nullptr, Error{kErrorNotAuthenticated, "The player is not signed in to Game Center.", "Sign in to Game Center and try again."});
    });
  }

  // The player's awards as the file (or memory) holds them. Lock held.
  std::map<std::string, Award> loadLocked() const {
    // With a file path memory_ stays empty, so a missing or unreadable file yields no awards.
    std::map<std::string, Award> out = memory_;
    if (file_.empty()) return out;
    std::optional<plist::Value> root = plist::readFile(file_);
    if (!root) return out;
    plist::Value mine = (*root)[player_];
    if (const plist::Dictionary* d = mine.dictionary()) {
      for (const auto& [id, v] : *d) {
        Award a;
        a.percentComplete = v["percentComplete"].asReal(0);
        const plist::Value when = v["date"];
        if (const plist::Date* date = when.date()) a.date = date->secondsSince2001;
        out[id] = a;
      }
    }
    return out;
  }

  std::optional<Error> record(const std::vector<std::pair<std::string, double>>& items) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = referenceNow();
    if (file_.empty()) {
      for (const auto& [id, pct] : items) memory_[id] = Award{pct, now};
      return std::nullopt;
    }
    plist::Value root = plist::Dictionary{};
    if (std::optional<std::string> bytes = plist::readFileBytes(file_)) {
      std::optional<plist::Value> parsed = plist::parse(*bytes);
      if (!parsed || !parsed->dictionary()) {
        // Never overwrite what we cannot read: the developer's record stays as it is.
        vz::log("[games] %s is not a property-list dictionary; achievements not recorded", file_.c_str());
        return Error{kErrorUnknown, "The achievements file cannot be read.", "Fix or remove " + file_.string() + "."};
      }
      root = std::move(*parsed);
    }
    // These references point into root, so root must not be reassigned from here on. Writing the
    // whole of root back keeps the other players' entries.
    plist::Dictionary& all = *root.dictionary();
    plist::Value& mine = all[player_];
    if (!mine.dictionary()) mine = plist::Dictionary{};
    // Each entry is replaced whole, whatever it held: a report of 80 followed by one of 50 leaves
    // 50.
    for (const auto& [id, pct] : items)
      (*mine.dictionary())[id] = plist::Dictionary{{"date", plist::Date{now}}, {"percentComplete", pct}};
    if (!plist::writeFileAtomically(file_, plist::toXml(root))) {
      return Error{kErrorUnknown, "The achievements could not be saved.",
                   "Check that " + file_.parent_path().string() + " exists and can be written."};
    }
    return std::nullopt;
  }

  const std::filesystem::path file_;
  std::atomic<PlayerState> state_;
  const std::string player_;
  mutable std::mutex mutex_;
  AuthenticateHandler handler_;
  std::map<std::string, Award> memory_;
};

}  // namespace

// weak_from_this() needs the shared owner made here: without one the weak pointer would be empty
// and a signed-in player's reports would end in the "gone away" error.
std::shared_ptr<LinuxService> makeLinuxService(std::filesystem::path file, PlayerState state) {
  return std::make_shared<LinuxServiceImpl>(std::move(file), state);
}

}  // namespace vz::games
