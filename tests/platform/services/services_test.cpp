// The process-wide service slot and every service's accessor over it: what
// each answers by default, that an installed fake is what callers get, that
// null gives the default back and releases the fake, and the null and
// recording backends of the recorder and the media decoding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/cloud/cloud.h"
#include "platform/games/games.h"
#include "platform/log.h"
#include "platform/media/media_backend.h"
#include "platform/media/movie_player.h"
#include "platform/media/sound_file.h"
#include "platform/net/reachability.h"
#include "platform/odr/odr.h"
#include "platform/photos/photos.h"
#include "platform/recorder/recorder.h"
#include "platform/service_slot.h"
#include "tests/support/eventually.h"

namespace vz::test {
namespace {

// A value to tell instances apart, and a hook that runs when the last owner lets go, so a test can
// act at the very moment the slot drops a value.
struct Thing {
  explicit Thing(int v = 0) : value(v) {}
  virtual ~Thing() {
    // The hook is empty unless a test sets it, and calling an empty std::function throws, which
    // inside a destructor ends the process.
    if (onDestroy) onDestroy();
  }
  int value;
  std::function<void()> onDestroy;
};

// Both factories count their calls here, so a test zeroes it before each slot whose calls it
// checks.
int g_made = 0;
std::shared_ptr<Thing> makeSeven() {
  ++g_made;
  return std::make_shared<Thing>(7);
}
// Counts the call yet answers null, which tells a slot that remembers a null answer from one that
// asks again.
std::shared_ptr<Thing> makeNothing() {
  ++g_made;
  return nullptr;
}

TEST(ServiceSlot, TheDefaultIsMadeOnceAtFirstNeedAndNullPutsItBack) {
  g_made = 0;
  ServiceSlot<Thing> slot(&makeSeven);
  EXPECT_EQ(g_made, 0) << "made before anyone asked";
  std::shared_ptr<Thing> first = slot.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, 7);
  // installed() reports only what set() put in, while get() falls back to the default, so the two
  // differ until the first set().
  EXPECT_EQ(slot.installed(), nullptr) << "the default counts as installed";
  auto mine = std::make_shared<Thing>(1);
  slot.set(mine);
  EXPECT_EQ(slot.get(), mine);
  EXPECT_EQ(slot.installed(), mine);
  slot.set(nullptr);
  // Compares pointers, not values: a second makeSeven() would also hold 7. As `first` still owns
  // the default, its address cannot be reused by a new one.
  EXPECT_EQ(slot.get(), first) << "null gives the same default back";
  EXPECT_EQ(g_made, 1);

  g_made = 0;
  ServiceSlot<Thing> absent(&makeNothing);
  EXPECT_EQ(absent.get(), nullptr);
  EXPECT_EQ(absent.get(), nullptr);
  EXPECT_EQ(g_made, 1) << "a factory that answered null was asked again";
  // With no factory at all, get() has nothing to fall back on and answers null.
  ServiceSlot<Thing> none;
  EXPECT_EQ(none.get(), nullptr);
}

// A holder keeps a replaced value alive; the slot lets go of it at once, and
// outside its lock, so a destructor that reaches the slot does not deadlock.
TEST(ServiceSlot, AReplacedValueLivesForItsHoldersAndGoesOutsideTheLock) {
  ServiceSlot<Thing> slot;
  auto old = std::make_shared<Thing>(1);
  std::weak_ptr<Thing> watch = old;
  // The move gives up the test's own reference, leaving the slot as sole owner. Without it `watch`
  // could not expire below.
  slot.set(std::move(old));
  std::shared_ptr<Thing> held = slot.get();
  slot.set(std::make_shared<Thing>(2));
  ASSERT_FALSE(watch.expired()) << "replaced under a holder's feet";
  EXPECT_EQ(held->value, 1);
  held.reset();
  EXPECT_TRUE(watch.expired()) << "the slot still holds what it replaced";

  std::shared_ptr<Thing> seenByDestructor;
  // The hook goes on Thing 2, which the next set() replaces. It calls back into the slot from the
  // destructor, so it would hang if set() destroyed the old value while holding a non-recursive
  // lock.
  slot.get()->onDestroy = [&] { seenByDestructor = slot.get(); };
  auto done = std::async(std::launch::async, [&] { slot.set(std::make_shared<Thing>(3)); });
  // A ready future also orders the worker's write to seenByDestructor before the reads below.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the old value's destructor ran under the slot's lock";
  ASSERT_TRUE(seenByDestructor);
  // Getting 3 rather than 2 shows that the new value is in place before the old one is destroyed.
  EXPECT_EQ(seenByDestructor->value, 3);
}

TEST(ServiceSlot, ReadersOnOtherThreadsWhileItIsReplaced) {
  ServiceSlot<Thing> slot(&makeSeven);
  // Readers still looping. The main thread replaces the value until this reaches zero, so the
  // replacing goes on for as long as there is a reader.
  std::atomic<int> running{3};
  std::atomic<long> sum{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      // The temporary shared_ptr keeps the value alive while it is read, even if the slot is
      // replaced meanwhile. Each pass adds 1, as the values in play are 7 and those from 2 up.
      for (int i = 0; i < 5000; ++i) sum += slot.get()->value > 0;
      --running;
    });
  // Every third pass puts the default back: i = 0 sets null, 1 sets Thing 2, 2 sets Thing 3, 3
  // sets null again.
  for (int i = 0; running.load() > 0; ++i) slot.set(i % 3 ? std::make_shared<Thing>(i + 1) : nullptr);
  for (auto& r : readers) r.join();
  EXPECT_EQ(sum.load(), 3 * 5000) << "a reader found no service";
}

