// LiveStreamSingleton: the dormant outro player. One shared instance for the
// process; no function of the table starts it, and the video loader stops it
// before each open. Main thread (sharedInstance from any thread).
#pragma once
#include <memory>

namespace vz::media {
class MoviePlayer;
class PlayerLayer;
}  // namespace vz::media

class LiveStreamSingleton {
 public:
  // Made once, thread-safely; every call answers the same instance.
  static LiveStreamSingleton& sharedInstance();

  // Plays the bundle's "Outro.mp4" in a 100 x 100 layer on the key window.
  void playStream();
  // Stops it when it was started; nothing otherwise.
  void stopStream();
  // The player's rate is above 0.
  bool status() const;

  std::shared_ptr<vz::media::MoviePlayer> audioPlayer;
  std::shared_ptr<vz::media::PlayerLayer> avPlayerLayer;
  bool enabled = false;

 private:
  LiveStreamSingleton() = default;
};
