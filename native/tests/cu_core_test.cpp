// The computer-use commands apart from the display: picture conversion, crop, shrink and
// PNG; the order of pointer and key events with their pauses; and every answer and error
// text, against a stand-in display that writes down what it was asked.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "computer_use/core/image.h"
#include "computer_use/core/input.h"
#include "cu_harness.h"

using namespace tarvolen;
using namespace tarvolen::cu;
using cu_test::pixel;
using cu_test::Rgb;

namespace {

// ---- pictures

TEST(CuPixels, EveryPackedLayoutComesOutRgba) {
  // Two pixels, pure red then pure blue, in each layout; rows padded with junk.
  struct Case {
    const char* name;
    // The initialisers give width, height, bytes per row and bits per pixel, then the red, green
    // and blue masks, the byte order and whether the remaining bits are alpha.
    PixelLayout layout;
    std::vector<uint8_t> row;  // one row: two pixels, then padding
    uint8_t alpha0, alpha1;
  };
  // The masks apply to the pixel's value after its bytes are put in order. In the 16-bit case
  // bytes 00 f8 read low byte first give 0xf800, all red bits set, and the 5-bit maximum of 31 has
  // to widen to 255. Where no alpha is declared the result must be opaque, whatever the padding
  // holds.
  const Case cases[] = {
      {"32-bit blue-green-red-pad, the padding is not alpha",
       {2, 1, 12, 32, 0xff0000, 0x00ff00, 0x0000ff, false, false},
       {0, 0, 255, 0x12, 255, 0, 0, 0x34, 0xee, 0xee, 0xee, 0xee},
       255, 255},
      {"32-bit with alpha", {2, 1, 8, 32, 0xff0000, 0x00ff00, 0x0000ff, false, true},
       {0, 0, 255, 128, 255, 0, 0, 64}, 128, 64},
      {"32-bit most significant byte first", {2, 1, 8, 32, 0xff0000, 0x00ff00, 0x0000ff, true, false},
       {0, 255, 0, 0, 0, 0, 0, 255}, 255, 255},
      {"32-bit red in the low byte", {2, 1, 8, 32, 0x0000ff, 0x00ff00, 0xff0000, false, false},
       {255, 0, 0, 0, 0, 0, 255, 0}, 255, 255},
      {"24-bit packed", {2, 1, 8, 24, 0xff0000, 0x00ff00, 0x0000ff, false, false},
       {0, 0, 255, 255, 0, 0, 0xee, 0xee}, 255, 255},
      {"16-bit 5-6-5", {2, 1, 4, 16, 0xf800, 0x07e0, 0x001f, false, false},
       {0x00, 0xf8, 0x1f, 0x00}, 255, 255},
  };
  for (const auto& c : cases) {
    auto img = to_rgba(c.layout, c.row.data(), c.row.size());
    ASSERT_TRUE(img) << c.name;
    EXPECT_EQ(pixel(*img, 0, 0), (Rgb{255, 0, 0})) << c.name;
    EXPECT_EQ(pixel(*img, 1, 0), (Rgb{0, 0, 255})) << c.name;
    // Bytes 3 and 7 are the alpha of the first and second output pixel, four bytes to a pixel.
    EXPECT_EQ(img->pixels[3], c.alpha0) << c.name;
    EXPECT_EQ(img->pixels[7], c.alpha1) << c.name;
  }
}

TEST(CuPixels, ShortOrOversizedDataIsRefused) {
  const std::vector<uint8_t> two_rows(16, 0);
  // Two pixels of 32 bits take 8 bytes, so two rows need exactly the 16 bytes supplied.
  PixelLayout l{2, 2, 8, 32};
  EXPECT_TRUE(to_rgba(l, two_rows.data(), two_rows.size()));
  EXPECT_FALSE(to_rgba(l, two_rows.data(), 15)) << "a partial last row does not count";
  l.bytes_per_row = 7;  // shorter than two pixels
  EXPECT_FALSE(to_rgba(l, two_rows.data(), two_rows.size()));
  // A size whose byte count overflows 32 bits (and its pixel count the limit) is refused
  // before anything is read.
  PixelLayout huge{70000, 70000, size_t(70000) * 4, 32};
  // 70000 rows of 280000 bytes come to 19.6 thousand million bytes. Wrapped to 32 bits that could
  // pass for a size the small buffer nearly covers.
  EXPECT_FALSE(to_rgba(huge, two_rows.data(), two_rows.size()));
  EXPECT_FALSE(capture_size_allowed(70000, 70000));
  // The limit is on the pixel count, so a single column one pixel over it is refused like any
  // other shape.
  EXPECT_FALSE(capture_size_allowed(1, kMaxCapturePixels + 1));
  EXPECT_TRUE(capture_size_allowed(7680 * 4, 4320 * 4));
}

// A negative origin moves to 0 and the size is kept; then the far edges are cut, so 950 + 100
// against 1000 leaves a height of 50. An origin at 1000 is already outside. The extreme values
// make sure that origin plus size does not wrap.
TEST(CuCrop, RegionFollowsTheEdges) {
  struct Case {
    int32_t x, y;
    uint32_t w, h;
    std::optional<Region> expected;
  } cases[] = {
      {-50, 0, 200, 100, Region{0, 0, 200, 100}},  // origin moved, size kept
      {900, 950, 200, 100, Region{900, 950, 100, 50}},
      {1000, 0, 10, 10, std::nullopt},
      {0, 0, 0, 10, std::nullopt},
      {INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX, Region{0, 0, 1000, 1000}},
      {999, 999, UINT32_MAX, UINT32_MAX, Region{999, 999, 1, 1}},
  };
  for (const auto& c : cases) {
    auto r = crop_region(1000, 1000, c.x, c.y, c.w, c.h);
    // Must stop the test on a mismatch, since the fields of both regions are read next.
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.x << "," << c.y;
    if (r) {
      EXPECT_EQ(r->x, c.expected->x);
      EXPECT_EQ(r->y, c.expected->y);
      EXPECT_EQ(r->width, c.expected->width);
      EXPECT_EQ(r->height, c.expected->height);
    }
  }
}

// The factor is the full width over the largest width, and the height follows from it. For 3456 x
// 2234 it is 3456 / 1280 = 2.7; 2234 / 2.7 is cut to 827, and 827 at the original proportions
// gives 1279.4, cut to 1279. The factor stays 2.7 all the same. A picture that already fits is
// left alone with factor 1.
TEST(CuShrink, SizesAndFactor) {
  struct Case {
    uint32_t W, H;
    std::optional<uint32_t> max;
    uint32_t w, h;
    double factor;
    bool resample;
  } cases[] = {
      {2880, 1800, 1280, 1280, 800, 2.25, true},
      {3456, 2234, 1280, 1279, 827, 2.7, true},  // the target height is cut, so one less wide
      {1280, 800, 1280, 1280, 800, 1.0, false},
      {1000, 800, 1280, 1000, 800, 1.0, false},
      {1000, 800, std::nullopt, 1000, 800, 1.0, false},
      {4000, 1, 1280, 1280, 1, 3.125, true},  // a strip keeps its width, not 1 × 1
  };
  for (const auto& c : cases) {
    ShrinkPlan p = shrink_plan(c.W, c.H, c.max);
    EXPECT_EQ(p.width, c.w) << c.W << "x" << c.H;
    EXPECT_EQ(p.height, c.h) << c.W << "x" << c.H;
    EXPECT_DOUBLE_EQ(p.scale_factor, c.factor) << c.W << "x" << c.H;
    EXPECT_EQ(p.resample, c.resample) << c.W << "x" << c.H;
  }
}

// Builds an opaque picture split down the middle. For an odd width the division rounds down, so
// the right part is wider: with width 7 it starts at column 3.
RgbaImage halves(uint32_t w, uint32_t h, Rgb left, Rgb right) {
  RgbaImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = x < w / 2 ? left : right;
      uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = 255;
    }
  return img;
}

