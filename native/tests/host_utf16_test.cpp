#include "host/logic/utf16.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tarvolen {
namespace {

std::string utf8(const std::u16string& text) {
  std::string out(utf8_room_for(text.size()), '\0');
  out.resize(utf16_to_utf8(text.data(), text.size(), out.data()));
  return out;
}

TEST(HostUtf16, WritesTheUtf8OfEachKindOfUnitAndUFffdForALoneSurrogate) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"seventeen letters", "seventeen letters"},
      {u"\u007f\u0080\u07ff\u0800\uffff", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
      {u"abcdefg\u00e9" u"12345678", "abcdefg\xc3\xa9" "12345678"},  // the eighth unit of a run is not ASCII
      {u"\u4e2d\u6587 text", "\xe4\xb8\xad\xe6\x96\x87 text"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"a\xD800", "a\xef\xbf\xbd"},                              // a high surrogate at the end
      {u"\xDC00" u"b", "\xef\xbf\xbd" "b"},                       // a low one alone
      {u"\xD800" u"A", "\xef\xbf\xbd" "A"},                       // a high one before no low one
      {u"\xD800\xD83D\xDE00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},    // two high ones, then a low one
      {std::u16string(1, u'\0') + u"x", std::string(1, '\0') + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8(c.in), c.out);
}

// Runs of eight ASCII units take a faster way; it must write what the unit-by-unit way does.
// Pieces shorter than eight units, cut where no pair is split, only ever take the slow way.
TEST(HostUtf16, LongRunsWriteWhatShortPiecesDo) {
  std::mt19937 random(7);
  const char16_t kinds[] = {u'a', u'~', u'\0', u'\u00e9', u'\u4e2d', 0xD83D, 0xDE00, u'\n'};
  for (int round = 0; round < 50; ++round) {
    std::u16string text;
    const size_t length = random() % 400;
    for (size_t i = 0; i < length; ++i)
      text += random() % 4 ? static_cast<char16_t>(u'a' + random() % 26) : kinds[random() % std::size(kinds)];
    std::string pieces;
    for (size_t at = 0; at < text.size();) {
      size_t n = std::min<size_t>(1 + random() % 7, text.size() - at);
      if (text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF && at + n < text.size()) ++n;  // a pair whole
      pieces += utf8(text.substr(at, n));
      at += n;
    }
    ASSERT_EQ(utf8(text), pieces) << "round " << round;
  }
}

}  // namespace
}  // namespace tarvolen
