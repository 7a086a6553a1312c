/*
 * Takes a bulk call from its first check to its answer without touching a display or a socket. A
 * fetch passes bulk_gate first, its header is then read into a BulkCall, bulk_payload joins that
 * with the body, and bulk_answer wraps what the command returned. Refusals travel as return values
 * holding the text to send, and the body is passed on as a view, not copied.
 */
#include "host/logic/bulk_call.h"

#include "config/assets.h"

namespace tarvolen {

// The tests run left to right, so both pointers are known to be non-null before accepts() is
// called. An absent origin passes that test, but the key is still required.
std::string bulk_gate(const BulkRequestFacts& f, std::string_view own_origin) {
  // The web view names no origin on a fetch of the page's own; a frame of another origin (or a
  // sandboxed one, "null") names its own, and none of them holds the key anyway.
  if (!f.keys || f.method != "POST" || (f.origin && own_origin != f.origin) || !f.key || !f.keys->accepts(f.key))
    return kBulkRefused;
  return {};
}

std::variant<BulkCall, std::string> read_bulk_call(std::string_view header) {
  return parse_bulk_call(percent_decode(header));
}

std::variant<BulkCall, std::string> parse_bulk_call(std::string_view json_text) {
  json msg;
  try {
    msg = Payload::parse(json_text).value;
  } catch (const JsonTooDeep& e) {
    // Excessive nesting keeps its own message; other parse failures share the general refusal.
    return std::string(e.what());
  } catch (...) {
    return std::string(kBulkRefused);
  }
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) return std::string(kBulkRefused);
  BulkCall call;
  call.cmd = msg["cmd"].get<std::string>();
  if (msg.contains("args")) call.args = std::move(msg["args"]);
  if (msg.contains("body")) {
    // An empty place is refused here because an empty body_at means "no body" in bulk_payload.
    if (!msg["body"].is_string() || msg["body"].get_ref<const std::string&>().empty())
      return std::string(kBulkBodyRefused);
    call.body_at = msg["body"].get<std::string>();
    // Reading the form as json lets a value of another type, such as a number, fail the comparison
    // instead of throwing.
    const json form = msg.value("bodyForm", json("text"));
    if (form != "text" && form != "bytes") return std::string(kBulkBodyRefused);
    call.body_bytes = form == "bytes";
    // A missing, negative or fractional length leaves the hint at 0.
    if (const json length = msg.value("bodyLength", json()); length.is_number_unsigned())
      call.body_length = length.get<size_t>();
  }
  return call;
}

std::variant<Payload, std::string> bulk_payload(BulkCall&& call, std::string_view body,
                                                std::shared_ptr<const void> holder) {
  if (call.body_at.empty()) {
    if (!body.empty()) return std::string(kBulkBodyRefused);
    return Payload::from_json(std::move(call.args));
  }
  json::json_pointer at;
  try {
    at = json::json_pointer(call.body_at);
  } catch (...) {
    return std::string(kBulkBodyRefused);
  }
  // The empty test must come first, as back() throws on an empty pointer. A place such as "/a/" is
  // refused for its empty last name.
  if (at.empty() || at.back().empty()) return std::string(kBulkBodyRefused);
  const json::json_pointer parent = at.parent_pointer();
  // For "/file/data", "/file" must be an object without "data"; for "/data" the parent is the
  // arguments themselves. contains() goes first because indexing a missing path would create it.
  if (!call.args.contains(parent) || !call.args[parent].is_object() || call.args[parent].contains(at.back()))
    return std::string(kBulkBodyRefused);
  Payload p = Payload::from_json(std::move(call.args));
  p.bulk = std::make_shared<BulkBody>(BulkBody{call.body_at, call.body_bytes, body, std::move(holder)});
  return p;
}

// Must pick the same branch as size(). The pointer holds only while this object lives and its
// value and text stay unchanged.
const char* BulkAnswer::data() const {
  if (value.is_string()) return value.get_ref<const std::string&>().data();
  if (value.is_binary()) return reinterpret_cast<const char*>(value.get_binary().data());
  return text.data();
}

size_t BulkAnswer::size() const {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  if (value.is_binary()) return value.get_binary().size();
  return text.size();
}

std::unique_ptr<BulkAnswer> bulk_answer(Answer a) {
  if (!a.ok) return bulk_refusal(500, std::move(a.error));
  auto out = std::make_unique<BulkAnswer>();
  if (a.value.is_string()) {
    out->content_type = "text/plain; charset=utf-8";
    out->value = std::move(a.value);
  } else if (a.value.is_binary()) {
    out->content_type = "application/octet-stream";
    out->value = std::move(a.value);
  } else {
    out->content_type = "application/json";
    out->text = to_json_text(a.value);
  }
  return out;
}

std::unique_ptr<BulkAnswer> bulk_refusal(int status, std::string text) {
  auto out = std::make_unique<BulkAnswer>();
  out->status = status;
  out->content_type = "text/plain; charset=utf-8";
  out->text = std::move(text);
  return out;
}

}  // namespace tarvolen
