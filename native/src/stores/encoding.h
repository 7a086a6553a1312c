// Strict text encodings shared by the stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen {

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(const uint8_t* data, size_t size);
// Canonical form only: length a multiple of 4, padding only at the end, unused bits zero.
// Anything else is refused, so one value has exactly one accepted text.
std::optional<std::vector<uint8_t>> base64_decode_strict(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tarvolen
