// Reading JSON that arrives from outside (request bodies, platform events).
#pragma once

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

// A JSON reader's message without its "[json.exception...] " tag.
std::string json_error_text(const std::exception& e);

}  // namespace tarvolen::intake