TEST(CuShrink, LanczosKeepsColoursInPlace) {
  // The seam at source column 1440 lands at 1440 / 2.25 = 640 in the result, so columns 600 and
  // 700 are clear of the filter's reach and 640 is not.
  const RgbaImage img = halves(2880, 60, {255, 0, 0}, {0, 64, 255});
  const RgbaImage out = resize_lanczos3(img, 1280, 27);
  ASSERT_EQ(out.width, 1280u);
  ASSERT_EQ(out.height, 27u);
  // Away from the seam each half is its own colour, exactly, and stays opaque.
  EXPECT_EQ(pixel(out, 10, 13), (Rgb{255, 0, 0}));
  // Rows 0 and 26 are the first and last, where the filter would reach past the picture, so they
  // also check the handling of the edges.
  EXPECT_EQ(pixel(out, 600, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(out, 700, 26), (Rgb{0, 64, 255}));
  EXPECT_EQ(pixel(out, 1279, 13), (Rgb{0, 64, 255}));
  for (size_t i = 3; i < out.pixels.size(); i += 4) ASSERT_EQ(out.pixels[i], 255);
  // At the seam the filter mixes the two, with its ringing clamped to the byte range.
  const Rgb seam = pixel(out, 640, 13);
  // Strictly between the ends means that red from the left half was blended in; picking the
  // nearest pixel would give exactly 0 or 255.
  EXPECT_GT(seam.r, 0);
  EXPECT_LT(seam.r, 255);

  // The extreme reduction, where one output pixel has to draw on the entire source, must still
  // produce a picture.
  const RgbaImage one = resize_lanczos3(img, 1, 1);
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
}

// The vector passes must give the portable passes' picture byte for byte: tails of rows
// narrower than a vector, odd numbers of taps, enlarging, one pixel, the two screen sizes.
TEST(CuShrink, VectorCodeGivesThePortablePictureExactly) {
  // The fixed seed gives the same noise in each run, so a difference between the two versions can
  // be reproduced.
  std::mt19937 rng(11);
  struct Case {
    uint32_t w, h, out_w, out_h;
  } cases[] = {{1440, 900, 1280, 800}, {2880, 1800, 1280, 800}, {7, 5, 3, 2},  {1, 1, 1, 1},
               {13, 3, 40, 9},         {33, 17, 1, 1},          {9, 1000, 8, 3}, {1283, 61, 1279, 60}};
  for (const Case& c : cases) {
    RgbaImage img;
    img.width = c.w;
    img.height = c.h;
    // i / 4 is the pixel number. Pixels go in groups of five, alternately random and taken from a
    // pattern of three black then three white, and alpha is filled the same way as the colours.
    img.pixels.resize(size_t(c.w) * c.h * 4);
    // Noise over hard black and white edges: the ringing runs past both ends of the range.
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i / 4 / 5) % 2 ? uint8_t(rng()) : (i / 4 / 3) % 2 * 255;
    const RgbaImage fast = resize_lanczos3(img, c.out_w, c.out_h);
    const RgbaImage plain = resize_lanczos3_portable(img, c.out_w, c.out_h);
    ASSERT_EQ(fast.width, c.out_w);
    ASSERT_EQ(fast.height, c.out_h);
    // The buffers are compared inside EXPECT_TRUE so that a failure prints the sizes and not
    // millions of bytes.
    EXPECT_TRUE(fast.pixels == plain.pixels) << c.w << "x" << c.h << " to " << c.out_w << "x" << c.out_h;
  }
}