// One row per service: its default, and a fake in and out through the setter.
struct ServiceCase {
  const char* name;
  // shared_ptr<void> lets unrelated service types share one table. The control block still
  // remembers the real type, so the fake is destroyed properly.
  std::function<std::shared_ptr<void>()> makeFake;
  std::function<void(std::shared_ptr<void>)> install;  // null: the default
  std::function<std::shared_ptr<void>()> now;
  bool defaultIsNull;
};

// Wraps a service's typed setter and getter into the untyped row. Fake cannot be deduced from the
// arguments, so callers name both types.
template <class Base, class Fake>
ServiceCase row(const char* name, void (*set)(std::shared_ptr<Base>), std::shared_ptr<Base> (*get)(),
                bool defaultIsNull) {
  // The setter lambda casts back to Fake, the exact type makeFake erased, and only then converts
  // to Base. Casting from void straight to Base would give a wrong address for a fake whose Base
  // is not at its start.
  return {name, [] { return std::shared_ptr<void>(std::make_shared<Fake>()); },
          [set](std::shared_ptr<void> fake) { set(std::static_pointer_cast<Fake>(fake)); },
          [get] { return std::shared_ptr<void>(get()); }, defaultIsNull};
}

// Does nothing when called; the table below only needs its identity.
struct FakeFeed : recorder::FrameFeed {
  void attach(recorder::FrameSink, recorder::FrameReady) override {}
  void detach() override {}
};

TEST(ServiceAccessors, EachAnswersItsDefaultTheInstalledFakeAndReleasesIt) {
  const ServiceCase cases[] = {
      row<games::Service, games::RecordingService>("games", &games::setService, &games::service, false),
      row<photos::Library, photos::RecordingLibrary>("photos", &photos::setLibrary, &photos::library, false),
      row<recorder::Recorder, recorder::RecordingRecorder>("recorder", &recorder::setShared, &recorder::shared,
                                                           true),
      row<recorder::FrameFeed, FakeFeed>("frame feed", &recorder::setFrameFeed, &recorder::frameFeed, true),
      row<audio::Output, audio::RecordingOutput>("audio output", &audio::setOutput, &audio::output, false),
      row<net::Service, net::RecordingService>("reachability", &net::setService, &net::service, false),
      row<odr::Service, odr::RecordingService>("on-demand resources", &odr::setService, &odr::service, true),
      row<cloud::KVStore, cloud::RecordingKVStore>("cloud store", &cloud::setDefaultStore, &cloud::installedStore,
                                                   true),
      row<media::MediaBackend, media::RecordingBackend>("media decoding", &media::setBackend, &media::backend,
                                                        false),
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Holding the default through the loop body makes the later pointer comparison mean the same
    // object, not a new one at the same address.
    std::shared_ptr<void> before = c.now();
    EXPECT_EQ(before == nullptr, c.defaultIsNull);
    std::shared_ptr<void> fake = c.makeFake();
    std::weak_ptr<void> watch = fake;
    c.install(fake);
    // One side was erased from a Base pointer and the other from a Fake pointer, so they compare
    // equal only while Base sits at the start of Fake. A new fake with several bases must list the
    // service first.
    EXPECT_EQ(c.now(), fake);
    // The test's own reference has to go first, or `watch` could not show whether the service
    // released the fake.
    fake.reset();
    c.install(nullptr);
    EXPECT_EQ(c.now(), before) << "null did not give the default back";
    EXPECT_TRUE(watch.expired()) << "the service kept the fake it replaced";
  }
}

