/*
 * Translates between Frame values and protobuf wire bytes, and builds the ping and acknowledgement
 * frames. Encoding writes fields in ascending number order and relies on size helpers that must
 * apply the same omission rules as the writing code. Decoding runs a bounds-checked Reader over
 * the input: decode_frame reads a key, checks the wire type of a known field, and skips unknown
 * ones. Each header is a nested message, decoded by a second Reader confined to its bytes.
 * Malformed input throws FrameDecodeError, so a caller never receives half a frame.
 */
#include "intake/feishu_frame.h"

#include "exec/text_lines.h"

namespace tarvolen::intake {

namespace {

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLen = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5
};

// Names for error texts. The default case stands for kFixed32 alone, since Reader::key rejects
// wire types above 5.
const char* wire_name(uint32_t wt) {
  switch (wt) {
    case kVarint:
      return "Varint";
    case kFixed64:
      return "SixtyFourBit";
    case kLen:
      return "LengthDelimited";
    case kStartGroup:
      return "StartGroup";
    case kEndGroup:
      return "EndGroup";
    default:
      return "ThirtyTwoBit";
  }
}

// ---- encoding

size_t varint_size(uint64_t v) {
  // Each byte carries seven bits, and zero still takes one byte. 127 needs one byte, 128 needs
  // two.
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Low seven bits first, with the high bit set on every byte but the last: 300 becomes 0xAC 0x02.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Negative 32-bit values go on the wire sign-extended to 64 bits, as protobuf has it.
uint64_t int32_wire(int32_t v) {
  // -1 becomes 64 one bits and takes ten bytes as a varint. The cast in decode_frame keeps the low
  // 32 bits and gets -1 back.
  return static_cast<uint64_t>(static_cast<int64_t>(v));
}

// Leaving out the wire type does not change the size, because it only fills the three low bits
// that the shift leaves free. Field 8 with 10 bytes takes 1 + 1 + 10 = 12.
size_t len_field_size(uint32_t field, size_t len) {
  return varint_size(field << 3) + varint_size(len) + len;
}

void put_len_field(std::string& out, uint32_t field, std::string_view bytes) {
  put_varint(out, (field << 3) | kLen);
  put_varint(out, bytes.size());
  out.append(bytes);
}

// encode_frame writes this number as the header's length prefix, so the conditions here must match
// the ones there exactly. A difference would make a reader cut the header at the wrong place.
size_t header_body_size(const PbHeader& h) {
  size_t n = 0;
  if (!h.key.empty()) n += len_field_size(1, h.key.size());
  if (!h.value.empty()) n += len_field_size(2, h.value.size());
  return n;
}

// Used only to reserve the output, so a wrong total would cost memory or a reallocation, not wrong
// bytes.
size_t encoded_size(const Frame& f) {
  size_t n = 0;
  for (auto [field, v] : {std::pair<uint32_t, uint64_t>{1, f.seq_id},
                          {2, f.log_id},
                          {3, int32_wire(f.service)},
                          {4, int32_wire(f.method)}})
    if (v != 0) n += varint_size(field << 3) + varint_size(v);
  for (const auto& h : f.headers) n += len_field_size(5, header_body_size(h));
  for (auto [field, v] : {std::pair<uint32_t, const std::optional<std::string>*>{6, &f.payload_encoding},
                          {7, &f.payload_type},
                          {8, &f.payload},
                          {9, &f.log_id_new}})
    if (*v) n += len_field_size(field, (*v)->size());
  return n;
}

// ---- decoding

constexpr int kMaxGroupDepth = 100;

// A cursor over borrowed bytes: the views it returns point into the input and must not outlive it.
// `pos_` never passes the end, which the subtraction in take() depends on.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool done() const { return pos_ >= b_.size(); }

  // Reverses put_varint: 0xAC 0x02 gives 44 + (2 << 7) = 300. Input that ends in the middle of a
  // number is an underflow.
  uint64_t varint() {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= b_.size()) throw FrameDecodeError("buffer underflow");
      auto byte = static_cast<uint8_t>(b_[pos_++]);
      // The tenth byte may only carry the 64th bit.
      if (i == 9 && byte > 1) throw FrameDecodeError("invalid varint");
      v |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if (byte < 0x80) return v;
    }
    throw FrameDecodeError("invalid varint");
  }

  std::string_view take(uint64_t n) {
    // Compares with what is left instead of adding to `pos_`, because a length from the wire can
    // be large enough to make that sum wrap around.
    if (n > b_.size() - pos_) throw FrameDecodeError("buffer underflow");
    auto s = b_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return s;
  }

  std::string_view len_delimited() { return take(varint()); }

  // Reads a field key; answers the field number and the wire type.
  std::pair<uint32_t, uint32_t> key() {
    // The low three bits are the wire type and the rest is the field number: 0x42 is field 8,
    // length-delimited.
    uint64_t k = varint();
    if (k > 0xFFFFFFFFu) throw FrameDecodeError("invalid key value: " + std::to_string(k));
    auto wt = static_cast<uint32_t>(k & 7);
    if (wt > kFixed32) throw FrameDecodeError("invalid wire type value: " + std::to_string(wt));
    auto field = static_cast<uint32_t>(k >> 3);
    if (field == 0) throw FrameDecodeError("invalid tag: 0");
    return {field, wt};
  }

  // Skips a field nobody reads; groups are skipped whole.
  void skip(uint32_t field, uint32_t wt, int depth = 0) {
    switch (wt) {
      case kVarint:
        varint();
        return;
      case kFixed64:
        take(8);
        return;
      case kFixed32:
        take(4);
        return;
      case kLen:
        len_delimited();
        return;
      case kEndGroup:
        // The group loop below consumes its own end tags, so one that arrives here has no open
        // group.
        throw FrameDecodeError("unexpected end group tag");
      default:
        // Only a start-group tag gets this far. Each nested group is one more recursive call, so
        // the limit protects the stack: 100 nested groups pass, and the next one throws.
        if (depth >= kMaxGroupDepth) throw FrameDecodeError("recursion limit reached");
        for (;;) {
          auto [f, w] = key();
          if (w == kEndGroup) {
            // An end tag must carry the number of the group it closes; otherwise the groups are
            // interleaved or damaged.
            if (f != field) throw FrameDecodeError("unexpected end group tag");
            return;
          }
          skip(f, w, depth + 1);
        }
    }
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

// A known field with the wrong wire type fails the whole decode; it is not skipped like an unknown
// field.
void expect_wire(const char* where, uint32_t got, uint32_t want) {
  if (got != want)
    throw FrameDecodeError(std::string(where) + ": invalid wire type: " + wire_name(got) + " (expected " +
                           wire_name(want) + ")");
}

std::string utf8_field(const char* where, std::string_view bytes) {
  if (!exec::is_valid_utf8(bytes))
    throw FrameDecodeError(std::string(where) + ": invalid string value: data is not UTF-8 encoded");
  return std::string(bytes);
}

// An absent key or value stays empty, which matches the encoder leaving empty ones out. If either
// is repeated, the last one wins.
PbHeader decode_header(std::string_view bytes) {
  PbHeader h;
  Reader r(bytes);
  while (!r.done()) {
    auto [field, wt] = r.key();
    if (field == 1) {
      expect_wire("Frame.headers.key", wt, kLen);
      h.key = utf8_field("Frame.headers.key", r.len_delimited());
    } else if (field == 2) {
      expect_wire("Frame.headers.value", wt, kLen);
      h.value = utf8_field("Frame.headers.value", r.len_delimited());
    } else {
      r.skip(field, wt);
    }
  }
  return h;
}

}  // namespace

