/*
 * Turns outside text into JSON values or 64-bit numbers, with bad input reported as an empty
 * optional instead of an exception.
 */
#include "intake/json_value.h"

#include <stdexcept>

namespace tarvolen::intake {

namespace {
struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("recursion limit exceeded") {}
};
}  // namespace

std::optional<json> parse_json_value(std::string_view text, std::string* error) {
  try {
    // The outermost array or object opens at depth 0, so the 129th level opens at 128.
    return json::parse(text, [](int depth, json::parse_event_t event, json&) {
      bool opens = event == json::parse_event_t::array_start || event == json::parse_event_t::object_start;
      // Throwing leaves json::parse at once and lands in the catch below, so excess nesting is
      // reported the same way as a syntax error.
      if (opens && depth >= kMaxJsonDepth) throw TooDeep();
      return true;
    });
  } catch (const std::exception& e) {
    if (error) *error = json_error_text(e);
    return std::nullopt;
  }
}

std::optional<uint64_t> parse_decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow wraps silently. With v at
    // 1844674407370955161, a digit 5 gives exactly UINT64_MAX and passes, while a 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string json_error_text(const std::exception& e) {
  std::string s = e.what();
  if (s.rfind("[json.exception.", 0) == 0)
    if (size_t close = s.find("] "); close != std::string::npos) s.erase(0, close + 2);
  return s;
}

}  // namespace tarvolen::intake
