// Sound played slower or faster with its pitch kept: libavfilter's "atempo"
// over interleaved 16-bit samples (the movie source's, libvzmedia_ffmpeg.so).
//
// Thread: one at a time (the movie's decoding thread).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace vz::media {

class TempoFilter {
 public:
  // Null (logged) when the graph cannot be built; `tempo` within 0.5..100.
  static std::unique_ptr<TempoFilter> create(int rate, int channels, double tempo);
  ~TempoFilter();
  double tempo() const { return tempo_; }
  // Appends to `out` what the filter gives for `frames` more sample frames
  // (it holds some back to overlap the next).
  bool push(const int16_t* samples, int frames, std::vector<int16_t>& out);

 private:
  struct Graph;
  explicit TempoFilter(std::unique_ptr<Graph> g, double tempo);
  std::unique_ptr<Graph> g_;
  double tempo_;
  int64_t pts_ = 0;
};

}  // namespace vz::media