std::string encode_frame(const Frame& f) {
  std::string out;
  out.reserve(encoded_size(f));
  for (auto [field, v] : {std::pair<uint32_t, uint64_t>{1, f.seq_id},
                          {2, f.log_id},
                          {3, int32_wire(f.service)},
                          {4, int32_wire(f.method)}}) {
    // Zero is not written, following protobuf's rule for default values.
    if (v == 0) continue;
    put_varint(out, field << 3);
    put_varint(out, v);
  }
  for (const auto& h : f.headers) {
    put_varint(out, (5 << 3) | kLen);
    // The length must come before the content, which is why the body size is worked out ahead of
    // writing it.
    put_varint(out, header_body_size(h));
    if (!h.key.empty()) put_len_field(out, 1, h.key);
    if (!h.value.empty()) put_len_field(out, 2, h.value);
  }
  // Here presence counts, not content: an optional that holds an empty string is still written,
  // with length zero.
  for (auto [field, v] : {std::pair<uint32_t, const std::optional<std::string>*>{6, &f.payload_encoding},
                          {7, &f.payload_type},
                          {8, &f.payload},
                          {9, &f.log_id_new}})
    if (*v) put_len_field(out, field, **v);
  return out;
}

// Fields may come in any order. A repeated single field overwrites the earlier value, while
// headers add up in the order they arrive. Empty input gives a default Frame.
Frame decode_frame(std::string_view bytes) {
  Frame f;
  Reader r(bytes);
  while (!r.done()) {
    auto [field, wt] = r.key();
    switch (field) {
      case 1:
        expect_wire("Frame.seq_id", wt, kVarint);
        f.seq_id = r.varint();
        break;
      case 2:
        expect_wire("Frame.log_id", wt, kVarint);
        f.log_id = r.varint();
        break;
      case 3:
        expect_wire("Frame.service", wt, kVarint);
        f.service = static_cast<int32_t>(r.varint());
        break;
      case 4:
        expect_wire("Frame.method", wt, kVarint);
        f.method = static_cast<int32_t>(r.varint());
        break;
      case 5:
        expect_wire("Frame.headers", wt, kLen);
        f.headers.push_back(decode_header(r.len_delimited()));
        break;
      case 6:
        expect_wire("Frame.payload_encoding", wt, kLen);
        f.payload_encoding = utf8_field("Frame.payload_encoding", r.len_delimited());
        break;
      case 7:
        expect_wire("Frame.payload_type", wt, kLen);
        f.payload_type = utf8_field("Frame.payload_type", r.len_delimited());
        break;
      case 8:
        expect_wire("Frame.payload", wt, kLen);
        // Raw bytes: unlike the text fields around it, the payload gets no UTF-8 check.
        f.payload = std::string(r.len_delimited());
        break;
      case 9:
        expect_wire("Frame.log_id_new", wt, kLen);
        f.log_id_new = utf8_field("Frame.log_id_new", r.len_delimited());
        break;
      default:
        r.skip(field, wt);
    }
  }
  return f;
}

// The first header whose key is exactly "type" decides. A frame without one and a frame whose type
// is empty both answer an empty string.
std::string frame_type(const Frame& frame) {
  for (const auto& h : frame.headers)
    if (h.key == "type") return h.value;
  return {};
}

// The service id travels as header text, and the numeric `service` field is not set. With an empty
// id the header is still sent, but carries only its key.
Frame ping_frame(uint64_t seq_id, const std::string& service_id) {
  Frame f;
  f.seq_id = seq_id;
  f.headers = {{"type", "ping"}, {"service_id", service_id}};
  return f;
}

// Repeats the received sequence and log ids and copies nothing else, so the received headers and
// payload are not sent back.
Frame ack_frame(const Frame& received) {
  Frame f;
  f.seq_id = received.seq_id;
  f.log_id = received.log_id;
  f.headers = {{"type", "pong"}};
  f.payload_type = "application/json";
  f.payload = R"({"code":0})";
  return f;
}

}  // namespace tarvolen::intake
