/*
 * Exchanges the app's id and secret for a tenant token and for a WebSocket endpoint, each with one
 * HTTPS POST. Both requests take the same path: post_step calls FeishuHttp::post_json and turns a
 * TransportError into a prefixed error text, and a pure reader then turns the body into a
 * StepResult. The HTTP status is not looked at, so the `code` member of the body decides between
 * success and failure. The endpoint request sends the credentials again and does not use the
 * token, so the code itself ties the two steps to no order.
 */
#include "intake/feishu_credentials.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "app/args.h"
#include "app/payload.h"
#include "intake/json_value.h"

namespace tarvolen::intake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Makes Asio hand back the error code as part of the result instead of throwing, so post_json can
// raise its own TransportError.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A colon in the host marks an IPv6 address, which needs brackets, and the default HTTPS port is
// left out. Host "::1" with port 8443 gives "[::1]:8443"; "example.com" with port 443 stays
// "example.com".
std::string host_header(const SecureUrl& u) {
  std::string h = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  return u.port == "443" ? h : h + ":" + u.port;
}

// A member that is an object, for reading it as a record of its own.
ValueRef member(const ValueRef& parent, const char* name) {
  // `at` throws when the name is absent, so callers first check with optional<json>. The pointer
  // grows with each level, from "" to "/data" to "/data/ClientConfig".
  return {parent.v.at(name), parent.payload, parent.pointer + "/" + name};
}

}  // namespace

StepResult<std::string> token_from_response(std::string_view body) {
  std::optional<int32_t> code;
  std::optional<std::string> msg, token;
  try {
    Payload p = Payload::parse(body);
    ValueRef root{p.value, p, ""};
    RecordFields f(root, "struct TokenResponse");
    code = f.optional<int32_t>("code");
    msg = f.optional<std::string>("msg");
    token = f.optional<std::string>("tenant_access_token");
    f.optional<uint64_t>("expire");  // read for its type only; every attempt asks anew
  } catch (const std::exception& e) {
    return {std::nullopt, "Token parse failed: " + json_error_text(e)};
  }
  // A missing code counts as a failure just like a non-zero one. It is tested before the token, so
  // the server's own message wins over "No token in response".
  if (!code || *code != 0) return {std::nullopt, "Token error: " + msg.value_or("unknown")};
  if (!token) return {std::nullopt, "No token in response"};
  return {std::move(token), {}};
}

StepResult<FeishuEndpoint> endpoint_from_response(std::string_view body) {
  std::optional<int32_t> code;
  std::optional<std::string> msg, url;
  // Kept apart from `url` so that an answer without data and data without a URL give different
  // error texts.
  bool has_data = false;
  FeishuEndpoint ep;
  try {
    Payload p = Payload::parse(body);
    ValueRef root{p.value, p, ""};
    RecordFields f(root, "struct EndpointResponse");
    code = f.optional<int32_t>("code");
    msg = f.optional<std::string>("msg");
    // The nested records are read before `code` is judged, so an exception in here is reported as
    // a parse failure even if the server also sent an error code.
    if (f.optional<json>("data")) {
      has_data = true;
      ValueRef data = member(root, "data");
      RecordFields d(data, "struct EndpointData");
      url = d.optional<std::string>("URL");
      if (d.optional<json>("ClientConfig")) {
        ValueRef config = member(data, "ClientConfig");
        RecordFields c(config, "struct ClientConfig");
        // These fallbacks repeat the initializers of FeishuEndpoint, which apply when ClientConfig
        // is absent altogether. Change both together, or a missing object and a missing member
        // will mean different settings.
        ep.reconnect_count = c.optional<int32_t>("ReconnectCount").value_or(-1);
        ep.reconnect_interval = c.optional<uint32_t>("ReconnectInterval").value_or(120);
        ep.reconnect_nonce = c.optional<uint32_t>("ReconnectNonce").value_or(30);
        ep.ping_interval = c.optional<uint32_t>("PingInterval").value_or(120);
      }
    }
  } catch (const std::exception& e) {
    return {std::nullopt, "Endpoint parse failed: " + json_error_text(e)};
  }
  if (!code || *code != 0) return {std::nullopt, "Endpoint error: " + msg.value_or("unknown")};
  if (!has_data) return {std::nullopt, "No data in endpoint response"};
  if (!url) return {std::nullopt, "No URL in endpoint response"};
  ep.url = *url;
  ep.service_id = service_id_from_url(ep.url);
  return {std::move(ep), {}};
}

