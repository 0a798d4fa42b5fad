// `vuvaziv play` end to end: the real program, the real extension, real files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "platform/ui/image.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/psnr.h"
#include "tools/vuvaziv/play_options.h"

namespace fs = std::filesystem;

namespace vz::test {
namespace {

const fs::path kFixtures = fs::path(VZ_FIXTURES_DIR) / "bink";

struct PlayRun {
  int status = -1;
  std::string out;  // standard output and standard error
};

// 'path', for the shell (built up by appending: GCC 12 warns falsely on "x" + std::string).
std::string q(const fs::path& p) {
  std::string s(1, '\'');
  s += p.string();
  s += '\'';
  return s;
}

PlayRun runPlay(const std::string& args) {
  std::string cmd = "SDL_AUDIODRIVER=dummy ";
  cmd += q(VZ_VUVAZIV);
  cmd += " play ";
  cmd += args;
  cmd += " 2>&1";
  PlayRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Play, FixtureFramesMatchFfmpegsOwnRgbConversion) {
  struct Case {
    const char* file;
    int w, h;
    std::vector<int> frames;  // 1-based frames to compare
  } cases[] = {
      {"tvrncove.bik", 256, 120, {1, 12, 40}},
      {"v1d.bik", 128, 72, {2, 30, 40}},  // with a sound track
  };
  for (const Case& k : cases) {
    fs::path file = kFixtures / k.file;
    if (!fs::exists(file)) GTEST_SKIP() << "no fixture " << file << " (set VZ_FIXTURES_DIR)";
    TempDir dir;
    PlayRun run = runPlay(q(file) + " --frames 40 --png " + q(dir.path() / "png"));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("shown 40 frames"), std::string::npos) << run.out;

    fs::path ref = dir.path() / "ref.rgb";
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -i " + q(file) +
                      " -frames:v 40 -sws_flags bilinear+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 " +
                      q(ref);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> all = readBytes(ref);
    const size_t frameBytes = size_t(k.w) * k.h * 3;
    ASSERT_EQ(all.size(), frameBytes * 40);
    for (int f : k.frames) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05d.png", f);
      auto png = ui::Image::fromPNGFile(dir.path() / "png" / name);
      ASSERT_TRUE(png) << name;
      ASSERT_EQ(png->pixelWidth(), k.w);
      ASSERT_EQ(png->pixelHeight(), k.h);
      std::vector<uint8_t> want(all.begin() + frameBytes * (f - 1), all.begin() + frameBytes * f);
      double db = psnr(png->rgba(), want);
      EXPECT_GT(db, 35.0) << k.file << " frame " << f;
      // A neighbouring frame scores lower: the PNG shows this very frame.
      if (f > 1) {
        std::vector<uint8_t> prev(all.begin() + frameBytes * (f - 2), all.begin() + frameBytes * (f - 1));
        EXPECT_LE(psnr(png->rgba(), prev), db) << k.file << " frame " << f;
      }
    }
  }
}

