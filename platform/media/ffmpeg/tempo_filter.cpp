/*
 * Stretches interleaved 16-bit sound through a libavfilter chain: abuffer, atempo, aformat,
 * abuffersink. create() returns a fully configured chain or null, so push() does not check for a
 * half-built one. push() wraps a block in a frame, stamps it with a running frame count, feeds the
 * source end and drains the sink into the caller's vector. The frames and the count carry over
 * between calls, so blocks must come in stream order.
 */
#include "platform/media/ffmpeg/tempo_filter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstring>

#include "platform/log.h"

namespace vz::media {

struct TempoFilter::Graph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  AVFrame* in = nullptr;
  AVFrame* out = nullptr;
  int channels = 0, rate = 0;
  // src and sink belong to the graph and go with it. The av free functions accept null members, so
  // create() can drop a partly filled Graph.
  ~Graph() {
    av_frame_free(&in);
    av_frame_free(&out);
    avfilter_graph_free(&graph);
  }
};

TempoFilter::TempoFilter(std::unique_ptr<Graph> g, double tempo) : g_(std::move(g)), tempo_(tempo) {}
TempoFilter::~TempoFilter() = default;

std::unique_ptr<TempoFilter> TempoFilter::create(int rate, int channels, double tempo) {
  auto g = std::make_unique<Graph>();
  g->channels = channels;
  g->rate = rate;
  g->graph = avfilter_graph_alloc();
  g->in = av_frame_alloc();
  g->out = av_frame_alloc();
  if (!g->graph || !g->in || !g->out) return nullptr;
  char layout[64] = {};
  AVChannelLayout l{};
  av_channel_layout_default(&l, channels);
  av_channel_layout_describe(&l, layout, sizeof layout);
  char args[160];
  // With a time base of 1/rate, one pts unit is one sample frame, the unit push() counts in.
  std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=s16:channel_layout=%s", rate, rate, layout);
  char tempoArg[32];
  std::snprintf(tempoArg, sizeof tempoArg, "tempo=%.9f", tempo);
  AVFilterContext* atempo = nullptr;
  AVFilterContext* format = nullptr;
  char formatArg[96];
  // Holds the output to packed s16 at the input's rate and layout, because push() reads data[0] as
  // interleaved int16_t.
  std::snprintf(formatArg, sizeof formatArg, "sample_fmts=s16:sample_rates=%d:channel_layouts=%s", rate, layout);
  const bool built =
      avfilter_graph_create_filter(&g->src, avfilter_get_by_name("abuffer"), "in", args, nullptr, g->graph) >= 0 &&
      avfilter_graph_create_filter(&atempo, avfilter_get_by_name("atempo"), "tempo", tempoArg, nullptr, g->graph) >= 0 &&
      avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format", formatArg, nullptr, g->graph) >= 0 &&
      avfilter_graph_create_filter(&g->sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, g->graph) >= 0 &&
      avfilter_link(g->src, 0, atempo, 0) >= 0 && avfilter_link(atempo, 0, format, 0) >= 0 &&
      avfilter_link(format, 0, g->sink, 0) >= 0 && avfilter_graph_config(g->graph, nullptr) >= 0;
  if (!built) {
    vz::log("[movie] no time-stretch filter (atempo %.3f); the sound plays at its own speed", tempo);
    return nullptr;
  }
  return std::unique_ptr<TempoFilter>(new TempoFilter(std::move(g), tempo));
}

bool TempoFilter::push(const int16_t* samples, int frames, std::vector<int16_t>& out) {
  AVFrame* in = g_->in;
  // Unref also resets the fields, so they are set again before av_frame_get_buffer(), which sizes
  // the buffer from them.
  av_frame_unref(in);
  in->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&in->ch_layout, g_->channels);
  in->sample_rate = g_->rate;
  in->nb_samples = frames;
  in->pts = pts_;
  // Blocks of 1024 frames get pts 0, 1024, 2048.
  pts_ += frames;
  if (av_frame_get_buffer(in, 0) < 0) return false;
  std::memcpy(in->data[0], samples, size_t(frames) * size_t(g_->channels) * sizeof(int16_t));
  if (av_buffersrc_add_frame(g_->src, in) < 0) return false;
  for (;;) {
    av_frame_unref(g_->out);
    const int e = av_buffersink_get_frame(g_->sink, g_->out);
    // EAGAIN means the chain wants more input: the normal way out, even when nothing was appended.
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
    if (e < 0) return false;
    const auto* p = reinterpret_cast<const int16_t*>(g_->out->data[0]);
    out.insert(out.end(), p, p + size_t(g_->out->nb_samples) * size_t(g_->channels));
  }
}

}  // namespace vz::media
