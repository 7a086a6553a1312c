// The Feishu frame codec: the exact bytes of what the client sends, and what a received
// message must look like to be taken as a frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/feishu_frame.h"

namespace {

using namespace tarvolen::intake;

std::string hex_bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(FeishuFrameTest, AcknowledgementAndPingBytesAreExact) {
  Frame event;
  event.seq_id = 5;
  event.log_id = 7;
  event.service = 3;
  event.method = 1;
  event.headers = {{"type", "event"}, {"message_id", "m1"}};
  event.payload = R"({"x":1})";
  const std::string ack = hex_bytes({0x08, 0x05, 0x10, 0x07, 0x2a, 0x0c, 0x0a, 0x04, 't', 'y', 'p', 'e', 0x12,
                                     0x04, 'p', 'o', 'n', 'g', 0x3a, 0x10}) +
                          "application/json" + hex_bytes({0x42, 0x0a}) + R"({"code":0})";
  EXPECT_EQ(encode_frame(ack_frame(event)), ack);

  const std::string ping = hex_bytes({0x08, 0x01, 0x2a, 0x0c, 0x0a, 0x04, 't', 'y', 'p', 'e', 0x12, 0x04, 'p',
                                      'i', 'n', 'g', 0x2a, 0x10, 0x0a, 0x0a}) +
                           "service_id" + hex_bytes({0x12, 0x02, '4', '2'});
  EXPECT_EQ(encode_frame(ping_frame(1, "42")), ping);

  // An empty service id leaves the value field out; zero scalars are left out too.
  const std::string bare = hex_bytes({0x2a, 0x0c, 0x0a, 0x04, 't', 'y', 'p', 'e', 0x12, 0x04, 'p', 'i', 'n',
                                      'g', 0x2a, 0x0c, 0x0a, 0x0a}) +
                           "service_id";
  EXPECT_EQ(encode_frame(ping_frame(0, "")), bare);
}

TEST(FeishuFrameTest, RoundTripKeepsPresenceAndOrder) {
  Frame f;
  f.seq_id = UINT64_MAX;
  f.log_id = 300;
  f.service = -1;  // ten bytes on the wire, sign-extended
  f.method = 2;
  f.headers = {{"type", "card"}, {"", ""}, {"type", "event"}, {"k", ""}};
  f.payload_encoding = "";  // present but empty is not absent
  f.payload_type = "application/json";
  f.payload = std::string("\xff\x00\x01", 3);  // bytes, not text
  f.log_id_new = "n";
  Frame back = decode_frame(encode_frame(f));
  EXPECT_EQ(back, f);
  EXPECT_EQ(frame_type(back), "card");  // the first "type" header decides

  Frame empty = decode_frame("");
  EXPECT_EQ(empty, Frame{});
  EXPECT_FALSE(empty.payload.has_value());
  EXPECT_EQ(frame_type(empty), "");
}

TEST(FeishuFrameTest, DecodingSkipsUnknownFieldsAndKeepsTheLastScalar) {
  // seq 1, an unknown varint (field 20), seq 9, a header, an unknown fixed32, an unknown
  // group holding a varint, an unknown fixed64, the payload.
  std::string bytes = hex_bytes({0x08, 0x01, 0xa0, 0x01, 0x05, 0x08, 0x09, 0x2a, 0x06, 0x0a, 0x04, 't', 'y',
                                 'p', 'e', 0x6d, 1, 2, 3, 4, 0x73, 0x08, 0x01, 0x74, 0x79, 1, 2, 3, 4, 5, 6, 7, 8,
                                 0x42, 0x01, 'p'});
  Frame f = decode_frame(bytes);
  EXPECT_EQ(f.seq_id, 9u);
  ASSERT_EQ(f.headers.size(), 1u);
  EXPECT_EQ(f.headers[0], (PbHeader{"type", ""}));
  EXPECT_EQ(f.payload, "p");
}

TEST(FeishuFrameTest, MalformedFramesAreErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // part of the decoder's text
  };
  const std::vector<Case> cases = {
      {"seq_id as bytes", hex_bytes({0x0a, 0x01, 0x00}), "Frame.seq_id: invalid wire type: LengthDelimited (expected Varint)"},
      {"headers as a varint", hex_bytes({0x28, 0x01}), "Frame.headers: invalid wire type: Varint (expected LengthDelimited)"},
      {"payload as fixed32", hex_bytes({0x45, 1, 2, 3, 4}), "Frame.payload: invalid wire type"},
      {"header key as a varint", hex_bytes({0x2a, 0x02, 0x08, 0x01}), "Frame.headers.key: invalid wire type"},
      {"truncated varint", hex_bytes({0x08, 0x80}), "buffer underflow"},
      {"eleven-byte varint", hex_bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), "invalid varint"},
      {"length past the end", hex_bytes({0x42, 0x05, 'a'}), "buffer underflow"},
      {"text not UTF-8", hex_bytes({0x3a, 0x01, 0xff}), "Frame.payload_type: invalid string value"},
      {"header value not UTF-8", hex_bytes({0x2a, 0x03, 0x12, 0x01, 0xc3}), "Frame.headers.value: invalid string value"},
      {"field number 0", hex_bytes({0x00, 0x01}), "invalid tag"},
      {"wire type 7", hex_bytes({0x0f}), "invalid wire type value: 7"},
      {"stray end group", hex_bytes({0x7c}), "unexpected end group tag"},
      {"unterminated group", hex_bytes({0x7b, 0x08, 0x01}), "buffer underflow"},
  };
  for (const auto& c : cases) {
    try {
      decode_frame(c.bytes);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const FrameDecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
