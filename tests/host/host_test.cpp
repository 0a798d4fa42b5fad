// The host: its views, the world its options set, its loop and its GL context.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/gl/gl_context.h"
#include "host/host.h"
#include "platform/audio/audio_output.h"
#include "platform/recorder/audio_tap.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/user_defaults.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/ui/application.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

using namespace vz::host;

namespace fs = std::filesystem;


// Options shared by the tests here. GL is off unless a test asks for it, so the others need no
// EGL, and the 64 by 36 window is the size that the frame and pixel checks count on.
HostOptions small(GlMode gl = GlMode::None) {
  HostOptions o;
  o.windowWidth = 64;
  o.windowHeight = 36;
  o.gl = gl;
  o.extensionPath = VZ_TEST_EXTENSION;
  return o;
}

TEST(HostViews, KeyWindowRootAndStageWithTheirControllers) {
  auto host = Host::start(small());
  ASSERT_TRUE(host);
  ui::Application& app = ui::Application::shared();
  ASSERT_EQ(app.keyWindow(), host->keyWindow());
  EXPECT_EQ(host->keyWindow()->frame(), ui::Rect(0, 0, 64, 36));
  EXPECT_EQ(app.mainScreenBounds(), ui::Rect(0, 0, 64, 36));

  auto root = host->rootView();
  auto stage = host->stageView();
  EXPECT_EQ(root->className(), "CTStandaloneView");
  EXPECT_EQ(root->superview(), host->keyWindow());
  EXPECT_EQ(root->frame(), ui::Rect(0, 0, 64, 36));
  EXPECT_EQ(stage->className(), "CTStageView");
  EXPECT_EQ(stage->superview(), root);
  EXPECT_EQ(stage->frame(), ui::Rect(0, 0, 64, 36));

  // The responder chain: stage -> its controller -> root -> its controller -> window.
  auto next = stage->nextResponder();
  // An assertion rather than an expectation, because the next lines read through this pointer.
  ASSERT_TRUE(next);
  EXPECT_EQ(next->className(), "CTStageViewController");
  EXPECT_EQ(next->nextResponder(), root);
  ASSERT_TRUE(root->nextResponder());
  EXPECT_EQ(root->nextResponder()->className(), "CTStandaloneViewController");
  EXPECT_EQ(root->nextResponder()->nextResponder(), host->keyWindow());

  // The application object is shared by the process and outlives the host, so a host that goes
  // must also take its window out of it.
  host.reset();
  EXPECT_EQ(app.keyWindow(), nullptr);
}

TEST(HostWorld, OptionsReachThePlatformLayers) {
  TempDir dir;
  // The lookup below finds the resource only if a file lies at videos/intro.mp4 under the bundle
  // folder, whatever it holds.
  ASSERT_TRUE(writeFile(dir.path() / "app" / "videos" / "intro.mp4", "x"));
  HostOptions o = small();
  o.bundleDir = (dir.path() / "app").string();
  o.bundleId = "com.example.gamedemo";
  o.defaultsFile = (dir.path() / "prefs.plist").string();
  o.language = "fr-FR";
  o.urlSchemes = std::vector<std::string>{"tessaprint"};
  auto host = Host::start(o);
  ASSERT_TRUE(host);
  EXPECT_EQ(Bundle::main().identifier(), "com.example.gamedemo");
  EXPECT_TRUE(Bundle::main().pathForResource("intro", "mp4", "videos"));
  EXPECT_EQ(UserDefaults::standard().path(), dir.path() / "prefs.plist");
  EXPECT_EQ(device::preferredLanguage(), "fr-FR");
  EXPECT_TRUE(device::canOpenURL("tessaprint://areyouthere"));
  host.reset();
  // These settings belong to the process, not to the host, and resetting the host is not relied on
  // to undo them. Without these three lines a later test in the same process could still see
  // French, the extra URL scheme or this test's defaults file.
  device::setLanguageOverride(std::nullopt);
  device::setRegisteredURLSchemes({});
  UserDefaults::setStandardFile({});
}

