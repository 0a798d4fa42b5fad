// What this GL cannot avoid for one frame of the stage's size, and the play
// loop and mpv against it, all in one run.
//
//  - Floor/quad/H: one full-screen textured quad (an RGBA texture of the
//    frame's size sampled one to one) drawn into a framebuffer of that size
//    and finished with glFinish: the platform's floor for showing a frame.
//  - Floor/yuva/H: the extension's Y'CbCr(A) program alone
//    (Draw_Bink_textures) over one frame's textures, uploaded once, drawn into
//    the same framebuffer and finished.
//    Both: CPU of this whole process (llvmpipe's rasterizer threads included)
//    and wall per frame, medians of alternating rounds of 20 frames each.
//  - Loop/H: per-frame CPU of `vuvaziv play F --frames N --audio null`
//    (headless, and with --window on an Xvfb this benchmark starts) and of
//    mpv on the same Xvfb (`--vo=gpu --gpu-context=x11egl --no-audio
//    --untimed --frames=N`: it draws and presents every frame on the same
//    llvmpipe, as our window does). Per frame = (run of N − run of 1) / (N − 1)
//    for each round, the three commands alternating; medians over rounds;
//    ratios against mpv's and against the two floors measured first in the
//    same benchmark. F is an encoder-made scene of that size without sound.
//  - Paced/K: K paced 720p plays at once, against the scene's own length:
//    how many end late.
//
// Options before Google Benchmark's: --rounds N (default 5).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VuvaZIV/ios/VuvaZIVIosExtension/gltextures.h"
#include "bench/support/process.h"
#include "host/gl/framebuffer.h"
#include "host/gl/gl_context.h"
#include "host/gl/program.h"

namespace fs = std::filesystem;

namespace {

int g_rounds = 5;
constexpr int kFrames = 61;

double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}
double wallNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

fs::path workDir() {
  static fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("vz-floor-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// --- the floors, in this process ---------------------------------------------------------

vz::gl::GlContext* context() {
  static std::unique_ptr<vz::gl::GlContext> ctx = [] {
    auto c = vz::gl::GlContext::createHeadless(64, 36);
    if (c && !Create_Bink_shaders()) c.reset();
    return c;
  }();
  return ctx.get();
}

const char* kQuadVertex =
    "attribute vec2 corner;\n"
    "varying vec2 uv;\n"
    "void main() { uv = corner; gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0); }\n";
const char* kQuadFragment =
    "precision mediump float;\n"
    "uniform sampler2D picture;\n"
    "varying vec2 uv;\n"
    "void main() { gl_FragColor = texture2D(picture, uv); }\n";

// One frame's planes and their textures (the decoder's layout: pitch = width).
struct Planes {
  int w, h;
  std::vector<uint8_t> y, cr, cb;
  BINKTEXTURESET set{};
  Planes(int width, int height) : w(width), h(height), y(size_t(w) * h), cr(size_t(w / 2) * (h / 2)), cb(cr.size()) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 7);
    for (size_t i = 0; i < cr.size(); ++i) cr[i] = uint8_t(i * 3), cb[i] = uint8_t(i * 5);
    BINKFRAMEBUFFERS& fb = set.bink_buffers;
    fb.TotalFrames = 1;
    fb.YABufferWidth = uint32_t(w);
    fb.YABufferHeight = uint32_t(h);
    fb.cRcBBufferWidth = uint32_t(w / 2);
    fb.cRcBBufferHeight = uint32_t(h / 2);
    fb.Frames[0].YPlane = {y.data(), 1, uint32_t(w)};
    fb.Frames[0].cRPlane = {cr.data(), 1, uint32_t(w / 2)};
    fb.Frames[0].cBPlane = {cb.data(), 1, uint32_t(w / 2)};
    Create_Bink_textures(&set, w, h, 0);
    Finish_Bink_texture_update(&set);
  }
  Planes(const Planes&) = delete;
  ~Planes() { Free_Bink_textures(&set); }
};

struct Floor {
  bool ok = false;
  double quadCpuMs = 0, quadWallMs = 0, yuvaCpuMs = 0, yuvaWallMs = 0;
};

