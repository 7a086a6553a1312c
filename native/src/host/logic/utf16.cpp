/*
 * Converts in one pass, with a fast path for runs of ASCII and a step that handles one code point
 * at a time for the rest and the tail.
 */
#include "host/logic/utf16.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvolen {

size_t utf16_to_utf8(const char16_t* from, size_t units, char* to) {
  char* out = to;
  size_t i = 0;
  while (i < units) {
#if defined(__SSE2__)
    // Most texts are mostly ASCII: eight units at a time while all eight are.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (i + 8 <= units) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      // A unit is ASCII when no bit of 0xFF80 is set; the mask is 0xFFFF when all eight lanes
      // pass. Otherwise one code point goes the slow way and the fast path is tried again.
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
      i += 8;
      out += 8;
    }
    if (i == units) break;
#endif
    char32_t c = from[i++];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i < units && from[i] >= 0xDC00 && from[i] <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
        c = 0x10000 + ((c - 0xD800) << 10) + (from[i++] - 0xDC00);
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      c = 0xFFFD;
    }
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return static_cast<size_t>(out - to);
}

}  // namespace tarvolen
