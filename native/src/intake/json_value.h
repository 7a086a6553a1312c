// Reading what arrives from outside: JSON (request bodies, platform events) and numbers.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/payload.h"

namespace tarvolen::intake {

// As deep as common JSON readers go. Deeper input is refused: writing such a value out again
// (to send it as an event) would recurse once per level and could exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

// One JSON value (white space around it allowed); nothing when the text is not one, with the
// reason in `error` when given.
std::optional<json> parse_json_value(std::string_view text, std::string* error = nullptr);

// An unsigned decimal number with an optional leading "+" that fits in 64 bits (a length
// header, an event's time); nothing for anything else.
std::optional<uint64_t> parse_decimal(std::string_view text);

// A JSON reader's message without its "[json.exception...] " tag.
std::string json_error_text(const std::exception& e);

}  // namespace tarvolen::intake
