// What the player sees, each figure a ratio against a baseline timed in the
// same run:
//   JoinPair      joining a 1920x1080 picture pair from its two JPEG files
//                 (ImageHelper: both decodes, the mask rule, premultiplying)
//                 against the two TurboJPEG decodes alone, each into newly
//                 allocated (not zeroed) memory. "x_two_decodes".
//   ComposeTree   the host's compositor drawing the key window with 20 views
//                 (colours, images, a rotation, a clip, faded ones) over a
//                 1280x720 stage, against the stage's own draw (a 720p
//                 Draw_Bink_textures), each finished by glFinish. "x_stage_draw".
//   MovieDecode   a 5 s 1280x720 H.264 movie decoded (and converted to RGBA)
//                 by MoviePlayer as fast as it goes, against
//                 `ffmpeg -i F -f null -` ("x_ffmpeg") and the same with
//                 -threads 2 ("x_ffmpeg_2threads").
//   MovieRealTime the same movie played on a host clock that follows real
//                 time: "late_pct" of the pictures not decoded by their time,
//                 "cores" the process's CPU seconds per second meanwhile.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "VuvaZIV/ios/VuvaZIVIosExtension/ImageHelper.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/gltextures.h"
#include "host/gl/compositor.h"
#include "host/gl/gl_context.h"
#include "host/host.h"
#include "platform/audio/audio_output.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/movie_player.h"
#include "platform/ui/view.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::vector<uint8_t> encode(int w, int h, bool grey) {
  std::vector<uint8_t> px(size_t(w) * h * (grey ? 1 : 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t(y) * w + x) * (grey ? 1 : 3);
      p[0] = uint8_t(x ^ y);
      if (!grey) p[1] = uint8_t(x * 3 + y), p[2] = uint8_t(y * 5 - x);
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, px.data(), w, 0, h, grey ? TJPF_GRAY : TJPF_RGB, &out, &size, grey ? TJSAMP_GRAY : TJSAMP_420, 90, 0);
  std::vector<uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

void JoinPair(benchmark::State& state) {
  const int w = 1920, h = 1080;
  const std::vector<uint8_t> colour = encode(w, h, false), alpha = encode(w, h, true);
  double baseline = 0, joined = 0;
  for (auto _ : state) {
    // Both sides decode into new (not zeroed) memory, as a load must.
    Clock::time_point t = Clock::now();
    std::unique_ptr<uint8_t[]> rgbx(new uint8_t[size_t(w) * h * 4]), grey(new uint8_t[size_t(w) * h]);
    tjhandle tj = tjInitDecompress();
    tjDecompress2(tj, colour.data(), colour.size(), rgbx.get(), w, 0, h, TJPF_RGBX, TJFLAG_ACCURATEDCT);
    tjDecompress2(tj, alpha.data(), alpha.size(), grey.get(), w, 0, h, TJPF_GRAY, TJFLAG_ACCURATEDCT);
    tjDestroy(tj);
    baseline += secondsSince(t);
    benchmark::DoNotOptimize(rgbx.get());

    t = Clock::now();
    auto c = ImageHelper::decodeJPEG(colour.data(), colour.size(), false, "colour");
    auto a = ImageHelper::decodeJPEG(alpha.data(), alpha.size(), true, "alpha");
    PixelBytes out = ImageHelper::convertUIImageToBitmapRGBA8(std::move(*c), &*a);
    joined += secondsSince(t);
    benchmark::DoNotOptimize(out.data());
    state.SetIterationTime(secondsSince(t));
  }
  state.counters["x_two_decodes"] = joined / baseline;
  state.counters["decodes_ms"] = baseline * 1e3 / double(state.iterations());
}

// --- Compositor ---------------------------------------------------------------

struct Stage {
  std::unique_ptr<vz::host::Host> host;
  std::vector<uint8_t> y, cr, cb;
  BINKTEXTURESET set{};
};

Stage* stage() {
  static std::unique_ptr<Stage> s = [] {
    auto st = std::make_unique<Stage>();
    vz::host::HostOptions o;
    o.windowWidth = 1280;
    o.windowHeight = 720;
    st->host = vz::host::Host::start(o);
    if (!st->host || !st->host->gl() || !st->host->compositor() || !Create_Bink_shaders()) return std::unique_ptr<Stage>();
    const int W = 1280, H = 720;
    st->y.resize(W * H);
    st->cr.resize(W / 2 * H / 2);
    st->cb.resize(W / 2 * H / 2);
    for (size_t i = 0; i < st->y.size(); ++i) st->y[i] = uint8_t(i * 7);
    BINKFRAMEBUFFERS& fb = st->set.bink_buffers;
    fb.TotalFrames = 1;
    fb.YABufferWidth = W;
    fb.YABufferHeight = H;
    fb.cRcBBufferWidth = W / 2;
    fb.cRcBBufferHeight = H / 2;
    fb.Frames[0].YPlane = {st->y.data(), 1, uint32_t(W)};
    fb.Frames[0].cRPlane = {st->cr.data(), 1, uint32_t(W / 2)};
    fb.Frames[0].cBPlane = {st->cb.data(), 1, uint32_t(W / 2)};
    Create_Bink_textures(&st->set, W, H, 0);
    Start_Bink_texture_update(&st->set);
    Finish_Bink_texture_update(&st->set);
    // 20 views over the stage: focus-marker-like boxes, images, a faded
    // rotated panel with a clipped child, a logo-sized image behind the root.
    auto window = st->host->keyWindow();
    std::vector<uint8_t> px(128 * 128 * 4, 200);
    auto image = std::make_shared<vz::ui::Image>(128, 128, px);
    for (int i = 0; i < 12; ++i) {
      auto v = vz::ui::View::create({double(40 + i * 90), double(30 + (i % 3) * 200), 120, 60});
      v->setBackgroundColor(vz::ui::Color{1, 0, 0, 1});
      window->addSubview(v);
    }
    for (int i = 0; i < 4; ++i) {
      auto v = std::make_shared<vz::ui::ImageView>(image);
      v->setFrame({double(100 + i * 250), 500, 200, 200});
      window->addSubview(v);
    }
    auto panel = vz::ui::View::create({300, 200, 500, 300});
    panel->setBackgroundColor(vz::ui::Color{0, 0, 1, 0.5});
    panel->setAlpha(0.7);
    panel->setTransform(vz::ui::AffineTransform::rotation(0.2));
    panel->setClipsToBounds(true);
    auto child = vz::ui::View::create({-50, -50, 300, 300});
    child->setBackgroundColor(vz::ui::Color{0, 1, 0, 1});
    panel->addSubview(child);
    window->addSubview(panel);
    auto logo = std::make_shared<vz::ui::ImageView>(image);
    logo->setFrame({500, 260, 280, 200});
    window->addSubview(logo);
    window->sendSubviewToBack(logo);
    st->host->rootView()->setAlpha(0.8);
    return st;
  }();
  return s.get();
}

