// UTF-16 to UTF-8 for the page's texts, which the web process hands over as UTF-16 units.
#pragma once

#include <cstddef>

namespace tarvolen {

// The most bytes the UTF-8 of `units` UTF-16 units can take.
constexpr size_t utf8_room_for(size_t units) { return units * 3; }

// Writes the UTF-8 of `units` units at `from` to `to`, which holds utf8_room_for(units) bytes,
// and returns how many bytes it wrote. A lone surrogate becomes U+FFFD, as TextEncoder writes
// it, so a text that is not well formed is still written whole.
size_t utf16_to_utf8(const char16_t* from, size_t units, char* to);

}  // namespace tarvolen