std::string service_id_from_url(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = url.substr(q + 1);
  // A second question mark ends the query: "?service_id=7?x=1" gives "7".
  query = query.substr(0, query.find('?'));
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Searching backwards from position 0 is a prefix test, so "my_service_id=5" does not match.
    // 11 is the length of "service_id=".
    if (piece.rfind("service_id=", 0) == 0) return std::string(piece.substr(11));
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

// Trailing slashes go because every path starts with one.
FeishuHttp::FeishuHttp(std::string base_url, const std::string& extra_ca_file, std::chrono::seconds timeout)
    : base_url_(std::move(base_url)), timeout_(timeout) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  try {
    tls_ = make_tls_context(extra_ca_file);
  } catch (const TransportError& e) {
    // The constructor keeps the message instead of throwing, and post_json raises it on each call.
    // The context without the extra file is there so that tls() still has one to give out.
    setup_error_ = e.what();
    tls_ = make_tls_context("");
  }
}

// Opens a new connection for every call. `path` and `body` are references held across suspensions,
// so the caller must keep both alive until the awaitable finishes.
asio::awaitable<std::string> FeishuHttp::post_json(const std::string& path, const std::string& body) {
  if (!setup_error_.empty()) throw TransportError(setup_error_);
  SecureUrl u = parse_secure_url(base_url_ + path, "https");
  TlsStream stream(co_await asio::this_coro::executor, *tls_);
  co_await tls_open(stream, u, timeout_);

  http::request<http::string_body> req{http::verb::post, u.target, 11};
  req.set(http::field::host, host_header(u));
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  auto& tcp = beast::get_lowest_layer(stream);
  // The deadline is set anew before the read, so writing and reading each get the full timeout:
  // with 10 seconds, up to 20 once the connection is open.
  tcp.expires_after(timeout_);
  auto [wec, written] = co_await http::async_write(stream, req, use_tuple);
  if (wec) throw TransportError(wec.message());

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // An answer above 4 MiB ends the read with an error, which bounds the memory one response can
  // take.
  parser.body_limit(4 * 1024 * 1024);
  tcp.expires_after(timeout_);
  auto [rec, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
  if (rec) throw TransportError(rec.message());
  // The whole response is in hand by now, so the socket is closed without a TLS goodbye and a
  // failure to close changes nothing.
  boost::system::error_code ignored;
  tcp.socket().close(ignored);
  co_return std::move(parser.get().body());
}

namespace {

// The answer's body, or the transport failure as `failure_prefix` + its cause.
asio::awaitable<StepResult<std::string>> post_step(FeishuHttp& http, std::string path, std::string body,
                                                   std::string failure_prefix) {
  std::string answer, failure;
  try {
    // `path` and `body` were taken by value and live in this coroutine's frame, which is what
    // keeps post_json's references valid. Exceptions other than TransportError pass through to the
    // caller.
    answer = co_await http.post_json(path, body);
  } catch (const TransportError& e) {
    failure = failure_prefix + e.what();
  }
  // An empty text means success. That holds because both callers pass a prefix that is not empty.
  if (!failure.empty()) co_return StepResult<std::string>{std::nullopt, failure};
  co_return StepResult<std::string>{std::move(answer), {}};
}

}  // namespace

asio::awaitable<StepResult<std::string>> request_tenant_token(FeishuHttp& http, const std::string& app_id,
                                                              const std::string& app_secret) {
  // Named first: GCC cannot keep a string literal inside a co_await expression.
  std::string path = "/open-apis/auth/v3/tenant_access_token/internal", failure = "Token request failed: ";
  std::string body = json{{"app_id", app_id}, {"app_secret", app_secret}}.dump();
  auto answer = co_await post_step(http, path, body, failure);
  if (!answer.value) co_return StepResult<std::string>{std::nullopt, answer.error};
  co_return token_from_response(*answer.value);
}

asio::awaitable<StepResult<FeishuEndpoint>> request_endpoint(FeishuHttp& http, const std::string& app_id,
                                                             const std::string& app_secret) {
  std::string path = "/callback/ws/endpoint", failure = "Endpoint request failed: ";
  // The member names differ from those of the token request, so the two bodies are built
  // separately.
  std::string body = json{{"AppID", app_id}, {"AppSecret", app_secret}}.dump();
  auto answer = co_await post_step(http, path, body, failure);
  if (!answer.value) co_return StepResult<FeishuEndpoint>{std::nullopt, answer.error};
  co_return endpoint_from_response(*answer.value);
}

}  // namespace tarvolen::intake
