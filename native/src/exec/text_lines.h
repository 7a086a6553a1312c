// Turning a child's byte stream into text lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarvolen::exec {

// Valid UTF-8 for any input: each ill-formed sequence becomes U+FFFD, so one bad byte
// costs one character instead of the rest of the stream.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string trim_unicode_space(std::string_view text);

// Splits a byte stream into lines: a line ends at "\n", which is removed together with one
// "\r" right before it; a last line without "\n" still counts. Lines are decoded lossily.
// A line longer than `max_line_bytes` keeps its first bytes (cut at a character boundary)
// and the rest up to its "\n" is dropped; without `keep_cut_lines` it is delivered empty
// instead, for a reader that drops it anyway and need not decode a copy of it.
class LineSplitter {
 public:
  // Return false from the callback to stop: nothing more is delivered.
  using Sink = std::function<bool(std::string line)>;

  explicit LineSplitter(size_t max_line_bytes = static_cast<size_t>(-1), bool keep_cut_lines = true)
      : max_line_bytes_(max_line_bytes), keep_cut_lines_(keep_cut_lines) {}

  // Returns false once the sink asked to stop.
  bool feed(const char* data, size_t n, const Sink& sink);
  // End of stream: delivers a last unterminated line.
  bool finish(const Sink& sink);
  // Inside the sink: whether the line being delivered was over the limit and cut.
  bool delivering_cut_line() const { return delivering_cut_; }
  // Whether the line not yet ended has gone over the limit (its rest is being dropped).
  bool overflowing() const { return overflowed_; }
  // Drops the line not yet ended, giving its memory back, and everything after it: nothing
  // more is delivered.
  void discard();

 private:
  bool deliver(const Sink& sink);
  size_t max_line_bytes_;
  bool keep_cut_lines_;
  std::string partial_;
  bool overflowed_ = false;
  bool delivering_cut_ = false;
  bool stopped_ = false;
};

inline constexpr size_t kMaxOutputLineBytes = 1024 * 1024;

}  // namespace tarvolen::exec