// One header byte of a real file names a scaling mode: the video shows at its
// output size, its planes stretched, as FFmpeg's decode scaled the same way.
TEST(Play, ScaledVideoShowsItsPictureAtTheOutputSize) {
  const fs::path file = kFixtures / "tvrncove.bik";
  if (!fs::exists(file)) GTEST_SKIP() << "no fixture " << file << " (set VZ_FIXTURES_DIR)";
  struct Case {
    uint8_t flagsByte;  // header byte 39: video flags bits 24-31
    int w, h;
  } cases[] = {{0x10, 256, 240}, {0x30, 512, 120}, {0x40, 512, 240}};
  std::vector<uint8_t> bytes = readBytes(file);
  for (const Case& k : cases) {
    SCOPED_TRACE("mode " + std::to_string(k.flagsByte >> 4));
    TempDir dir;
    bytes[39] = k.flagsByte;
    const fs::path scaled = dir.path() / "scaled.bik";
    std::FILE* out = std::fopen(scaled.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    PlayRun run = runPlay(q(scaled) + " --frames 12 --png " + q(dir.path() / "png"));
    ASSERT_EQ(run.status, 0) << run.out;
    const fs::path ref = dir.path() / "ref.rgb";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i " + q(file) + " -frames:v 12 -vf scale=" +
                            std::to_string(k.w) + ":" + std::to_string(k.h) +
                            " -sws_flags bilinear+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 " + q(ref);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> all = readBytes(ref);
    const size_t frameBytes = size_t(k.w) * k.h * 3;
    ASSERT_EQ(all.size(), frameBytes * 12);
    auto png = ui::Image::fromPNGFile(dir.path() / "png" / "frame_00012.png");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->pixelWidth(), k.w);
    ASSERT_EQ(png->pixelHeight(), k.h);
    EXPECT_GT(psnr(png->rgba(), std::vector<uint8_t>(all.end() - frameBytes, all.end())), 35.0);
  }
}

TEST(Play, DemoSceneWithoutInputShowsBars) {
  TempDir dir;
  PlayRun run = runPlay("--frames 3 --png " + q(dir.path()));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("shown 3 frames"), std::string::npos) << run.out;
  auto png = ui::Image::fromPNGFile(dir.path() / "frame_00003.png");
  ASSERT_TRUE(png);
  // Colour bars: many distinct colours along a row near the top.
  std::set<uint32_t> colours;
  const auto& px = png->rgba();
  int y = png->pixelHeight() / 4;
  for (int x = 0; x < png->pixelWidth(); ++x) {
    const uint8_t* p = px.data() + (size_t(y) * png->pixelWidth() + x) * 4;
    colours.insert(uint32_t(p[0] / 32) << 16 | uint32_t(p[1] / 32) << 8 | uint32_t(p[2] / 32));
  }
  EXPECT_GE(colours.size(), 5u);
}

uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(b[at + size_t(i)]) << (8 * i);
  return v;
}

// --audio wav:DIR leaves what the device played, the demo's tone, as a WAV
// file a developer can play (paced: the device writes at real time).
TEST(Play, AudioWavWritesTheDemosToneToAFile) {
  TempDir dir;
  const fs::path sound = dir.path() / "sound";
  PlayRun r = runPlay("--audio " + q("wav:" + sound.string()));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> wav = readBytes(sound / "sound.wav");
  ASSERT_GT(wav.size(), 44u) << r.out;
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le(wav, 4, 4), wav.size() - 8);
  EXPECT_EQ(le(wav, 22, 2), 2u) << "the device's stereo";
  EXPECT_EQ(le(wav, 24, 4), 48000u);
  EXPECT_EQ(le(wav, 34, 2), 16u);
  EXPECT_EQ(le(wav, 40, 4), wav.size() - 44);
  // Four seconds of a 440 Hz tone (100 frames at 25 fps): count the rising
  // zero crossings of the left channel in the 10 ms blocks where it sounds.
  const size_t frames = (wav.size() - 44) / 4, block = 480;
  size_t sounding = 0;
  int crossings = 0;
  for (size_t b = 0; b + block <= frames; b += block) {
    int peak = 0;
    for (size_t i = b; i < b + block; ++i) peak = std::max(peak, std::abs(int(int16_t(le(wav, 44 + 4 * i, 2)))));
    if (peak < 1000) continue;
    sounding += block;
    for (size_t i = b + 1; i < b + block; ++i)
      if (int16_t(le(wav, 44 + 4 * (i - 1), 2)) < 0 && int16_t(le(wav, 44 + 4 * i, 2)) >= 0) ++crossings;
  }
  EXPECT_GT(sounding, 48000u * 35 / 10) << "the scene's four seconds of sound";
  const double hz = crossings * 48000.0 / double(sounding);
  EXPECT_NEAR(hz, 440.0, 22.0);
}

