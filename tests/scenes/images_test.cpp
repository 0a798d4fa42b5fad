// Image loading for the host: picture pairs made in the test with TurboJPEG,
// joined by the extension on the global queue, announced with "LOADED_IMAGE",
// and copied out into BitmapData values only when the target fits.
#include <turbojpeg.h>

#include <chrono>
#include <thread>

#include "tests/scenes/scene_helpers.h"
#include "tests/support/eventually.h"

namespace vz::test {
namespace {

// A JPEG of w x h, every pixel `rgb` (grey: one sample, rgb[0]).
std::vector<uint8_t> jpeg(int w, int h, std::array<uint8_t, 3> rgb, bool grey = false) {
  std::vector<uint8_t> px(size_t(w) * h * (grey ? 1 : 3));
  // The gradient below then adds to red alone and wraps at 256: in a 32 x 32 picture with red 1,
  // the last pixel gets 1 + 248 + 62 = 311, stored as 55.
  for (size_t i = 0; i < px.size(); ++i) px[i] = grey ? rgb[0] : rgb[i % 3];
  // A gradient in the colour image, so that rows and channels cannot be confused.
  if (!grey)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[(size_t(y) * w + x) * 3] = uint8_t(rgb[0] + x * 8 + y * 2);
  tjhandle tj = tjInitCompress();
  // Null lets TurboJPEG allocate the output, which is why tjFree releases it after the bytes have
  // been copied.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The 0 after the width means tightly packed rows. With 4:4:4 sampling each pixel keeps its own
  // chroma, so the gradient is not smeared sideways.
  int rc = tjCompress2(tj, px.data(), w, 0, h, grey ? TJPF_GRAY : TJPF_RGB, &out, &size, grey ? TJSAMP_GRAY : TJSAMP_444,
                       95, 0);
  std::vector<uint8_t> bytes;
  if (rc == 0) bytes.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  EXPECT_EQ(rc, 0);
  return bytes;
}

// TurboJPEG's own decode: what the joined picture is built from.
std::vector<uint8_t> decoded(const std::vector<uint8_t>& file, int w, int h, bool grey) {
  // Colour is decoded to four bytes per pixel, the fourth being filler, so index i * 4 + c fits
  // both this buffer and the one from bytesOf.
  std::vector<uint8_t> px(size_t(w) * h * (grey ? 1 : 4));
  tjhandle tj = tjInitDecompress();
  // The mask test compares colours exactly, so the choice of inverse transform matters: a faster
  // one may differ by a level.
  EXPECT_EQ(tjDecompress2(tj, file.data(), file.size(), px.data(), w, 0, h, grey ? TJPF_GRAY : TJPF_RGBX,
                          TJFLAG_ACCURATEDCT),
            0);
  tjDestroy(tj);
  return px;
}

class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    World::Stage o;
    o.gl = host::GlMode::None;
    world = World::started(o);
    ASSERT_TRUE(world);
    world->object()->addListener([this](const host::StatusEvent& e) { events.push_back(e); });
  }

  // A negative alphaGrey writes no alpha file and leaves alphaFile as it was. Zero for aw or ah
  // means the colour picture's size. colourFile and alphaFile hold the pair encoded last, which
  // the tests decode or cut short.
  void addPair(const std::string& name, int w, int h, std::array<uint8_t, 3> rgb, int alphaGrey, int aw = 0, int ah = 0) {
    colourFile = jpeg(w, h, rgb);
    world->addFile(name + "_RGB.jpg", colourFile);
    if (alphaGrey >= 0) {
      alphaFile = jpeg(aw ? aw : w, ah ? ah : h, {uint8_t(alphaGrey), 0, 0}, true);
      world->addFile(name + "_A.jpg", alphaFile);
    }
  }

