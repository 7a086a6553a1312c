/*
 * Makes arbitrary bytes fit for a JSON answer, either as repaired UTF-8 or as base64, and decodes
 * base64 strictly. Both repair overloads rest on one scan for the valid prefix: the copying one
 * alternates between appending such a prefix and replacing one bad byte, while the other uses it
 * to decide whether a copy is needed. The base64 functions size their buffers first, let OpenSSL
 * fill them, then trim to the real length.
 */
#include "platform/text.h"

#include <openssl/evp.h>

#include <cstring>
#include <system_error>

namespace tarvolen::platform {

namespace {

// The length of the well-formed sequence starting at p[0] (a byte of 0x80 or more), or 0.
size_t sequence_length(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t len = 0;
  uint32_t min = 0, cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a cut-off sequence.
  if (len > left) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF and
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// How many bytes from the start are well-formed UTF-8. Text is mostly ASCII: that is
// checked eight bytes at a time.
size_t valid_prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t word;
      // Copied rather than read through a cast pointer, because the position need not be aligned
      // for a 64-bit load.
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = sequence_length(p + i, n - i);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t good = valid_prefix(s.substr(i));
    out.append(s.substr(i, good));
    i += good;
    if (i < s.size()) {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so a cut-off E2 82 becomes two replacement characters, and a
      // valid sequence right after a bad byte is still found.
      ++i;
    }
  }
  return out;
}

std::string utf8_lossy(std::string&& bytes) {
  if (valid_prefix(bytes) == bytes.size()) return std::move(bytes);
  return utf8_lossy(std::string_view(bytes));
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  // OpenSSL also writes a closing NUL, which lands on the string's own terminator; the returned
  // count leaves it out.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      if (i + 2 < text.size()) return std::nullopt;  // padding only at the very end
      ++pad;
    } else if (!alpha || pad > 0) {
      return std::nullopt;
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts padding as zero bytes: "QQ==" reports 3, and taking off the two "=" leaves
  // the one byte "A".
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string errno_message(int err) { return std::generic_category().message(err); }

}  // namespace tarvolen::platform