TEST(HostLoop, TickAdvancesTheClockRunsDueTasksAndDeliversEvents) {
  auto host = Host::start(small());
  ASSERT_TRUE(host);
  Context* c = host->extension()->createContext("object");
  std::vector<std::string> seen;
  // Each event is kept as code:level, so one string comparison checks both parts and the order of
  // arrival.
  c->addListener([&](const StatusEvent& e) { seen.push_back(e.code + ":" + e.level); });

  // The call answers true at once, but its event waits for the next tick, which is why nothing has
  // been seen on the following line.
  ASSERT_EQ((*c->call("dispatch", {Value::makeString("LOADED_IMAGE"), Value::makeString("door")}))->boolean(), true);
  EXPECT_TRUE(seen.empty());
  int ran = 0;
  dispatch::after(0.05, [&] { ++ran; });
  // The result counts delivered events, not tasks: this tick returns 1 for the one event, and the
  // tick that runs the delayed task returns 0. The steps add up, 0.02 + 0.03 = 0.05, which is when
  // the task falls due.
  EXPECT_EQ(host->tick(0.02), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"LOADED_IMAGE:door"}));
  EXPECT_EQ(ran, 0) << "not due yet";
  EXPECT_EQ(host->tick(0.03), 0u);
  EXPECT_EQ(ran, 1);
  host->tick(-1);  // ignored, not a step back
  EXPECT_EQ(ran, 1);
}

// A failed start gives no host, fills in the reason and leaves no key window behind in the shared
// application.
TEST(HostLoop, AnExtensionThatDoesNotLoadStopsTheStart) {
  HostOptions o = small();
  o.extensionPath = "/nonexistent/libVuvaZIV.so";
  std::string error;
  EXPECT_FALSE(Host::start(o, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ui::Application::shared().keyWindow(), nullptr);
}

TEST(HostGl, TheExtensionDrawsIntoTheHostsCurrentContext) {
  auto host = Host::start(small(GlMode::Headless));
  ASSERT_TRUE(host);
  // A headless start succeeds even where no context can be made; the host then has a null gl(), so
  // the test is skipped rather than failed.
  if (!host->gl()) GTEST_SKIP() << "no headless EGL on this machine";
  EXPECT_EQ(host->gl()->width(), 64);
  Context* c = host->extension()->createContext("object");
  c->call("clearRed");
  // Reads back the host's own context. The extension is handed no context here, so red pixels show
  // that it drew into the one the host had made current.
  std::vector<uint8_t> rgba = host->gl()->readPixels();
  ASSERT_EQ(rgba.size(), 64u * 36u * 4u);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    ASSERT_EQ(rgba[i], 255) << "pixel " << i / 4;
    ASSERT_EQ(rgba[i + 1], 0);
    ASSERT_EQ(rgba[i + 3], 255);
  }
}

