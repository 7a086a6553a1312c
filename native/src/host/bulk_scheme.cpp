#include "host/bulk_scheme.h"

#include <algorithm>
#include <memory>

#include "host/logic/bulk_call.h"

namespace tarvolen {

void finish_scheme_request(WebKitURISchemeRequest* req, int status, const char* content_type, GBytes* bytes,
                           std::initializer_list<std::pair<const char*, const char*>> headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, content_type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Given headers replace what the content type alone would set: the page reads it from here.
  soup_message_headers_append(h, "Content-Type", content_type);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value);
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

namespace {

void finish_bulk(WebKitURISchemeRequest* req, std::unique_ptr<BulkAnswer> answer) {
  // The bytes stay inside the answer (a file's text, an HTTP piece) until the page has read them.
  BulkAnswer* a = answer.release();
  GBytes* bytes = g_bytes_new_with_free_func(a->data(), a->size(), [](gpointer p) { delete static_cast<BulkAnswer*>(p); }, a);
  finish_scheme_request(req, a->status, a->content_type.c_str(), bytes, {{"Cache-Control", "no-store"}});
  g_bytes_unref(bytes);
}

// One call whose request body is being read.
struct PendingCall {
  WebKitURISchemeRequest* req;
  GInputStream* in = nullptr;
  BulkCall call;
  std::string label;
  Dispatcher* dispatcher;
  std::string body;
  size_t filled = 0;

  ~PendingCall() {
    if (in) g_object_unref(in);
    g_object_unref(req);
  }
};

void run_call(std::unique_ptr<PendingCall> p) {
  p->body.resize(p->filled);
  auto body = std::make_shared<const std::string>(std::move(p->body));
  const std::string cmd = p->call.cmd;
  auto payload = bulk_payload(std::move(p->call), *body, body);
  if (auto* refused = std::get_if<std::string>(&payload)) return finish_bulk(p->req, bulk_refusal(400, std::move(*refused)));
  WebKitURISchemeRequest* req = p->req;
  g_object_ref(req);
  p->dispatcher->dispatch(cmd, std::get<Payload>(std::move(payload)), p->label, [req](Answer a) {
    finish_bulk(req, bulk_answer(std::move(a)));
    g_object_unref(req);
  });
}

void read_more(std::unique_ptr<PendingCall> p);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> p(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    std::string text = std::string("failed to read the request body: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return finish_bulk(p->req, bulk_refusal(400, std::move(text)));
  }
  if (n == 0) return run_call(std::move(p));
  p->filled += static_cast<size_t>(n);
  read_more(std::move(p));
}

// Reads into the free end of the buffer, doubling it when full: a few large reads, each
// answered from the main loop, so a body of many megabytes never holds it for long.
void read_more(std::unique_ptr<PendingCall> p) {
  constexpr size_t kFirst = size_t{1} << 20;
  if (p->filled == p->body.size()) p->body.resize(std::max(kFirst, p->body.size() * 2));
  char* at = p->body.data() + p->filled;
  const size_t room = p->body.size() - p->filled;
  GInputStream* in = p->in;
  g_input_stream_read_async(in, at, room, G_PRIORITY_DEFAULT, nullptr, on_read, p.release());
}

}  // namespace

void serve_bulk_call(WebKitURISchemeRequest* req, const std::optional<BulkCaller>& caller, const char* own_origin,
                     Dispatcher& dispatcher) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  BulkRequestFacts facts;
  facts.keys = caller ? caller->keys : nullptr;
  facts.method = method ? method : "";
  facts.origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  facts.key = headers ? soup_message_headers_get_one(headers, kBulkKeyHeader) : nullptr;
  if (std::string refused = bulk_gate(facts, own_origin); !refused.empty())
    return finish_bulk(req, bulk_refusal(403, std::move(refused)));
  const char* call_header = soup_message_headers_get_one(headers, kBulkCallHeader);
  auto call = read_bulk_call(call_header ? call_header : "");
  if (auto* refused = std::get_if<std::string>(&call)) return finish_bulk(req, bulk_refusal(400, std::move(*refused)));

  auto p = std::make_unique<PendingCall>();
  p->req = req;
  g_object_ref(req);
  p->call = std::move(std::get<BulkCall>(call));
  p->label = caller->label;
  p->dispatcher = &dispatcher;
  p->in = webkit_uri_scheme_request_get_http_body(req);
  if (!p->in) return run_call(std::move(p));
  // Sized once from the length the page names (+ 1: the end shows as a read of 0), so a body of
  // megabytes is not copied as the buffer grows; a length that is wrong only costs growing or
  // room, and an absurd one is not believed.
  constexpr size_t kLargestHint = size_t{1} << 30;
  if (p->call.body_length > 0 && p->call.body_length < kLargestHint) p->body.resize(p->call.body_length + 1);
  read_more(std::move(p));
}

}  // namespace tarvolen