// A host faster than real time (--frames) waits for the recorder's encoder:
// on a machine kept busy, every frame shown while recording is in the clip,
// the closing line says so, and the clip lasts the host clock's time.
TEST(Play, RecordingWithFramesOnABusyMachineHasEveryFrame) {
  TempDir dir;
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
    busy.emplace_back([&stop] {
      volatile unsigned x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  PlayRun r = runPlay("--frames 30 --recordings " + q(dir.path()) +
                      " --call '1: object startRecord' --call '25: object stopRecord'");
  stop = true;
  for (auto& t : busy) t.join();
  ASSERT_EQ(r.status, 0) << r.out;
  unsigned long long written = 0, dropped = 99;
  const size_t at = r.out.find("; recorded ");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "; recorded %llu frames written, %llu dropped", &written, &dropped), 2);
  EXPECT_EQ(dropped, 0u);
  EXPECT_GE(written, 20u) << "the start is answered within a few frames";
  std::vector<fs::path> clips;
  for (const auto& e : fs::directory_iterator(dir.path())) clips.push_back(e.path());
  ASSERT_EQ(clips.size(), 1u);
  const std::string probe = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames,duration -of csv=p=0 " + q(clips[0]);
  FILE* p = ::popen(probe.c_str(), "r");
  ASSERT_TRUE(p);
  double seconds = 0;
  unsigned long long frames = 0;
  EXPECT_EQ(std::fscanf(p, "%lf,%llu", &seconds, &frames), 2);
  ::pclose(p);
  EXPECT_EQ(frames, written);
  EXPECT_NEAR(seconds, double(written) / 25, 0.005) << "the demo's 25 fps on the host clock, the last frame too";
}

// What SDL, ALSA and libwayland would write on their own goes through our
// logger: nothing by default, tagged lines from -v info on. SDL tries ALSA
// first without SDL_AUDIODRIVER (on a machine without sound hardware ALSA
// says why it finds no card), and a window without a display has
// libwayland-client say XDG_RUNTIME_DIR is not set.
TEST(Play, OtherLibrariesSpeakOnlyThroughTheLogger) {
  const fs::path path = kFixtures / "v1d.bik";  // it has sound
  if (!fs::exists(path)) GTEST_SKIP() << "no fixture " << path;
  TempDir dir;
  for (const char* level : {"", "-v info"}) {
    SCOPED_TRACE(level);
    const std::string env = "env -u SDL_AUDIODRIVER -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR ";
    const std::string cmd = env + q(VZ_VUVAZIV) + " " + level + " play " + q(path) + " --frames 2 --audio sdl 2> " +
                            q(dir.path() / "err") + " > /dev/null; " + env + q(VZ_VUVAZIV) + " " + level +
                            " play --window --frames 1 2>> " + q(dir.path() / "err") + " > /dev/null";
    std::system(cmd.c_str());
    const std::string err = readText(dir.path() / "err");
    for (const char* raw : {"ALSA lib ", "error: XDG_RUNTIME_DIR"})
      EXPECT_EQ(("\n" + err).find(std::string("\n") + raw), std::string::npos)
          << raw << " written by the library itself:\n" << err;
    if (*level == '\0') {
      // The window cannot open: play's own one line says so, nothing else.
      EXPECT_EQ(err, "vuvaziv play: no OpenGL ES context (run with -v info for the reason)\n");
    } else {
      EXPECT_NE(err.find("[wayland] error: XDG_RUNTIME_DIR"), std::string::npos) << err;
    }
  }
}

// A --call the extension cannot answer is refused before the first frame,
// as the console refuses the same line.
TEST(Play, ACallOfAFunctionTheExtensionLacksIsAUsageMistake) {
  PlayRun run = runPlay("--frames 2 --call '1: object noSuchFn' --call '2: static isDemo'");
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.out.find("vuvaziv play: --call at frame 1: the object context has no function \"noSuchFn\""),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("shown "), std::string::npos) << "nothing was played:\n" << run.out;
}