// The two floors at w x h, alternating rounds of `perRound` frames.
Floor measureFloor(int w, int h, int rounds, int perRound = 20) {
  Floor f;
  if (!context()) return f;
  std::unique_ptr<vz::gl::Framebuffer> target = vz::gl::Framebuffer::create(w, h);
  GLuint program = vz::gl::linkProgram(kQuadVertex, kQuadFragment, {"corner"}, "floor quad");
  if (!target || !program) return f;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 13);
  GLuint texture = 0, buffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  const GLfloat corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  Planes planes(w, h);

  auto quad = [&] {
    target->bind();
    glDisable(GL_BLEND);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glFinish();
  };
  auto yuva = [&] {
    target->bind();
    Draw_Bink_textures(&planes.set, 0, 0, 1, 1);
    glFinish();
  };
  // One round of each to compile the driver's shader variants.
  quad();
  yuva();
  std::vector<double> qc, qw, yc, yw;
  auto time = [&](auto& draw, std::vector<double>& cpu, std::vector<double>& wall) {
    const double c0 = cpuNow(), w0 = wallNow();
    for (int i = 0; i < perRound; ++i) draw();
    cpu.push_back((cpuNow() - c0) * 1e3 / perRound);
    wall.push_back((wallNow() - w0) * 1e3 / perRound);
  };
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) time(quad, qc, qw), time(yuva, yc, yw);
    else time(yuva, yc, yw), time(quad, qc, qw);
  }
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
  f.ok = glGetError() == GL_NO_ERROR;
  f.quadCpuMs = vzbench::median(qc), f.quadWallMs = vzbench::median(qw);
  f.yuvaCpuMs = vzbench::median(yc), f.yuvaWallMs = vzbench::median(yw);
  return f;
}

void FloorAt(benchmark::State& state) {
  const int h = int(state.range(0)), w = h * 16 / 9;
  Floor f;
  for (auto _ : state) f = measureFloor(w, h, g_rounds);
  if (!f.ok) return state.SkipWithError("no headless OpenGL ES 2 context or a GL error");
  state.counters["quad_cpu_ms"] = f.quadCpuMs;
  state.counters["quad_wall_ms"] = f.quadWallMs;
  state.counters["yuva_cpu_ms"] = f.yuvaCpuMs;
  state.counters["yuva_wall_ms"] = f.yuvaWallMs;
  state.counters["yuva_x_quad"] = f.yuvaCpuMs / f.quadCpuMs;
}

// --- whole processes: the play loop and mpv ------------------------------------------------

