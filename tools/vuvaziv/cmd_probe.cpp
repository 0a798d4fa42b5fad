// vuvaziv probe [-of default|json|flat] FILE: the header, tracks and derived
// values of a Bink file, with its duration and key frames. "default" is
// `key: value` lines, "flat" ffprobe's key=value, "json" one object (jq
// reads it). A file that fails a check exits 1 naming the file and the check.
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "decoder/bink_file.h"
#include "decoder/bink_source.h"
#include "tools/vuvaziv/cli_common.h"
#include "tools/vuvaziv/commands.h"

namespace vz::cli {
namespace {

// Default and Flat print flat lines that differ only in separator and quoting. Json nests the
// tracks, so probe gives it a path of its own.
enum class Format { Default, Json, Flat };

// Fields in order; `quoted` ones are text in JSON.
struct Field {
  std::string key;
  std::string value;
  // Flat quotes these too, while the default format prints the bare value. An unquoted value goes
  // into JSON exactly as it stands, so it must already be a valid JSON number. The 0x words are
  // quoted for that reason.
  bool quoted = false;
};

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  // Unsigned matters: where char is signed, bytes from 0x80 up would be negative, fall below 0x20
  // and be escaped. As it is, UTF-8 passes through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += char(c);
    else if (c < 0x20) {
      // An escape is six characters and the terminating null, so seven of the eight bytes are
      // used.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else out += char(c);
  }
  return out + "\"";
}

// Always eight digits, zero-padded: 16 gives 0x00000010.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

std::string seconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6f", s);
  return b;
}

// Prints one line a field, in vector order. The prefix is used by the two line formats only and
// the indent by JSON only. In JSON the last field gets no comma, so the caller must close the
// object straight after it.
void printFields(Format format, const std::string& prefix, const std::vector<Field>& fields, FILE* out,
                 const char* indent) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (format == Format::Json)
      std::fprintf(out, "%s%s: %s%s\n", indent, jsonText(f.key).c_str(),
                   f.quoted ? jsonText(f.value).c_str() : f.value.c_str(), i + 1 < fields.size() ? "," : "");
    else if (format == Format::Flat)
      std::fprintf(out, "%s%s=%s\n", prefix.c_str(), f.key.c_str(), f.quoted ? jsonText(f.value).c_str() : f.value.c_str());
    else
      std::fprintf(out, "%s%s: %s\n", prefix.c_str(), f.key.c_str(), f.value.c_str());
  }
}

}  // namespace

