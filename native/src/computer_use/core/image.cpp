#include "computer_use/core/image.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvolen::cu {

namespace {

// One colour (or alpha) taken out of a packed pixel and widened to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  uint8_t get(uint32_t pixel) const {
    if (max == 0) return 255;
    uint32_t v = (pixel & mask) >> shift;
    if (max == 255) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>((uint64_t(v) * 255 + max / 2) / max);
  }
};

bool contiguous(uint32_t mask) {
  if (mask == 0) return false;
  uint32_t m = mask >> std::countr_zero(mask);
  return (m & (m + 1)) == 0;
}

uint32_t read_pixel(const uint8_t* p, unsigned bytes, bool msb_first) {
  uint32_t v = 0;
  if (msb_first)
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  else
    for (unsigned i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return (std::sin(px) / px) * (std::sin(px / 3.0) / (px / 3.0));
}

// Fixed-point weights: one output pixel's weights add up to 1 << kWeightBits. Lanczos-3's
// weights add up to at most about 1.3 in absolute value, so 255 times them stays well
// inside 32 bits.
constexpr int kWeightBits = 22;

struct Taps {
  std::vector<uint32_t> first;  // first source index of each output index
  std::vector<uint32_t> count;  // taps of each output index
  std::vector<int32_t> weights;  // `stride` per output index
  size_t stride = 0;
};

// The taps of a Lanczos-3 kernel widened by the shrink ratio, so that every source pixel
// contributes when shrinking; normalised so a flat area stays flat.
Taps make_taps(uint32_t in, uint32_t out) {
  const double scale = double(in) / double(out);
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3.0 * filter_scale;
  Taps t;
  t.stride = static_cast<size_t>(std::ceil(support)) * 2 + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(size_t(out) * t.stride, 0);
  std::vector<double> w(t.stride);
  for (uint32_t o = 0; o < out; ++o) {
    const double center = (o + 0.5) * scale;
    int64_t lo = std::max<int64_t>(static_cast<int64_t>(center - support + 0.5), 0);
    int64_t hi = std::min<int64_t>(static_cast<int64_t>(center + support + 0.5), in);
    if (hi <= lo) {
      lo = std::min<int64_t>(lo, int64_t(in) - 1);
      hi = lo + 1;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(hi - lo, static_cast<int64_t>(t.stride)));
    double sum = 0;
    for (size_t k = 0; k < n; ++k) {
      w[k] = lanczos3((double(lo + int64_t(k)) - center + 0.5) / filter_scale);
      sum += w[k];
    }
    if (sum == 0) sum = 1;
    int32_t* dst = &t.weights[size_t(o) * t.stride];
    for (size_t k = 0; k < n; ++k) dst[k] = static_cast<int32_t>(std::lround(w[k] / sum * (1 << kWeightBits)));
    t.first[o] = static_cast<uint32_t>(lo);
    t.count[o] = static_cast<uint32_t>(n);
  }
  return t;
}

inline uint8_t clamp8(int32_t acc) {
  acc = (acc + (1 << (kWeightBits - 1))) >> kWeightBits;
  return static_cast<uint8_t>(acc < 0 ? 0 : acc > 255 ? 255 : acc);
}

// Runs `band(first, end)` over [0, n) split among a few threads: the two passes of a full
// screen and the PNG's deflate are the costliest steps of a capture, and their rows are
// independent. With `plan`, only tells the bands, in order, and runs nothing.
void in_bands(uint32_t n, const std::function<void(uint32_t, uint32_t)>& band,
              std::vector<std::pair<uint32_t, uint32_t>>* plan = nullptr) {
  const uint32_t threads = std::clamp<uint32_t>(std::min(std::thread::hardware_concurrency(), 8u), 1u,
                                                std::max<uint32_t>(n / 64, 1u));
  const uint32_t step = (n + threads - 1) / threads;
  if (plan) {
    for (uint32_t first = 0; first < n; first += step) plan->emplace_back(first, std::min(n, first + step));
    return;
  }
  if (threads == 1) {
    band(0, n);
    return;
  }
  std::vector<std::thread> workers;
  for (uint32_t first = step; first < n; first += step)
    workers.emplace_back(band, first, std::min(n, first + step));
  band(0, std::min(n, step));
  for (auto& w : workers) w.join();
}

// One pass along rows: `in_w` × `rows` RGBA to `out_w` × `rows`, rows [first, end).
void resample_rows(const uint8_t* src, uint32_t in_w, uint32_t first, uint32_t end, uint8_t* dst, uint32_t out_w,
                   const Taps& t) {
  for (uint32_t y = first; y < end; ++y) {
    const uint8_t* s = src + size_t(y) * in_w * 4;
    uint8_t* d = dst + size_t(y) * out_w * 4;
    for (uint32_t o = 0; o < out_w; ++o) {
      const int32_t* w = &t.weights[size_t(o) * t.stride];
      const uint8_t* p = s + size_t(t.first[o]) * 4;
      int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      for (uint32_t k = 0; k < t.count[o]; ++k, p += 4) {
        a0 += int32_t(p[0]) * w[k];
        a1 += int32_t(p[1]) * w[k];
        a2 += int32_t(p[2]) * w[k];
        a3 += int32_t(p[3]) * w[k];
      }
      d[o * 4 + 0] = clamp8(a0);
      d[o * 4 + 1] = clamp8(a1);
      d[o * 4 + 2] = clamp8(a2);
      d[o * 4 + 3] = clamp8(a3);
    }
  }
}

// One pass along columns: `width` × `in_h` RGBA to `width` × `out_h`, output rows
// [first, end), a whole row at a time so the reads run along memory.
void resample_columns(const uint8_t* src, uint32_t width, uint8_t* dst, uint32_t first, uint32_t end, const Taps& t) {
  const size_t row = size_t(width) * 4;
  std::vector<int32_t> acc(row);
  for (uint32_t o = first; o < end; ++o) {
    std::fill(acc.begin(), acc.end(), 0);
    const int32_t* w = &t.weights[size_t(o) * t.stride];
    for (uint32_t k = 0; k < t.count[o]; ++k) {
      const uint8_t* s = src + size_t(t.first[o] + k) * row;
      const int32_t wk = w[k];
      for (size_t i = 0; i < row; ++i) acc[i] += int32_t(s[i]) * wk;
    }
    uint8_t* d = dst + size_t(o) * row;
    for (size_t i = 0; i < row; ++i) d[i] = clamp8(acc[i]);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVOLEN_AVX2 1

// The same two passes with AVX2, chosen when the processor has it. Every sum is the same
// integer sum as above (only the order of the additions differs), so the pictures are the
// same byte for byte.

__attribute__((target("avx2"))) inline __m128i narrow4(__m128i acc) {
  acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(1 << (kWeightBits - 1))), kWeightBits);
  return _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);  // saturating: clamps to 0..255
}