// An Xvfb of 1920x1080 on a free display, stopped by its PID.
class Xvfb {
 public:
  Xvfb() {
    for (int n = 90; n < 140 && pid_ <= 0; ++n) {
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (fs::exists(sock) || fs::exists(lock)) continue;
      const std::string display = ":" + std::to_string(n);
      std::vector<std::string> args = {"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      const int err = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (err != 0) return;
      for (int i = 0; i < 100 && !fs::exists(sock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!fs::exists(sock)) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        continue;
      }
      pid_ = pid;
      display_ = display;
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

Xvfb& xvfb() {
  static Xvfb x;
  return x;
}

bool onPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  for (size_t at = 0; at <= p.size();) {
    size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    if (::access((p.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

std::string sceneFile(int w, int h) {
  const std::string path = (workDir() / ("scene" + std::to_string(h) + ".bik")).string();
  if (fs::exists(path)) return path;
  binkenc::DemoParams d;
  d.width = uint32_t(w);
  d.height = uint32_t(h);
  d.frames = kFrames;
  d.toneHz = 0;
  binkenc::Result r = binkenc::demoScene(d);
  if (!r.ok || !binkenc::writeFile(path, r.bytes)) return {};
  return path;
}

using Command = std::vector<std::string>;

struct Side {
  std::string name;
  Command many, one;
  std::vector<std::string> env;
  std::vector<double> cpuMs, wallMs;
};

void LoopAt(benchmark::State& state) {
  const int h = int(state.range(0)), w = h * 16 / 9;
  const std::string file = sceneFile(w, h);
  if (file.empty()) return state.SkipWithError("cannot make the scene");
  const std::string n = std::to_string(kFrames);
  std::vector<Side> sides;
  sides.push_back({"ours_headless", {VZ_VUVAZIV, "play", file, "--frames", n, "--audio", "null"},
                   {VZ_VUVAZIV, "play", file, "--frames", "1", "--audio", "null"}, {}, {}, {}});
  const bool haveX = onPath("Xvfb") && !xvfb().display().empty();
  if (haveX) {
    const std::vector<std::string> env = {"DISPLAY=" + xvfb().display(), "SDL_VIDEODRIVER=x11"};
    sides.push_back({"ours_window", {VZ_VUVAZIV, "play", file, "--frames", n, "--audio", "null", "--window"},
                     {VZ_VUVAZIV, "play", file, "--frames", "1", "--audio", "null", "--window"}, env, {}, {}});
    if (onPath("mpv")) {
      const Command mpv = {"mpv", "--no-config", "--really-quiet", "--no-audio", "--untimed",
                           "--vo=gpu", "--gpu-context=x11egl"};
      Command many = mpv, one = mpv;
      many.push_back("--frames=" + n), many.push_back(file);
      one.push_back("--frames=1"), one.push_back(file);
      sides.push_back({"mpv", many, one, env, {}, {}});
    }
  }
  Floor floor;
  for (auto _ : state) {
    floor = measureFloor(w, h, g_rounds);
    for (int r = 0; r < g_rounds; ++r) {
      // Each side's pair, and the sides, in turn: all meet the machine in the same state.
      for (size_t k = 0; k < sides.size(); ++k) {
        Side& s = sides[(k + size_t(r)) % sides.size()];
        vzbench::Run a, b;
        if (r % 2 == 0) a = vzbench::runProcess(s.many, s.env), b = vzbench::runProcess(s.one, s.env);
        else b = vzbench::runProcess(s.one, s.env), a = vzbench::runProcess(s.many, s.env);
        if (!a.ok || !b.ok) return state.SkipWithError((s.name + " failed").c_str());
        s.cpuMs.push_back((a.cpuS - b.cpuS) * 1e3 / (kFrames - 1));
        s.wallMs.push_back((a.wallS - b.wallS) * 1e3 / (kFrames - 1));
      }
    }
  }
  if (!floor.ok) return state.SkipWithError("no floor (no headless GL)");
  state.counters["quad_cpu_ms"] = floor.quadCpuMs;
  state.counters["yuva_cpu_ms"] = floor.yuvaCpuMs;
  double mpvCpu = 0;
  for (const Side& s : sides)
    if (s.name == "mpv") mpvCpu = vzbench::median(s.cpuMs);
  for (const Side& s : sides) {
    const double cpu = vzbench::median(s.cpuMs);
    state.counters[s.name + "_cpu_ms"] = cpu;
    state.counters[s.name + "_wall_ms"] = vzbench::median(s.wallMs);
    if (s.name == "mpv") continue;
    state.counters[s.name + "_x_quad"] = cpu / floor.quadCpuMs;
    state.counters[s.name + "_x_yuva"] = cpu / floor.yuvaCpuMs;
    if (mpvCpu > 0) state.counters[s.name + "_x_mpv"] = cpu / mpvCpu;
  }
  if (!haveX) state.SetLabel("no Xvfb: no window and no mpv");
  else if (mpvCpu == 0) state.SetLabel("no mpv");
}

// `scenes` paced headless plays of a 720p scene (`vuvaziv play F --audio null`,
// 61 frames at 25 a second, 2.44 s) started at once: how many end later than
// one frame past the last frame's time, the latest end's overrun, and the
// plays' CPU per frame. The baseline is the scene's own length.
void Paced(benchmark::State& state) {
  const int scenes = int(state.range(0));
  const std::string file = sceneFile(1280, 720);
  if (file.empty()) return state.SkipWithError("cannot make the scene");
  const double due = kFrames / 25.0;
  std::vector<vzbench::Run> runs(static_cast<size_t>(scenes));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int i = 0; i < scenes; ++i)
      threads.emplace_back([&, i] { runs[size_t(i)] = vzbench::runProcess({VZ_VUVAZIV, "play", file, "--audio", "null"}); });
    for (auto& t : threads) t.join();
  }
  int late = 0;
  double worst = 0, cpu = 0;
  for (const vzbench::Run& r : runs) {
    if (!r.ok) return state.SkipWithError("a play failed");
    // The summary line's own loop time, start-up aside.
    const size_t at = r.out.find(" frames in ");
    const double loop = at == std::string::npos ? r.wallS : std::atof(r.out.c_str() + at + 11);
    if (loop > due + 1.0 / 25) ++late;
    worst = std::max(worst, loop - due);
    cpu += r.cpuS;
  }
  state.counters["scenes"] = scenes;
  state.counters["late_scenes"] = late;
  state.counters["worst_overrun_ms"] = worst * 1e3;
  state.counters["cpu_ms_per_frame"] = cpu * 1e3 / scenes / kFrames;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) g_rounds = std::max(1, std::atoi(argv[++i]));
    else rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RegisterBenchmark("Floor", FloorAt)->Arg(720)->Arg(1080)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Loop", LoopAt)->Arg(720)->Arg(1080)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Paced", Paced)->Arg(8)->Arg(12)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(workDir(), ec);
  return 0;
}