void ComposeTree(benchmark::State& state) {
  Stage* s = stage();
  if (!s) {
    state.SkipWithError("no headless OpenGL ES 2 context");
    return;
  }
  vz::gl::GlContext* gl = s->host->gl();
  double stageDraw = 0, compose = 0;
  for (auto _ : state) {
    gl->bindStage();
    glFinish();
    Clock::time_point t = Clock::now();
    Draw_Bink_textures(&s->set, 0, 0, 1, 1);
    glFinish();
    stageDraw += secondsSince(t);
    t = Clock::now();
    s->host->endFrame();
    glFinish();
    double c = secondsSince(t);
    compose += c;
    state.SetIterationTime(c);
  }
  state.counters["x_stage_draw"] = compose / stageDraw;
  state.counters["stage_draw_ms"] = stageDraw * 1e3 / double(state.iterations());
  state.counters["quads"] = s->host->compositor()->lastQuadCount();
}

// --- Movies -------------------------------------------------------------------

const fs::path& movie() {
  static fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("vz-media-bench-" + std::to_string(::getpid()) + ".mp4");
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=5 "
                      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 -c:v libx264 -preset veryfast "
                      "-pix_fmt yuv420p -c:a aac -ac 2 '" + p.string() + "'";
    if (std::system(cmd.c_str()) != 0) return fs::path();
    return p;
  }();
  return path;
}

double ffmpegSeconds(const std::string& extra) {
  Clock::time_point t = Clock::now();
  std::string cmd = "ffmpeg -nostdin -loglevel error " + extra + " -i '" + movie().string() + "' -f null -";
  if (std::system(cmd.c_str()) != 0) return NAN;
  return secondsSince(t);
}

void MovieDecode(benchmark::State& state) {
  if (movie().empty()) {
    state.SkipWithError("ffmpeg cannot make the movie");
    return;
  }
  vz::audio::setOutput(vz::audio::makeNullOutput());
  double ours = 0, ffmpeg = 0, ffmpeg2 = 0;
  uint64_t pictures = 0;
  for (auto _ : state) {
    Clock::time_point t = Clock::now();
    auto player = vz::media::MoviePlayer::createWithURL(movie().string());
    player->play();
    // Each picture's time in turn, as fast as the decoder hands them over.
    for (int i = 0; i < 125; ++i) {
      benchmark::DoNotOptimize(player->currentPicture(10.0));
      vz::dispatch::advanceAndPump(0.04);
    }
    pictures += player->picturesDecoded();
    player.reset();
    double o = secondsSince(t);
    ours += o;
    state.SetIterationTime(o);
    ffmpeg += ffmpegSeconds("");
    ffmpeg2 += ffmpegSeconds("-threads 2");
  }
  vz::audio::setOutput(nullptr);
  state.counters["x_ffmpeg"] = ours / ffmpeg;
  state.counters["x_ffmpeg_2threads"] = ours / ffmpeg2;
  state.counters["pictures"] = double(pictures) / double(state.iterations());
}

void MovieRealTime(benchmark::State& state) {
  if (movie().empty()) {
    state.SkipWithError("ffmpeg cannot make the movie");
    return;
  }
  vz::audio::setOutput(vz::audio::makeNullOutput());
  int late = 0, shown = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    auto player = vz::media::MoviePlayer::createWithURL(movie().string());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // opened, first pictures ready
    double cpu0 = cpuSeconds();
    Clock::time_point t0 = Clock::now();
    player->play();
    double last = 0;
    while (player->currentTime() < 4.9) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));  // a 60 Hz host
      double now = secondsSince(t0);
      vz::dispatch::advanceAndPump(now - last);
      last = now;
      auto picture = player->currentPicture(0);  // the host never waits
      ++shown;
      // Late: the picture shown is more than one picture behind the clock.
      if (player->picturesDecoded() < uint64_t(player->currentTime() * 25) - 1) ++late;
      benchmark::DoNotOptimize(picture);
    }
    double w = secondsSince(t0);
    wall += w;
    cpu += cpuSeconds() - cpu0;
    state.SetIterationTime(w);
  }
  vz::audio::setOutput(nullptr);
  state.counters["late_pct"] = 100.0 * late / std::max(shown, 1);
  state.counters["cores"] = cpu / wall;
}

}  // namespace

BENCHMARK(JoinPair)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeTree)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MovieDecode)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MovieRealTime)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!movie().empty()) fs::remove(movie(), ec);
  return 0;
}