__attribute__((target("avx2"))) inline __m256i shifted(__m256i acc) {
  return _mm256_srai_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32(1 << (kWeightBits - 1))), kWeightBits);
}

__attribute__((target("avx2"))) inline __m256i widen8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Two neighbouring source pixels (eight bytes) at a time, each with its own weight.
__attribute__((target("avx2"))) void resample_rows_avx2(const uint8_t* src, uint32_t in_w, uint32_t first,
                                                         uint32_t end, uint8_t* dst, uint32_t out_w, const Taps& t) {
  for (uint32_t y = first; y < end; ++y) {
    const uint8_t* s = src + size_t(y) * in_w * 4;
    uint8_t* d = dst + size_t(y) * out_w * 4;
    for (uint32_t o = 0; o < out_w; ++o) {
      const int32_t* w = &t.weights[size_t(o) * t.stride];
      const uint8_t* p = s + size_t(t.first[o]) * 4;
      const uint32_t n = t.count[o];
      __m256i acc = _mm256_setzero_si256();
      uint32_t k = 0;
      for (; k + 1 < n; k += 2, p += 8) {
        const __m256i wk = _mm256_set_m128i(_mm_set1_epi32(w[k + 1]), _mm_set1_epi32(w[k]));
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(widen8(p), wk));
      }
      __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
      if (k < n) {
        int32_t last;
        std::memcpy(&last, p, 4);
        sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(last)), _mm_set1_epi32(w[k])));
      }
      const int32_t px = _mm_cvtsi128_si32(narrow4(sum));
      std::memcpy(d + size_t(o) * 4, &px, 4);
    }
  }
}