TEST(CuPng, RoundTripsExactly) {
  RgbaImage img = halves(7, 3, {1, 2, 3}, {250, 251, 252});
  img.pixels[3] = 17;  // alpha is kept too
  std::vector<uint8_t> png = encode_png(img);
  // The PNG is wrapped in the same record that the capture command answers, so the shared decoder
  // can read it.
  json result{{"base64", base64_encode(png.data(), png.size())}, {"width", 7}, {"height", 3}};
  const RgbaImage back = cu_test::decode_screenshot(result);
  EXPECT_EQ(back.pixels, img.pixels);
}

// Tall pictures are deflated in bands side by side: the bands must join into one stream a
// standard decoder reads back exactly, in the one format the answer promises.
TEST(CuPng, BandsJoinIntoOnePictureOfRgbaDepthEight) {
  std::mt19937 rng(3);
  // One pixel is the smallest picture possible; the others are tall for their width, with odd
  // sizes that are unlikely to divide evenly into bands.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {5, 130}, {301, 777}}) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    // Noise in the upper half (incompressible), flat colour below (long matches).
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = i < img.pixels.size() / 2 ? uint8_t(rng()) : uint8_t(i % 4 * 60);
    const std::vector<uint8_t> png = encode_png(img);
    // Makes the two reads below valid. In a PNG the signature, the header chunk's length and type,
    // and the width and height take 24 bytes, so bit depth and colour type are bytes 24 and 25.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[24], 8) << w << "x" << h;  // bit depth
    EXPECT_EQ(png[25], 6) << w << "x" << h;  // colour type RGBA
    json result{{"base64", base64_encode(png.data(), png.size())}, {"width", w}, {"height", h}};
    const RgbaImage back = cu_test::decode_screenshot(result);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_TRUE(back.pixels == img.pixels) << w << "x" << h;
  }
}

// ---- names, paths and keysyms

TEST(CuInputNames, KeysModifiersAndTypedCharacters) {
  // A single byte stands for itself with its case kept, while longer names ignore case. Function
  // keys run from F1 to F12, consecutively: 0xffbe + 11 = 0xffc9. Modifier names such as cmd are
  // not keys and are looked up separately below.
  struct Case {
    const char* key;
    std::optional<uint32_t> keysym;
  } keys[] = {
      {"a", 'a'},           {"A", 'A'},  // one byte: that character's key, as it is
      {"\n", 0xff0d},       {"ArrowUp", 0xff52},   {"RETURN", 0xff0d}, {"Esc", 0xff1b},
      {"backspace", 0xff08}, {"delete", 0xffff},   {"F12", 0xffc9},    {"f1", 0xffbe},
      {"BAC\xE2\x84\xAASPACE", 0xff08},  // the Kelvin sign lower-cases to k
      {"F13", std::nullopt}, {"f0", std::nullopt}, {"cmd", std::nullopt}, {"", std::nullopt},
      {"\xC3\xA9", std::nullopt},  // two bytes is a name, and no name
  };
  for (const auto& k : keys) EXPECT_EQ(key_keysym(k.key), k.keysym) << k.key;

  // Names from different systems share one keysym, so Cmd and WIN press the same key.
  EXPECT_EQ(modifier_keysym("Cmd"), 0xffebu);
  EXPECT_EQ(modifier_keysym("WIN"), 0xffebu);
  EXPECT_EQ(modifier_keysym("option"), 0xffe9u);
  EXPECT_EQ(modifier_keysym("Control"), 0xffe3u);
  EXPECT_EQ(modifier_keysym("shift"), 0xffe1u);
  EXPECT_EQ(modifier_keysym("fn"), std::nullopt);

  // Seven characters become six keysyms, because the carriage return and line feed together give
  // one Return. Latin-1 characters use their own number, and others add 0x01000000, so U+4E2D
  // becomes 0x01004e2d.
  const std::u32string typed = utf8_scalars("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\r\n\t");
  EXPECT_EQ(typed.size(), 7u);
  EXPECT_EQ(typing_keysyms(typed),
            (std::vector<uint32_t>{'a', 0xe9, 0x01004e2d, 0x0101f600, 0xff0d, 0xff09}));
}

