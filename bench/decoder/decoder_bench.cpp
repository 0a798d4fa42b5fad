// Decoder figures, each a ratio against a baseline timed in the same run:
//  - Interface/*: every frame through the interface (decode thread, wait,
//    advance) against a bare libavcodec loop over the same packets, warm
//    against warm in this process: wall time and the process's CPU;
//  - PerFrame/*: CPU per frame of `vuvaziv decode --null` against
//    `ffmpeg -f null`, whole processes, each a run of N frames minus a run of 1;
//  - Overlap/*: the caller's W ms of work per frame against max(W, decode);
//  - Open/*: opening a 100 MB memory image against a 1 MB one with the same index;
//  - StreamMemory: heap growth while streaming a long file against its size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "bench/support/process.h"
#include "decoder/bink.h"
#include "decoder/bink_codec.h"
#include "decoder/bink_file.h"
#include "decoder/bink_threads.h"
#include "platform/audio/audio_output.h"
#include "platform/av_ptr.h"
#include "tools/binkenc/binkenc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

using Clock = std::chrono::steady_clock;
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Silent {
  Silent() {
    out = vz::audio::makeNullOutput();
    vz::audio::setOutput(out);
    Start_Bink_decode_thread(0);
  }
  std::shared_ptr<vz::audio::Output> out;
};
Silent& silent() {
  static Silent s;
  return s;
}

std::vector<uint8_t> readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// The clips: real files where present, and 720p and 1080p clips with sound from our encoder.
struct Clip {
  std::string name, path;
  std::vector<uint8_t> bytes;
};
const std::vector<Clip>& clips() {
  static std::vector<Clip> all = [] {
    std::vector<Clip> c;
    for (const char* n : {"scooter1.bik", "mc2_24d.bik", "v1d.bik", "credits.bik", "tvrncove.bik"}) {
      std::string p = std::string(VZ_FIXTURES_DIR) + "/bink/" + n;
      if (std::filesystem::exists(p)) c.push_back({n, p, readFile(p)});
    }
    // Long demo scenes: many small frames (where waiting costs most) and a 720p one.
    const std::string tag = std::to_string(::getpid());
    for (auto [w, h, frames] :
         {std::tuple{320u, 180u, 1000u}, std::tuple{1280u, 720u, 300u}, std::tuple{1920u, 1080u, 120u}}) {
      binkenc::DemoParams d;
      d.width = w;
      d.height = h;
      d.frames = frames;
      auto r = binkenc::demoScene(d);
      if (!r.ok) continue;
      const std::string name = "demo" + std::to_string(h) + "x" + std::to_string(frames);
      std::string p = (std::filesystem::temp_directory_path() / ("vz-bench-" + tag + "-" + name + ".bik")).string();
      binkenc::writeFile(p, r.bytes);
      c.push_back({name, p, std::move(r.bytes)});
    }
    // Every block type, a quarter of them raw noise: a heavier decode per frame.
    binkenc::Options o;
    o.width = 1280;
    o.height = 720;
    o.keyInterval = 25;
    binkenc::SoundTrack t;
    t.sampleRate = 44100;
    t.channels = 2;
    t.toneHz = 440;
    o.tracks = {t};
    auto q = binkenc::encode(o, binkenc::testPattern(1280, 720, 50, false));
    if (q.ok) {
      std::string p = (std::filesystem::temp_directory_path() / ("vz-bench-" + tag + "-pattern720.bik")).string();
      binkenc::writeFile(p, q.bytes);
      c.push_back({"pattern720", p, std::move(q.bytes)});
    }
    return c;
  }();
  return all;
}