// 32 bytes of a row at a time, summed over all the taps in registers.
__attribute__((target("avx2"))) void resample_columns_avx2(const uint8_t* src, uint32_t width, uint8_t* dst,
                                                            uint32_t first, uint32_t end, const Taps& t) {
  const size_t row = size_t(width) * 4;
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (uint32_t o = first; o < end; ++o) {
    const int32_t* w = &t.weights[size_t(o) * t.stride];
    const uint8_t* top = src + size_t(t.first[o]) * row;
    const uint32_t n = t.count[o];
    uint8_t* d = dst + size_t(o) * row;
    size_t i = 0;
    for (; i + 32 <= row; i += 32) {
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
      const uint8_t* s = top + i;
      for (uint32_t k = 0; k < n; ++k, s += row) {
        const __m256i wk = _mm256_set1_epi32(w[k]);
        a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(widen8(s), wk));
        a1 = _mm256_add_epi32(a1, _mm256_mullo_epi32(widen8(s + 8), wk));
        a2 = _mm256_add_epi32(a2, _mm256_mullo_epi32(widen8(s + 16), wk));
        a3 = _mm256_add_epi32(a3, _mm256_mullo_epi32(widen8(s + 24), wk));
      }
      // Packing works within each 128-bit half; the permute puts the 4-byte groups back in order.
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(shifted(a0), shifted(a1)),
                                                _mm256_packs_epi32(shifted(a2), shifted(a3)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (; i < row; i += 4) {  // rows are whole pixels: the rest is 4 bytes at a time
      __m128i acc = _mm_setzero_si128();
      for (uint32_t k = 0; k < n; ++k) {
        int32_t px;
        std::memcpy(&px, top + size_t(k) * row + i, 4);
        acc = _mm_add_epi32(acc, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(px)), _mm_set1_epi32(w[k])));
      }
      const int32_t px = _mm_cvtsi128_si32(narrow4(acc));
      std::memcpy(d + i, &px, 4);
    }
  }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

bool capture_size_allowed(uint64_t width, uint64_t height) {
  return width <= kMaxCapturePixels && height <= kMaxCapturePixels && width * height <= kMaxCapturePixels;
}

std::optional<RgbaImage> to_rgba(const PixelLayout& l, const uint8_t* data, size_t size) {
  const unsigned bytes = l.bits_per_pixel / 8u;
  if ((l.bits_per_pixel != 16 && l.bits_per_pixel != 24 && l.bits_per_pixel != 32) ||
      !contiguous(l.red_mask) || !contiguous(l.green_mask) || !contiguous(l.blue_mask) ||
      !capture_size_allowed(l.width, l.height))
    return std::nullopt;
  RgbaImage out;
  out.width = l.width;
  out.height = l.height;
  if (l.width == 0 || l.height == 0) return out;
  const uint64_t row_bytes = uint64_t(l.width) * bytes;
  if (l.bytes_per_row < row_bytes || !data) return std::nullopt;
  if (size / l.bytes_per_row < l.height) return std::nullopt;
  out.pixels.resize(size_t(l.width) * l.height * 4);

  uint8_t* d = out.pixels.data();
  const bool standard = std::endian::native == std::endian::little && l.bits_per_pixel == 32 && !l.msb_first && l.red_mask == 0xff0000 &&
                        l.green_mask == 0x00ff00 && l.blue_mask == 0x0000ff;
  if (standard) {
    // Blue, green, red, then alpha or padding: the common layout, swapped a word at a time.
    // A whole screen is tens of megabytes: in bands side by side, like the shrink after it.
    const uint32_t opaque = l.alpha ? 0 : 0xff000000u;
    in_bands(l.height, [&](uint32_t first, uint32_t end) {
      uint8_t* o = d + size_t(first) * l.width * 4;
      for (uint32_t y = first; y < end; ++y) {
        const uint8_t* s = data + size_t(y) * l.bytes_per_row;
        for (uint32_t x = 0; x < l.width; ++x, s += 4, o += 4) {
          uint32_t p;
          std::memcpy(&p, s, 4);
          p = ((p >> 16) & 0xffu) | (p & 0xff00ff00u) | ((p & 0xffu) << 16) | opaque;
          std::memcpy(o, &p, 4);
        }
      }
    });
    return out;
  }
  const uint32_t all = l.bits_per_pixel == 32 ? 0xffffffffu : (1u << l.bits_per_pixel) - 1;
  const Channel r(l.red_mask), g(l.green_mask), b(l.blue_mask);
  const Channel a(l.alpha ? all & ~(l.red_mask | l.green_mask | l.blue_mask) : 0);
  for (uint32_t y = 0; y < l.height; ++y) {
    const uint8_t* s = data + size_t(y) * l.bytes_per_row;
    for (uint32_t x = 0; x < l.width; ++x, s += bytes, d += 4) {
      const uint32_t p = read_pixel(s, bytes, l.msb_first);
      d[0] = r.get(p);
      d[1] = g.get(p);
      d[2] = b.get(p);
      d[3] = a.get(p);
    }
  }
  return out;
}