TEST(CuInputNames, ButtonsAndDirections) {
  EXPECT_EQ(click_plan("right").button, Button::Right);
  EXPECT_EQ(click_plan("middle").button, Button::Middle);
  EXPECT_EQ(click_plan("double").clicks, 2);
  // An unknown button name falls back to a left click and is not an error, unlike an unknown
  // scroll direction.
  EXPECT_EQ(click_plan("Right").button, Button::Left);  // compared exactly
  EXPECT_EQ(scroll_plan("up", 3)->delta, 3);
  EXPECT_EQ(scroll_plan("down", 3)->delta, -3);
  EXPECT_EQ(scroll_plan("left", 2)->axis, Axis::Horizontal);
  EXPECT_EQ(scroll_plan("right", 2)->delta, -2);
  // Down negates the amount, and the negation of INT32_MIN does not fit in 32 bits, so delta has
  // to be 64-bit.
  EXPECT_EQ(scroll_plan("down", INT32_MIN)->delta, 2147483648);  // no overflow
  EXPECT_FALSE(scroll_plan("Up", 3));
}

// A drag has at least 3 moves, even when start and end coincide, and at most 30: 400 pixels take
// 12, while 1000 and 5000 both take 30. The pause between moves stays the same.
TEST(CuDrag, PathLengthAndPace) {
  struct Case {
    int32_t sx, sy, ex, ey;
    size_t steps;
    int pause_ms;
  } cases[] = {
      {0, 0, 100, 0, 3, 16}, {5, 5, 5, 5, 3, 16}, {0, 0, 400, 0, 12, 16},
      {0, 0, 1000, 0, 30, 16}, {0, 0, 3000, 4000, 30, 16},
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 30, 16},  // 64-bit distances
  };
  for (const auto& c : cases) {
    DragPlan p = drag_plan(c.sx, c.sy, c.ex, c.ey);
    EXPECT_EQ(p.moves.size(), c.steps) << c.ex;
    EXPECT_EQ(p.pause.count(), c.pause_ms) << c.ex;
    // The last move must be the exact end point, so rounding along the eased path cannot leave the
    // drag short.
    EXPECT_EQ(p.moves.back(), (Point{c.ex, c.ey})) << c.ex;
  }
  // Eased: the first step covers most of the way (1 - (2/3)^3 of it).
  EXPECT_EQ(drag_plan(0, 0, 100, 0).moves.front(), (Point{70, 0}));
}

// ---- the commands against a stand-in display

struct Script {
  // Holds the operations in the order they succeeded. It is shared between the display and its
  // synthesizers, so it can still be read after a command has destroyed its synthesizer.
  std::vector<std::string> log;
  std::string fail;  // the operation that fails ("move", "press 1", "key+ ffe3", ...)
};

// Turns each request into one text line in the shared script, which lets a test compare order,
// arguments and pauses in a single list.
class RecordingSynth final : public InputSynth {
 public:
  explicit RecordingSynth(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  // Marks when the command let go of its synthesizer. The line appears after failures too, which
  // shows that the object is freed on those paths.
  ~RecordingSynth() override { s_->log.push_back("released"); }
  void move(int32_t x, int32_t y) override { op("move", std::to_string(x) + "," + std::to_string(y)); }
  void button(Button b, bool press) override { op(press ? "press" : "release", std::to_string(int(b))); }
  void scroll(Axis a, int64_t d) override { op(a == Axis::Vertical ? "wheel" : "hwheel", std::to_string(d)); }
  void key(uint32_t ks, bool press) override { op(press ? "key+" : "key-", hex(ks)); }
  void type(const std::vector<uint32_t>& syms) override {
    std::string all;
    for (auto s : syms) all += (all.empty() ? "" : " ") + hex(s);
    op("type", all);
  }
  // Writes the pause down without sleeping, so the tests run at once and can check the durations.
  // A scripted failure does not apply here.
  void pause(std::chrono::milliseconds ms) override { s_->log.push_back("pause " + std::to_string(ms.count())); }

 private:
  static std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
  }
  void op(const std::string& name, const std::string& arg) {
    const std::string line = name + " " + arg;
    // The failure can name one exact line or a whole kind of operation: "key+ ffe1" fails for that
    // key alone, "press" for any button. It throws before logging, so a failed operation leaves no
    // line.
    if (!s_->fail.empty() && (line == s_->fail || name == s_->fail)) throw BackendError("device says no");
    s_->log.push_back(line);
  }
  std::shared_ptr<Script> s_;
};