void toS16(const AVFrame* f, std::vector<int16_t>& out) {
  const int n = f->nb_samples, ch = f->ch_layout.nb_channels;
  out.resize(size_t(n) * ch);
  const bool planar = av_sample_fmt_is_planar(AVSampleFormat(f->format));
  for (int c = 0; c < ch; ++c)
    for (int i = 0; i < n; ++i)
      out[size_t(i) * ch + c] = vz::bink::toS16(planar ? reinterpret_cast<const float*>(f->extended_data[c])[i]
                                                       : reinterpret_cast<const float*>(f->data[0])[i * ch + c]);
}

// Bare libavcodec over our packets: the same decoders, default buffers, the
// sound converted to 16 bits.
class BareDecoder {
 public:
  explicit BareDecoder(const std::vector<uint8_t>& image) : image_(image) {
    std::string error;
    info_ = *vz::bink::parseImage(image.data(), image.size(), &error);
    const AVCodec* vc = avcodec_find_decoder(AV_CODEC_ID_BINKVIDEO);
    v_.reset(avcodec_alloc_context3(vc));
    v_->codec_tag = info_.magic;
    v_->width = int(info_.width);
    v_->height = int(info_.height);
    v_->thread_count = 1;
    v_->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(v_->extradata, image.data() + 36, 4);
    v_->extradata[2] &= ~uint8_t(vz::bink::kVideoAlpha >> 16);  // no alpha
    v_->extradata_size = 4;
    avcodec_open2(v_.get(), vc, nullptr);
    track_ = info_.trackWithIdZero();
    if (track_ >= 0 && info_.tracks[size_t(track_)].playable()) {
      const auto& t = info_.tracks[size_t(track_)];
      const AVCodec* ac = avcodec_find_decoder(t.useRdft() ? AV_CODEC_ID_BINKAUDIO_RDFT : AV_CODEC_ID_BINKAUDIO_DCT);
      a_.reset(avcodec_alloc_context3(ac));
      a_->sample_rate = int(t.sampleRate());
      av_channel_layout_default(&a_->ch_layout, t.channels());
      avcodec_open2(a_.get(), ac, nullptr);
    }
    pkt_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
  }
  uint32_t frames() const { return info_.frameCount; }

  void decode(uint32_t n) {
    const uint8_t* at = image_.data() + info_.frameStart(n);
    vz::bink::splitFrame(info_, at, info_.frameEnd(n) - info_.frameStart(n), &sound_, &video_);
    if (a_ && sound_[size_t(track_)].size >= 4) {
      pkt_->data = const_cast<uint8_t*>(sound_[size_t(track_)].data);
      pkt_->size = int(sound_[size_t(track_)].size);
      if (avcodec_send_packet(a_.get(), pkt_.get()) >= 0)
        while (avcodec_receive_frame(a_.get(), frame_.get()) >= 0) {
          toS16(frame_.get(), pcm_);  // what any player of the sound must do too
          av_frame_unref(frame_.get());
        }
    }
    pkt_->data = const_cast<uint8_t*>(video_.data);
    pkt_->size = int(video_.size);
    if (avcodec_send_packet(v_.get(), pkt_.get()) >= 0)
      while (avcodec_receive_frame(v_.get(), frame_.get()) >= 0) av_frame_unref(frame_.get());
    pkt_->data = nullptr;
    pkt_->size = 0;
  }
  void flush() {
    avcodec_flush_buffers(v_.get());
    if (a_) avcodec_flush_buffers(a_.get());
  }

 private:
  const std::vector<uint8_t>& image_;
  vz::bink::FileInfo info_;
  vz::av::CodecPtr v_, a_;
  vz::av::PacketPtr pkt_;
  vz::av::FramePtr frame_;
  int track_ = -1;
  std::vector<vz::bink::Bytes> sound_;
  vz::bink::Bytes video_;
  std::vector<int16_t> pcm_;
};

// Every frame through a bare decoder; the second of two passes is timed (the
// first fills libavcodec's buffer pool), as the interface's planes are made
// at open.
double bareLoop(const std::vector<uint8_t>& image) {
  BareDecoder d(image);
  for (uint32_t n = 1; n <= d.frames(); ++n) d.decode(n);
  d.flush();
  const auto t0 = Clock::now();
  for (uint32_t n = 1; n <= d.frames(); ++n) d.decode(n);
  return msSince(t0);
}