std::optional<Region> crop_region(uint32_t W, uint32_t H, int32_t x, int32_t y, uint32_t width,
                                  uint32_t height) {
  const uint32_t x0 = x < 0 ? 0 : static_cast<uint32_t>(x);
  const uint32_t y0 = y < 0 ? 0 : static_cast<uint32_t>(y);
  const uint32_t w = x0 >= W ? 0 : std::min(W - x0, width);
  const uint32_t h = y0 >= H ? 0 : std::min(H - y0, height);
  if (w == 0 || h == 0) return std::nullopt;
  return Region{x0, y0, w, h};
}

RgbaImage crop(const RgbaImage& image, const Region& r) {
  RgbaImage out;
  out.width = r.width;
  out.height = r.height;
  out.pixels.resize(size_t(r.width) * r.height * 4);
  for (uint32_t row = 0; row < r.height; ++row)
    std::memcpy(&out.pixels[size_t(row) * r.width * 4],
                &image.pixels[(size_t(r.y + row) * image.width + r.x) * 4], size_t(r.width) * 4);
  return out;
}

ShrinkPlan shrink_plan(uint32_t W, uint32_t H, std::optional<uint32_t> max_width) {
  if (!max_width || W <= *max_width || W == 0 || H == 0 || *max_width == 0) return {W, H, 1.0, false};
  const double s = double(W) / double(*max_width);
  // At least one row: a strip flatter than the factor would otherwise come out 1 × 1.
  const double t = std::trunc(std::clamp(double(H) / s, 1.0, 4294967295.0));
  const double r = std::min(double(*max_width) / double(W), t / double(H));
  const auto side = [r](uint32_t v) {
    double n = std::max(1.0, std::round(double(v) * r));  // halves away from zero
    return static_cast<uint32_t>(std::min(n, 4294967295.0));
  };
  return {side(W), side(H), s, true};
}

namespace {

RgbaImage resize(const RgbaImage& image, uint32_t width, uint32_t height, [[maybe_unused]] bool vector_code) {
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  // Along rows first: a shrinking picture is narrower for the second pass.
  RgbaImage mid;
  mid.width = width;
  mid.height = image.height;
  mid.pixels.resize(size_t(width) * image.height * 4);
  const Taps across = make_taps(image.width, width);
  in_bands(image.height, [&](uint32_t first, uint32_t end) {
#ifdef TARVOLEN_AVX2
    if (vector_code && has_avx2())
      return resample_rows_avx2(image.pixels.data(), image.width, first, end, mid.pixels.data(), width, across);
#endif
    resample_rows(image.pixels.data(), image.width, first, end, mid.pixels.data(), width, across);
  });
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t(width) * height * 4);
  const Taps down = make_taps(image.height, height);
  in_bands(height, [&](uint32_t first, uint32_t end) {
#ifdef TARVOLEN_AVX2
    if (vector_code && has_avx2()) return resample_columns_avx2(mid.pixels.data(), width, out.pixels.data(), first, end, down);
#endif
    resample_columns(mid.pixels.data(), width, out.pixels.data(), first, end, down);
  });
  return out;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& image, uint32_t width, uint32_t height) {
  return resize(image, width, height, true);
}

RgbaImage resize_lanczos3_portable(const RgbaImage& image, uint32_t width, uint32_t height) {
  return resize(image, width, height, false);
}

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  put_u32(out, uint32_t(size));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  put_u32(out, uint32_t(crc32(0, out.data() + at, uInt(size + 4))));
}

// Rows [first, end) filtered with "up" and deflated as one piece of a longer raw stream:
// ended with a sync flush (the last piece with the stream's end), so pieces made side by
// side join into one stream, each starting on a byte boundary.
struct Piece {
  std::vector<uint8_t> bytes;
  uLong adler = 1;
  size_t raw = 0;
  std::string error;
};

