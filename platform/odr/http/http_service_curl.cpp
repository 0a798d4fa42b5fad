// The chapter service of libvzodr_http.so on libcurl (see http_service.h),
// loaded by the first request begun on the service makeHttpService made.
#include "platform/odr/http/http_backends.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/defaults/plist_value.h"
#include "platform/log.h"
#include "platform/odr/pack.h"

namespace fs = std::filesystem;

namespace vz::odr {
namespace {

constexpr const char* kDownloadFolder = kDownloadFolderName;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::string joinTags(const std::set<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) out += (out.empty() ? "" : ", ") + t;
  return out;
}

// A failed step: the failure and its reason text.
struct Fault {
  Failure failure;
  std::string reason;
  bool tooSlow = false;  // under the slow floor: resumed after the caller's back-off, not at once
};

enum class Step { Done, Yield, Failed };

// Writes and hashes a file's bytes on a thread of its own, in blocks, so the
// transfer never waits for the disk or the hash.
class BlockWriter {
 public:
  static constexpr std::size_t kBlock = 256 << 10;
  static constexpr std::size_t kQueued = 32;  // blocks in flight at most

  BlockWriter(std::FILE* file, Sha256& hash) : file_(file), hash_(hash), thread_([this] { run(); }) {
    current_.reserve(kBlock);
  }
  ~BlockWriter() { finish(); }

  // False once a write has failed.
  bool write(const char* data, std::size_t n) {
    while (n > 0) {
      std::size_t take = std::min(n, kBlock - current_.size());
      current_.append(data, take);
      data += take;
      n -= take;
      if (current_.size() == kBlock) push();
    }
    std::lock_guard lock(mutex_);
    return error_ == 0;
  }

  // Writes what is left and waits for the thread; 0 or the errno of the failed write.
  int finish() {
    if (thread_.joinable()) {
      if (!current_.empty()) push();
      {
        std::lock_guard lock(mutex_);
        closing_ = true;
      }
      wake_.notify_all();
      thread_.join();
      if (error_ == 0 && std::fflush(file_) != 0) error_ = errno ? errno : EIO;
    }
    return error_;
  }

 private:
  void push() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return blocks_.size() < kQueued; });
    blocks_.push_back(std::move(current_));
    current_ = std::string();
    current_.reserve(kBlock);
    lock.unlock();
    wake_.notify_all();
  }

  void run() {
    while (true) {
      std::string block;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !blocks_.empty(); });
        if (blocks_.empty()) return;
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      room_.notify_all();
      bool failed;
      {
        std::lock_guard lock(mutex_);
        failed = error_ != 0;
      }
      if (failed) continue;
      if (std::fwrite(block.data(), 1, block.size(), file_) != block.size()) {
        std::lock_guard lock(mutex_);
        error_ = errno ? errno : EIO;
        continue;
      }
      hash_.update(block.data(), block.size());
    }
  }

  std::FILE* file_;
  Sha256& hash_;
  std::string current_;
  std::mutex mutex_;
  std::condition_variable wake_, room_;
  std::deque<std::string> blocks_;
  bool closing_ = false;
  int error_ = 0;
  std::thread thread_;
};

class Engine;