// Checks come first and output last: nothing reaches standard output until the header, the tables
// and the picture size have all passed, so a refused file leaves no half-written JSON behind.
int probe(int argc, char** argv) {
  Format format = Format::Default;
  opt::Program p;
  p.name = "vuvaziv probe";
  p.summary = "print a Bink file's header, tracks, duration and key frames";
  p.synopsis = {"[-of default|json|flat] FILE"};
  p.about = "Prints a Bink file's header, sound tracks, duration, key frames and the values derived\n"
            "from them (read-ahead, largest window). FILE '-' is standard input.";
  p.exitStatus = "0 done, 1 the file cannot be read or fails a check, 2 a usage mistake";
  // The setter writes into the local format while the options are parsed. Without -of it keeps the
  // Default it was given above.
  p.options = {{"of", 0, "FORMAT",
                opt::choice(format, std::vector<std::pair<std::string, Format>>{
                                        {"default", Format::Default}, {"json", Format::Json}, {"flat", Format::Flat}}),
                "default (key: value lines), json (one object) or flat (key=value)", ""}};
  opt::Parsed parsed = opt::parse(p, argc, argv);
  if (parsed.outcome != opt::Outcome::Run) return parsed.status();
  if (parsed.operands.size() != 1)
    return opt::usageError(p, parsed.operands.empty() ? "no FILE" : "one FILE only, not " + parsed.operands[1]);
  const std::string path = parsed.operands[0];
  // Standard input is read whole; a file only as far as its header and tables.
  std::vector<uint8_t> whole;
  // A pipe cannot be sought, so its bytes are kept in memory and readAt serves ranges from them.
  if (path == "-") {
    std::string why;
    if (!readStandardInput(whole, &why)) {
      std::fprintf(stderr, "vuvaziv probe: -: %s\n", why.c_str());
      return kInputUnusable;
    }
  }
  // An empty reason means the magic is accepted. Testing it before the header lets a file of
  // another kind be refused with that reason.
  if (std::string why = path == "-" ? notBinkMagic(whole.data(), whole.size()) : notBink(path); !why.empty()) {
    std::fprintf(stderr, "vuvaziv probe: %s: %s\n", path.c_str(), why.c_str());
    return kInputUnusable;
  }
  std::ifstream in;
  if (path != "-") {
    // Opening at the end makes the position below equal the file's size.
    in.open(path, std::ios::binary | std::ios::ate);
    if (!in) {
      std::fprintf(stderr, "vuvaziv probe: %s: cannot be read\n", path.c_str());
      return kInputUnusable;
    }
  }
  // Must be taken before the first readAt, which moves the stream's position away from the end.
  const uint64_t fileSize = path == "-" ? whole.size() : uint64_t(in.tellg());
  // Fills the vector to the size it already has, so the caller sizes it first. A range that runs
  // past the end gives false, from memory or from a file alike.
  auto readAt = [&](uint64_t at, std::vector<uint8_t>& out) {
    if (path == "-") {
      if (at + out.size() > whole.size()) return false;
      std::copy(whole.begin() + long(at), whole.begin() + long(at + out.size()), out.begin());
      return true;
    }
    in.seekg(std::streamoff(at));
    return bool(in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size())));
  };
  std::string error;
  std::vector<uint8_t> head(bink::kHeaderSize);
  // A short read counts as no bytes at all, so parseHeader is not given a partly filled buffer.
  size_t got = readAt(0, head) ? head.size() : 0;
  auto info = bink::parseHeader(head.data(), got, &error);
  if (info) {
    std::vector<uint8_t> tables;
    // The table size comes from the header, which may claim anything. Comparing it with the real
    // size first keeps the allocation below within the file's length. Otherwise the tables stay
    // empty and parseTables gets a length of zero.
    if (fileSize >= bink::kHeaderSize + bink::tablesSize(*info)) {
      tables.resize(size_t(bink::tablesSize(*info)));
      if (!readAt(bink::kHeaderSize, tables)) tables.clear();
    }
    // Then the decoder's own limit on the picture, as an open checks it.
    if (!bink::parseTables(*info, tables.data(), tables.size(), fileSize, &error) ||
        !bink::pictureSizeFits(*info, &error))
      info.reset();
  }
  // Reached with no info when any of the three checks failed; error holds the reason for the
  // message.
  if (!info) {
    std::fprintf(stderr, "vuvaziv probe: %s: %s\n", path.c_str(), error.c_str());
    return kInputUnusable;
  }
  const bink::FileInfo& f = *info;
  // An index into f.tracks, compared with i below. A track at that index that is not playable
  // still shows "no".
  const int played = f.trackWithIdZero();
  auto n = [](auto v) { return std::to_string(v); };
  // Frames times denominator over numerator: 300 frames at 30000/1001 last 300 * 1001 / 30000 =
  // 10.01 seconds. The cast comes first so that the product is not an integer one, and a zero
  // numerator gives 0 instead of a division by zero.
  const double duration = f.rateNum ? double(f.frameCount) * f.rateDen / f.rateNum : 0;
  // The order here is the order printed, in every format.
  std::vector<Field> file = {
      {"file", path, true},
      {"file_size", n(fileSize)},
      {"magic", std::string("BIK") + f.revision(), true},
      {"revision", std::string(1, f.revision()), true},
      {"size_field", n(f.sizeField)},
      {"frames", n(f.frameCount)},
      // Fewer than frames when the file is cut short: playing stops after them.
      {"whole_frames", n(f.wholeFrames)},
      {"duration", seconds(duration)},
      {"largest_frame_size", n(f.largestFrameSize)},
      {"index_capacity", n(f.indexCapacity)},
      {"width", n(f.width)},
      {"height", n(f.height)},
      {"frame_rate", n(f.rateNum) + "/" + n(f.rateDen), true},
      {"video_flags", hex(f.videoFlags), true},
      {"alpha", f.hasAlpha() ? "yes" : "no", true},
      {"grey", f.grey() ? "yes" : "no", true},
      {"scaling_mode", n(f.scalingMode())},
      {"tracks", n(f.trackCount)},
  };
  std::vector<std::vector<Field>> tracks;
  for (size_t i = 0; i < f.tracks.size(); ++i) {
    const bink::Track& t = f.tracks[i];
    tracks.push_back({
        {"id", n(t.id)},
        {"rate", n(t.sampleRate())},
        {"channels", n(t.channels())},
        {"coding", t.useRdft() ? "rdft" : "dct", true},
        {"flags_word", hex(t.flagsWord), true},
        {"max_decoded_bytes", n(t.maxDecodedBytes)},
        {"played", int(i) == played && t.playable() ? "yes" : "no", true},
    });
  }
  std::string keyList;
  std::vector<uint32_t> keys;
  // Frames are numbered from 1, so the last one is frameCount itself.
  for (uint32_t k = 1; k <= f.frameCount; ++k)
    if (f.isKeyFrame(k)) keys.push_back(k);
  // Joined without spaces, as in 1,31,61. The same text later serves as the inside of the JSON
  // array.
  for (uint32_t k : keys) keyList += (keyList.empty() ? "" : ",") + n(k);
  // key_frame_list must stay second: the JSON branch removes it by position.
  std::vector<Field> derived = {
      {"key_frames", n(f.keyFrames)},
      {"key_frame_list", keyList, true},
      {"output_width", n(f.outWidth)},
      {"output_height", n(f.outHeight)},
      {"whole_frames_per_second", n(f.wholeFps)},
      {"largest_window_bytes", n(f.largestWindow)},
      {"largest_frame_bytes", n(f.largestFrameActual)},
      {"frame_data_start", n(f.frameStart(1))},
      {"frame_data_end", n(f.frameEnd(f.frameCount))},
      {"read_ahead_bytes", n(bink::readAheadSize(f))},
  };

  if (format != Format::Json) {
    printFields(format, "", file, stdout, "");
    // Tracks count from 0 in the prefix, giving lines such as track.0.channels: 2, or
    // track.0.channels=2 in flat.
    for (size_t i = 0; i < tracks.size(); ++i) printFields(format, "track." + n(i) + ".", tracks[i], stdout, "");
    printFields(format, "", derived, stdout, "");
    return kDone;
  }
  // JSON: the same fields, tracks as an array, key frames as numbers.
  derived.erase(derived.begin() + 1);
  std::printf("{\n");
  file.insert(file.end(), derived.begin(), derived.end());
  // Every field takes a comma, even the last, because the key frame list and the streams always
  // follow.
  for (Field& fl : file) std::printf("  %s: %s,\n", jsonText(fl.key).c_str(), fl.quoted ? jsonText(fl.value).c_str() : fl.value.c_str());
  // With no key frames this prints an empty array, which is still valid JSON.
  std::printf("  \"key_frame_list\": [%s],\n", keyList.c_str());
  std::printf("  \"streams\": [\n");
  // The streams as ffprobe lists them: the video, then each sound track.
  std::vector<std::vector<Field>> streams = {{{"index", "0"},
                                              {"type", "video", true},
                                              {"width", n(f.width)},
                                              {"height", n(f.height)},
                                              {"frame_rate", n(f.rateNum) + "/" + n(f.rateDen), true},
                                              {"frames", n(f.frameCount)},
                                              {"duration", seconds(duration)}}};
  for (size_t i = 0; i < tracks.size(); ++i) {
    // The video holds index 0, so track 0 becomes stream 1. Changing the tracks in place is fine
    // here, as the line formats have already returned.
    tracks[i].insert(tracks[i].begin(), {{"index", n(i + 1)}, {"type", "audio", true}});
    streams.push_back(tracks[i]);
  }
  // Each object's closing brace carries the comma, except the last one's.
  for (size_t i = 0; i < streams.size(); ++i) {
    std::printf("    {\n");
    printFields(format, "", streams[i], stdout, "      ");
    std::printf("    }%s\n", i + 1 < streams.size() ? "," : "");
  }
  std::printf("  ]\n}\n");
  return kDone;
}

}  // namespace vz::cli