TEST(Play, BadInputExitsWithAMessage) {
  TempDir dir;
  fs::path junk = dir.path() / "junk.bik";
  ASSERT_TRUE(writeFile(junk, "not a bink file"));
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {q(dir.path() / "absent.bik"), 1, "absent.bik: No such file or directory"},
      {q(dir.path()), 1, ": Is a directory"},
      {q(junk), 1, "junk.bik: not a Bink file (magic 'not ')"},
      {"--frames 0", 2, "--frames"},
      {"--rect 1,2,3", 2, "--rect"},
      {"--size 10", 2, "--size"},
      {"--bogus", 2, "unknown option '--bogus' (see 'vuvaziv play --help')"},
      {"--call 'object draw'", 2, "--call"},
      {"--call '2: let x = object draw'", 2, "only CONTEXT FUNCTION"},
      {"--asset scene", 2, "--asset needs --bundle"},
      {"--bundle " + q(dir.path()) + " --asset absent", 1, "no data asset"},
  };
  for (const Case& k : cases) {
    PlayRun run = runPlay(k.args);
    EXPECT_EQ(run.status, k.status) << k.args << "\n" << run.out;
    EXPECT_NE(run.out.find(k.says), std::string::npos) << k.args << "\n" << run.out;
  }
}

// A file plays from where it is: nothing is written (a temporary folder that
// does not exist is never asked for), a link to it plays the same, a file cut
// inside its index is refused from its header and tables, and a name that
// the bundle would resolve to another asset is refused with a message.
TEST(Play, FilePlaysInPlaceWithoutTemporaryFiles) {
  const fs::path real = kFixtures / "tvrncove.bik";
  if (!fs::exists(real)) GTEST_SKIP() << "no fixture " << real;
  TempDir dir;
  const fs::path link = dir.path() / "linked scene.bik";
  fs::create_symlink(real, link);
  const std::vector<uint8_t> bytes = readBytes(real);
  const fs::path cut = dir.path() / "cut.bik";
  ASSERT_TRUE(writeFile(cut, bytes.data(), 100));
  const fs::path shadowed = dir.path() / "shadowed";
  ASSERT_TRUE(writeFile(shadowed, bytes));
  ASSERT_TRUE(writeFile(dir.path() / "shadowed.dataset" / "other.bik", "x"));

  struct Case {
    fs::path file;
    int status;
    const char* says;
  } cases[] = {
      {real, 0, "shown 3 frames"},
      {link, 0, "shown 3 frames"},
      {cut, 1, "not a playable Bink file"},
      {shadowed, 1, "the bundle finds another asset under the name shadowed"},
  };
  for (const Case& k : cases) {
    PlayRun run = runPlay("--frames 3 " + q(k.file) + " --log");
    EXPECT_EQ(run.status, k.status) << k.file << "\n" << run.out;
    EXPECT_NE(run.out.find(k.says), std::string::npos) << k.file << "\n" << run.out;
  }
  const std::string noTemp = "TMPDIR=" + q(dir.path() / "absent") + " ";
  std::string cmd = noTemp + "SDL_AUDIODRIVER=dummy " + q(VZ_VUVAZIV) + " play --frames 2 " + q(real) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_NE(out.find("shown 2 frames"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

// The first frame needs the decoder, the GL and the sound output only: the
// movie player's, the recorder's and the chapter downloader's libraries are
// loaded when first used, never by play itself (the loader's own record of
// every file it loads, LD_DEBUG=files).
// Headless play loads only what the first frame needs: no movie, recorder or
// download library, no window; SDL2's audio only for a scene with sound.
TEST(Play, TheFirstFrameLoadsOnlyWhatItNeeds) {
  struct Case {
    const char* file;
    std::vector<const char*> loaded, notLoaded;
  };
  const std::vector<const char*> never = {"libavformat", "libcurl", "libcrypto", "libssl", "libvzmedia_ffmpeg",
                                          "libvzrecorder_ffmpeg", "libvzodr_http", "libvzgl_window",
                                          // no text on the first frame: our font module stays out (FreeType
                                          // itself comes in with libavcodec's own dependencies)
                                          "libvzgl_text"};
  const Case cases[] = {
      {"scooter1.bik", {"file=libavcodec"}, {"libSDL2", "libvzaudio_sdl"}},  // no sound track
      {"v1d.bik", {"file=libavcodec", "libvzaudio_sdl", "libSDL2"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string cmd = "LD_DEBUG=files SDL_AUDIODRIVER=dummy ";
    cmd += q(VZ_VUVAZIV);
    cmd += " play ";
    cmd += q(kFixtures / c.file);
    cmd += " --frames 1 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ASSERT_EQ(::pclose(p), 0) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_NE(out.find("shown 1 frames"), std::string::npos);
    for (const char* lib : c.loaded) EXPECT_NE(out.find(lib), std::string::npos) << lib << " was not loaded";
    std::vector<const char*> absent = never;
    absent.insert(absent.end(), c.notLoaded.begin(), c.notLoaded.end());
    for (const char* lib : absent) EXPECT_EQ(out.find(lib), std::string::npos) << lib << " was loaded";
  }
}

// A flat RGBA PNG of w x h; `quadrant` paints the top-left quarter red.
void writeFlatPng(const fs::path& path, int w, int h, std::array<uint8_t, 4> colour, bool quadrant = false) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
      bool red = quadrant && x < w / 2 && y < h / 2;
      p[0] = red ? 255 : colour[0], p[1] = red ? 0 : colour[1], p[2] = red ? 0 : colour[2], p[3] = colour[3];
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(w);
  image.height = uint32_t(h);
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr));
}

// The box around the pixels of one picture that pass `is`; {-1,...} when none.
struct Box {
  int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  int width() const { return x0 < 0 ? 0 : x1 - x0 + 1; }
  int height() const { return y0 < 0 ? 0 : y1 - y0 + 1; }
};
template <class Pred>
Box boxOf(const ui::Image& img, Pred is) {
  Box b;
  for (int y = 0; y < img.pixelHeight(); ++y)
    for (int x = 0; x < img.pixelWidth(); ++x) {
      const uint8_t* p = img.rgba().data() + (size_t(y) * img.pixelWidth() + x) * 4;
      if (!is(p)) continue;
      if (b.x0 < 0 || x < b.x0) b.x0 = x;
      if (b.y0 < 0 || y < b.y0) b.y0 = y;
      b.x1 = std::max(b.x1, x);
      b.y1 = std::max(b.y1, y);
    }
  return b;
}

// The first screen staged with --call: the logo appears behind the faded
// root, centred, growing from 0.8 s to s = H / 720 x 0.4 of its size.
TEST(Play, CallsStageTheFirstScreenAndTheGlobalAlpha) {
  TempDir dir;
  fs::create_directories(dir.path() / "game");
  writeFlatPng(dir.path() / "game" / "quorvantixlogo.png", 400, 200, {255, 255, 0, 255});
  PlayRun run = runPlay("--bundle " + q(dir.path() / "game") + " --frames 176 --png " + q(dir.path() / "out") +
                        " --call '1: object startFirstScreen' --call '1: object setGlobalAlpha 0'" +
                        " --call '176: object setGlobalAlpha 0.5'");
  ASSERT_EQ(run.status, 0) << run.out;
  auto yellow = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 60; };
  auto first = ui::Image::fromPNGFile(dir.path() / "out" / "frame_00001.png");
  auto grown = ui::Image::fromPNGFile(dir.path() / "out" / "frame_00175.png");  // 6.96 s: done
  auto halfway = ui::Image::fromPNGFile(dir.path() / "out" / "frame_00176.png");
  ASSERT_TRUE(first && grown && halfway);
  EXPECT_EQ(boxOf(*first, yellow).width(), 0) << "at 0 s the logo is transparent";
  Box b = boxOf(*grown, yellow);  // demo stage 320 x 180: s = 0.1, the logo 40 x 20
  EXPECT_NEAR(b.width(), 40, 1);
  EXPECT_NEAR(b.height(), 20, 1);
  EXPECT_NEAR((b.x0 + b.x1) / 2.0, 159.5, 1);
  EXPECT_NEAR((b.y0 + b.y1) / 2.0, 89.5, 1);
  const uint8_t* mid = halfway->rgba().data() + (size_t(90) * 320 + 160) * 4;
  // At 0.5 the picture is half video (black in the middle: the stage is
  // opaque whatever alpha the renderer wrote), half logo (yellow).
  EXPECT_NEAR(mid[0], 128, 4) << "half the logo shows through the faded stage";
  EXPECT_NEAR(mid[1], 128, 4);
  EXPECT_LE(mid[2], 4);
}

TEST(Play, LoadingIndicatorSpinsOnceASecond) {
  TempDir dir;
  fs::create_directories(dir.path() / "game");
  writeFlatPng(dir.path() / "game" / "loading.png", 69, 69, {0, 0, 255, 255}, true);
  PlayRun run = runPlay("--bundle " + q(dir.path() / "game") + " --frames 7 --png " + q(dir.path() / "out") +
                        " --call '1: object setGlobalAlpha 0'");
  ASSERT_EQ(run.status, 0) << run.out;
  auto red = [](const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; };
  auto still = ui::Image::fromPNGFile(dir.path() / "out" / "frame_00001.png");
  auto quarter = ui::Image::fromPNGFile(dir.path() / "out" / "frame_00007.png");  // 0.24 s
  ASSERT_TRUE(still && quarter);
  Box a = boxOf(*still, red), b = boxOf(*quarter, red);
  ASSERT_GT(a.width(), 0) << "the indicator shows at global alpha 0";
  EXPECT_LT(a.x1, 160) << "the red quarter at the top left";
  EXPECT_LT(a.y1, 90);
  EXPECT_GT(b.x0, 157) << "a quarter turn later it is at the top right";
  EXPECT_LT(b.y1, 92);
}

// --asset: the scene is a data asset of the game's own bundle.
TEST(Play, AssetOfTheGamesBundleIsTheScene) {
  const fs::path fixture = kFixtures / "v1d.bik";
  if (!fs::exists(fixture)) GTEST_SKIP() << "no fixture " << fixture;
  TempDir dir;
  fs::create_directories(dir.path() / "game" / "Assets");
  fs::copy_file(fixture, dir.path() / "game" / "Assets" / "scene7");
  PlayRun run = runPlay("--bundle " + q(dir.path() / "game") + " --asset scene7 --frames 3 --png " +
                        q(dir.path() / "out"));
  ASSERT_EQ(run.status, 0) << run.out;
  auto png = ui::Image::fromPNGFile(dir.path() / "out" / "frame_00003.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->pixelWidth(), 128) << "the stage has the asset's size";
  EXPECT_EQ(png->pixelHeight(), 72);
}

TEST(PlayOptions, ParsesTheCommandLine) {
  std::string error;
  auto o = cli::parsePlayOptions({"f.bik", "--frames", "5", "--png", "d", "--rect", "0.5,0,1,-0.5", "--size",
                                  "320x180", "--window"},
                                 &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->file, "f.bik");
  EXPECT_EQ(o->frames, 5);
  EXPECT_EQ(o->pngDir, "d");
  EXPECT_FLOAT_EQ(o->rect[3], -0.5f);
  EXPECT_EQ(o->width, 320);
  EXPECT_EQ(o->height, 180);
  EXPECT_TRUE(o->window);
  EXPECT_FALSE(o->paced());
  struct Pacing {
    std::vector<std::string> args;
    bool paced;
  } pacing[] = {{{}, true},
                {{"--frames", "9"}, false},
                {{"--png", "d"}, false},
                {{"--window"}, true},
                {{"--window", "--frames", "9"}, true},
                {{"--window", "--png", "d"}, false}};
  for (const Pacing& p : pacing) {
    auto parsed = cli::parsePlayOptions(p.args, &error);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->paced(), p.paced) << p.args.size();
  }
  auto calls = cli::parsePlayOptions({"--call", "40: object setGlobalAlpha 0", "--call", " 1 :static isDemo",
                                      "--bundle", "g", "--asset", "intro"},
                                     &error);
  ASSERT_TRUE(calls) << error;
  ASSERT_EQ(calls->calls.size(), 2u);
  EXPECT_EQ(calls->calls[0].frame, 40u);
  EXPECT_EQ(calls->calls[0].line, " object setGlobalAlpha 0");
  EXPECT_EQ(calls->calls[1].frame, 1u);
  EXPECT_EQ(calls->bundleDir, "g");
  EXPECT_EQ(calls->asset, "intro");
  for (std::vector<std::string> bad : {std::vector<std::string>{"a", "b"}, {"--frames", "-1"}, {"--frames"},
                                       {"--rect", "a,b,c,d"}, {"--size", "0x5"}, {"--size", "5x"}})
    EXPECT_FALSE(cli::parsePlayOptions(bad, &error)) << bad[0];
}

}  // namespace
}  // namespace vz::test

