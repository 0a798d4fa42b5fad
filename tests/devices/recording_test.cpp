// Screen recording through the function table on the real host: the state
// table against the recording recorder (handlers on a worker thread), and
// real recordings of the headless GL stage into MP4 files decoded back with
// FFmpeg.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoController.h"
#include "host/gl/png_write.h"
#include "platform/audio/audio_output.h"
#include "platform/log.h"
#include "platform/recorder/recorder.h"
#include "tests/devices/device_world.h"
#include "tests/support/psnr.h"

namespace vz::test {
namespace {

// --- The state table -------------------------------------------------------------

class RecordingStates : public ::testing::Test {
 protected:
  // The world is started before the recorder is replaced, and without GL: these tests look at
  // states and answers, not at pictures.
  void SetUp() override {
    World::Stage o;
    o.gl = host::GlMode::None;
    world = World::started(o);
    ASSERT_TRUE(world);
    rec = std::make_shared<recorder::RecordingRecorder>();
    recorder::setShared(rec);
    ui::Application::shared().clearPresentations();
  }
  // Asks through the function table, as the scripts do, and not the recorder itself; the two can
  // differ while the player is being asked.
  bool recording() { return world->callBool("isCurrentlyRecording"); }
  std::shared_ptr<recorder::PreviewController> preview() {
    // Null both when nothing is presented and when the presented controller is not a preview, so
    // one check covers the two cases.
    return std::dynamic_pointer_cast<recorder::PreviewController>(
        world->controller()->movies().videoController()->presentedViewController());
  }
  std::unique_ptr<World> world;
  std::shared_ptr<recorder::RecordingRecorder> rec;
};

TEST_F(RecordingStates, DeclinedShowsNoAlertAndRecordingIsTrueOnlyUntilTheAnswer) {
  // The answer is held back until releaseStart(), which keeps the recorder in the asking state for
  // as long as the test needs it.
  rec->holdStart = true;
  rec->startError = recorder::Error{recorder::kErrorUserDeclined, "The user declined application recording.", ""};
  EXPECT_FALSE(recording());
  world->call("startRecord");
  EXPECT_EQ(rec->starts(), 1);
  EXPECT_TRUE(rec->lastMicrophone());
  EXPECT_TRUE(recording()) << "asking the player";
  // Five seconds of host time pass, and no timeout may end the question.
  world->host()->tick(5);
  EXPECT_TRUE(recording()) << "still asking";
  rec->releaseStart();
  ASSERT_TRUE(waitFor(world->host(), [&] { return rec->handled() == 1; }));
  // The answer comes from a worker thread, so handled() can reach 1 before the main loop has dealt
  // with it. This pass brings the state up to date before it is read.
  world->host()->tick(0);
  EXPECT_FALSE(recording());
  EXPECT_TRUE(presentedSince().empty()) << "a declined permission shows nothing";
}

TEST_F(RecordingStates, RecordingIsTrueWhileTheRecorderRecordsAndThePreviewComesFromTheVideoController) {
  world->call("startRecord");
  ASSERT_TRUE(waitFor(world->host(), [&] { return rec->handled() == 1; }));
  // isCurrentlyRecording is true in the recording menu as well as during a recording. With the
  // menu ruled out here, the next check can only be met by the recorder.
  EXPECT_FALSE(world->controller()->isInRecordingMenu());
  EXPECT_TRUE(recording()) << "the recorder records";
  world->call("stopRecord");
  ASSERT_TRUE(waitFor(world->host(), [&] { return preview() != nullptr; }));
  EXPECT_FALSE(recording());
  auto p = preview();
  EXPECT_EQ(p->movieFile(), "clip.mp4");
  EXPECT_TRUE(p->hasDelegate());
  EXPECT_EQ(p->modalPresentationStyle(), recorder::PreviewController::PresentationStyle::PageSheet);
  const auto& all = ui::Application::shared().presentations();
  ASSERT_FALSE(all.empty());
  // The latest entry is the preview. Its presenter has to be the video controller, which is also
  // where preview() looks for it.
  EXPECT_EQ(all.back().presenter, "VideoController");
  EXPECT_FALSE(all.back().animated);
  // The player closes the preview. Two passes of the main loop are allowed for the dismissal to go
  // through before the controller must be gone.
  p->finish();
  world->host()->tick(0);
  world->host()->tick(0);
  EXPECT_FALSE(preview());
}

TEST_F(RecordingStates, StopWithoutARootViewDoesNothingAndTheRecordingGoesOn) {
  world->call("startRecord");
  ASSERT_TRUE(waitFor(world->host(), [&] { return rec->handled() == 1; }));
  auto root = world->host()->rootView();
  // The local keeps hold of the view while it is out of the window, so that it can be put back at
  // the end.
  root->removeFromSuperview();
  world->call("stopRecord");
  // A stop that was merely put off would have a second of host time to show itself here.
  world->host()->tick(1);
  EXPECT_EQ(rec->stops(), 0);
  EXPECT_TRUE(recording());
  world->host()->keyWindow()->addSubview(root);
}

TEST_F(RecordingStates, UnavailableRecorderDoesNothingAndTheStaticContextAnswers) {
  auto* statics = world->host()->extension()->createContext("static");
  ASSERT_TRUE(statics);
  // An answer that is not a boolean counts as not available.
  auto available = [&] { return statics->call("isRecordingAvailable", {}).value()->boolean().value_or(false); };
  EXPECT_TRUE(available());
  rec->available = false;
  EXPECT_FALSE(available());
  // The counts of the recorder stay at 0, so both functions have to turn back before they reach
  // it.
  world->call("startRecord");
  world->call("stopRecord");
  EXPECT_EQ(rec->starts(), 0);
  EXPECT_EQ(rec->stops(), 0);
  // Differs from the case above: there a recorder exists and says no, here there is none to ask.
  // Both functions have to answer false.
  recorder::setShared(nullptr);
  EXPECT_FALSE(available()) << "no recorder at all";
  EXPECT_FALSE(recording());
}

// --- Real recordings ------------------------------------------------------------------

constexpr int RW = 320, RH = 180;

// Frame k of the test scene: a dark background and blocks on 16-pixel edges
// that move with k (so every picture differs).
void drawScene(int k) {
  // Scissored clears paint plain rectangles without a shader or a vertex buffer.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, RW, RH);
  glClearColor(0.1f, 0.15f, 0.3f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  for (int b = 0; b < 4; ++b) {
    // The left edge stays within 0 to 255, so a block 64 wide never leaves the 320 pixels. Frame 1
    // puts block 3 at (16 + 240) % 256 = 0. Each step is 16 pixels, so neighbouring frames differ,
    // and the same picture returns after 16 frames.
    glScissor(((k * 16 + b * 80) % (RW - 64)), 32 + b * 32, 64, 32);
    glClearColor(0.2f * b + 0.2f, 0.9f - 0.2f * b, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Left on, the scissor would also cut what is drawn after the scene.
  glDisable(GL_SCISSOR_TEST);
}

// A file that cannot be opened leaves frames at 0, which the tests' frame counts then report.
// Width and height are those of the last picture decoded.
struct Decoded {
  int width = 0, height = 0, frames = 0;
  std::vector<std::vector<uint8_t>> rgba;
  std::string codec;
  bool sound = false;
  double soundSeconds = 0;
  double soundPeak = 0;
  double videoSeconds = 0;  // the video track's duration
  bool indexFirst = false;  // the index ("moov") before the pictures ("mdat")
};

Decoded decode(const std::filesystem::path& path) {
  Decoded d;
  {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t moov = bytes.find("moov"), mdat = bytes.find("mdat");
    // Compares where each tag first occurs in the raw bytes. Both have to be present: a file
    // without an index does not count as index first.
    d.indexFirst = moov != std::string::npos && mdat != std::string::npos && moov < mdat;
  }
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
  avformat_find_stream_info(fmt, nullptr);
  // A negative index means there is no such track. Its decoder then stays null, and no packet
  // matches it, since stream indexes start at 0.
  int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVCodecContext* v = nullptr;
  AVCodecContext* a = nullptr;
  if (vi >= 0) {
    const AVStream* st = fmt->streams[vi];
    // The duration counts units of the track's time base: 512 units of 1/15360 s are 1/30 s.
    d.videoSeconds = double(st->duration) * av_q2d(st->time_base);
    v = avcodec_alloc_context3(avcodec_find_decoder(fmt->streams[vi]->codecpar->codec_id));
    avcodec_parameters_to_context(v, fmt->streams[vi]->codecpar);
    avcodec_open2(v, v->codec, nullptr);
    d.codec = avcodec_get_name(v->codec_id);
  }
  if (ai >= 0) {
    d.sound = true;
    a = avcodec_alloc_context3(avcodec_find_decoder(fmt->streams[ai]->codecpar->codec_id));
    avcodec_parameters_to_context(a, fmt->streams[ai]->codecpar);
    avcodec_open2(a, a->codec, nullptr);
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  SwsContext* sws = nullptr;
  // Takes every frame the decoder has ready and stops when it wants more input or has reached its
  // end. One AVFrame serves both tracks, as each frame is used up before the next is received.
  auto take = [&](AVCodecContext* c, bool video) {
    while (avcodec_receive_frame(c, f) >= 0) {
      if (!video) {
        // Adds up the length of the decoded sound frame by frame: 1024 samples at 44100 Hz are
        // about 0.023 s.
        d.soundSeconds += double(f->nb_samples) / f->sample_rate;
        // The peak is read from planar float samples only, and from the first channel; full scale
        // is 1.0.
        if (f->format == AV_SAMPLE_FMT_FLTP)
          for (int i = 0; i < f->nb_samples; ++i)
            d.soundPeak = std::max(d.soundPeak, double(std::fabs(reinterpret_cast<float*>(f->data[0])[i])));
        continue;
      }
      d.width = f->width;
      d.height = f->height;
      ++d.frames;
      // The scaler is kept from picture to picture and rebuilt only when the size or the format
      // changes.
      sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                 AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                 nullptr, nullptr);
      std::vector<uint8_t> out(size_t(f->width) * f->height * 4);
      uint8_t* dst[1] = {out.data()};
      // Rows are packed without padding, so a pixel is found at (y * width + x) * 4.
      int stride[1] = {f->width * 4};
      sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
      d.rgba.push_back(std::move(out));
    }
  };
  // A decoder that is full answers EAGAIN and has not taken the packet. Its frames are read first
  // and the same packet is sent again, so none is lost.
  auto feed = [&](AVCodecContext* c, bool video) {
    while (avcodec_send_packet(c, pkt) == AVERROR(EAGAIN)) take(c, video);
    take(c, video);
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == vi) feed(v, true);
    else if (pkt->stream_index == ai) feed(a, false);
    av_packet_unref(pkt);
  }
  if (v) {
    // A null packet tells the decoder that the input has ended. Pictures it held back for
    // reordering come out only now; without this the last ones would be missing from the count.
    avcodec_send_packet(v, nullptr);
    take(v, true);
  }
  if (a) {
    avcodec_send_packet(a, nullptr);
    take(a, false);
  }
  // These calls accept null, so a file lacking a track needs no check of its own.
  sws_freeContext(sws);
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&v);
  avcodec_free_context(&a);
  avformat_close_input(&fmt);
  return d;
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With the error code a folder that does not exist gives an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

class RealRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    World::Stage o;
    // The stage has the size the scene is drawn for, so a pixel on the screen can be compared with
    // the same pixel in the file.
    o.width = RW;
    o.height = RH;
    world = World::started(o);
    ASSERT_TRUE(world);
    ui::Application::shared().clearPresentations();
  }
  // The world's recording output plays the device; the host's tap goes in front of it.
  void TearDown() override { world.reset(); }
  // The tests pass 1000, far more than the frames they present, when the queue must not matter,
  // and 1 to bring the encoder behind. An empty folder name means the test's own temporary folder.
  void install(size_t queueLimit, std::filesystem::path dir = {}) {
    recorder::LinuxConfig config;
    config.dir = dir.empty() ? folder.path() : dir;
    config.queueLimit = queueLimit;
    rec = recorder::makeLinuxRecorder(config);
    recorder::setShared(rec);
  }
  // Plays `frames` host frames at 30 fps while recording, then `tail`
  // seconds of the host clock before the stop; keeps what the player saw
  // (the screen, views and all).
  void record(int frames, const std::function<void(int)>& draw = drawScene, double tail = 0) {
    world->call("startRecord");
    // The start is answered later, on the main loop. Frames drawn before that would be shown but
    // not recorded, and shown[k] would no longer match picture k of the file.
    ASSERT_TRUE(waitFor(world->host(), [&] { return !world->controller()->isInRecordingMenu(); }));
    ASSERT_TRUE(rec->isRecording());
    int id = world->host()->addFrameObserver([&](const gl::Picture& p) { shown.push_back(p.rgba); });
    // The first frame does not move the clock, so n frames span (n - 1) / 30 s: the last of 30
    // starts at 29/30 s.
    for (int k = 0; k < frames; ++k)
      world->host()->frame(k == 0 ? 0 : 1.0 / 30, [&] {
        draw(k);
        return true;
      });
    world->host()->removeFrameObserver(id);
    // Only the clock moves here; no picture is drawn, so the last one simply lasts longer.
    if (tail > 0) world->host()->tick(tail);
    world->call("stopRecord");
  }
  std::shared_ptr<recorder::PreviewController> waitForPreview() {
    std::shared_ptr<recorder::PreviewController> p;
    waitFor(world->host(), [&] {
      p = std::dynamic_pointer_cast<recorder::PreviewController>(
          world->controller()->movies().videoController()->presentedViewController());
      return p != nullptr;
    });
    // Still null if no preview came in time, which is why the callers check it.
    return p;
  }

  // Declared first, so it is destroyed last, after the world and the recorder that use it.
  TempDir folder;
  std::unique_ptr<World> world;
  std::shared_ptr<recorder::LinuxRecorder> rec;
  std::vector<std::vector<uint8_t>> shown;
};

TEST_F(RealRecording, EveryPresentedFrameIsInTheFileAtTheStagesSizeAndLooksLikeIt) {
  install(1000);
  // The game's sound: a 440 Hz tone queued as the frames go.
  std::unique_ptr<audio::Stream> tone = audio::output()->open(44100, 2);
  ASSERT_TRUE(tone);
  // Runs on from frame to frame, so that the tone has no jump where two pieces meet.
  int phase = 0;
  record(
      30,
      [&](int k) {
        drawScene(k);
        // 44100 / 30 = 1470 samples per channel for each frame. Thirty frames give the one second
        // of sound that is checked below.
        std::vector<int16_t> s(1470 * 2);
        for (size_t i = 0; i < s.size(); i += 2, ++phase)
          s[i] = s[i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * phase / 44100.0));
        tone->queue(s.data(), s.size());
      },
      0.5);
  auto preview = waitForPreview();
  ASSERT_TRUE(preview);
  const auto file = preview->movieFile();
  EXPECT_EQ(file.parent_path(), folder.path());
  EXPECT_EQ(file.extension(), ".mp4");
  EXPECT_EQ(filesIn(folder.path()).size(), 1u) << "no temporary left beside it";

