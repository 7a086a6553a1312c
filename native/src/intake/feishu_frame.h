// The frames of the Feishu long connection: one protocol-buffers message per binary
// WebSocket message. The codec is written out here because a wrong wire type on a known
// field must be an error, where a general protobuf library would skip the field as unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::intake {

struct PbHeader {
  std::string key;
  std::string value;
  bool operator==(const PbHeader&) const = default;
};

struct Frame {
  uint64_t seq_id = 0;                          // 1, varint
  uint64_t log_id = 0;                          // 2, varint
  int32_t service = 0;                          // 3, varint
  int32_t method = 0;                           // 4, varint
  std::vector<PbHeader> headers;                // 5, nested messages in order
  std::optional<std::string> payload_encoding;  // 6
  std::optional<std::string> payload_type;      // 7
  std::optional<std::string> payload;           // 8, bytes
  std::optional<std::string> log_id_new;        // 9
  bool operator==(const Frame&) const = default;
};

// What the decoder found wrong; the text is shown after "Protobuf decode error: ".
class FrameDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string encode_frame(const Frame& frame);
// Throws FrameDecodeError.
Frame decode_frame(std::string_view bytes);

// The value of the first header named exactly "type"; empty when there is none.
std::string frame_type(const Frame& frame);

Frame ping_frame(uint64_t seq_id, const std::string& service_id);
// The answer to a received "event" or "card" frame.
Frame ack_frame(const Frame& received);

}  // namespace tarvolen::intake