// The bare loop on decode thread 0, where the interface decodes: on a
// virtual machine two threads can run at different speeds for reasons of
// their own (which host core, what shares it), which would swamp the
// interface's own cost.
double bareLoopOnDecodeThread(const std::vector<uint8_t>& image) {
  std::promise<double> done;
  auto ms = done.get_future();
  if (!vz::bink::postDecodeJob(0, [&] { done.set_value(bareLoop(image)); })) return bareLoop(image);
  return ms.get();
}

// Through the interface as the controller plays it, with `workMs` of the
// caller's own between starting a decode and waiting for it. With `passes`
// 2 the second pass over the frames (after the loop back to frame 1) is
// timed, like the bare loop's; never the open.
double interfaceLoop(BINK* b, double workMs, int passes = 2) {
  BINKFRAMEBUFFERS buf{};
  Get_Bink_buffer_info(b, &buf);
  Register_Bink_buffers(b, &buf);
  auto t0 = Clock::now();
  for (uint32_t i = 0; i < uint32_t(passes) * b->Frames; ++i) {
    if (i == uint32_t(passes - 1) * b->Frames) t0 = Clock::now();
    Decode_Bink_frame_async(b, 0, 0);
    if (workMs > 0) {
      const auto w0 = Clock::now();
      while (msSince(w0) < workMs) {
      }
    }
    Wait_Bink_decode(b, -1);
    Advance_Bink_frame(b);
  }
  return msSince(t0);
}

// Frame by frame in turn: frame n through a bare decoder on decode thread 0
// (timed there), then frame n through the interface (timed from the caller:
// start, wait, advance). Both sides meet the same machine at the same moment,
// so slow spells of a core or of the host cancel out. Second pass timed, as
// above. Returns interface time over bare time.
double interleavedRatio(const std::vector<uint8_t>& image) {
  BareDecoder bare(image);
  BINK* b = Open_Bink_video_image(image.data(), image.size(), BINK_OPEN_ASSET_IMAGE);
  BINKFRAMEBUFFERS buf{};
  Get_Bink_buffer_info(b, &buf);
  Register_Bink_buffers(b, &buf);
  double bareMs = 0, oursMs = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) bare.flush();
    for (uint32_t n = 1; n <= b->Frames; ++n) {
      // Spun for, not slept on: a sleeping caller's wake-up would let the
      // decode thread fall asleep too, and the interface's frame pay for it.
      std::atomic<bool> done{false};
      double bareFrame = 0;
      vz::bink::postDecodeJob(0, [&] {
        const auto t0 = Clock::now();
        bare.decode(n);
        bareFrame = msSince(t0);
        done.store(true, std::memory_order_release);
      });
      while (!done.load(std::memory_order_acquire)) vz::bink::cpuRelax();
      const auto t0 = Clock::now();
      Decode_Bink_frame_async(b, 0, 0);
      Wait_Bink_decode(b, -1);
      Advance_Bink_frame(b);
      if (pass == 1) {
        bareMs += bareFrame;
        oursMs += msSince(t0);
      }
    }
  }
  Close_Bink_video(b);
  return oursMs / bareMs;
}