  // Loads and waits for the event of that name; the host's loop turns meanwhile.
  void loadAndWait(const std::string& name) {
    // Counted before the call, so that loading a name a second time waits for a new event and is
    // not satisfied by the old one.
    size_t before = count(name);
    world->call("loadImageFor", {S(name)});
    waitFor(name, before + 1);
  }
  void waitFor(const std::string& name, size_t events) {
    // The parameter hides the member of the same name and must be at least 1, since 0 would wrap
    // around. It is the total wanted, not the number of further events.
    size_t before = events - 1;
    // Each try turns the host's loop, which lets work queued for the main queue run. The ASSERT
    // after it leaves this helper, not the test that called it.
    eventually([&] { world->host()->tick(0); return count(name) > before; }, std::chrono::seconds(30));
    ASSERT_GT(count(name), before) << "no LOADED_IMAGE for " << name;
  }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const auto& e : events) n += e.code == "LOADED_IMAGE" && e.level == name;
    return n;
  }
  // Returns -1, -1 when there is no record. That differs from 0, 0, which is a record without
  // pixels left by a failed load.
  std::pair<int, int> info(const std::string& name) {
    ValuePtr v = world->call("getLoadedImageInfo", {S(name)});
    if (!v || !v->object()) return {-1, -1};
    auto& p = v->object()->properties;
    return {int(*p.at("width")->number()), int(*p.at("height")->number())};
  }
  // The target's pixel words as R, G, B, A bytes.
  static std::vector<uint8_t> bytesOf(const ValuePtr& bitmap) {
    // Red is the lowest byte of a word and alpha the highest: 0xff030201 gives 1, 2, 3, 255.
    std::vector<uint8_t> out;
    for (uint32_t word : bitmap->bitmapData()->pixels)
      for (int k = 0; k < 4; ++k) out.push_back(uint8_t(word >> (8 * k)));
    return out;
  }

  std::unique_ptr<World> world;
  std::vector<host::StatusEvent> events;
  std::vector<uint8_t> colourFile, alphaFile;
};

// The grey picture is an inverted mask: alpha is 255 - grey, so 64 gives 191. Colours are
// multiplied by alpha and rounded: 200 at alpha 127 is (25400 + 127) / 255 = 100.
TEST_F(Images, TheMaskRuleGivesPremultipliedRgba) {
  struct Case {
    int grey;
    int alpha;  // expected alpha byte
  } cases[] = {{0, 255}, {255, 0}, {128, 127}, {64, 191}};
  const int w = 8, h = 4;
  for (const Case& k : cases) {
    const std::string name = "pic" + std::to_string(k.grey);
    addPair(name, w, h, {40, 120, 200}, k.grey);
    loadAndWait(name);
    EXPECT_EQ(info(name), std::make_pair(w, h));
    ValuePtr target = Value::makeBitmapData(w, h);
    world->call("getLoadedImage", {S(name), target});
    std::vector<uint8_t> got = bytesOf(target);
    std::vector<uint8_t> colour = decoded(colourFile, w, h, false), mask = decoded(alphaFile, w, h, true);
    for (int i = 0; i < w * h; ++i) {
      // Alpha is taken from the decoded mask, not from the grey that was asked for. The loss in
      // JPEG is thus covered by the tolerance below, and the pixels can be compared exactly.
      const int a = 255 - mask[i];
      ASSERT_NEAR(a, k.alpha, 2) << "grey " << k.grey;  // JPEG of a flat grey may be a level off
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(got[i * 4 + c], (colour[i * 4 + c] * a + 127) / 255) << "grey " << k.grey << " pixel " << i;
      ASSERT_EQ(got[i * 4 + 3], a);
    }
    if (k.grey == 0) {
      EXPECT_EQ(got[0], colour[0]) << "black alpha leaves the colours as they are";
    }
    if (k.grey == 255) {
      EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0)) << "white alpha gives zeros";
    }
    EXPECT_EQ(info(name).first, -1) << "copied out once, the record is gone";
  }
}

TEST_F(Images, EachLoadGetsItsOwnEventAndNoRecordBeforeIt) {
  addPair("one", 16, 16, {10, 20, 30}, 0);
  addPair("two", 4, 2, {90, 80, 70}, 255);
  EXPECT_EQ(info("one").first, -1) << "null before the load";
  world->call("loadImageFor", {S("one")});
  world->call("loadImageFor", {S("two")});
  // waitFor is what turns the host's loop, so the answer here does not depend on how fast the
  // pictures are joined in the background.
  EXPECT_EQ(info("one").first, -1) << "null until the main queue stored the record";
  waitFor("one", 1);
  waitFor("two", 1);
  // Exactly one event per load; waitFor alone would also accept more.
  EXPECT_EQ(count("one"), 1u);
  EXPECT_EQ(count("two"), 1u);
  EXPECT_EQ(info("one"), std::make_pair(16, 16));
  EXPECT_EQ(info("two"), std::make_pair(4, 2));
}