void deflate_rows(const RgbaImage& image, uint32_t first, uint32_t end, bool last, Piece& piece) {
  const size_t row = size_t(image.width) * 4;
  std::vector<uint8_t> filtered((row + 1) * (end - first));
  for (uint32_t y = first; y < end; ++y) {
    uint8_t* d = &filtered[(row + 1) * (y - first)];
    const uint8_t* cur = image.pixels.data() + row * y;
    d[0] = 2;  // up: each byte less the one above it
    if (y == 0) {
      std::memcpy(d + 1, cur, row);
    } else {
      const uint8_t* above = cur - row;
      for (size_t i = 0; i < row; ++i) d[1 + i] = uint8_t(cur[i] - above[i]);
    }
  }
  piece.raw = filtered.size();
  piece.adler = adler32(1, filtered.data(), uInt(0));
  for (size_t done = 0; done < filtered.size();) {
    const size_t n = std::min<size_t>(filtered.size() - done, 1u << 30);
    piece.adler = adler32(piece.adler, filtered.data() + done, uInt(n));
    done += n;
  }
  z_stream z{};
  // Level 1: on screen pictures several times quicker than the default level, and with a
  // fixed filter the files are no larger than the default's.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    piece.error = z.msg ? z.msg : "deflate could not start";
    return;
  }
  piece.bytes.resize(deflateBound(&z, uLong(filtered.size())) + 16);
  z.next_in = filtered.data();
  z.next_out = piece.bytes.data();
  int rc = Z_OK;
  for (;;) {
    const size_t in_left = filtered.size() - size_t(z.next_in - filtered.data());
    z.avail_in = uInt(std::min<size_t>(in_left, 1u << 30));
    const bool final_input = in_left <= (1u << 30);
    const size_t out_used = size_t(z.next_out - piece.bytes.data());
    if (piece.bytes.size() - out_used < 64) {
      piece.bytes.resize(piece.bytes.size() * 2);
      z.next_out = piece.bytes.data() + out_used;
    }
    z.avail_out = uInt(std::min<size_t>(piece.bytes.size() - out_used, 1u << 30));
    rc = deflate(&z, !final_input ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_ERROR) break;
    if (final_input && z.avail_in == 0 && (last ? rc == Z_STREAM_END : z.avail_out > 0)) break;
  }
  if (rc == Z_STREAM_ERROR) piece.error = z.msg ? z.msg : "deflate failed";
  piece.bytes.resize(size_t(z.next_out - piece.bytes.data()));
  deflateEnd(&z);
}

}  // namespace

std::vector<uint8_t> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu)
    throw std::runtime_error("Invalid image width or height");
  if (image.pixels.size() != size_t(image.width) * image.height * 4)
    throw std::runtime_error("the pixels do not fill the picture");
  // The rows are deflated in bands side by side (zlib's deflate is the costly step); every
  // band ends on a flush, so together they are one zlib stream any decoder reads.
  std::vector<std::pair<uint32_t, uint32_t>> bands;
  in_bands(image.height, [&](uint32_t, uint32_t) {}, &bands);
  std::vector<Piece> pieces(bands.size());
  in_bands(image.height, [&](uint32_t first, uint32_t end) {
    size_t k = 0;
    while (bands[k].first != first) ++k;
    deflate_rows(image, first, end, end == image.height, pieces[k]);
  });
  for (const auto& p : pieces)
    if (!p.error.empty()) throw std::runtime_error(p.error);

  std::vector<uint8_t> out;
  size_t total = 0;
  for (const auto& p : pieces) total += p.bytes.size();
  out.reserve(total + 128);
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), signature, signature + 8);
  std::vector<uint8_t> header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive filters, not interlaced
  put_chunk(out, "IHDR", header.data(), header.size());
  // The zlib stream: its two-byte header (fastest level), the pieces, the Adler-32 of it all.
  std::vector<uint8_t> stream = {0x78, 0x01};
  uLong adler = 1;
  for (const auto& p : pieces) adler = adler32_combine(adler, p.adler, z_off_t(p.raw));
  const size_t max_chunk = 1u << 30;
  auto put_data = [&](const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size; done += max_chunk)
      put_chunk(out, "IDAT", data + done, std::min(max_chunk, size - done));
  };
  put_data(stream.data(), stream.size());
  for (const auto& p : pieces) put_data(p.bytes.data(), p.bytes.size());
  std::vector<uint8_t> tail;
  put_u32(tail, uint32_t(adler));
  put_data(tail.data(), tail.size());
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace tarvolen::cu