// Answers from plain fields that a test may change between commands. A set error field makes the
// matching method throw, which exercises the command's translation of that failure into text.
class FakeDisplay final : public ScreenBackend {
 public:
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::optional<std::string> monitors_error, capture_error, input_error;
  std::vector<Monitor> monitor_list{{0, 0, 2880, 1800}};
  // Red left of column 1440 and blue from there on, so a crop or shrink can be checked by where
  // the colour changes.
  RgbaImage screen = halves(2880, 1800, {255, 0, 0}, {0, 0, 255});
  std::optional<BelowCaptureError> below_error;
  std::optional<WindowQueryError> query_error;
  ActiveWindowInfo active{"XTerm", "", std::nullopt};
  FullscreenState full{false, "XTerm"};
  std::string activated;
  uint32_t below_window = 0;

  std::vector<Monitor> monitors() override {
    if (monitors_error) throw BackendError(*monitors_error);
    return monitor_list;
  }
  // Ignores which monitor is asked for and returns the full picture, so the monitor list matters
  // only for being empty or not.
  RgbaImage capture_monitor(const Monitor&) override {
    if (capture_error) throw BackendError(*capture_error);
    return screen;
  }
  RgbaImage capture_below(uint32_t w) override {
    // Noted before any error is thrown, so the window number that reached the display can be
    // checked in either case.
    below_window = w;
    if (below_error) throw *below_error;
    return screen;
  }
  std::unique_ptr<InputSynth> input() override {
    if (input_error) throw BackendError(*input_error);
    return std::make_unique<RecordingSynth>(script);
  }
  ActiveWindowInfo active_window() override {
    if (query_error) throw *query_error;
    return active;
  }
  FullscreenState fullscreen() override {
    if (query_error) throw *query_error;
    return full;
  }
  void activate(const std::string& name) override {
    // The three window methods share one error field. On failure the name is not stored.
    if (query_error) throw *query_error;
    activated = name;
  }
  // The two values differ, so an answer that swapped them would be noticed.
  PermissionStatus permissions() override { return {true, false}; }
};

class CuCommands : public ::testing::Test {
 protected:
  // The test and the command state share ownership of the display, so a test can alter it after
  // registration and the next command sees the change.
  CuCommands() { commands.manage<ScreenBackend>(display); }
  // Returns the events and empties the log, so each comparison covers what happened since the
  // previous call.
  std::vector<std::string> log() {
    auto l = display->script->log;
    display->script->log.clear();
    return l;
  }
  std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
  cu_test::Commands commands;
};

using Log = std::vector<std::string>;

TEST_F(CuCommands, CaptureCropsThenShrinksAndAnswersTheRecord) {
  json r = commands.ok("capture_screen", {{"maxWidth", 1280}});
  // The record's members in their order.
  std::vector<std::string> keys;
  // The keys are gathered by iteration, because comparing objects by value might not reveal a
  // changed order.
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"base64", "width", "height", "scale_factor"}));
  // Comparing the dumped text also fixes how the number is written: further down, 1.0 must not
  // turn into 1.
  EXPECT_EQ(r["scale_factor"].dump(), "2.25");
  RgbaImage img = cu_test::decode_screenshot(r);
  EXPECT_EQ(img.width, 1280u);
  EXPECT_EQ(img.height, 800u);
  // Column 100 comes from about source column 225 and column 1200 from about 2700, well to either
  // side of the seam.
  EXPECT_EQ(pixel(img, 100, 400), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(img, 1200, 400), (Rgb{0, 0, 255}));

  // Crop in full-capture pixels first: a region narrower than the largest width is not
  // shrunk and keeps the factor 1.
  r = commands.ok("capture_screen", {{"x", 1400}, {"y", -50}, {"width", 100}, {"height", 20}, {"maxWidth", 1280}});
  img = cu_test::decode_screenshot(r);
  EXPECT_EQ(img.width, 100u);
  EXPECT_EQ(img.height, 20u);
  EXPECT_EQ(r["scale_factor"].dump(), "1.0");
  // The crop begins at column 1400 and the seam lies at 1440, so local column 39 is the last red
  // one and 40 the first blue. The y of -50 moved to 0 without shortening the height of 20.
  EXPECT_EQ(pixel(img, 39, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(img, 40, 19), (Rgb{0, 0, 255}));

  // Three of the four crop values: no crop.
  r = commands.ok("capture_screen_excluding", {{"excludeWindowId", 77}, {"x", 0}, {"y", 0}, {"width", 10}});
  // An incomplete crop is ignored, not refused, so the full width comes back.
  EXPECT_EQ(r["width"], 2880);
  EXPECT_EQ(display->below_window, 77u);
}