TEST_F(Images, MissingOrBrokenFilesGiveAnEmptyRecord) {
  addPair("nocolour", 4, 4, {1, 2, 3}, 0);
  std::filesystem::remove(world->bundle() / "nocolour_RGB.jpg");
  addPair("noalpha", 4, 4, {1, 2, 3}, -1);
  // An 8 x 4 picture with a 4 x 4 mask: both files are valid, but they do not match.
  addPair("othersize", 8, 4, {1, 2, 3}, 0, 4, 4);
  addPair("truncated", 32, 32, {1, 2, 3}, 0);
  // colourFile still holds the pair added last, so the truncated pair has to come directly before
  // this. addFile then replaces the whole file with its first half.
  colourFile.resize(colourFile.size() / 2);
  world->addFile("truncated_RGB.jpg", colourFile);
  world->addFile("junk_RGB.jpg", {'n', 'o', 't'});
  for (const char* name : {"nocolour", "noalpha", "othersize", "truncated", "junk"}) {
    // A failed load still has to announce itself, or a caller waiting for LOADED_IMAGE would never
    // go on.
    loadAndWait(name);
    EXPECT_EQ(info(name), std::make_pair(0, 0)) << name << ": the size says there are no pixels";
    ValuePtr target = Value::makeBitmapData(4, 4, true, true, 0, 0x11223344u);
    world->call("getLoadedImage", {S(name), target});
    EXPECT_EQ(target->bitmapData()->pixels, std::vector<uint32_t>(16, 0x11223344u)) << name << ": nothing copied";
    // Asking for the pixels uses up an empty record even though nothing is copied. A record with
    // pixels behaves differently and survives a target that does not fit, as the next test shows.
    EXPECT_EQ(info(name).first, -1) << name << ": the empty record goes";
  }
}

TEST_F(Images, TheCopyNeverWritesPastItsTargetAndKeepsTheRecordForARetry) {
  addPair("menu", 6, 3, {50, 60, 70}, 0);
  // Added by hand, because addPair puts its suffix at the end of the name and cannot produce the
  // @2x form.
  world->addFile("retina_RGB@2x.jpg", jpeg(4, 4, {5, 6, 7}));
  world->addFile("retina_A@2x.jpg", jpeg(4, 4, {0, 0, 0}, true));
  loadAndWait("menu");
  const uint32_t fill = 0xdeadbeefu;
  // The picture is 6 x 3. The targets are no bitmap at all, one column too narrow, one row too
  // short and one column too wide; the last would have room for the pixels but is refused as well.
  for (ValuePtr wrong : {S("not a bitmap"), Value::makeBitmapData(5, 3, true, true, 0, fill),
                         Value::makeBitmapData(6, 2, true, true, 0, fill), Value::makeBitmapData(7, 3, true, true, 0, fill)}) {
    world->call("getLoadedImage", {S("menu"), wrong});
    if (auto* b = wrong->bitmapData()) {
      EXPECT_EQ(b->pixels, std::vector<uint32_t>(b->pixels.size(), fill)) << b->width << "x" << b->height;
    }
    EXPECT_EQ(info("menu"), std::make_pair(6, 3)) << "the record stays";
  }
  // The right size, with rows padded to 8 pixels: each row lands at its stride.
  ValuePtr padded = Value::makeBitmapData(6, 3, true, true, 8, fill);
  world->call("getLoadedImage", {S("menu"), padded});
  const auto& px = padded->bitmapData()->pixels;
  // Row y starts at word y * 8, so words 0 to 5 belong to the picture and 6 and 7 are padding. The
  // top byte of the fill is 0xde, so 255 there proves that the last pixel was written.
  for (int y = 0; y < 3; ++y) {
    EXPECT_NE(px[y * 8 + 5], fill) << "row " << y;
    EXPECT_EQ(px[y * 8 + 6], fill) << "the padding is left alone";
    EXPECT_EQ(px[y * 8 + 5] >> 24, 255u) << "opaque";
  }
  EXPECT_EQ(info("menu").first, -1);
  ValuePtr again = Value::makeBitmapData(6, 3, true, true, 0, fill);
  world->call("getLoadedImage", {S("menu"), again});
  EXPECT_EQ(again->bitmapData()->pixels, std::vector<uint32_t>(18, fill)) << "a second copy finds nothing";

  loadAndWait("retina");
  EXPECT_EQ(info("retina"), std::make_pair(4, 4)) << "the @2x variant is found by its plain name";
}

}  // namespace
}  // namespace vz::test
