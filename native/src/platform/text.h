// Small text helpers for what the platform services hand to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// In a namespace of their own: other parts of the program have helpers of the same names.
namespace tarvolen::platform {

// Valid UTF-8: every byte that does not belong to a well-formed sequence becomes U+FFFD.
// File names and file contents may hold anything; a JSON answer may not.
std::string utf8_lossy(std::string_view bytes);
// The same, without a copy when the bytes are already valid (a file read whole).
std::string utf8_lossy(std::string&& bytes);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text);

// The text of an errno value, e.g. "No such file or directory".
std::string errno_message(int err);

}  // namespace tarvolen::platform