TEST_F(CuCommands, CaptureFailureTexts) {
  EXPECT_EQ(commands.err("capture_screen", {{"x", 5000}, {"y", 0}, {"width", 10}, {"height", 10}}),
            "Crop region is empty");
  EXPECT_EQ(commands.err("capture_screen", {{"maxWidth", 0}}),
            "invalid args `maxWidth` for command `capture_screen`: invalid value: integer `0`, expected a width of at "
            "least 1");
  EXPECT_EQ(commands.err("capture_screen", {{"x", 1.5}}),
            "invalid args `x` for command `capture_screen`: invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(commands.err("capture_screen_excluding", json::object()),
            "invalid args `excludeWindowId` for command `capture_screen_excluding`: command capture_screen_excluding "
            "missing required key excludeWindowId");

  // An empty list and a failed query are different cases with different texts; the steps below go
  // from the first to the second.
  display->monitor_list.clear();
  EXPECT_EQ(commands.err("capture_screen"), "No monitor found");
  display->monitors_error = "RandR monitor query failed: BadValue (2)";
  EXPECT_EQ(commands.err("capture_screen"), "Failed to list monitors: RandR monitor query failed: BadValue (2)");
  // The error has to be cleared and a monitor put back before the capture itself can be reached
  // and made to fail.
  display->monitors_error.reset();
  display->monitor_list = {{0, 0, 10, 10}};
  display->capture_error = "the X server did not answer the screen's pixels";
  EXPECT_EQ(commands.err("capture_screen"), "Screenshot failed: the X server did not answer the screen's pixels");

  using K = BelowCaptureError::Kind;
  // Each kind of failure has its own text, and the detail is appended for NoImage alone. Window 77
  // is 0x4d in the detail.
  display->below_error = BelowCaptureError(K::NoImage, "no window 0x4d on this display");
  EXPECT_EQ(commands.err("capture_screen_excluding", {{"excludeWindowId", 77}}),
            "CGWindowListCreateImage returned null \u2014 no window 0x4d on this display");
  display->below_error = BelowCaptureError(K::EmptyImage, "");
  EXPECT_EQ(commands.err("capture_screen_excluding", {{"excludeWindowId", 77}}), "Screenshot captured empty image");
  display->below_error = BelowCaptureError(K::BadData, "");
  EXPECT_EQ(commands.err("capture_screen_excluding", {{"excludeWindowId", 77}}), "Failed to create image from raw data");
}

// The answer repeats the button word as it was sent, even for "Right", which actually presses the
// left button because names are compared exactly. A double click is two full clicks with a pause
// between them.
TEST_F(CuCommands, ClicksMoveFirstAndPause) {
  struct Case {
    json button;
    const char* answer;
    Log events;
  } cases[] = {
      {nullptr, "Clicked left at (10, 20)", {"move 10,20", "pause 100", "press 1", "release 1", "released"}},
      {"right", "Clicked right at (10, 20)", {"move 10,20", "pause 100", "press 3", "release 3", "released"}},
      {"middle", "Clicked middle at (10, 20)", {"move 10,20", "pause 100", "press 2", "release 2", "released"}},
      {"Right", "Clicked Right at (10, 20)", {"move 10,20", "pause 100", "press 1", "release 1", "released"}},
      {"double", "Clicked double at (10, 20)",
       {"move 10,20", "pause 100", "press 1", "release 1", "pause 100", "press 1", "release 1", "released"}},
  };
  for (const auto& c : cases) {
    json args{{"x", 10}, {"y", 20}};
    // A null in the table means that the argument is left out, which tests the default button.
    if (!c.button.is_null()) args["button"] = c.button;
    EXPECT_EQ(commands.ok("mouse_click", args), c.answer);
    EXPECT_EQ(log(), c.events) << c.answer;
  }
  EXPECT_EQ(commands.ok("mouse_move", {{"x", -5}, {"y", 7}}), "Moved mouse to (-5, 7)");
  EXPECT_EQ(log(), (Log{"move -5,7", "released"}));

  display->script->fail = "move";
  // The pointer has to arrive before anything is pressed, so a failed move ends the command with
  // no button event.
  EXPECT_EQ(commands.err("mouse_click", {{"x", 1}, {"y", 2}}), "Mouse move failed: device says no");
  EXPECT_EQ(log(), (Log{"released"}));
  display->script->fail = "press";
  EXPECT_EQ(commands.err("mouse_click", {{"x", 1}, {"y", 2}, {"button", "double"}}), "Click failed: device says no");
  EXPECT_EQ(log(), (Log{"move 1,2", "pause 100", "released"})) << "no second click after a failed first";
  // Getting the synthesizer comes before any operation, so this text wins although the script
  // would still fail on a press.
  display->input_error = "the X server has no XTEST extension";
  EXPECT_EQ(commands.err("mouse_move", {{"x", 1}, {"y", 2}}),
            "Failed to initialize input synthesizer: the X server has no XTEST extension");
}

