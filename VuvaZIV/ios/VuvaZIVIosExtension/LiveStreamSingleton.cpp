/*
 * Plays one bundled movie in a small layer through a single shared object. Starting creates the
 * player and its layer and sets the enabled flag; stopping acts only while that flag is set, then
 * pauses the player and detaches the layer.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/LiveStreamSingleton.h"

#include "platform/bundle/bundle.h"
#include "platform/log.h"
#include "platform/media/movie_player.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"

LiveStreamSingleton& LiveStreamSingleton::sharedInstance() {
  // Held by a pointer that is not deleted, so no destructor runs at process exit while others may
  // still call in.
  static LiveStreamSingleton* instance = new LiveStreamSingleton;  // lives for the process
  return *instance;
}

void LiveStreamSingleton::playStream() {
  auto url = vz::Bundle::main().URLForResource("Outro", "mp4");
  audioPlayer = vz::media::MoviePlayer::createWithURL(url.value_or(""));
  if (audioPlayer->error().empty()) {
    vz::log("Trying to play from singleton!");
    audioPlayer->play();
    vz::log("rate: %f", double(audioPlayer->rate()));
  }
  avPlayerLayer = vz::media::PlayerLayer::create(audioPlayer);
  avPlayerLayer->setFrame({0, 0, 100, 100});
  if (auto window = vz::ui::Application::shared().keyWindow()) window->layer().addSublayer(avPlayerLayer);
  enabled = true;
}

void LiveStreamSingleton::stopStream() {
  // Makes repeated stops harmless. The player and layer are kept, so status() can still read the
  // rate afterwards.
  if (!enabled) return;
  enabled = false;
  vz::log("Trying to stop from singleton!");
  if (audioPlayer) audioPlayer->pause();
  if (avPlayerLayer) avPlayerLayer->removeFromSuperlayer();
}

bool LiveStreamSingleton::status() const { return audioPlayer && audioPlayer->rate() > 0; }
