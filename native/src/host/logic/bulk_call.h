// Calls that carry bulk data (a file's content, an HTTP body) beside the script message, as it
// is, with nothing escaped into JSON or Base64 on the way: through the page extension, the data
// as shared files beside a message (host/bulk_message.h), or through a fetch of the
// application's own URI scheme, the data as the request and response bodies, the command and
// its arguments in a request header and the key of the document shown in another.
// This is the display-free part: the gate, reading the call, placing the body, and the answer;
// the host reads the data and hands it over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/dispatcher.h"
#include "host/logic/page_keys.h"

namespace tarvolen {

// The address of the bulk endpoint inside the application's origin.
inline constexpr std::string_view kBulkCallPath = "/__tarvolen/call";
inline constexpr const char* kBulkKeyHeader = "X-Tarvolen-Key";
// The call as percent-encoded JSON: {cmd, args, body?: JSON pointer, bodyForm?: "text" | "bytes",
// bodyLength?: bytes}.
inline constexpr const char* kBulkCallHeader = "X-Tarvolen-Call";
inline constexpr const char* kBulkRefused = "call refused: not an application page";
inline constexpr const char* kBulkBodyRefused = "call refused: the body must go under a new argument name";

// What the gate looks at, before anything of the request is read.
struct BulkRequestFacts {
  // The request comes from one of the application's windows while it shows the application's
  // origin (null keys: from anything else).
  const PageKeys* keys = nullptr;
  std::string method;
  const char* origin = nullptr;  // the Origin header; null when absent
  const char* key = nullptr;     // the key header; null when absent
};

// Empty when the request may be served; otherwise why not (answered 403, nothing done).
std::string bulk_gate(const BulkRequestFacts& facts, std::string_view own_origin);

struct BulkCall {
  std::string cmd;
  json args = json::object();
  std::string body_at;     // where the request body goes in the arguments ("" for none)
  bool body_bytes = false;  // the body is bytes (a binary value) rather than text
  size_t body_length = 0;   // what the page says the body holds: a hint for the buffer, never trusted
};

// Reads the call header: the call, or the refusal text.
std::variant<BulkCall, std::string> read_bulk_call(std::string_view header);
// The same from the call's JSON text as it is (the page extension's message carries it so).
std::variant<BulkCall, std::string> parse_bulk_call(std::string_view json_text);

// The call's arguments with its body beside them, for where the call says it goes (`holder`
// keeps `body` alive), or the refusal text: the place is not a JSON pointer to a new member of
// an object, or a body came for a call that named no place.
std::variant<Payload, std::string> bulk_payload(BulkCall&& call, std::string_view body,
                                                std::shared_ptr<const void> holder);

// The answer's body, owned here so the host can hand its bytes to the web view without a copy.
struct BulkAnswer {
  int status = 200;
  std::string content_type;
  json value;        // a text or binary answer is sent from inside it, as it is
  std::string text;  // any other answer (JSON text) or an error
  const char* data() const;
  size_t size() const;
};

// An answer of the command: a text answer as UTF-8 text, a binary one as bytes, anything else
// as JSON; a failure as status 500 with exactly the error text.
std::unique_ptr<BulkAnswer> bulk_answer(Answer a);
std::unique_ptr<BulkAnswer> bulk_refusal(int status, std::string text);

}  // namespace tarvolen