// Bare loop and interface alternate; each side's best run counts (the
// machine's other load only ever adds). interface_over_bare compares with
// the bare loop on the decode thread; bare_main_ms is the same loop on the
// caller's thread, for reference. interleaved_over_bare is the median of
// interleavedRatio over the iterations, the steadiest of these figures on a
// shared or virtual machine.
void Interface(benchmark::State& state) {
  silent();
  const Clip& c = clips()[size_t(state.range(0))];
  state.SetLabel(c.name);
  double bare = 1e9, bareMain = 1e9, ours = 1e9, bareCpu = 1e9, oursCpu = 1e9;
  std::vector<double> interleaved;
  for (auto _ : state) {
    interleaved.push_back(interleavedRatio(c.bytes));
    bare = std::min(bare, bareLoopOnDecodeThread(c.bytes));
    double c0 = processCpuMs();
    bareMain = std::min(bareMain, bareLoop(c.bytes));
    bareCpu = std::min(bareCpu, processCpuMs() - c0);
    BINK* b = Open_Bink_video_image(c.bytes.data(), c.bytes.size(), BINK_OPEN_ASSET_IMAGE);
    c0 = processCpuMs();
    ours = std::min(ours, interfaceLoop(b, 0));
    oursCpu = std::min(oursCpu, processCpuMs() - c0);
    Close_Bink_video(b);
  }
  // Both sides decode every frame twice (a warm-up pass, then the timed one); CPU of the
  // whole process, so the interface's caller and decode thread both count.
  state.counters["cpu_over_bare"] = oursCpu / bareCpu;
  state.counters["bare_ms"] = bare;
  state.counters["bare_main_ms"] = bareMain;
  state.counters["interface_ms"] = ours;
  state.counters["interface_over_bare"] = ours / bare;
  std::sort(interleaved.begin(), interleaved.end());
  state.counters["interleaved_over_bare"] = interleaved[interleaved.size() / 2];
}

// CPU per frame of `vuvaziv decode FILE --null` against
// `ffmpeg -i FILE -f null -`: each command's run over the whole file minus
// its run of the first frame (`--frames 1`, `-frames:v 1`), over N - 1
// frames, so that both start-ups cancel. Whole processes (CPU from wait4);
// in each round the four runs alternate (ours first in even rounds); medians
// over the rounds of each side's figure and of the per-round ratio. Both
// decode the sound too. The command goes through the interface as the
// controller does, so CPU above FFmpeg's is what our hand-offs and waits cost.
void PerFrame(benchmark::State& state) {
  const Clip& c = clips()[size_t(state.range(0))];
  state.SetLabel(c.name);
  std::string error;
  const auto info = vz::bink::parseImage(c.bytes.data(), c.bytes.size(), &error);
  if (!info || info->frameCount < 2) return state.SkipWithError("fewer than 2 frames");
  const double n1 = double(info->frameCount) - 1;
  const std::vector<std::string> oursAll = {VZ_VUVAZIV, "decode", c.path, "--null"};
  const std::vector<std::string> oursOne = {VZ_VUVAZIV, "decode", c.path, "--null", "--frames", "1"};
  const std::vector<std::string> ffAll = {"ffmpeg", "-nostdin", "-v", "quiet", "-i", c.path, "-f", "null", "-"};
  const std::vector<std::string> ffOne = {"ffmpeg", "-nostdin", "-v", "quiet", "-i", c.path, "-frames:v", "1", "-f", "null", "-"};
  std::vector<double> ours, peer, ratio, oursWall, peerWall;
  for (auto _ : state) {
    for (int r = 0; r < 9; ++r) {
      vzbench::Run oa, o1, fa, f1;
      if (r % 2 == 0) {
        oa = vzbench::runProcess(oursAll), fa = vzbench::runProcess(ffAll);
        o1 = vzbench::runProcess(oursOne), f1 = vzbench::runProcess(ffOne);
      } else {
        fa = vzbench::runProcess(ffAll), oa = vzbench::runProcess(oursAll);
        f1 = vzbench::runProcess(ffOne), o1 = vzbench::runProcess(oursOne);
      }
      if (!oa.ok || !o1.ok || !fa.ok || !f1.ok) return state.SkipWithError("a command failed");
      const double o = (oa.cpuS - o1.cpuS) * 1e3 / n1, f = (fa.cpuS - f1.cpuS) * 1e3 / n1;
      ours.push_back(o), peer.push_back(f), ratio.push_back(o / std::max(f, 1e-6));
      oursWall.push_back((oa.wallS - o1.wallS) * 1e3 / n1), peerWall.push_back((fa.wallS - f1.wallS) * 1e3 / n1);
    }
  }
  state.counters["frames"] = n1 + 1;
  state.counters["ours_cpu_ms_per_frame"] = vzbench::median(ours);
  state.counters["ffmpeg_cpu_ms_per_frame"] = vzbench::median(peer);
  state.counters["cpu_x_ffmpeg"] = vzbench::median(ratio);
  state.counters["ours_wall_ms_per_frame"] = vzbench::median(oursWall);
  state.counters["ffmpeg_wall_ms_per_frame"] = vzbench::median(peerWall);
}