  auto stats = rec->stats();
  EXPECT_EQ(stats.framesDropped, 0u);
  EXPECT_EQ(stats.framesEncoded, 30u);
  EXPECT_GT(stats.soundSamples, 0u);
  Decoded d = decode(file);
  // The codec depends on the FFmpeg in use: H.264 where libx264 is built in, MPEG-4 otherwise.
  EXPECT_EQ(d.codec, avcodec_find_encoder_by_name("libx264") ? "h264" : "mpeg4");
  EXPECT_EQ(d.width, RW);
  EXPECT_EQ(d.height, RH);
  ASSERT_EQ(d.frames, 30);
  ASSERT_EQ(shown.size(), 30u);
  // The coding is lossy, so the pictures cannot be equal. With a peak of 255, 35 dB is a root mean
  // square error of about 4.5 levels.
  for (int k = 0; k < 30; ++k) EXPECT_GT(psnr(shown[k], d.rgba[k], 4), 35.0) << "frame " << k;
  EXPECT_TRUE(d.sound);
  EXPECT_NEAR(d.soundSeconds, 1.0, 0.25);
  // The tone's amplitude is 8000 of 32768, about 0.24, so the limit leaves room for coding losses.
  EXPECT_GT(d.soundPeak, 0.1) << "the tone, not silence";
  // The last picture starts at 29/30 s and the tail adds 0.5 s, about 1.467 s in all.
  EXPECT_NEAR(d.videoSeconds, 29.0 / 30 + 0.5, 0.02) << "the last picture lasts until the stop on the host clock";
  EXPECT_TRUE(d.indexFirst) << "the index is at the front (+faststart)";
}

// An encoder behind: a host paced in real time (one with a present gate)
// drops frames and counts them; one faster than real time waits for the
// encoder, so every frame is in the clip.
TEST_F(RealRecording, AnEncoderBehindDropsFramesWhenPacedAndLosesNoneWhenNot) {
  for (bool paced : {true, false}) {
    SCOPED_TRACE(paced ? "paced" : "faster than real time");
    // record() only appends, so the pictures of the round before have to go.
    shown.clear();
    install(1);
    // The gate does not wait for anything; having one is what marks the host as paced.
    if (paced) world->host()->setPresentGate([] {});
    record(40);
    world->host()->setPresentGate({});
    auto preview = waitForPreview();
    ASSERT_TRUE(preview);
    auto stats = rec->stats();
    EXPECT_EQ(stats.framesOffered, 40u);
    EXPECT_EQ(stats.framesEncoded + stats.framesDropped, 40u);
    // How many frames a paced host drops depends on the encoder's speed, so only the sum is
    // checked for it. Without a gate the number must be 0.
    if (!paced) {
      EXPECT_EQ(stats.framesDropped, 0u);
    }
    EXPECT_EQ(decode(preview->movieFile()).frames, int(stats.framesEncoded));
    // Left in place, this preview would be found at once by waitForPreview() in the second round.
    world->controller()->movies().videoController()->dismissViewController(false);
    world->host()->tick(0);
  }
}

// The clip is what the player sees: the first screen's logo, behind the
// faded root view, is in the MP4's pictures as on the screen.
TEST_F(RealRecording, TheFirstScreenOverTheStageIsInTheClip) {
  // A logo of four colours; the first screen shows it at a tenth of its
  // size on a screen this high, about half the screen.
  constexpr int LW = 1600, LH = 900;
  std::vector<uint8_t> logo(size_t(LW) * LH * 4);
  for (int y = 0; y < LH; ++y)
    for (int x = 0; x < LW; ++x) {
      uint8_t* p = &logo[(size_t(y) * LW + x) * 4];
      // The upper left quarter is (230, 200, 120), the lower right one (40, 60, 120).
      p[0] = x < LW / 2 ? 230 : 40, p[1] = y < LH / 2 ? 200 : 60, p[2] = 120, p[3] = 255;
    }
  // The picture has to be in the bundle before startFirstScreen asks for it.
  ASSERT_TRUE(gl::writePng((world->bundle() / "quorvantixlogo.png").string(), logo.data(), LW, LH, true));
  install(1000);
  world->call("startFirstScreen");
  world->call("setGlobalAlpha", {N(0)});
  world->host()->tick(7);  // the logo's delay and fade-in are over
  record(20);
  auto preview = waitForPreview();
  ASSERT_TRUE(preview);
  Decoded d = decode(preview->movieFile());
  ASSERT_EQ(d.frames, 20);
  ASSERT_EQ(shown.size(), 20u);
  for (int k = 0; k < 20; k += 5) EXPECT_GT(psnr(shown[k], d.rgba[k], 4), 30.0) << "frame " << k;
  // The middle of the screen is the logo's, not the stage's black.
  const uint8_t* mid = &d.rgba[19][(size_t(RH / 2 - 5) * RW + RW / 2 - 10) * 4];
  // The pixel is at column 150, row 85, off the centre where the four colours meet. Even the
  // darkest quarter adds up to 40 + 60 + 120 = 220 and black to 0, so 150 tells them apart.
  EXPECT_GT(mid[0] + mid[1] + mid[2], 150) << "the logo is not in the clip";
}

// The start is answered after the permission question, on the recorder's
// side: until then the scripts see the recording menu ("Menu:1").
TEST_F(RealRecording, TheStartIsAnsweredAfterThePermissionQuestion) {
  install(4);
  LogCapture log;
  world->call("startRecord");
  // Nothing runs the main loop between the call and these checks, so they see the state while the
  // question is still open.
  EXPECT_TRUE(world->callBool("isCurrentlyRecording"));
  EXPECT_TRUE(log.contains("Menu:1"));
  EXPECT_FALSE(rec->isRecording()) << "answered inside the start call";
  ASSERT_TRUE(waitFor(world->host(), [&] { return !world->controller()->isInRecordingMenu(); }));
  EXPECT_TRUE(rec->isRecording());
  // Gives the clip a picture before the stop.
  world->host()->frame(0, [] { return true; });
  world->call("stopRecord");
  EXPECT_TRUE(waitForPreview());
}

TEST_F(RealRecording, AFolderThatCannotBeWrittenFailsTheStart) {
  // A file where a folder is needed: "Videos" cannot be created below it, whoever runs the test.
  ASSERT_TRUE(writeFile(folder / "plain", "x"));
  install(4, folder / "plain" / "Videos");
  world->call("startRecord");
  ASSERT_TRUE(waitFor(world->host(), [&] { return !world->controller()->isInRecordingMenu(); }));
  EXPECT_FALSE(rec->isRecording());
  EXPECT_FALSE(world->callBool("isCurrentlyRecording"));
  // The menu can be left before the alert is up, so the alert is waited for separately.
  ASSERT_TRUE(waitFor(world->host(), [&] { return !presentedSince().empty(); }));
  const auto& shown = ui::Application::shared().presentations();
  EXPECT_EQ(shown[0].screen.kind, "alert");
  EXPECT_NE(shown[0].screen.fields.at(0).find("Not a directory"), std::string::npos) << shown[0].screen.fields.at(0);
  EXPECT_EQ(shown[0].screen.fields.at(2), "Continue");
}

TEST_F(RealRecording, AFullDiskLeavesNoFileThatLooksComplete) {
  install(1000);
  // A fixed seed, so every run draws the same noise.
  std::mt19937 noise(7);
  // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
  // the write fails with an error that the recorder can report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, to 102400 bytes; with the hard limit untouched, the old value
  // can be set again without privileges.
  small.rlim_cur = 100 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  record(20, [&](int) {
    // Blocks of noise do not compress: the file outgrows the limit.
    glEnable(GL_SCISSOR_TEST);
    // 80 by 45 blocks, 3600 random colours in each picture.
    for (int y = 0; y < RH; y += 4)
      for (int x = 0; x < RW; x += 4) {
        glScissor(x, y, 4, 4);
        glClearColor((noise() & 255) / 255.f, (noise() & 255) / 255.f, (noise() & 255) / 255.f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
      }
    glDisable(GL_SCISSOR_TEST);
  });
  // The stop's answer: the storage alert, no preview, and nothing left in the folder.
  const bool answered = waitFor(world->host(), [&] { return !presentedSince().empty(); });
  // The limit holds for every file this process writes, so it is lifted before the first ASSERT
  // that could leave the test.
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(answered);
  const auto& shown = ui::Application::shared().presentations();
  // Exactly one screen: a preview beside the alert would make it two.
  ASSERT_EQ(presentedSince().size(), 1u);
  EXPECT_EQ(shown[0].screen.kind, "alert");
  EXPECT_EQ(shown[0].screen.fields.at(0), "There is not enough storage to save the recording.");
  EXPECT_TRUE(filesIn(folder.path()).empty());
  // A preview that was still queued would appear in this pass.
  world->host()->tick(0);
  EXPECT_FALSE(world->controller()->movies().videoController()->presentedViewController());
}

}  // namespace
}  // namespace vz::test