TEST_F(CuCommands, ScrollsAndDrags) {
  // The amount is left out, so the default of 3 applies, and down makes it negative on the
  // vertical wheel.
  EXPECT_EQ(commands.ok("mouse_scroll", {{"x", 1}, {"y", 2}, {"direction", "down"}}), "Scrolled down 3 ticks at (1, 2)");
  EXPECT_EQ(log(), (Log{"move 1,2", "pause 100", "wheel -3", "released"}));
  EXPECT_EQ(commands.ok("mouse_scroll", {{"x", 1}, {"y", 2}, {"direction", "left"}, {"amount", -2}}),
            "Scrolled left -2 ticks at (1, 2)");
  // Left is the positive direction, so the amount of -2 passes through unchanged and scrolls the
  // other way.
  EXPECT_EQ(log(), (Log{"move 1,2", "pause 100", "hwheel -2", "released"}));
  // One wheel click per step on X: a huge amount is cut to what the answer says.
  EXPECT_EQ(commands.ok("mouse_scroll", {{"x", 1}, {"y", 2}, {"direction", "up"}, {"amount", 2147483647}}),
            "Scrolled up 1000 ticks at (1, 2)");
  EXPECT_EQ(log(), (Log{"move 1,2", "pause 100", "wheel 1000", "released"}));
  EXPECT_EQ(commands.err("mouse_scroll", {{"x", 1}, {"y", 2}, {"direction", "Up"}}), "Unknown scroll direction: Up");
  // The direction is examined after the pointer has moved, so a refused scroll still leaves the
  // move and its pause in the log.
  EXPECT_EQ(log(), (Log{"move 1,2", "pause 100", "released"}));

  EXPECT_EQ(commands.ok("mouse_drag", {{"startX", 0}, {"startY", 0}, {"endX", 100}, {"endY", 0}}),
            "Dragged from (0, 0) to (100, 0)");
  // The eased steps cover 1 - (2/3)^3 and 1 - (1/3)^3 of the way, so 70 and 96, and then the end.
  // The short pause falls between moves, with a longer one before the release so that the target
  // can register the drag.
  EXPECT_EQ(log(), (Log{"move 0,0", "pause 100", "press 1", "pause 100", "move 70,0", "pause 16", "move 96,0",
                        "pause 16", "move 100,0", "pause 100", "release 1", "released"}));
  // The press and the release are reported with different texts, so each is made to fail in turn.
  display->script->fail = "release";
  EXPECT_EQ(commands.err("mouse_drag", {{"startX", 0}, {"startY", 0}, {"endX", 1}, {"endY", 1}}),
            "Mouse up failed: device says no");
  display->script->fail = "press";
  EXPECT_EQ(commands.err("mouse_drag", {{"startX", 0}, {"startY", 0}, {"endX", 1}, {"endY", 1}}),
            "Mouse down failed: device says no");
}

TEST_F(CuCommands, KeysHeldWithModifiersAndLetGoInReverse) {
  EXPECT_EQ(commands.ok("keyboard_press", {{"key", "T"}, {"modifiers", {"Cmd", "shift"}}}), "Pressed Cmd+shift+T");
  // Modifiers go down in the order given and come up in reverse, around the key itself, which is
  // 0x54 for a capital T.
  EXPECT_EQ(log(), (Log{"key+ ffeb", "key+ ffe1", "key+ 54", "key- 54", "key- ffe1", "key- ffeb", "released"}));
  EXPECT_EQ(commands.ok("keyboard_press", {{"key", "ArrowUp"}}), "Pressed ArrowUp");
  EXPECT_EQ(log(), (Log{"key+ ff52", "key- ff52", "released"}));

  EXPECT_EQ(commands.err("keyboard_press", {{"key", "a"}, {"modifiers", {"ctrl", "fn"}}}), "Unknown modifier: fn");
  // The names are resolved while pressing, so ctrl is already down when fn is refused. It must be
  // let go, or it would stay held on the user's desktop.
  EXPECT_EQ(log(), (Log{"key+ ffe3", "key- ffe3", "released"}));
  EXPECT_EQ(commands.err("keyboard_press", {{"key", "F13"}, {"modifiers", {"alt"}}}), "Unknown key: F13");
  // The key is looked up after the modifiers are down, so an unknown key needs the same clean-up.
  EXPECT_EQ(log(), (Log{"key+ ffe9", "key- ffe9", "released"}));
  EXPECT_EQ(commands.err("keyboard_press", {{"key", "cmd"}}), "Unknown key: cmd");

  // Discards what the previous command logged, so that the next comparison starts clean.
  log();
  display->script->fail = "key+ 61";
  EXPECT_EQ(commands.err("keyboard_press", {{"key", "a"}, {"modifiers", {"ctrl", "shift"}}}),
            "Key press failed: device says no");
  // The key that failed to go down gets no release, while both modifiers held at that moment do.
  EXPECT_EQ(log(), (Log{"key+ ffe3", "key+ ffe1", "key- ffe1", "key- ffe3", "released"}));
  display->script->fail = "key+ ffe1";
  EXPECT_EQ(commands.err("keyboard_press", {{"key", "a"}, {"modifiers", {"ctrl", "shift"}}}),
            "Modifier press failed: device says no");
  // With the second modifier failing, just the first is held, so just that one is let go.
  EXPECT_EQ(log(), (Log{"key+ ffe3", "key- ffe3", "released"}));
}

