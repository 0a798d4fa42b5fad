// The file: header, sound track tables, frame index and frames.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/log.h"
#include "tools/binkenc/internal.h"

namespace binkenc {
namespace {

// Builds a complete Bink file in memory from checked frames. encode validates everything first,
// codes all sound tracks, then appends each frame's packets to a body while noting its offset and
// largest size. The header and tables come last, because they hold totals known only then, though
// their size is fixed beforehand so offsets can be absolute. Four block grids carry the decoded
// picture from one frame to the next and also supply the decoded planes returned to the caller.
bool sized(const Plane& p, uint32_t w, uint32_t h) {
  return p.width == w && p.height == h && p.pixels.size() == size_t(w) * h;
}

Result fail(std::string message) {
  Result r;
  r.error = std::move(message);
  return r;
}

void appendPlane(std::vector<uint8_t>& out, const detail::BitWriter& bits) {
  out.insert(out.end(), bits.bytes().begin(), bits.bytes().end());
}

}  // namespace

Plane makePlane(uint32_t width, uint32_t height, uint8_t fill) {
  Plane p;
  p.width = width;
  p.height = height;
  p.pixels.assign(size_t(width) * height, fill);
  return p;
}

// Chroma sides round up, so width 5 gives 3. Without alpha, f.a stays empty, and encode takes that
// as the sign of a clip without alpha.
Frame makeFrame(uint32_t width, uint32_t height, bool alpha, uint8_t y, uint8_t cb, uint8_t cr,
                uint8_t a) {
  Frame f;
  f.y = makePlane(width, height, y);
  f.cb = makePlane((width + 1) / 2, (height + 1) / 2, cb);
  f.cr = makePlane((width + 1) / 2, (height + 1) / 2, cr);
  if (alpha) f.a = makePlane(width, height, a);
  return f;
}

Result encode(const Options& o, const std::vector<Frame>& frames) {
  if (o.revision < 'f' || o.revision > 'i') return fail("revision must be f, g, h or i");
  if (o.width == 0 || o.height == 0 || o.width >= 32768 || o.height >= 32768)
    return fail("width and height must be 1..32767");
  if (o.fpsNum == 0 || o.fpsDen == 0) return fail("frame rate must not be 0");
  if (frames.empty()) return fail("no frames");
  if (o.tracks.size() > 256) return fail("at most 256 sound tracks");
  if (!o.keyFrames.empty() && o.keyFrames.size() != frames.size())
    return fail("keyFrames must name every frame");
  const uint32_t count = uint32_t(frames.size());
  const uint32_t capacity = o.indexCapacity ? o.indexCapacity : count;
  if (capacity < count) return fail("index capacity below the frame count");

  // The first frame decides for the whole clip; the loop below refuses a clip that mixes frames
  // with and without alpha.
  const bool alpha = !frames[0].a.pixels.empty();
  const bool grey = (o.videoFlags & vz::bink::kVideoGrey) != 0;
  const uint32_t cw = (o.width + 1) / 2, ch = (o.height + 1) / 2;
  for (uint32_t n = 0; n < count; ++n) {
    const Frame& f = frames[n];
    if (!sized(f.y, o.width, o.height) || (!grey && (!sized(f.cb, cw, ch) || !sized(f.cr, cw, ch))))
      return fail("frame " + std::to_string(n + 1) + ": planes do not match the video size");
    if (alpha != !f.a.pixels.empty() || (alpha && !sized(f.a, o.width, o.height)))
      return fail("frame " + std::to_string(n + 1) + ": alpha plane missing or of the wrong size");
  }

  Result r;
  std::vector<detail::TrackPackets> sound(o.tracks.size());
  // encodeTrack puts its message straight into r.error, and r.ok is still false, so r can be
  // returned as it is.
  for (size_t t = 0; t < o.tracks.size(); ++t)
    if (!detail::encodeTrack(o.tracks[t], count, o.fpsNum, o.fpsDen, sound[t], r.error)) return r;

  const uint32_t flags = (o.videoFlags & ~vz::bink::kVideoAlpha) | (alpha ? vz::bink::kVideoAlpha : 0);
  const uint32_t tracks = uint32_t(o.tracks.size());
  // Each track takes 12 bytes, one word in each of three tables, and the index has one entry more
  // than its capacity. One track and 100 entries add 12 + 404 = 416 bytes to the header.
  const uint32_t dataStart = uint32_t(vz::bink::kHeaderSize) + 12 * tracks + 4 * (capacity + 1);

  // These live outside the frame loop because each frame is coded against the picture the last one
  // left in them. Luma and alpha share a size but need separate copies, as do Cb and Cr.
  detail::Grid gy = detail::makeGrid(o.width, o.height, false);
  detail::Grid ga = gy;
  detail::Grid gcb = detail::makeGrid(o.width, o.height, true);
  detail::Grid gcr = gcb;

  std::vector<uint8_t> body;
  std::vector<uint32_t> index;
  uint32_t largest = 0;
  for (uint32_t n = 0; n < count; ++n) {
    // With keyInterval 25, n = 0, 25 and 50 are marked, which are frames 1, 26 and 51.
    const bool marked = o.keyFrames.empty() ? (n == 0 || (o.keyInterval && n % o.keyInterval == 0))
                                            : bool(o.keyFrames[n]);
    const bool key = marked || n == 0;  // frame 1 has nothing to refer to
    if (o.progress) o.progress(n, count);
    const Frame& f = frames[n];
    const size_t frameStart = body.size();
    // The key bit shares the word with the offset, so a frame has to start where that bit of the
    // offset is 0.
    index.push_back((dataStart + uint32_t(frameStart)) | (marked ? vz::bink::kIndexKeyFrame : 0u));

    for (auto& s : sound) {
      const auto& p = s.packets[n];
      // The length word is written even for an empty packet, so every frame has one per track.
      detail::putLe32(body, uint32_t(p.size()));
      body.insert(body.end(), p.begin(), p.end());
    }

    FrameStats stats;
    stats.key = marked;
    if (alpha) {
      detail::BitWriter bits;
      detail::encodePlane(bits, f.a, ga, key, o.revision, o.width, stats);
      // The length counts its own four bytes: 100 bytes of plane data give 104.
      detail::putLe32(body, 4 + uint32_t(bits.bytes().size()));
      appendPlane(body, bits);
    }
    {
      detail::BitWriter bits;
      detail::encodePlane(bits, f.y, gy, key, o.revision, o.width, stats);
      if (o.revision >= 'i') detail::putLe32(body, 4 + uint32_t(bits.bytes().size()));
      appendPlane(body, bits);
    }
    if (!grey) {
      // The first chroma plane is Cb before revision h and Cr from h on.
      const bool crFirst = o.revision >= 'h';
      for (int k = 0; k < 2; ++k) {
        // From h on, k = 0 gives Cr and k = 1 gives Cb; in f and g the comparison flips and Cb
        // goes first.
        const bool cr = (k == 0) == crFirst;
        detail::BitWriter bits;
        // The line width rounds down while the plane itself rounds up: for width 5 they are 2 and
        // 3.
        detail::encodePlane(bits, cr ? f.cr : f.cb, cr ? gcr : gcb, key, o.revision, o.width >> 1, stats);
        appendPlane(body, bits);
      }
    }
    // Summed in 64 bits and checked after every frame, so that neither the next frame's offset nor
    // the final end wraps in 32 bits.
    if (dataStart + uint64_t(body.size()) > 0xFFFFFFF0u) return fail("the file would exceed 4 GiB");
    largest = std::max(largest, uint32_t(body.size() - frameStart));

    Frame out;
    // Copied out now, since coding the next frame overwrites the grids.
    out.y = detail::crop(gy);
    if (!grey) {
      out.cb = detail::crop(gcb);
      out.cr = detail::crop(gcr);
    }
    if (alpha) out.a = detail::crop(ga);
    r.decoded.push_back(std::move(out));
    r.stats.push_back(stats);
  }
  const uint32_t end = dataStart + uint32_t(body.size());
  // The extra entry marks where the last frame ends, and unused slots repeat it. Three frames with
  // capacity 5 give three offsets and three times end.
  index.push_back(end);
  while (index.size() < capacity + 1) index.push_back(end);

  std::vector<uint8_t>& b = r.bytes;
  b.reserve(size_t(end));
  b.push_back('B');
  b.push_back('I');
  b.push_back('K');
  b.push_back(uint8_t(o.revision));
  // The size field leaves out the signature and itself, hence end - 8. These ten words and the
  // signature make 44 bytes, which kHeaderSize must match or every index offset is wrong.
  for (uint32_t v : {end - 8, count, largest, capacity, o.width, o.height, o.fpsNum, o.fpsDen, flags, tracks})
    detail::putLe32(b, v);
  // The tables are stored one after another, not track by track, so each needs its own loop over
  // the tracks in the same order.
  for (const auto& s : sound) detail::putLe32(b, s.maxDecodedBytes);
  for (const auto& t : o.tracks) {
    uint32_t word = t.sampleRate & vz::bink::kTrackRateMask;
    if (t.channels == 2) word |= vz::bink::kTrackStereo;
    if (t.coding == AudioCoding::Dct) word |= vz::bink::kTrackDct;
    if (t.bit31) word |= vz::bink::kTrackInterleaved;
    detail::putLe32(b, word);
  }
  for (const auto& t : o.tracks) detail::putLe32(b, uint32_t(t.trackId));
  for (uint32_t v : index) detail::putLe32(b, v);
  b.insert(b.end(), body.begin(), body.end());
  for (const auto& s : sound) r.audio.push_back(s.info);
  // Set last, so every earlier return reports failure.
  r.ok = true;
  return r;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The deleter closes the file on every return path. The result of fclose is dropped, so the
  // explicit flush below is what brings late write errors to light.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) {
    vz::log("[binkenc] cannot create %s", path.c_str());
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fflush(f.get()) != 0) {
    vz::log("[binkenc] cannot write %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace binkenc
