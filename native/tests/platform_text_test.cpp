// Text made safe for a JSON answer: every byte outside a well-formed UTF-8 sequence becomes
// U+FFFD, whether the bytes are copied or handed over whole.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

using tarvolen::platform::utf8_lossy;

TEST(Utf8Lossy, ReplacesEachByteOutsideAWellFormedSequence) {
  const std::string R = "\xEF\xBF\xBD";
  const std::string ascii16 = "0123456789abcdef";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {ascii16 + "\xC3\xA9" + ascii16, ascii16 + "\xC3\xA9" + ascii16},        // é between ASCII runs
      {"\xF0\x9F\x98\x80\xE5\xA1\x94", "\xF0\x9F\x98\x80\xE5\xA1\x94"},        // 4 and 3 bytes
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                                // U+10FFFF
      {"\xF4\x90\x80\x80", R + R + R + R},                                     // past U+10FFFF
      {"\xC0\xAF", R + R},                                                     // overlong "/"
      {"\xED\xA0\x80", R + R + R},                                             // a surrogate
      {"1234567\xE5\xA1", "1234567" + R + R},                                  // cut short at the end
      {"12345678\xFF" "9", "12345678" + R + "9"},                              // a stray byte after a word
      {"\x80\x80" "abc", R + R + "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(std::string_view(c.in)), c.out) << c.in;
    EXPECT_EQ(utf8_lossy(std::string(c.in)), c.out) << c.in;
  }
}

}  // namespace