TEST_F(CuCommands, TypingCountsCharacters) {
  EXPECT_EQ(commands.ok("keyboard_type", {{"text", "\xE4\xBD\xA0\xE5\xA5\xBD"}}), "Typed 2 characters");
  // The two characters take six bytes in UTF-8, so the count of 2 is in characters. They go out as
  // one type operation with both keysyms.
  EXPECT_EQ(log(), (Log{"type 1004f60 100597d", "released"}));
  EXPECT_EQ(commands.ok("keyboard_type", {{"text", ""}}), "Typed 0 characters");
  // Empty text succeeds without a type operation, though a synthesizer is still obtained and
  // released.
  EXPECT_EQ(log(), (Log{"released"}));
  display->script->fail = "type";
  EXPECT_EQ(commands.err("keyboard_type", {{"text", "x"}}), "Keyboard type failed: device says no");
}

TEST_F(CuCommands, WindowQueriesAndTheirTexts) {
  display->active = {"XTerm", "", std::string("")};
  // An empty bundle id is answered as null, while an empty window title stays an empty string. The
  // dumped text also fixes the order of the members.
  EXPECT_EQ(commands.ok("get_active_window").dump(), R"({"app_name":"XTerm","window_title":"","bundle_id":null})");
  display->active = {"Gnome-terminal", "~", std::string("org.gnome.Terminal")};
  EXPECT_EQ(commands.ok("get_active_window").dump(),
            R"({"app_name":"Gnome-terminal","window_title":"~","bundle_id":"org.gnome.Terminal"})");

  // The display does name XTerm, but the name is withheld unless the window is fullscreen. Below,
  // an empty name also becomes null.
  EXPECT_EQ(commands.ok("check_fullscreen").dump(), R"({"is_fullscreen":false,"app_name":null})");
  display->full = {true, "Firefox-esr"};
  EXPECT_EQ(commands.ok("check_fullscreen").dump(), R"({"is_fullscreen":true,"app_name":"Firefox-esr"})");
  display->full = {true, ""};
  EXPECT_EQ(commands.ok("check_fullscreen").dump(), R"({"is_fullscreen":true,"app_name":null})");

  EXPECT_EQ(commands.ok("activate_app", {{"appName", "Foo\"Ba\\r"}}), "Activated 'Foo\"Ba\\r'");
  // Quotes and backslashes are removed from the name before it reaches the display, while the
  // answer keeps it as the caller wrote it.
  EXPECT_EQ(display->activated, "FooBar");

  EXPECT_EQ(commands.ok("check_macos_permissions").dump(), R"({"screen_recording":true,"accessibility":false})");
  EXPECT_EQ(commands.ok("request_screen_recording"), true);

  // With true the query could not be run, and all three commands share one text that includes the
  // detail. With false it ran and failed: each command then has its own text, and just
  // activate_app passes the detail on.
  display->query_error = WindowQueryError(true, "cannot open X display \":99\"");
  EXPECT_EQ(commands.err("get_active_window"), "Failed to run osascript: cannot open X display \":99\"");
  EXPECT_EQ(commands.err("check_fullscreen"), "Failed to run osascript: cannot open X display \":99\"");
  EXPECT_EQ(commands.err("activate_app", {{"appName", "x"}}), "Failed to run osascript: cannot open X display \":99\"");
  display->query_error = WindowQueryError(false, "no open window belongs to an application named Foo");
  EXPECT_EQ(commands.err("get_active_window"), "osascript failed");
  EXPECT_EQ(commands.err("check_fullscreen"), "osascript exited non-zero");
  EXPECT_EQ(commands.err("activate_app", {{"appName", "Foo\""}}),
            "Failed to activate 'Foo\"': no open window belongs to an application named Foo");
}

// The fixture registers a display but no window host, so these commands must fail with the same
// text as the window commands do in the command-line driver.
TEST_F(CuCommands, WindowCommandsNeedTheWindowHost) {
  for (const char* name : {"get_tarvolen_window_id", "get_overlay_window_id", "show_screen_border", "hide_screen_border"})
    EXPECT_EQ(commands.err(name), "no window: this command needs the application window") << name;
}

}  // namespace
