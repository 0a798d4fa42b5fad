/*
 * Provides a replaceable game service with two backends, one that refuses requests and one that
 * records them, plus an achievements screen. The slot starts with a pointer to makeNullService;
 * service() reads it and setService() replaces its content. Authentication handlers are posted to
 * the main queue, while report completions go to the worker pool unless the recording backend is
 * set to synchronous. The screen lists what the current service says has been awarded.
 */
#include "platform/games/games.h"

#include <cmath>

#include "platform/dispatch/dispatch.h"
#include "platform/service_slot.h"

namespace vz::games {

std::shared_ptr<Achievement> Achievement::create(const std::string& identifier) {
  if (identifier.empty()) return nullptr;
  return std::make_shared<Achievement>(identifier);
}

void Achievement::setPercentComplete(double percent) {
  // NaN fails this comparison and std::min would let it through, so the negated test turns it into
  // 0 first; -5 becomes 0 and 130 becomes 100.
  if (!(percent >= 0)) percent = 0;
  percent_ = std::min(percent, 100.0);
}

const char* playerStateName(PlayerState state) {
  switch (state) {
    case PlayerState::SignedIn: return "signed-in";
    case PlayerState::SignedOut: return "signed-out";
    case PlayerState::Failing: return "failing";
  }
  return "signed-in";
}

std::optional<PlayerState> parsePlayerState(const std::string& text) {
  // Matching against playerStateName() keeps both directions in step; the match is exact, so
  // "Failing" with a capital gives nullopt.
  for (PlayerState s : {PlayerState::SignedIn, PlayerState::SignedOut, PlayerState::Failing})
    if (text == playerStateName(s)) return s;
  return std::nullopt;
}

namespace {

class NullService : public Service {
 public:
  bool isAuthenticated() const override { return false; }
  void setAuthenticateHandler(AuthenticateHandler handler) override {
    if (!handler) return;
    dispatch::async([handler] {
      handler(nullptr, Error{kErrorNotSupported, "Game Center is unavailable on this device.", ""});
    });
  }
  void report(std::vector<std::shared_ptr<Achievement>>, ReportCompletion completion) override {
    if (!completion) return;
    dispatch::globalAsync([completion] {
      completion(Error{kErrorNotSupported, "Game Center is unavailable on this device.", ""});
    });
  }
  std::map<std::string, Award> awarded() const override { return {}; }
};

constinit ServiceSlot<Service> g_service{&makeNullService};

}  // namespace

std::shared_ptr<Service> makeNullService() { return std::make_shared<NullService>(); }

std::shared_ptr<Service> service() { return g_service.get(); }

void setService(std::shared_ptr<Service> s) { g_service.set(std::move(s)); }

// --- RecordingService ---------------------------------------------------------

void RecordingService::setAuthenticateHandler(AuthenticateHandler handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = handler;
    ++handlers_;
  }
  if (!handler) return;
  // The state is read now, not when the task runs, so a change in between arrives as a second call
  // with its own value.
  const bool in = authenticated.load();
  dispatch::async([handler, in] {
    if (in) handler(nullptr, std::nullopt);
    else handler(nullptr, Error{kErrorNotAuthenticated, "The player is not signed in.", ""});
  });
}

void RecordingService::changeAuthentication(bool signedIn) {
  authenticated.store(signedIn);
  AuthenticateHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = handler_;
  }
  if (!handler) return;
  dispatch::async([handler, signedIn] {
    if (signedIn) handler(nullptr, std::nullopt);
    else handler(nullptr, Error{kErrorNotAuthenticated, "The player is not signed in.", ""});
  });
}

void RecordingService::report(std::vector<std::shared_ptr<Achievement>> achievements, ReportCompletion completion) {
  Report r;
  // Copies identifiers and percentages now, so a later setPercentComplete() does not alter the
  // record; null entries are skipped.
  for (const auto& a : achievements)
    if (a) r.achievements.emplace_back(a->identifier(), a->percentComplete());
  const bool fail = failReports.load() || !authenticated.load();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(r);
    // Failed reports are still listed in reports_ but award nothing; when an identifier is
    // repeated the last percentage stays.
    if (!fail)
      for (const auto& [id, pct] : r.achievements) awarded_[id] = Award{pct, dispatch::clock().now()};
  }
  auto finish = [this, fail, completion] {
    if (completion) {
      if (fail) completion(Error{kErrorUnknown, "The achievement could not be reported.", "Try again later."});
      else completion(std::nullopt);
    }
    // Raised after the completion returns, so a test that sees the count go up knows the
    // completion has finished.
    completed_.fetch_add(1);
  };
  if (synchronous) finish();
  else dispatch::globalAsync(finish);
}

std::map<std::string, Award> RecordingService::awarded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return awarded_;
}

int RecordingService::handlersInstalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handlers_;
}

std::vector<RecordingService::Report> RecordingService::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

// --- GameCenterViewController ---------------------------------------------------

void GameCenterViewController::finish() {
  Delegate delegate = delegate_;
  if (!delegate) return;
  // The task holds the controller and a copy of the delegate, so both last until the call even if
  // the screen is dropped or its delegate replaced.
  auto self = std::static_pointer_cast<GameCenterViewController>(shared_from_this());
  dispatch::async([delegate, self] { delegate(self); });
}

ui::ScreenRecord GameCenterViewController::screenRecord() const {
  // Only state 1 has a name here; the initial 0 is written as "0".
  ui::ScreenRecord r{"gamecenter", {viewState_ == kViewStateAchievements ? "achievements" : std::to_string(viewState_)}};
  for (const auto& [id, award] : service()->awarded()) r.fields.push_back(id);
  return r;
}

}  // namespace vz::games
