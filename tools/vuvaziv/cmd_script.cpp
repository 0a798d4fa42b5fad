// vuvaziv script FILE|- [options]: runs script calls against the extension,
// one a line, in the format of script_syntax.h.
//
// Exit status: 0 when every line ran; 2 for a malformed line (stops there,
// with its line number), a run-time error of a line (unknown function or
// variable) or bad options; 1 when the script cannot be read or the host
// cannot start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/screens.h"
#include "platform/log.h"
#include "platform/odr/odr.h"
#include "platform/ui/application.h"
#include "tools/vuvaziv/cli_common.h"
#include "tools/vuvaziv/commands.h"
#include "tools/vuvaziv/script_syntax.h"

#ifndef VZ_EXTENSION_PATH
#define VZ_EXTENSION_PATH "libVuvaZIV.so"
#endif

namespace vz::cli {
namespace {

constexpr const char* kAbout =
    "Runs calls, one a line: CONTEXT FUNCTION ARG... (CONTEXT object or static),\n"
    "let NAME = CONTEXT FUNCTION ARG..., let NAME = VALUE, print VALUE..., tick SECONDS,\n"
    "sleep SECONDS, events, presented, progress, tap \"TITLE\", dismiss, press menu, # comment.\n"
    "Values: \"text\" 12 1.5 true false null bytes:N bitmap:WxH $NAME. FILE '-' is standard input.";

// The chapter service as the host installed it, with every request it is
// given kept (weakly) in order, so that `progress` can show the downloads.
class FollowedService : public odr::Service {
 public:
  explicit FollowedService(std::shared_ptr<odr::Service> inner) : inner_(std::move(inner)) {}
  void begin(std::shared_ptr<odr::ResourceRequest> request) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({request, request->tags()});
    }
    inner_->begin(std::move(request));
  }
  void print() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("progress %zu\n", requests_.size());
    for (const auto& [weak, tags] : requests_) {
      std::string names;
      for (const std::string& t : tags) names += (names.empty() ? "" : " ") + t;
      auto r = weak.lock();
      if (!r) std::printf("%s 1 released\n", script::quote(names).c_str());
      else
        std::printf("%s %s %s\n", script::quote(names).c_str(), script::formatNumber(r->fractionCompleted()).c_str(),
                    r->accessGranted() ? "done" : "loading");
    }
  }

 private:
  std::shared_ptr<odr::Service> inner_;
  std::mutex mutex_;
  std::vector<std::pair<std::weak_ptr<odr::ResourceRequest>, std::set<std::string>>> requests_;
};

struct DeliveredEvent {
  std::string context;
  host::StatusEvent event;
};

class Runner {
 public:
  Runner(host::Host& host, FollowedService* chapters) : host_(host), chapters_(chapters) {
    host_.beginFrame(0);
    for (const char* type : {"object", "static"}) {
      host::Context* c = host.extension()->createContext(type);
      contexts_[type] = c;
      std::string name = type;
      c->addListener([this, name](const host::StatusEvent& e) { delivered_.push_back({name, e}); });
    }
  }

  // The menu button left the game: no more lines run.
  bool left() const { return left_; }

  // Runs one parsed line; false with `error` set for a run-time error.
  bool run(const script::Statement& st, std::string* error) {
    using T = script::Statement::Type;
    switch (st.type) {
      case T::Blank: return true;
      case T::Tick:
        // The lines since the last tick were the scripts' calls of one host
        // frame: end it (views composed over the stage, shown), begin the next.
        host_.endFrame();
        host_.beginFrame(st.seconds);
        return true;
      case T::Sleep: sleep(st.seconds); return true;
      case T::Presented: printPresented(); return true;
      case T::Tap:
      case T::Dismiss: {
        host::Screens& screens = host_.screens();
        if (!screens.anyUp()) {
          *error = std::string(st.type == T::Tap ? "tap" : "dismiss") + ": no screen is up";
          return false;
        }
        if (st.type == T::Dismiss ? screens.cancel() : screens.tap(st.function)) return true;
        std::string titles;
        for (const std::string& t : screens.buttonTitles()) titles += (titles.empty() ? "" : ", ") + script::quote(t);
        *error = st.type == T::Dismiss ? "dismiss: the top screen cannot be cancelled"
                                       : "tap: the top screen has no button " + script::quote(st.function) +
                                             " (its buttons: " + titles + ")";
        return false;
      }
      case T::Press:
        if (host_.pressMenu()) left_ = true;
        return true;
      case T::Progress:
        if (chapters_) chapters_->print();
        else std::printf("progress 0\n");
        return true;
      case T::Events:
        std::printf("events %zu\n", delivered_.size());
        for (const DeliveredEvent& d : delivered_)
          std::printf("%s %s %s\n", d.context.c_str(), script::quote(d.event.code).c_str(),
                      script::quote(d.event.level).c_str());
        delivered_.clear();
        return true;
      case T::Keep:
      case T::Print: {
        std::vector<host::ValuePtr> values;
        if (!resolve(st.args, values, error)) return false;
        if (st.type == T::Keep) {
          variables_[st.let] = values.front();
        } else {
          for (const auto& v : values) std::printf("%s\n", script::formatValue(*v).c_str());
        }
        return true;
      }
      case T::Call: {
        std::vector<host::ValuePtr> args;
        if (!resolve(st.args, args, error)) return false;
        host::Context* c = contexts_.at(st.context);
        auto result = c->call(st.function, args);
        if (!result) {
          *error = "the " + st.context + " context has no function \"" + st.function + "\"";
          return false;
        }
        std::printf("%s\n", script::formatValue(**result).c_str());
        if (!st.let.empty()) variables_[st.let] = *result;
        return true;
      }
    }
    return true;
  }