void Overlap(benchmark::State& state) {
  silent();
  const Clip& c = clips().back();  // the heaviest clip
  state.SetLabel(c.name);
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, bareLoopOnDecodeThread(c.bytes));
  std::string error;
  const double decodeMs = best / vz::bink::parseImage(c.bytes.data(), c.bytes.size(), &error)->frameCount;
  const double factor = double(state.range(0)) / 100.0;
  const double workMs = decodeMs * factor;
  double perFrame = 1e9;
  for (auto _ : state) {
    BINK* b = Open_Bink_video_image(c.bytes.data(), c.bytes.size(), BINK_OPEN_ASSET_IMAGE);
    perFrame = std::min(perFrame, interfaceLoop(b, workMs) / b->Frames);
    Close_Bink_video(b);
  }
  state.counters["decode_ms"] = decodeMs;
  state.counters["work_ms"] = workMs;
  state.counters["frame_ms"] = perFrame;
  state.counters["over_max"] = perFrame / std::max(workMs, decodeMs);
  state.counters["over_sum"] = perFrame / (workMs + decodeMs);
}

// A memory image of `frames` frames of `frameBytes` junk each (never decoded).
std::vector<uint8_t> bigImage(uint32_t frames, uint32_t frameBytes) {
  const size_t tables = 4 * (size_t(frames) + 1);
  std::vector<uint8_t> b(44 + tables + size_t(frames) * frameBytes, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  std::memcpy(b.data(), "BIKi", 4);
  const uint32_t words[10] = {uint32_t(b.size() - 8), frames, frameBytes, frames, 16, 16, 25, 1, 0, 0};
  for (int i = 0; i < 10; ++i) put(4 + 4 * i, words[i]);
  for (uint32_t k = 0; k <= frames; ++k) put(44 + 4 * k, uint32_t(44 + tables + size_t(k) * frameBytes) | (k == 0));
  return b;
}

void Open(benchmark::State& state) {
  silent();
  const uint32_t frames = 1000;
  static const auto big = bigImage(frames, 100 * 1000);   // 100 MB
  static const auto small = bigImage(frames, 1000);       // 1 MB, the same index
  double bigMs = 0, smallMs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    BINK* b = Open_Bink_video_image(big.data(), big.size(), BINK_OPEN_ASSET_IMAGE);
    bigMs += msSince(t0);
    Close_Bink_video(b);
    t0 = Clock::now();
    b = Open_Bink_video_image(small.data(), small.size(), BINK_OPEN_ASSET_IMAGE);
    smallMs += msSince(t0);
    Close_Bink_video(b);
  }
  const double n = double(state.iterations());
  state.counters["image_MB"] = double(big.size()) / 1e6;
  state.counters["open_100MB_us"] = bigMs / n * 1000;
  state.counters["open_1MB_us"] = smallMs / n * 1000;
  state.counters["big_over_small"] = bigMs / smallMs;
}

// Heap in use (allocated and mapped blocks), in KiB: resident size would hide
// growth behind memory that earlier benchmarks freed.
long heapKb() {
  struct mallinfo2 m = mallinfo2();
  return long((m.uordblks + m.hblkhd) / 1024);
}

