// Movie playback: short MPEG-4 files made in the test by FFmpeg's encoders
// (libx264, aac), played by the extension's "playAV" over the game and drawn
// by the host's compositor on the real GL; sound on a recording output.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "VuvaZIV/ios/VuvaZIVIosExtension/LiveStreamSingleton.h"
#include "platform/audio/audio_output.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/movie_player.h"
#include "platform/notify/notify.h"
#include "platform/ui/view.h"
#include "tests/scenes/scene_helpers.h"
#include "tests/support/files.h"
#include "tests/support/psnr.h"

namespace vz::test {
namespace {

namespace fs = std::filesystem;

// testsrc (moving pattern, a frame counter) and a 440 Hz tone, `seconds` long.
// (`white`: a white picture instead.)
bool makeMovie(const fs::path& out, int w, int h, double seconds, bool sound = true, bool white = false) {
  std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i " +
                    (white ? "color=c=white:size=" + size : "testsrc=size=" + size) +
                    ":rate=25:duration=" + std::to_string(seconds);
  if (sound) cmd += " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds);
  cmd += " -c:v libx264 -preset veryfast -pix_fmt yuv420p";
  if (sound) cmd += " -c:a aac -ac 2";
  cmd += " '" + out.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

// FFmpeg's own decode of frame n (0-based), as RGB bytes.
std::vector<uint8_t> ffmpegFrame(const fs::path& movie, int n, const fs::path& scratch) {
  fs::path out = scratch / ("ref" + std::to_string(n) + ".rgb");
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + movie.string() + "' -vf 'select=eq(n\\," +
                    std::to_string(n) + ")' -frames:v 1 -sws_flags bilinear+accurate_rnd+full_chroma_int" +
                    " -f rawvideo -pix_fmt rgb24 '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return readBytes(out);
}

class Movies : public ::testing::Test {
 protected:
  void SetUp() override {
    World::Stage o;
    o.width = 128;  // a 16:9 window: the movie's view fills it
    o.height = 72;
    world = World::started(o);
    ASSERT_TRUE(world);
    ASSERT_TRUE(makeMovie(world->bundle() / "intro.mp4", 128, 72, 2.0));
  }
  void TearDown() override { world.reset(); }
  BinkController& c() { return *world->controller(); }
  void playAV(const std::string& name, double scale) {
    world->call("playAV", {S(name), N(scale)});
  }
  void frame(double seconds) { world->host()->frame(seconds); }

  audio::RecordingOutput& sound() { return world->fakes().audio; }
  std::unique_ptr<World> world;
};

TEST_F(Movies, PlayAVShowsTheViewsAndStartsHalfASecondLaterAtFiveSixths) {
  EXPECT_TRUE(c().movies().videoView()->isHidden());
  playAV("intro", 2);
  EXPECT_FALSE(c().movies().videoView()->isHidden());
  EXPECT_FALSE(c().movies().videoMenuButton()->isHidden());
  ASSERT_TRUE(c().movies().audioPlayer());
  EXPECT_TRUE(c().movies().audioPlayer()->error().empty()) << c().movies().audioPlayer()->error();
  ASSERT_EQ(c().movies().videoSubView()->layer().sublayers().size(), 1u);
  EXPECT_EQ(c().movies().videoSubView()->layer().sublayers()[0], c().movies().avPlayerLayer());
  EXPECT_EQ(c().movies().avPlayerLayer()->frame(), c().movies().videoView()->frame());

  frame(0.49);
  EXPECT_EQ(c().movies().audioPlayer()->rate(), 0.0f) << "not before 0.5 s of host time";
  frame(0.02);
  EXPECT_FLOAT_EQ(c().movies().audioPlayer()->rate(), 5.0f / 6.0f);
  frame(0.6);
  // Started by the main queue's turn at 0.51 s: 0.6 s of host time since.
  EXPECT_NEAR(c().movies().audioPlayer()->currentTime(), 0.6 * 5 / 6, 1e-6) << "the movie runs on the host clock";
}

TEST_F(Movies, StopWithinHalfASecondMeansItNeverStarts) {
  playAV("intro", 2);
  std::shared_ptr<media::MoviePlayer> player = c().movies().audioPlayer();
  frame(0.3);
  world->call("stopAV");
  EXPECT_FALSE(c().movies().audioPlayer());
  EXPECT_FALSE(c().movies().avPlayerLayer());
  EXPECT_TRUE(c().movies().videoSubView()->layer().sublayers().empty());
  EXPECT_TRUE(c().movies().videoView()->isHidden());
  EXPECT_TRUE(c().movies().videoMenuButton()->isHidden());
  frame(1.0);
  EXPECT_EQ(player->rate(), 0.0f) << "the delayed start found no player";
  world->call("stopAV");  // again: only hides the hidden views
}

TEST_F(Movies, AFinalizedControllersDelayedStartStartsNothing) {
  playAV("intro", 2);
  std::shared_ptr<media::MoviePlayer> player = c().movies().audioPlayer();
  ASSERT_TRUE(player);
  world->host()->extension()->destroyContext(world->object());
  EXPECT_EQ(BinkController::liveInstances(), 0) << "the queued start holds the controller's movies weakly";
  frame(1.0);
  EXPECT_EQ(player->rate(), 0.0f);
}

TEST_F(Movies, ButtonsKeepTheFirstCallsScaleAndHomeShowsAtOnce) {
  std::vector<uint8_t> png;
  world->call("setShowVideoHome", {Value::makeBoolean(true)});
  EXPECT_FALSE(c().movies().videoHomeButtonImage()) << "before any playAV: nothing";
  // 100 x 60 button images (written by libpng through the platform's image type's reader's peer).
  for (const char* name : {"MenuUI_iOSButtons.png", "MenuUI_iOSButtonsHome.png"}) {
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=white:s=100x60,format=rgba -frames:v 1 '" +
                      (world->bundle() / name).string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  playAV("intro", 2);  // u = 2 x 0.5 x 72 / 720 = 0.1
  ASSERT_TRUE(c().movies().videoMenuButtonImage() && c().movies().videoHomeButtonImage());
  EXPECT_EQ(c().movies().videoMenuButtonImage()->frame(), ui::Rect(-10, 0, 10, 6));
  EXPECT_EQ(c().movies().videoHomeButtonImage()->frame(), ui::Rect(-10, 0.1 * (60 - 35), 10, 6));
  ASSERT_TRUE(c().movies().videoMenuButtonImage()->image());
  EXPECT_EQ(c().movies().videoMenuButtonImage()->image()->pixelWidth(), 10) << "scaled with the factor";
  EXPECT_EQ(c().movies().videoHomeButtonImage()->layer().opacity(), 0.0);
  auto first = c().movies().videoMenuButtonImage();
  playAV("intro", 6);
  EXPECT_EQ(c().movies().videoMenuButtonImage(), first);
  EXPECT_EQ(c().movies().videoMenuButtonImage()->frame(), ui::Rect(-10, 0, 10, 6)) << "the first call's scale stays";
  world->call("setShowVideoHome", {Value::makeBoolean(true)});
  EXPECT_EQ(c().movies().videoHomeButtonImage()->layer().presentationOpacity(), 1.0) << "at once";
  world->call("setShowVideoHome", {Value::makeBoolean(false)});
  EXPECT_EQ(c().movies().videoHomeButtonImage()->layer().presentationOpacity(), 0.0);

  // On screen: the menu image at the window's top-right corner once faded in.
  frame(0.6);
  gl::Picture screen = world->host()->screenPicture();
  const uint8_t* corner = screen.rgba.data() + (size_t(2) * 128 + 125) * 4;
  EXPECT_GE(corner[0], 250);
  EXPECT_GE(corner[1], 250);
  EXPECT_GE(corner[2], 250);
}

// A real game video (the Bink fixture v1d.bik, 128 x 72 at 15 fps) made into
// an H.264 / AAC movie by FFmpeg: synthetic patterns with colour edges on
// every chroma sample would measure the chroma filter, not the decode.
TEST_F(Movies, TheDrawnPictureMatchesFfmpegsDecode) {
  const fs::path fixture = fs::path(VZ_FIXTURES_DIR) / "bink" / "v1d.bik";
  if (!fs::exists(fixture)) GTEST_SKIP() << "no fixture " << fixture;
  const fs::path movie = world->bundle() / "scene.mp4";
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + fixture.string() +
                    "' -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac '" + movie.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  playAV("scene", 2);
  frame(0.5);  // the delayed start: the movie's time 0 now
  ASSERT_FLOAT_EQ(c().movies().audioPlayer()->rate(), 5.0f / 6.0f);
  for (int n : {3, 40, 80}) {
    // The middle of picture n on the movie's clock, in host seconds.
    double due = (n + 0.5) / 15.0;
    frame((due - c().movies().audioPlayer()->currentTime()) / (5.0 / 6.0));
    ASSERT_TRUE(c().movies().audioPlayer()->currentPicture(10.0));  // let the decoder catch up, generously
    frame(0);
    gl::Picture screen = world->host()->screenPicture();
    std::vector<uint8_t> want = ffmpegFrame(movie, n, world->bundle());
    ASSERT_EQ(want.size(), size_t(128) * 72 * 3);
    EXPECT_GT(psnr(screen.rgba, want), 35.0) << "picture " << n;
    EXPECT_LT(psnr(screen.rgba, ffmpegFrame(movie, n + 8, world->bundle())), psnr(screen.rgba, want) - 3)
        << "and not another picture";
  }
}

TEST_F(Movies, TheEndRestsOnTheLastPictureAndIsPosted) {
  int ended = 0;
  const void* who = nullptr;
  notify::Token token = notify::centre().observe(media::kMovieDidPlayToEnd, nullptr, notify::Queue::Main,
                                                 [&](const notify::Notification& n) {
                                                   ++ended;
                                                   who = n.object;
                                                 });
  playAV("intro", 2);
  std::shared_ptr<media::MoviePlayer> player = c().movies().audioPlayer();
  frame(0.5);
  // 2 s at 5/6: 2.4 s of host time. Frames of 0.1 s, the decoder waited for each.
  for (int i = 0; i < 30; ++i) {
    player->currentPicture(10.0);
    frame(0.1);
  }
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(who, player.get());
  EXPECT_EQ(player->rate(), 0.0f) << "paused at the end";
  EXPECT_NEAR(player->currentTime(), 2.0, 0.05);
  EXPECT_FALSE(c().movies().videoView()->isHidden()) << "nothing hides the views";
  std::vector<uint8_t> atEnd = world->host()->screenPicture().rgba;
  std::vector<uint8_t> last = ffmpegFrame(world->bundle() / "intro.mp4", 49, world->bundle());
  std::vector<uint8_t> earlier = ffmpegFrame(world->bundle() / "intro.mp4", 40, world->bundle());
  EXPECT_GT(psnr(atEnd, last), psnr(atEnd, earlier) + 3) << "the last picture is shown";
  frame(1.0);
  EXPECT_EQ(world->host()->screenPicture().rgba, atEnd) << "and stays";
  EXPECT_EQ(ended, 1) << "posted once";

  // The sound, stretched to last 6/5 as long: about 2.4 s of 44.1 kHz
  // stereo, and the 440 Hz tone still at 440 Hz (not 5/6 of it, 367 Hz).
  ASSERT_GE(sound().streamCount(), 1u);
  audio::RecordingOutput::Record r = sound().record(sound().streamCount() - 1);
  EXPECT_EQ(r.rate, 44100);
  EXPECT_EQ(r.channels, 2);
  EXPECT_NEAR(double(r.samples.size()) / 2 / 44100, 2.4, 0.1);
  EXPECT_GE(r.resumes, 1);
  ASSERT_GT(r.samples.size(), size_t(2 * 44100 * 3 / 2));
  // The strongest frequency of the left channel over a second from 0.4 s on.
  const size_t from = 44100 * 4 / 10, n = 44100;
  double best = 0, bestHz = 0;
  for (double hz = 200; hz <= 1000; hz += 1) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      const double x = r.samples[2 * (from + i)];
      re += x * std::cos(2 * M_PI * hz * double(i) / 44100);
      im += x * std::sin(2 * M_PI * hz * double(i) / 44100);
    }
    if (std::hypot(re, im) > best) best = std::hypot(re, im), bestHz = hz;
  }
  EXPECT_NEAR(bestHz, 440, 3) << "the pitch is not kept";
}

TEST_F(Movies, AMissingMovieShowsTheViewsAndPlaysNothing) {
  playAV("absent", 2);
  EXPECT_FALSE(c().movies().videoView()->isHidden());
  ASSERT_TRUE(c().movies().audioPlayer());
  EXPECT_FALSE(c().movies().audioPlayer()->error().empty());
  frame(1.0);
  EXPECT_EQ(c().movies().audioPlayer()->currentPicture(), nullptr);
  EXPECT_EQ(c().movies().audioPlayer()->rate(), 0.0f) << "the delayed start has nothing to play";
  EXPECT_EQ(sound().streamCount(), 0u);
  world->call("stopAV");
  EXPECT_TRUE(c().movies().videoView()->isHidden());
}

TEST_F(Movies, TheOutroStreamIsStoppedByTheNextVideoOpen) {
  LiveStreamSingleton& outro = LiveStreamSingleton::sharedInstance();
  EXPECT_EQ(&outro, &LiveStreamSingleton::sharedInstance());
  outro.stopStream();  // not started: nothing happens
  EXPECT_FALSE(outro.enabled);
  fs::copy_file(world->bundle() / "intro.mp4", world->bundle() / "Outro.mp4");
  outro.playStream();
  ASSERT_TRUE(outro.enabled);
  EXPECT_TRUE(outro.status()) << "playing at once";
  EXPECT_EQ(outro.avPlayerLayer->superlayer().get(), &world->host()->keyWindow()->layer());
  EXPECT_EQ(outro.avPlayerLayer->frame(), ui::Rect(0, 0, 100, 100));
  world->call("initBink");
  world->loadVideo("absent");  // any open stops it first
  EXPECT_FALSE(outro.enabled);
  EXPECT_FALSE(outro.status());
  EXPECT_FALSE(outro.avPlayerLayer->superlayer());
  outro.audioPlayer.reset();
  outro.avPlayerLayer.reset();
}

TEST(MoviePlayerLayer, TheMovieIsCentredWithEqualBars) {
  struct Case {
    int windowW, movieW;  // heights 72
    int left, right;      // the picture's first and last lit column
  } cases[] = {
      {128, 96, 16, 111},   // a 4:3 movie in a 16:9 window: fitted keeping its aspect
      {160, 128, 16, 143},  // a window wider than 16:9: the 16:9 frame centred
  };
  for (const Case& k : cases) {
    World::Stage o;
    o.width = k.windowW;
    o.height = 72;
    auto world = World::started(o);
    ASSERT_TRUE(world);
    ASSERT_TRUE(makeMovie(world->bundle() / "white.mp4", k.movieW, 72, 0.5, false, true));
    auto* c = world->controller();
    world->call("playAV", {S("white"), N(2)});
    world->host()->frame(0.6);
    ASSERT_TRUE(c->movies().audioPlayer()->currentPicture(10.0));
    world->host()->frame(0);
    gl::Picture screen = world->host()->screenPicture();
    auto lit = [&](int x) {
      const uint8_t* p = screen.rgba.data() + (size_t(36) * k.windowW + x) * 4;
      return p[0] + p[1] + p[2] > 30;
    };
    EXPECT_FALSE(lit(k.left - 1)) << k.windowW << ": a bar at the left";
    EXPECT_TRUE(lit(k.left)) << k.windowW;
    EXPECT_TRUE(lit(k.right)) << k.windowW;
    EXPECT_FALSE(lit(k.right + 1)) << k.windowW << ": and an equal one at the right";
    EXPECT_EQ(k.left, k.windowW - 1 - k.right);
    world.reset();
  }
}

}  // namespace
}  // namespace vz::test
