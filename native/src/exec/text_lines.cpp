#include "exec/text_lines.h"

#include <cstdint>
#include <cstring>

namespace tarvolen::exec {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at s[i], or 0 with `bad` set to how many bytes
// form the maximal ill-formed prefix (at least 1).
size_t sequence_length(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else return 0;
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    uint8_t x = b(i + k);
    bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
    if (!ok) return 0;
    bad = k + 1;
  }
  return len;
}

uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  switch (len) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Drops an incomplete character left at the end by a byte-count cut.
void cut_to_char_boundary(std::string& s) {
  size_t n = s.size();
  size_t back = 0;
  while (back < 3 && back < n && (static_cast<uint8_t>(s[n - 1 - back]) & 0xC0) == 0x80) ++back;
  if (back == n) return;
  uint8_t lead = static_cast<uint8_t>(s[n - 1 - back]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need > back + 1) s.resize(n - 1 - back);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad;
    size_t len = sequence_length(bytes, i, bad);
    if (len) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad;
    size_t len = sequence_length(bytes, i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string trim_unicode_space(std::string_view text) {
  // Walk forward over leading spaces.
  size_t begin = 0;
  while (begin < text.size()) {
    size_t bad;
    size_t len = sequence_length(text, begin, bad);
    if (!len || !is_unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // Walk backward over trailing spaces, one character at a time.
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    size_t bad;
    size_t len = sequence_length(text, start, bad);
    if (len != end - start || !is_unicode_space(decode_at(text, start, len))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

constexpr size_t kReserveWholeFrom = 1024 * 1024;

bool LineSplitter::deliver(const Sink& sink) {
  std::string line = std::move(partial_);
  partial_.clear();
  if (overflowed_ && !keep_cut_lines_) std::string().swap(line);
  if (overflowed_) cut_to_char_boundary(line);
  delivering_cut_ = overflowed_;
  overflowed_ = false;
  if (!sink(utf8_lossy(line))) stopped_ = true;
  delivering_cut_ = false;
  return !stopped_;
}

bool LineSplitter::feed(const char* data, size_t n, const Sink& sink) {
  if (stopped_) return false;
  size_t i = 0;
  while (i < n) {
    const void* nl = memchr(data + i, '\n', n - i);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : n;
    if (!overflowed_) {
      size_t room = max_line_bytes_ - partial_.size();
      size_t take = end - i;
      if (take > room) {
        take = room;
        overflowed_ = true;
      }
      // A long line under a limit takes all of it at once: its pages count only as they are
      // written, it is never copied while it grows (a copy would hold it twice), and the
      // block goes back to the system as soon as the line is let go.
      if (max_line_bytes_ != static_cast<size_t>(-1) && partial_.size() + take > kReserveWholeFrom &&
          partial_.capacity() < max_line_bytes_)
        partial_.reserve(max_line_bytes_);
      partial_.append(data + i, take);
    }
    if (!nl) break;
    if (!overflowed_ && !partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    if (!deliver(sink)) return false;
    i = end + 1;
  }
  return true;
}

void LineSplitter::discard() {
  std::string().swap(partial_);
  overflowed_ = false;
  stopped_ = true;
}

bool LineSplitter::finish(const Sink& sink) {
  if (stopped_) return false;
  if (partial_.empty() && !overflowed_) return true;
  return deliver(sink);
}

}  // namespace tarvolen::exec
