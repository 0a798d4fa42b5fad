// Game services (GameKit): the local player with its authentication state and
// handler, achievements reported with a completion, and the achievements screen.
//
// Threads: everything is called on the main thread, except that
// isAuthenticated() may be read anywhere. The authentication handler runs on
// the main queue: once soon after it is installed (with the state then) and
// again whenever the player's state changes. A report's completion runs on
// another thread (a worker), never on the caller's stack; callers move to the
// main queue before they touch their own state.
//
// Ownership: the service keeps the handler until it is replaced; a report
// keeps its achievements and completion until it has completed.
//
// Backends: the Linux one keeps each player's reported achievements in a
// property-list file (makeLinuxService); the null one has no signed-in player
// and fails every report; RecordingService records what it is asked for tests.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/error.h"
#include "platform/ui/view_controller.h"

namespace vz::games {

// An error handed to a handler or completion; its codes are GKErrorCode values.
using Error = vz::Error;

// GKErrorCode values the backends use.
constexpr long kErrorUnknown = 1;
constexpr long kErrorNotAuthenticated = 6;
constexpr long kErrorNotSupported = 15;

// A GKAchievement: an identifier and a completion percentage (0..100).
class VZ_API Achievement {
 public:
  // Null for an empty identifier (there is nothing to report).
  static std::shared_ptr<Achievement> create(const std::string& identifier);
  explicit Achievement(std::string identifier) : identifier_(std::move(identifier)) {}

  const std::string& identifier() const { return identifier_; }
  double percentComplete() const { return percent_; }
  // Kept within 0..100 (NaN counts as 0).
  void setPercentComplete(double percent);

 private:
  std::string identifier_;
  double percent_ = 0;
};

// What the service remembers of a reported achievement.
struct VZ_API Award {
  double percentComplete = 0;
  double date = 0;  // seconds since 1 January 2001 UTC (the platform's reference date)
};

using AuthenticateHandler =
    std::function<void(std::shared_ptr<ui::ViewController> viewController, std::optional<Error> error)>;
using ReportCompletion = std::function<void(std::optional<Error> error)>;

// The player's state on this machine (host option --player).
enum class PlayerState { SignedIn, SignedOut, Failing };
VZ_API const char* playerStateName(PlayerState state);
VZ_API std::optional<PlayerState> parsePlayerState(const std::string& text);

class VZ_API Service {
 public:
  virtual ~Service() = default;
  // The local player (GKLocalPlayer.localPlayer) is authenticated.
  virtual bool isAuthenticated() const = 0;
  // The local player's authenticateHandler. An empty handler removes it.
  virtual void setAuthenticateHandler(AuthenticateHandler handler) = 0;
  // GKAchievement reportAchievements:withCompletionHandler:. The completion
  // gets no error when every achievement was recorded for the local player.
  virtual void report(std::vector<std::shared_ptr<Achievement>> achievements, ReportCompletion completion) = 0;
  // What the local player has been awarded so far (identifier → award).
  virtual std::map<std::string, Award> awarded() const = 0;
};

// The process's service (never null: the null backend until the host installs one).
VZ_API std::shared_ptr<Service> service();
// Installs `s` (null restores the null backend).
VZ_API void setService(std::shared_ptr<Service> s);

// Linux: the local player's achievements kept in `file`, a property list
// { player ID → { identifier → { "date": date, "percentComplete": real } } }
// written atomically after every report (an empty path keeps them in memory
// only). The player ID is "G:" and the login name. A report while signed out
// fails with kErrorNotAuthenticated; while failing, with kErrorUnknown; a
// file that cannot be written fails the report with the reason.
class LinuxService;
VZ_API std::shared_ptr<LinuxService> makeLinuxService(std::filesystem::path file, PlayerState state);
class VZ_API LinuxService : public Service {
 public:
  // Changes the player's state; the handler hears of it on the main queue.
  virtual void setPlayerState(PlayerState state) = 0;
  virtual PlayerState playerState() const = 0;
  virtual std::string playerID() const = 0;
};

// No game services: never authenticated (the handler hears kErrorNotSupported),
// every report fails with it.
VZ_API std::shared_ptr<Service> makeNullService();

// Test backend: records every handler installed and every report; completes
// reports on a worker thread (or at once on the caller's thread when
// `synchronous`). Thread-safe.
class VZ_API RecordingService : public Service {
 public:
  struct Report {
    std::vector<std::pair<std::string, double>> achievements;  // identifier, percentage
  };

  std::atomic<bool> authenticated{true};
  std::atomic<bool> failReports{false};  // every report completes with kErrorUnknown
  bool synchronous = false;

  bool isAuthenticated() const override { return authenticated.load(); }
  void setAuthenticateHandler(AuthenticateHandler handler) override;
  void report(std::vector<std::shared_ptr<Achievement>> achievements, ReportCompletion completion) override;
  std::map<std::string, Award> awarded() const override;

  int handlersInstalled() const;
  std::vector<Report> reports() const;
  // Completions handed back so far.
  int completed() const { return completed_.load(); }
  // Signs the player in or out and calls the installed handler on the main queue.
  void changeAuthentication(bool signedIn);

 private:
  mutable std::mutex mutex_;
  AuthenticateHandler handler_;
  int handlers_ = 0;
  std::vector<Report> reports_;
  std::map<std::string, Award> awarded_;
  std::atomic<int> completed_{0};
};

// GKGameCenterViewController: the system's achievements screen. The player
// leaving it (finish()) calls the delegate on the main queue.
class VZ_API GameCenterViewController : public ui::ViewController {
 public:
  static constexpr int kViewStateAchievements = 1;
  GameCenterViewController() : ui::ViewController("GKGameCenterViewController") {}

  int viewState() const { return viewState_; }
  void setViewState(int state) { viewState_ = state; }
  using Delegate = std::function<void(const std::shared_ptr<GameCenterViewController>& controller)>;
  void setGameCenterDelegate(Delegate delegate) { delegate_ = std::move(delegate); }
  bool hasDelegate() const { return static_cast<bool>(delegate_); }
  // The player taps Done.
  void finish();
  // gamecenter "achievements" "IDENTIFIER"... (what the player has been awarded)
  ui::ScreenRecord screenRecord() const override;

 private:
  int viewState_ = 0;
  Delegate delegate_;
};

}  // namespace vz::games
