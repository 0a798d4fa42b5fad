#include "tests/chapters/chapter_fixture.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace vz::test {

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool encodeVideo(const fs::path& path, int frames, const std::string& size) {
  return run(shellQuote(VZ_BINK_ENCODE) + " --size " + size + " --pattern " + std::to_string(frames) + " " +
             shellQuote(path.string()) + " >/dev/null 2>&1") == 0;
}

bool makeChapterPacks(const fs::path& work, const fs::path& server, const std::vector<int>& chapters, size_t padBytes) {
  fs::create_directories(work);
  fs::path video = work / "scene.bik";
  if (!fs::exists(video) && !encodeVideo(video)) return false;
  for (int c : chapters) {
    const std::string n = std::to_string(c);
    fs::path folder = work / ("C" + n);
    fs::create_directories(folder);
    fs::copy_file(video, folder / ("scene" + n), fs::copy_options::overwrite_existing);
    if (padBytes) {
      std::mt19937 random(static_cast<unsigned>(c));
      std::string pad(padBytes, '\0');
      for (char& b : pad) b = static_cast<char>(random());
      writeFile(folder / ("pad" + n), pad);
    }
    if (run(shellQuote(VZ_CLI) + " pack " + shellQuote(folder.string()) + " --tag C" + n + " --out " +
            shellQuote(server.string()) + " >/dev/null") != 0)
      return false;
  }
  return true;
}

bool waitFor(const std::function<bool()>& done, const std::function<void()>& step, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (step) step();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vz::test