TEST(HostOptionsParse, TableOfOptions) {
  struct Case {
    std::vector<std::string> args;
    // How many arguments the option used up: 2 with a value, 1 for a bare flag, 0 when the
    // argument is not a host option and is left to the caller, -1 when it is one but its value is
    // absent or malformed.
    int took;
  } cases[] = {
      {{"--window", "1000x540"}, 2}, {{"--window", "0x5"}, -1},     {{"--window", "10x"}, -1},
      {{"--window", "1000 x540"}, -1}, {{"--window"}, -1},          {{"--bundle", "/b"}, 2},
      {{"--bundle", ""}, -1},        {{"--gl", "none"}, 2},         {{"--gl", "fast"}, -1},
      {{"--log"}, 1},                {{"--url-schemes", "a,,b"}, 2}, {{"FILE"}, 0},
      {{"--frobnicate", "x"}, 0},    {{"--audio", "null"}, 2},     {{"--audio", "sdl"}, 2},
      {{"--audio", "wav"}, -1},      {{"--audio"}, -1},            {{"--audio", "wav:"}, -1},
      {{"--audio", "wav:/tmp/s"}, 2},
  };
  for (const Case& c : cases) {
    // Fresh for every case, so that a reason left by an earlier refusal cannot pass for this
    // one's.
    HostOptions o;
    std::string error;
    EXPECT_EQ(parseHostOption(c.args, 0, o, &error), c.took) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    if (c.took < 0) {
      EXPECT_FALSE(error.empty());
    }
  }
  // The table checks only the counts; from here on the stored values are checked. One options
  // object serves throughout, as each call sets its own fields.
  HostOptions o;
  std::string error;
  parseHostOption({"--window", "1000x540"}, 0, o, &error);
  EXPECT_EQ(o.windowWidth, 1000);
  EXPECT_EQ(o.windowHeight, 540);
  parseHostOption({"--url-schemes", "a,,b"}, 0, o, &error);
  // The empty piece between the two commas is dropped: "a,,b" gives two schemes, not three.
  EXPECT_EQ(*o.urlSchemes, (std::vector<std::string>{"a", "b"}));
  // Unset until --audio is given, which is how a host can tell "leave the output alone" from a
  // chosen backend.
  EXPECT_FALSE(o.audio);
  parseHostOption({"--audio", "null"}, 0, o, &error);
  EXPECT_EQ(o.audio, AudioBackend::Null);
  parseHostOption({"--audio", "sdl"}, 0, o, &error);
  EXPECT_EQ(o.audio, AudioBackend::Sdl);
  parseHostOption({"--audio", "wav:out/sound"}, 0, o, &error);
  EXPECT_EQ(o.audio, AudioBackend::Wav);
  EXPECT_EQ(o.audioFolder, "out/sound");
}

// --audio picks the process's audio output for the host's life; without it
// the output stays as installed (here a test's recording one).
TEST(HostWorld, AudioOptionPicksTheOutputAndTheHostGivesItBack) {
  // Taken before the recorder is installed, to compare with what the host leaves behind at the
  // end.
  std::shared_ptr<audio::Output> platform = audio::output();  // SDL2's
  auto recorder = std::make_shared<audio::RecordingOutput>();
  audio::setOutput(recorder);
  // One second of stereo at 44100 Hz: samples are interleaved, so two for each frame.
  const std::vector<int16_t> second(2 * 44100, 1000);
  {
    auto host = Host::start(small());
    ASSERT_TRUE(host);
    auto s = audio::output()->open(44100, 2);  // through the recorder's tap, if any
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->queue(second.data(), 4));
    ASSERT_EQ(recorder->streamCount(), 1u);
    // Counted in samples, not frames: the 4 queued are two stereo frames.
    EXPECT_EQ(recorder->record(0).samples.size(), 4u);
  }

  HostOptions o = small();
  o.audio = AudioBackend::Null;
  auto host = Host::start(o);
  ASSERT_TRUE(host);
  std::shared_ptr<audio::Output> picked = audio::output();
  EXPECT_NE(picked, recorder);
  EXPECT_TRUE(recorder::audioTapInstalled()) << "the screen recorder's tap goes in front of the picked output";
  auto stream = picked->open(44100, 2);
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->queue(second.data(), second.size()));
  stream->resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 ms about 4410 frames should have played. The lower bound is 2205, half of that, and
  // the upper one is the whole queued second, which leaves room for a slow machine.
  EXPECT_GT(stream->played(), 44100u / 20) << "the null output takes the sound at the device's rate";
  EXPECT_LT(stream->played(), 44100u) << "the null output takes the sound at the device's rate, not at once";
  EXPECT_FALSE(stream->heardSeconds()) << "nothing should follow the null output's clock";
  EXPECT_EQ(recorder->streamCount(), 1u) << "nothing more reached the output the host replaced";
  host.reset();
  // What comes back is the platform's output read at the top, not the recorder that was installed
  // when this host started.
  EXPECT_EQ(audio::output(), platform) << "the host's pick outlived it";
  EXPECT_TRUE(stream->queue(second.data(), second.size())) << "a stream outlives the host that picked its output";
  // The output is global to the process, so the test clears its own setting before it ends.
  audio::setOutput(nullptr);
}

