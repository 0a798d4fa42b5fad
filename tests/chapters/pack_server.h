// A real HTTP server on 127.0.0.1 (a free port) serving a folder of chapter
// packs, for tests and benchmarks: cpp-httplib on its own threads, with range
// requests answered by the library. Faults a test can set: pause a file at a
// byte until released (a throttled transfer held at a known fraction), cut a
// file's first answer after some bytes, and stop the server (connections are
// then refused).
#pragma once
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

namespace vz::test {

class PackServer {
 public:
  struct Request {
    std::string path;
    std::string range;  // the Range header, empty when none
  };

  explicit PackServer(std::filesystem::path root) : root_(std::move(root)) {
    // Idle kept-alive connections end soon, so that stop() is quick.
    server_.set_keep_alive_timeout(1);
    server_.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() acts only on a running server: wait until it accepts.
    eventually([this] { return server_.is_running(); });
  }
  ~PackServer() { stop(); }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Stops listening; later connections to the port are refused.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    releaseAll();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  // The file at `path` ("/C3/scene") stops after `byte` bytes until release(path).
  void pauseAt(const std::string& path, size_t byte) {
    std::lock_guard lock(mutex_);
    pauses_[path] = byte;
  }
  void release(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      pauses_.erase(path);
    }
    changed_.notify_all();
  }
  void releaseAll() {
    {
      std::lock_guard lock(mutex_);
      pauses_.clear();
    }
    changed_.notify_all();
  }
  // The next answer for `path` ends (the connection closes) after `byte` bytes.
  void cutAt(const std::string& path, size_t byte) {
    std::lock_guard lock(mutex_);
    cuts_[path] = byte;
  }
  // Every answer is sent in pieces of this size, `delay` apart (0: no throttle).
  void throttle(size_t piece, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    piece_ = piece;
    delay_ = delay;
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Paths asked for, in order, that end in `suffix`.
  std::vector<std::string> paths(const std::string& suffix = "") const {
    std::vector<std::string> out;
    for (const Request& r : requests())
      if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(r.path);
    return out;
  }
  size_t bytesSent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.path, req.get_header_value("Range")});
    }
    std::filesystem::path file = root_ / req.path.substr(1);
    std::error_code ec;
    if (req.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file, ec)) {
      res.status = 404;
      return;
    }
    auto bytes = std::make_shared<std::string>();
    {
      std::ifstream in(file, std::ios::binary);
      bytes->resize(std::filesystem::file_size(file, ec));
      in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
      bytes->resize(static_cast<size_t>(in.gcount()));
    }
    std::string path = req.path;
    res.set_content_provider(bytes->size(), "application/octet-stream",
                             [this, bytes, path](size_t offset, size_t length, httplib::DataSink& sink) {
                               return provide(path, *bytes, offset, length, sink);
                             });
  }

  bool provide(const std::string& path, const std::string& bytes, size_t offset, size_t length,
               httplib::DataSink& sink) {
    size_t end = offset + length;
    size_t piece, cut = SIZE_MAX;
    std::chrono::milliseconds delay;
    {
      std::unique_lock lock(mutex_);
      // Held at the pause until released (or the server stops).
      auto paused = [&] {
        auto it = pauses_.find(path);
        return it != pauses_.end() && offset >= it->second;
      };
      changed_.wait(lock, [&] { return !paused() || stopping_; });
      if (auto it = pauses_.find(path); it != pauses_.end() && it->second > offset) end = std::min(end, it->second);
      if (auto it = cuts_.find(path); it != cuts_.end()) cut = it->second;
      piece = piece_ ? piece_ : end - offset;
      delay = delay_;
    }
    while (offset < end) {
      if (offset >= cut) {
        std::lock_guard lock(mutex_);
        cuts_.erase(path);
        return false;  // the connection closes mid-answer
      }
      size_t n = std::min({piece, end - offset, cut - offset});
      if (!sink.write(bytes.data() + offset, n)) return false;
      offset += n;
      {
        std::lock_guard lock(mutex_);
        sent_ += n;
      }
      if (delay.count()) std::this_thread::sleep_for(delay);
    }
    return true;
  }

  std::filesystem::path root_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, size_t> pauses_, cuts_;
  size_t piece_ = 0;
  std::chrono::milliseconds delay_{0};
  bool stopping_ = false;
  size_t sent_ = 0;
  std::vector<Request> requests_;
};

}  // namespace vz::test