TEST(ServiceAccessors, TheDefaultsAnswerAsAnAbsentServiceWould) {
  EXPECT_FALSE(games::service()->isAuthenticated());
  std::promise<std::optional<Error>> saved;
  // The answer comes through a handler, so the promise carries it back and get() waits for it,
  // whichever thread runs the handler.
  photos::library()->saveImage(nullptr, [&](std::optional<Error> e) { saved.set_value(e); });
  std::optional<Error> e = saved.get_future().get();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->description, "The photo library is unavailable.");
  EXPECT_FALSE(recorder::shared());
  EXPECT_FALSE(odr::service());
  EXPECT_FALSE(cloud::defaultStore());
}

TEST(NullRecorder, NeverAvailableAndEveryCallFailsOnAnotherThread) {
  std::shared_ptr<recorder::Recorder> r = recorder::makeNullRecorder();
  EXPECT_FALSE(r->isAvailable());
  EXPECT_FALSE(r->isRecording());
  const std::thread::id caller = std::this_thread::get_id();
  std::promise<std::pair<std::optional<Error>, std::thread::id>> started;
  // The error and the handler's thread id travel in one value, since a promise can be set only
  // once.
  r->startRecording(true, [&](std::optional<Error> e) { started.set_value({e, std::this_thread::get_id()}); });
  auto [startError, startThread] = started.get_future().get();
  ASSERT_TRUE(startError);
  EXPECT_EQ(startError->code, recorder::kErrorDisabled);
  EXPECT_NE(startThread, caller);
  std::promise<std::pair<bool, std::optional<Error>>> stopped;
  r->stopRecording([&](std::shared_ptr<recorder::PreviewController> p, std::optional<Error> e) {
    stopped.set_value({p != nullptr, e});
  });
  auto [preview, stopError] = stopped.get_future().get();
  EXPECT_FALSE(preview);
  ASSERT_TRUE(stopError);
  EXPECT_EQ(stopError->code, recorder::kErrorFailed);
  EXPECT_FALSE(r->isRecording());
}

// The host lets go of the installed fake when it stops, while a handler the
// fake queued may still be waiting for a worker: the fake lives until it ran.
TEST(RecordingRecorder, AQueuedHandlerKeepsTheFakeAliveUntilItHasRun) {
  auto r = std::make_shared<recorder::RecordingRecorder>();
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::promise<void> ran;
  // The handler blocks until `go` is set, which holds it unfinished while the test drops its
  // reference and looks. A shared_future can be copied into the lambda and waited on there.
  r->stopRecording([released, &ran](std::shared_ptr<recorder::PreviewController>, std::optional<Error>) {
    released.wait();
    ran.set_value();
  });
  std::weak_ptr<recorder::RecordingRecorder> weak = r;
  r.reset();
  EXPECT_FALSE(weak.expired()) << "the queued handler holds it";
  go.set_value();
  ran.get_future().wait();
  // `ran` is set inside the handler, before whoever runs it has let go of it, so the last
  // reference may go slightly later. Hence the polling instead of a single check.
  EXPECT_TRUE(eventually([&] { return weak.expired(); })) << "and lets it go once it has run";
}

// The media decoding's fakes, through the players that use them.
class MediaBackends : public ::testing::Test {
 protected:
  // Both slots are process-wide, so TearDown must clear them or later tests would meet these fakes
  // instead of the defaults.
  void SetUp() override {
    media::setBackend(fake_);
    audio::setOutput(std::make_shared<audio::RecordingOutput>());
  }
  void TearDown() override {
    media::setBackend(nullptr);
    audio::setOutput(nullptr);
  }
  // The fixture shares ownership with the slot, so a test can change options and read the record
  // after the fake is installed.
  std::shared_ptr<media::RecordingBackend> fake_ = std::make_shared<media::RecordingBackend>();
};

TEST_F(MediaBackends, RecordingSoundIsTheRampCutShortOrRefusedAsTold) {
  media::RecordingBackend::Options o;
  o.soundRate = 22050;
  o.soundChannels = 2;
  o.soundSamples = 5000;
  fake_->setOptions(o);
  std::optional<media::PcmSound> sound = media::decodeSoundFile("/a/b.mp3");
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->sampleRate, 22050);
  EXPECT_EQ(sound->channels, 2);
  ASSERT_EQ(sound->samples.size(), 5000u);
  EXPECT_EQ(sound->samples[0], 0);
  EXPECT_EQ(sound->samples[1], 1);
  // soundSamples counts values over both channels, so 5000 are 2500 frames. Index 4998 is the
  // first channel of frame 2499, and the checked values all equal frame number plus channel
  // number.
  EXPECT_EQ(sound->samples[4998], 2499);

  // Counted in samples as well: 100 of the 5000 arrive, and the short sound is still a success,
  // not an error.
  o.endEarlyAfter = 100;
  fake_->setOptions(o);
  sound = media::decodeSoundFile("/a/short.mp3");
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->samples.size(), 100u);

  o.failOpen = true;
  fake_->setOptions(o);
  LogCapture log;
  EXPECT_FALSE(media::decodeSoundFile("/a/broken.mp3"));
  EXPECT_TRUE(log.containsPrefix("[media] cannot decode sound /a/broken.mp3"));
  // The refused file is listed too: the fake records attempts to open, not successes.
  EXPECT_EQ(fake_->opened(),
            (std::vector<std::string>{"sound /a/b.mp3", "sound /a/short.mp3", "sound /a/broken.mp3"}));
}