// One file of a fetch being written: the open temporary, the running hash.
struct Sink {
  Engine* engine = nullptr;
  ResourceRequest* request = nullptr;
  BlockWriter* writer = nullptr;
  std::uint64_t written = 0;  // bytes in the temporary file
  std::uint64_t limit = 0;    // the manifest's size (more is an error)
  std::uint64_t before = 0;   // bytes of the fetch counted before this file
  std::uint64_t total = 0;    // the fetch's total
  bool overflow = false;
  int writeErrno = 0;
  std::string* memory = nullptr;  // the manifest: kept in memory instead
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(HttpConfig config) : config_(std::move(config)) {
    static CurlGlobal global;
    if (config_.cacheDir.empty()) config_.cacheDir = defaultCacheDir();
    worker_ = std::thread([this] { run(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  void add(std::shared_ptr<ResourceRequest> request) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(request));
    }
    wake_.notify_all();
  }

  // From the transfer's progress callback: stop this transfer?
  bool shouldStop(const ResourceRequest* current) {
    std::lock_guard lock(mutex_);
    if (stopping_) return true;
    if (current->isUrgent()) return false;
    for (const auto& r : queue_)
      if (r->isUrgent()) return (yielding_ = true);
    return false;
  }

 private:
  void run() {
    curl_ = curl_easy_init();
    while (true) {
      std::shared_ptr<ResourceRequest> next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        auto best = std::max_element(queue_.begin(), queue_.end(), [](const auto& a, const auto& b) {
          return a->loadingPriority() < b->loadingPriority();
        });
        next = std::move(*best);
        queue_.erase(best);
        yielding_ = false;
      }
      std::vector<fs::path> folders;
      std::optional<Fault> fault;
      Step step = fetch(*next, folders, fault);
      if (step == Step::Yield) {
        bool stop;
        {
          std::lock_guard lock(mutex_);
          stop = stopping_;
          if (!stop) queue_.push_back(next);  // resumes after the urgent one
        }
        if (!stop) continue;
        fault = Fault{Failure::Cancelled, "The download was stopped."};
      }
      finish(*next, folders, fault);
    }
    std::deque<std::shared_ptr<ResourceRequest>> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(queue_);
    }
    for (auto& r : left) finish(*r, {}, Fault{Failure::Cancelled, "The download was stopped."});
    curl_easy_cleanup(curl_);
  }

  void finish(ResourceRequest& r, const std::vector<fs::path>& folders, const std::optional<Fault>& fault) {
    if (!fault) {
      r.finish(folders, std::nullopt);
      return;
    }
    vz::log("odr: %s: %s (%s)", joinTags(r.tags()).c_str(), fault->reason.c_str(), failureName(fault->failure));
    r.finish({}, makeError(fault->failure, joinTags(r.tags()), fault->reason));
  }

  // Fetches every tag of the request into the cache.
  Step fetch(ResourceRequest& r, std::vector<fs::path>& folders, std::optional<Fault>& fault) {
    std::vector<std::pair<std::string, Manifest>> wanted;
    std::uint64_t total = 0;
    for (const std::string& tag : r.tags()) {
      if (!validTag(tag)) {
        fault = Fault{Failure::NotFound, "There is no pack named \"" + tag + "\"."};
        return Step::Failed;
      }
      fs::path folder = config_.cacheDir / tag;
      folders.push_back(folder);
      std::string why;
      std::error_code ec;
      if (fs::exists(folder, ec)) {
        if (readWholePack(folder, tag, &why)) continue;
        vz::log("odr: the cached pack %s is not whole (%s); fetching it again", tag.c_str(), why.c_str());
        fs::remove_all(folder, ec);
      }
      std::string bytes;
      Step s = transfer(r, packURL(config_.baseURL, tag, kManifestName), nullptr, &bytes, 0, 0, 0, 0, fault);
      if (s != Step::Done) return s;
      std::optional<Manifest> m = parseManifest(bytes, tag, &why);
      if (!m) {
        fault = Fault{Failure::BadPack, "The pack's manifest cannot be used: " + why + "."};
        return Step::Failed;
      }
      total += m->totalBytes();
      wanted.emplace_back(tag, std::move(*m));
    }
    std::uint64_t done = 0;
    for (auto& [tag, manifest] : wanted) {
      Step s = fetchPack(r, tag, manifest, done, total, fault);
      if (s != Step::Done) return s;
    }
    r.setFractionCompleted(1.0);
    return Step::Done;
  }

  // A file whose bytes have all arrived, still being written and hashed by
  // its writer; settled (checked, moved in) while the next file transfers.
  struct Landing {
    const PackFile* file = nullptr;
    fs::path temp, whole;
    std::uint64_t written = 0;
    std::unique_ptr<Sha256> hash = std::make_unique<Sha256>();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out{nullptr, &std::fclose};
    std::unique_ptr<BlockWriter> writer;  // destroyed (joined) before `out` closes
  };

  // A pack that finds the disk full leaves nothing of itself behind, so that
  // whatever else the player's disk holds (the saves) can still be written;
  // the next fetch starts it over.
  Step fetchPack(ResourceRequest& r, const std::string& tag, const Manifest& m, std::uint64_t& done,
                 std::uint64_t total, std::optional<Fault>& fault) {
    const Step step = fetchPackInto(r, tag, m, done, total, fault);
    if (step == Step::Failed && fault && fault->failure == Failure::DiskFull) {
      std::error_code ec;
      const fs::path partial = config_.cacheDir / (tag + ".partial");
      const std::uintmax_t removed = fs::remove_all(partial, ec);
      vz::log("odr: the disk is full: removed the partial pack %s (%llu entries)%s", partial.c_str(),
              static_cast<unsigned long long>(removed == static_cast<std::uintmax_t>(-1) ? 0 : removed),
              ec ? (" but " + ec.message()).c_str() : "");
    }
    return step;
  }

  Step fetchPackInto(ResourceRequest& r, const std::string& tag, const Manifest& m, std::uint64_t& done,
                     std::uint64_t total, std::optional<Fault>& fault) {
    std::error_code ec;
    const fs::path partial = config_.cacheDir / (tag + ".partial");
    const fs::path incoming = partial / kDownloadFolder;
    fs::create_directories(incoming, ec);
    if (ec) return diskFault(tag, ec.value(), fault);
    Sha256 hash;
    std::vector<std::unique_ptr<Landing>> landed;
    Step step = Step::Done;
    for (const PackFile& f : m.files) {
      const fs::path whole = partial / f.name;
      // Checked in an earlier fetch: counted once its sum is seen again.
      if (fs::is_regular_file(whole, ec) && fs::file_size(whole, ec) == f.size) {
        if (hashFile(whole, hash) && hash.hex() == f.sha256) {
          done += f.size;
          progress(r, done, total);
          continue;
        }
      }
      fs::remove(whole, ec);
      auto landing = std::make_unique<Landing>();
      landing->file = &f;
      landing->temp = incoming / f.name;
      landing->whole = whole;
      fs::create_directories(landing->temp.parent_path(), ec);
      step = fetchFile(r, packURL(config_.baseURL, tag, f.name), *landing, done, total, fault);
      if (step != Step::Done) break;
      landed.push_back(std::move(landing));
      done += f.size;
    }
    // Every file that arrived is checked and moved in, also when a later one
    // failed, so that the next fetch starts after it.
    for (auto& l : landed) {
      std::optional<Fault> bad = settle(tag, *l);
      if (bad && !fault) {
        fault = bad;
        step = Step::Failed;
      }
    }
    if (step != Step::Done) return step;
    fs::remove_all(incoming, ec);
    // Written last, without a sync: a pack is checked against it whenever it is
    // found again, so a manifest cut short by a crash only costs a new fetch.
    {
      const std::string bytes = manifestBytes(m);
      std::ofstream out(partial / kManifestName, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.flush();
      if (!out) return diskFault(tag, errno ? errno : ENOSPC, fault);
    }
    const fs::path final = config_.cacheDir / tag;
    fs::remove_all(final, ec);
    fs::rename(partial, final, ec);
    if (ec) return diskFault(tag, ec.value(), fault);
    return Step::Done;
  }

  // Waits for a landed file's writer, checks its sum and moves it in.
  std::optional<Fault> settle(const std::string& tag, Landing& l) {
    const int err = l.writer ? l.writer->finish() : 0;
    l.writer.reset();
    l.out.reset();
    std::error_code ec;
    std::optional<Fault> fault;
    if (err) {
      diskFault(tag, err, fault);
      return fault;
    }
    if (l.hash->hex() != l.file->sha256) {
      fs::remove(l.temp, ec);
      return Fault{Failure::ChecksumMismatch,
                   "The file \"" + l.file->name + "\" does not match the checksum in its pack's manifest."};
    }
    fs::create_directories(l.whole.parent_path(), ec);
    fs::rename(l.temp, l.whole, ec);
    if (ec) diskFault(tag, ec.value(), fault);
    return fault;
  }

  // One file into its landing's temporary, resumed from what that holds.
  Step fetchFile(ResourceRequest& r, const std::string& url, Landing& l, std::uint64_t done, std::uint64_t total,
                 std::optional<Fault>& fault) {
    const PackFile& f = *l.file;
    for (int attempt = 0;; ++attempt) {
      std::error_code ec;
      std::uint64_t have = fs::is_regular_file(l.temp, ec) ? fs::file_size(l.temp, ec) : 0;
      if (ec || have > f.size) {
        fs::remove(l.temp, ec);
        have = 0;
      }
      l.hash->reset();
      if (have > 0 && hashFile(l.temp, *l.hash, have) != have) {
        fs::remove(l.temp, ec);
        have = 0;
        l.hash->reset();
      }
      l.written = have;
      Step s = Step::Done;
      if (have < f.size || f.size == 0) s = transfer(r, url, &l, nullptr, have, f.size, done, total, fault);
      if (s == Step::Done) {
        if (l.written != f.size) {
          l.writer.reset();
          l.out.reset();
          fs::remove(l.temp, ec);
          fault = Fault{Failure::ChecksumMismatch,
                        "The file \"" + f.name + "\" does not have the size its pack's manifest gives."};
          return Step::Failed;
        }
        return Step::Done;
      }
      if (s == Step::Yield) return s;
      // A transfer cut short that brought bytes resumes at once, a few times;
      // one from a server too slow to keep resumes only at the next fetch.
      const bool resumable = fault && fault->failure == Failure::Network && !fault->tooSlow && l.written > have;
      if (!resumable || attempt + 1 >= config_.attempts) return s;
      vz::log("odr: %s stopped after %llu of %llu bytes; resuming", f.name.c_str(),
              static_cast<unsigned long long>(l.written), static_cast<unsigned long long>(f.size));
      fault.reset();
    }
  }

  Step diskFault(const std::string& tag, int err, std::optional<Fault>& fault) {
    if (err == ENOSPC || err == EDQUOT) {
      fault = Fault{Failure::DiskFull, "There is not enough space on the disk for the pack " + tag + "."};
    } else {
      fault = Fault{Failure::Network, "The pack " + tag + " cannot be stored in " + config_.cacheDir.string() + ": " +
                                          std::strerror(err) + "."};
    }
    return Step::Failed;
  }

  void progress(ResourceRequest& r, std::uint64_t done, std::uint64_t total) {
    r.setFractionCompleted(total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
  }

  static size_t onData(char* data, size_t size, size_t count, void* user) {
    Sink& s = *static_cast<Sink*>(user);
    const size_t n = size * count;
    if (s.memory) {
      if (s.memory->size() + n > (16u << 20)) return 0;  // no manifest is that large
      s.memory->append(data, n);
      return n;
    }
    if (s.written + n > s.limit) {
      s.overflow = true;
      return 0;
    }
    if (!s.writer->write(data, n)) return 0;  // the write error comes from finish()
    s.written += n;
    if (s.total) {
      s.request->setFractionCompleted(static_cast<double>(s.before + s.written) / static_cast<double>(s.total));
    }
    return n;
  }

  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Sink& s = *static_cast<Sink*>(user);
    return s.engine->shouldStop(s.request) ? 1 : 0;
  }

  // One GET of `url`: into `memory`, or appended to `temp` from `from` on.
  // One GET of `url`: into `memory`, or appended to the landing's temporary
  // from `from` on. On success the landing's writer is left running.
  Step transfer(ResourceRequest& r, const std::string& url, Landing* landing, std::string* memory,
                std::uint64_t from, std::uint64_t limit, std::uint64_t before, std::uint64_t total,
                std::optional<Fault>& fault) {
    const fs::path* temp = landing ? &landing->temp : nullptr;
    Sink sink;
    sink.engine = this;
    sink.request = &r;
    sink.memory = memory;
    sink.written = from;
    sink.limit = limit;
    sink.before = before;
    sink.total = total;
    if (landing) {
      landing->writer.reset();
      landing->out.reset(std::fopen(temp->c_str(), from > 0 ? "ab" : "wb"));
      if (!landing->out) return diskFault(r.tags().empty() ? "" : *r.tags().begin(), errno, fault);
      std::setvbuf(landing->out.get(), nullptr, _IONBF, 0);  // the writer hands over whole blocks
      landing->writer = std::make_unique<BlockWriter>(landing->out.get(), *landing->hash);
      sink.writer = landing->writer.get();
    }
    CURL* c = curl_;
    curl_easy_reset(c);
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connectTimeout * 1000));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max(1.0, config_.slowFloorBytesPerSecond)));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1.0, config_.stallTimeout)));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Engine::onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Engine::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 100L * 1024);
    if (from > 0) curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
    CURLcode rc = curl_easy_perform(c);
    if (landing) landing->written = sink.written;
    if (rc == CURLE_OK) return Step::Done;
    // What arrived reaches the disk before the next attempt looks at it.
    if (landing) {
      sink.writeErrno = landing->writer->finish();
      landing->writer.reset();
      landing->out.reset();
    }

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const std::string what = " (" + url + ")";
    switch (rc) {
      case CURLE_ABORTED_BY_CALLBACK: {
        std::lock_guard lock(mutex_);
        if (yielding_ && !stopping_) return Step::Yield;
        fault = Fault{Failure::Cancelled, "The download was stopped."};
        return stopping_ ? Step::Yield : Step::Failed;
      }
      case CURLE_COULDNT_CONNECT:
        fault = Fault{Failure::ConnectionRefused, "The server refused the connection" + what + "."};
        return Step::Failed;
      case CURLE_OPERATION_TIMEDOUT: {
        if (status == 0) {  // no answer's head arrived (a reused connection has no connect time to tell)
          fault = Fault{Failure::Network, "The server did not answer in time" + what + ".", true};
          return Step::Failed;
        }
        char text[160];
        std::snprintf(text, sizeof text, "The server sends too slowly (under %.0f bytes a second for %.0f s)",
                      std::max(1.0, config_.slowFloorBytesPerSecond), std::max(1.0, config_.stallTimeout));
        fault = Fault{Failure::Network, text + what + ".", true};
        return Step::Failed;
      }
      case CURLE_COULDNT_RESOLVE_HOST:
        fault = Fault{Failure::Network, "The server's name cannot be resolved" + what + "."};
        return Step::Failed;
      case CURLE_HTTP_RETURNED_ERROR:
        if (status == 404 || status == 410) {
          fault = Fault{Failure::NotFound, "The server has no such file" + what + "."};
        } else {
          fault = Fault{Failure::Network, "The server answered HTTP " + std::to_string(status) + what + "."};
        }
        return Step::Failed;
      case CURLE_RANGE_ERROR:
        // The server cannot resume: start the file over.
        if (temp) {
          std::error_code ec;
          fs::remove(*temp, ec);
        }
        fault = Fault{Failure::Network, "The server cannot resume a download" + what + "."};
        if (landing) landing->written = from + 1;  // counts as progress: the next attempt starts from 0
        return Step::Failed;
      case CURLE_WRITE_ERROR:
        if (sink.overflow) {
          fault = Fault{Failure::ChecksumMismatch, "The server sent more bytes than the pack's manifest gives" + what + "."};
          if (temp) {
            std::error_code ec;
            fs::remove(*temp, ec);
          }
          return Step::Failed;
        }
        if (sink.writeErrno) return diskFault(r.tags().empty() ? "" : *r.tags().begin(), sink.writeErrno, fault);
        fault = Fault{Failure::BadPack, "The manifest is too large" + what + "."};
        return Step::Failed;
      default:
        fault = Fault{Failure::Network,
                      std::string(errorText[0] ? errorText : curl_easy_strerror(rc)) + what + "."};
        return Step::Failed;
    }
  }

  HttpConfig config_;
  CURL* curl_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<ResourceRequest>> queue_;
  bool stopping_ = false;
  bool yielding_ = false;
  std::thread worker_;
};

class HttpService : public Service {
 public:
  explicit HttpService(HttpConfig config) : engine_(std::make_unique<Engine>(std::move(config))) {}
  void begin(std::shared_ptr<ResourceRequest> request) override { engine_->add(std::move(request)); }

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace

std::shared_ptr<Service> makeCurlService(HttpConfig config) { return std::make_shared<HttpService>(std::move(config)); }

}  // namespace vz::odr
