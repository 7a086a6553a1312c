/*
 * Turns bytes into padded base64 text and back, and checks byte strings for well-formed UTF-8. One
 * alphabet string drives both base64 directions: encoding indexes it directly, decoding goes
 * through a reverse table derived from it at compile time. Nothing here keeps state, and refused
 * input is told by the result, an empty optional or false.
 */
#include "stores/encoding.h"

#include <array>

namespace tarvolen {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character's byte value to its 6-bit value, with -1 for bytes outside the alphabet: 'B'
// gives 1, '=' gives -1.
constexpr std::array<int8_t, 256> make_reverse() {
  std::array<int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = make_reverse();

}  // namespace

std::string base64_encode(const uint8_t* data, size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t pad = 0;
    if (last) {
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int8_t d = 0;
      // Padding places skip the lookup and count as zero bits. pad stays 0 before the last group,
      // so an earlier '=' reaches the table and is refused.
      if (k < 4 - pad) {
        d = kReverse[static_cast<uint8_t>(text[i + k])];
        if (d < 0) return std::nullopt;  // also "=" anywhere but the end
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // For "TQ==" v is 0x4D0000: the byte 0x4D with nothing left over. "TR==" leaves 0x1000 and is
    // refused below.
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad == 2) {
      if (v & 0xFFFF) return std::nullopt;  // bits the padding stands for must be zero
      break;
    }
    out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad == 1) {
      if (v & 0xFF) return std::nullopt;
      break;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Two-byte forms need no range check, as the leads 0xC0 and 0xC1 were refused above. E0 80 80
    // gives 0 and fails as overlong; ED A0 80 gives 0xD800, a surrogate.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace tarvolen