TEST_F(MediaBackends, RecordingMovieEndsFailsOrIsRefusedAsTold) {
  media::RecordingBackend::Options o;
  // 0.2 s at 0.05 s a picture makes 4 pictures, and 0.05 s at 8000 Hz makes the 400 samples
  // expected of each sound piece.
  o.movie.duration = 0.2;
  o.movie.frameSeconds = 0.05;
  o.movie.audioStream = 1;
  o.movie.audioRate = 8000;
  o.movie.audioChannels = 1;
  struct Case {
    // Both limits count pieces of either kind, and -1 turns one off. With 3 the movie gives
    // picture, sound, picture and then stops, hence 2 pictures.
    long endEarlyAfter, failAfter;
    int pictures;
    media::MoviePiece::Kind last;
  };
  const Case cases[] = {
      {-1, -1, 4, media::MoviePiece::Kind::End},     // whole: 4 pictures, sound between them
      {3, -1, 2, media::MoviePiece::Kind::End},      // the file ends early
      {-1, 3, 2, media::MoviePiece::Kind::Failed},  // the decoder cannot go on
  };
  for (const Case& c : cases) {
    // Folds both limits into one number that differs per case: -11, 29 and -7.
    SCOPED_TRACE(c.endEarlyAfter * 10 + c.failAfter);
    o.endEarlyAfter = c.endEarlyAfter;
    o.failAfter = c.failAfter;
    fake_->setOptions(o);
    std::string error;
    std::unique_ptr<media::MovieSource> movie = media::backend()->openMovie("/m.mp4", &error);
    ASSERT_TRUE(movie) << error;
    int pictures = 0, sounds = 0;
    double lastTime = -1;
    media::MoviePiece piece;
    // The bound keeps a source that never reports its end from hanging the test; the longest case
    // needs far fewer pieces.
    for (int i = 0; i < 100; ++i) {
      piece = movie->next(1.0f, true);
      if (piece.kind == media::MoviePiece::Kind::Picture) {
        ASSERT_EQ(piece.picture->width, 32);
        // The fake writes the picture's index into its first luma byte, so a skipped or repeated
        // picture shows here.
        EXPECT_EQ(piece.picture->y[0], pictures);
        EXPECT_GT(piece.time, lastTime);
        lastTime = piece.time;
        ++pictures;
      } else if (piece.kind == media::MoviePiece::Kind::Sound) {
        EXPECT_EQ(piece.count, 400u);  // one picture's time at 8 kHz
        ++sounds;
      } else {
        break;
      }
    }
    EXPECT_EQ(pictures, c.pictures);
    EXPECT_GT(sounds, 0);
    // `piece` lives outside the loop so that the one that broke it, End or Failed, can be checked
    // here.
    EXPECT_EQ(piece.kind, c.last);
  }

  std::shared_ptr<media::MoviePlayer> player = media::MoviePlayer::createWithURL("/m.mp4");
  EXPECT_EQ(player->error(), "");
  EXPECT_DOUBLE_EQ(player->duration(), 0.2);
  o.failOpen = true;
  fake_->setOptions(o);
  // Options are set before the player is made. A refused movie still yields a player, whose
  // error() names the path.
  player = media::MoviePlayer::createWithURL("/gone.mp4");
  EXPECT_NE(player->error().find("/gone.mp4"), std::string::npos) << player->error();
}

TEST_F(MediaBackends, TheNullBackendOpensNothing) {
  media::setBackend(media::makeNullBackend());
  LogCapture log;
  EXPECT_FALSE(media::SoundDecoder::open("/s.mp3"));
  // Counted before the movie player is made, so that only the refused sound can have logged.
  EXPECT_EQ(log.lines().size(), 1u);
  std::shared_ptr<media::MoviePlayer> player = media::MoviePlayer::createWithURL("/m.mp4");
  EXPECT_NE(player->error().find("/m.mp4"), std::string::npos) << player->error();
}

}  // namespace
}  // namespace vz::test
