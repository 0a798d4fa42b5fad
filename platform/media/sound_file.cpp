/*
 * Decodes sound files through whatever media backend is installed. SoundDecoder forwards to the
 * backend's source, and decodeSoundFile() runs one decoder to its end to collect the whole sound.
 */
#include "platform/media/sound_file.h"

#include "platform/log.h"
#include "platform/media/media_backend.h"

namespace vz::media {

// The backend's decoder of the file (media_backend.h).
struct SoundDecoder::State {
  std::unique_ptr<SoundSource> source;
};

SoundDecoder::SoundDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
SoundDecoder::~SoundDecoder() = default;

std::unique_ptr<SoundDecoder> SoundDecoder::open(const std::string& path) {
  std::shared_ptr<MediaBackend> media = backend();
  if (!media) {
    vz::log("[media] cannot decode sound %s: the decoder (libvzmedia_ffmpeg.so) cannot be loaded", path.c_str());
    return nullptr;
  }
  std::unique_ptr<SoundSource> source = media->openSound(path);
  // No log line here, because openSound() has already written one by its contract.
  if (!source) return nullptr;
  auto state = std::make_unique<State>();
  state->source = std::move(source);
  // The constructor is private, so make_unique cannot be used.
  return std::unique_ptr<SoundDecoder>(new SoundDecoder(std::move(state)));
}

int SoundDecoder::sampleRate() const { return state_->source->sampleRate(); }
int SoundDecoder::channels() const { return state_->source->channels(); }

bool SoundDecoder::decodeSome(std::vector<int16_t>& out, size_t minSamples) {
  return state_->source->decodeSome(out, minSamples);
}

std::optional<PcmSound> decodeSoundFile(const std::string& path) {
  std::unique_ptr<SoundDecoder> decoder = SoundDecoder::open(path);
  if (!decoder) return std::nullopt;
  PcmSound sound;
  sound.sampleRate = decoder->sampleRate();
  sound.channels = decoder->channels();
  // The body is empty because decodeSome() appends by itself, 65536 samples or more per call until
  // the end. The call that returns false may still have added the last samples.
  while (decoder->decodeSome(sound.samples, size_t(1) << 16)) {
  }
  return sound;
}

}  // namespace vz::media
