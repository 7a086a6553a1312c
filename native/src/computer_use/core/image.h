// Screen pictures: turning captured pixels into RGBA, cropping, shrinking with a
// Lanczos-3 filter and encoding as PNG. Everything here works on memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::cu {

// 8 bits per channel, red, green, blue, alpha; rows top to bottom, each width × 4 bytes.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// The most a capture may hold: sixteen monitors of 7680 × 4320. Anything larger is refused
// before memory is taken for it, whatever size the display server reports.
inline constexpr uint64_t kMaxCapturePixels = 16ull * 7680 * 4320;

// How the pixels of a captured image lie in memory: packed pixels of 16, 24 or 32 bits,
// each colour picked out by its mask. On a 32-bit format with `alpha` set, the bits outside
// the three masks are the pixel's alpha; otherwise every pixel is opaque.
struct PixelLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t bytes_per_row = 0;
  uint8_t bits_per_pixel = 32;
  uint32_t red_mask = 0xff0000;
  uint32_t green_mask = 0x00ff00;
  uint32_t blue_mask = 0x0000ff;
  bool msb_first = false;  // byte order of each pixel
  bool alpha = false;
};

// Converts `size` bytes laid out as `layout` into RGBA. Only whole rows count and only the
// first width × bytes-per-pixel bytes of each row are read. Nothing when the bytes do not
// hold the whole picture or the layout is not one of the packed forms above.
std::optional<RgbaImage> to_rgba(const PixelLayout& layout, const uint8_t* data, size_t size);

// Whether width × height stays within kMaxCapturePixels (computed in 64 bits).
bool capture_size_allowed(uint64_t width, uint64_t height);

// The crop of a W × H picture asked for by x, y, width, height: a negative origin moves to
// the edge without shortening the size; the region ends at the picture's edge. Nothing
// when the region is empty.
struct Region {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
std::optional<Region> crop_region(uint32_t W, uint32_t H, int32_t x, int32_t y, uint32_t width,
                                  uint32_t height);
RgbaImage crop(const RgbaImage& image, const Region& region);

// The size a W × H picture is shrunk to for a largest width, and the factor reported for
// it (captured pixels per answered pixel). `resample` is false when nothing changes.
struct ShrinkPlan {
  uint32_t width = 0, height = 0;
  double scale_factor = 1.0;
  bool resample = false;
};
ShrinkPlan shrink_plan(uint32_t W, uint32_t H, std::optional<uint32_t> max_width);

// Separable Lanczos-3 resampling to exactly width × height (each at least 1).
RgbaImage resize_lanczos3(const RgbaImage& image, uint32_t width, uint32_t height);
// The same without the processor-specific (AVX2) code: the same picture, byte for byte.
RgbaImage resize_lanczos3_portable(const RgbaImage& image, uint32_t width, uint32_t height);

// PNG of colour type RGBA, depth 8, compressed for speed: the "up" filter on every row and
// zlib level 1, rows deflated in bands side by side as one stream.
// Throws std::runtime_error with the encoder's text.
std::vector<uint8_t> encode_png(const RgbaImage& image);

}  // namespace tarvolen::cu