 private:
  // Runs the main loop for `seconds` of wall-clock time, the host's clock
  // moving with it, so real downloads can finish and due tasks run. The
  // frame of the calls before it ends first; the next frame begins after.
  void sleep(double seconds) {
    using Clock = std::chrono::steady_clock;
    host_.endFrame();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto last = start;
    while (true) {
      const auto now = std::min(Clock::now(), end);
      const double step = std::chrono::duration<double>(now - last).count();
      last = now;
      if (now >= end) {
        host_.beginFrame(step);
        return;
      }
      host_.tick(step);
      std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(2)));
    }
  }

  void printPresented() {
    const auto& all = ui::Application::shared().presentations();
    if (presentedSeen_ > all.size()) presentedSeen_ = 0;  // the record was cleared
    std::vector<const ui::Presentation*> shown;
    for (size_t i = presentedSeen_; i < all.size(); ++i)
      if (all[i].kind == ui::Presentation::Kind::Presented) shown.push_back(&all[i]);
    presentedSeen_ = all.size();
    std::printf("presented %zu\n", shown.size());
    for (const ui::Presentation* p : shown) {
      std::string line = p->screen.kind.empty() ? p->presented : p->screen.kind;
      for (const std::string& field : p->screen.fields) line += " " + script::quote(field);
      std::printf("%s\n", line.c_str());
    }
  }

  bool resolve(const std::vector<script::Literal>& literals, std::vector<host::ValuePtr>& out, std::string* error) {
    for (const script::Literal& lit : literals) {
      if (lit.type == script::Literal::Type::Variable) {
        auto it = variables_.find(lit.text);
        if (it == variables_.end()) {
          *error = "no variable $" + lit.text + " (set one with let " + lit.text + " = ...)";
          return false;
        }
        out.push_back(it->second);
      } else {
        out.push_back(script::makeValue(lit));
      }
    }
    return true;
  }

  host::Host& host_;
  bool left_ = false;
  FollowedService* chapters_;
  std::map<std::string, host::Context*> contexts_;
  std::map<std::string, host::ValuePtr> variables_;
  std::vector<DeliveredEvent> delivered_;
  size_t presentedSeen_ = 0;
};

}  // namespace

int script(int argc, char** argv) {
  host::HostOptions options;
  opt::Program p;
  p.name = "vuvaziv script";
  p.summary = "run script calls against the extension, one a line";
  p.synopsis = {"FILE|- [options]"};
  p.about = kAbout;
  p.options = hostOptionRows(options);
  p.exitStatus =
      "0 every line ran; 1 the script cannot be read or the host cannot start; 2 a usage mistake\n"
      "or a line that is malformed or cannot run (it stops there: vuvaziv script: line N: MESSAGE)";
  opt::Parsed parsed = opt::parse(p, argc, argv);
  if (parsed.outcome != opt::Outcome::Run) return parsed.status();
  if (parsed.operands.empty()) return opt::usageError(p, "no script (give FILE, or - for standard input)");
  if (parsed.operands.size() > 1) return opt::usageError(p, "unexpected argument '" + parsed.operands[1] + "'");
  const std::string file = parsed.operands[0];
  if (options.log) vz::setLogToStderr(true);

  std::ifstream stream;
  std::istream* in = &std::cin;
  if (file != "-") {
    if (std::string why = unreadable(file); !why.empty()) {
      std::fprintf(stderr, "vuvaziv script: %s: %s\n", file.c_str(), why.c_str());
      return kInputUnusable;
    }
    stream.open(file);
    if (!stream) {
      std::fprintf(stderr, "vuvaziv script: %s: cannot be read\n", file.c_str());
      return kInputUnusable;
    }
    in = &stream;
  }

  if (std::string why = unusableCloud(options); !why.empty()) {
    std::fprintf(stderr, "vuvaziv script: --cloud %s: %s\n", options.cloud.c_str(), why.c_str());
    return kInputUnusable;
  }
  if (options.extensionPath.empty()) options.extensionPath = host::extensionPath(VZ_EXTENSION_PATH);
  std::string error;
  auto host = host::Host::start(options, &error);
  if (!host) {
    std::fprintf(stderr, "vuvaziv script: cannot load the extension %s: %s\n", options.extensionPath.c_str(),
                 error.c_str());
    return kInputUnusable;
  }
  std::shared_ptr<FollowedService> chapters;
  if (auto installed = odr::service()) {
    chapters = std::make_shared<FollowedService>(installed);
    odr::setService(chapters);
  }

  int status = 0;
  {
    Runner runner(*host, chapters.get());
    std::string line;
    for (size_t number = 1; std::getline(*in, line); ++number) {
      auto st = script::parseLine(line, &error);
      if (!st || !runner.run(*st, &error)) {
        std::fflush(stdout);
        std::fprintf(stderr, "vuvaziv script: line %zu: %s\n", number, error.c_str());
        status = 2;
        break;
      }
      // Read from a pipe or a terminal, each answer goes out before the next line is read.
      if (in == &std::cin) std::fflush(stdout);
      if (runner.left()) break;  // the menu button left the game: the rest is not run
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace vz::cli