namespace vz::test {
namespace {

// What tesseract reads in a PNG (scaled up twice and made grey first, as OCR
// wants text larger than a screen's 17 points); empty when it cannot run.
std::string ocr(const fs::path& png, const fs::path& work) {
  const fs::path big = work / "ocr.png";
  std::string cmd = "ffmpeg -loglevel error -y -i " + q(png) + " -vf scale=iw*2:ih*2:flags=bicubic,format=gray " + q(big) +
                    " && tesseract " + q(big) + " - 2>/dev/null";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A person reads the alert in the frames play writes: its title, message and button, over the scene.
TEST(Play, AnAlertCanBeReadInTheFramesItWrites) {
  if (std::system("command -v tesseract > /dev/null") != 0) GTEST_SKIP() << "no tesseract (scripts/bootstrap installs it)";
  TempDir dir;
  PlayRun run = runPlay("--frames 6 --size 640x360 --png " + q(dir.path() / "png") + " --pictures " +
                        q(dir.path() / "pics") + " --cloud none --audio null --call '1: object icInitialise'"
                        " --call '1: object takeScreenshot 1' --call '3: object downloadScreenshot'"
                        " --call '6: tap \"Continue\"'");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string before = ocr(dir.path() / "png" / "frame_00001.png", dir.path());
  const std::string shown = ocr(dir.path() / "png" / "frame_00005.png", dir.path());
  EXPECT_EQ(before.find("Continue"), std::string::npos) << before;
  EXPECT_NE(shown.find("Saved"), std::string::npos) << shown;
  EXPECT_NE(shown.find("SavedBody"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Continue"), std::string::npos) << shown;
  // Answered before frame 6 was drawn: the alert is gone from it.
  EXPECT_EQ(ocr(dir.path() / "png" / "frame_00006.png", dir.path()).find("Continue"), std::string::npos);
}

// --call presses the menu button: the game leaves at that frame with status 0 (the flag is set by default).
TEST(Play, AMenuPressLeavesTheGame) {
  PlayRun run = runPlay("--frames 50 --audio null --cloud none --call '5: press menu'");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("shown 5 frames"), std::string::npos) << run.out;
  PlayRun stays = runPlay("--frames 8 --audio null --cloud none --call '1: static setTVMenuShouldExit 0'"
                          " --call '5: press menu'");
  EXPECT_EQ(stays.status, 0) << stays.out;
  EXPECT_NE(stays.out.find("shown 8 frames"), std::string::npos) << stays.out;
}

}  // namespace
}  // namespace vz::test