// wav:DIR writes what the device plays, the mix of every stream, to one file
// (whole after every write); a folder that cannot be made gives no stream
// (the sound then plays silently).
TEST(HostWorld, AudioWavWritesTheMixToOneFile) {
  TempDir dir;
  HostOptions o = small();
  o.audio = AudioBackend::Wav;
  o.audioFolder = (dir.path() / "out").string();
  auto host = Host::start(o);
  ASSERT_TRUE(host);
  // The two streams differ in rate and channel count on purpose: the mix has to convert the second
  // one to 48000 Hz stereo.
  auto a = audio::output()->open(48000, 2);
  auto b = audio::output()->open(8000, 1);
  ASSERT_TRUE(a && b);
  // A tenth of a second each: 4800 frames of two samples, and 800 mono samples at 8000 Hz.
  const std::vector<int16_t> loud(48000 / 10 * 2, 1000), quiet(800, 500);
  EXPECT_TRUE(a->queue(loud.data(), loud.size()));
  EXPECT_TRUE(b->queue(quiet.data(), quiet.size()));
  a->resume();
  b->resume();
  ASSERT_TRUE(eventually([&] { return a->played() >= 4800; }));
  // The device goes on writing: a read that overlaps one of its writes is taken again.
  std::vector<uint8_t> wav;
  // The RIFF size is little-endian in bytes 4 to 7 and leaves out the first 8 bytes of the file.
  // Call it only once the length is known to be enough, as the condition below does by testing the
  // size first.
  auto riffSize = [&] { return wav[4] | wav[5] << 8 | wav[6] << 16 | wav[7] << 24; };
  EXPECT_TRUE(eventually(
      [&] {
        wav = readBytes(dir.path() / "out" / "sound.wav");
        return wav.size() > 44 && riffSize() == int(wav.size()) - 8;
      },
      std::chrono::seconds(2)))
      << "the file's sizes are not right while it is written";
  // The 44-byte header and 4800 frames of 4 bytes, 19244 bytes in all.
  ASSERT_GT(wav.size(), 44u + 4 * 4800);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(wav[22], 2);  // channels
  EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 48000);
  // Somewhere in the first tenth of a second both play, summed, on both channels.
  bool both = false;
  // Steps by one stereo frame of 4 bytes after the header. The sum sought is 1000 + 500 = 1500,
  // with 5 levels allowed for conversion; the cast to int16_t restores the sign of each sample.
  for (size_t i = 44; i + 3 < wav.size() && !both; i += 4)
    both = std::abs(int16_t(wav[i] | wav[i + 1] << 8) - 1500) <= 5 && std::abs(int16_t(wav[i + 2] | wav[i + 3] << 8) - 1500) <= 5;
  EXPECT_TRUE(both) << "the two streams are not mixed into one file";
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "sound_2.wav"));
  host.reset();

  // A plain file at the folder's path makes creating the folder fail.
  ASSERT_TRUE(writeFile(dir.path() / "file", "a file where the folder should be"));
  o.audioFolder = (dir.path() / "file").string();
  host = Host::start(o);
  ASSERT_TRUE(host);
  // The host itself starts; the failure shows only when a stream is opened, so the capture must be
  // in place before that call.
  LogCapture log;
  EXPECT_EQ(audio::output()->open(22050, 2), nullptr);
  EXPECT_TRUE(log.containsPrefix("[audio] cannot create"));
}

}  // namespace
}  // namespace vz::test