void StreamMemory(benchmark::State& state) {
  silent();
  // Thirty key frames of noise, repeated into a long file (all key frames, so valid).
  binkenc::Options o;
  o.width = 320;
  o.height = 240;
  o.keyInterval = 1;
  auto r = binkenc::encode(o, binkenc::testPattern(320, 240, 30, false));
  std::string error;
  auto info = vz::bink::parseImage(r.bytes.data(), r.bytes.size(), &error);
  const uint32_t frames = 900;
  const std::string path = (std::filesystem::temp_directory_path() / "vz-bench-long.bik").string();
  {
    std::vector<uint32_t> sizes;
    for (uint32_t k = 0; k < frames; ++k) sizes.push_back(info->frameEnd(k % 30 + 1) - info->frameStart(k % 30 + 1));
    const size_t tables = 4 * (size_t(frames) + 1);
    std::vector<uint8_t> head(r.bytes.begin(), r.bytes.begin() + 44);
    uint64_t total = 44 + tables;
    for (auto s : sizes) total += s;
    const uint32_t w[3] = {uint32_t(total - 8), frames, 0};
    std::memcpy(head.data() + 4, w, 8);
    std::memcpy(head.data() + 16, &frames, 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), 44);
    uint32_t off = uint32_t(44 + tables);
    for (uint32_t k = 0; k <= frames; ++k) {
      uint32_t e = off | (k < frames ? 1 : 0);
      out.write(reinterpret_cast<const char*>(&e), 4);
      if (k < frames) off += sizes[k];
    }
    for (uint32_t k = 0; k < frames; ++k) {
      const uint32_t n = k % 30 + 1;
      out.write(reinterpret_cast<const char*>(r.bytes.data() + info->frameStart(n)), sizes[k]);
    }
  }
  const double fileMb = double(std::filesystem::file_size(path)) / 1e6;
  long growth = 0, ring = 0;
  for (auto _ : state) {
    const long before = heapKb();
    BINK* b = Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
    BINKFRAMEBUFFERS buf{};
    Get_Bink_buffer_info(b, &buf);
    Register_Bink_buffers(b, &buf);
    long peak = before;
    for (uint32_t i = 0; i < b->Frames; ++i) {
      Decode_Bink_frame_async(b, 0, 0);
      Wait_Bink_decode(b, -1);
      Advance_Bink_frame(b);
      if (i % 50 == 0) peak = std::max(peak, heapKb());
    }
    Bink_play_summary s{};
    Get_Bink_summary(b, &s);
    ring = long(s.TotalIOMemory);
    Close_Bink_video(b);
    growth = peak - before;
  }
  std::filesystem::remove(path);
  state.counters["file_MB"] = fileMb;
  state.counters["read_ahead_KB"] = double(ring) / 1024;
  state.counters["heap_growth_MB"] = double(growth) / 1024;
  state.counters["growth_over_file"] = double(growth) / 1024 / fileMb;
}

void registerAll() {
  for (size_t i = 0; i < clips().size(); ++i)
    benchmark::RegisterBenchmark("Interface", Interface)->Arg(int64_t(i))->Iterations(15)->Unit(benchmark::kMillisecond);
  for (size_t i = 0; i < clips().size(); ++i)
    benchmark::RegisterBenchmark("PerFrame", PerFrame)->Arg(int64_t(i))->Iterations(1)->Unit(benchmark::kMillisecond);
  for (int pct : {50, 100, 200})
    benchmark::RegisterBenchmark("Overlap/work_pct_of_decode", Overlap)->Arg(pct)->Iterations(6)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Open", Open)->Iterations(20)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("StreamMemory", StreamMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Clip& c : clips())
    if (c.path.find("vz-bench-") != std::string::npos) std::filesystem::remove(c.path);
  return 0;
}
