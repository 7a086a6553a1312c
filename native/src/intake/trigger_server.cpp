#include "intake/trigger_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/args.h"
#include "app/tasks.h"
#include "exec/text_lines.h"
#include "intake/json_value.h"
#include "intake/log_line.h"
#include "intake/webhook_verify.h"

namespace tarvolen::intake {

namespace {

constexpr size_t kReaderBytes = 8192;
constexpr size_t kMaxTriggerId = 64;
constexpr size_t kMaxPlatform = 32;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

bool same_address(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

// A Host header naming this machine's loopback: "localhost", 127.x.x.x or [::1], with or
// without a port. Anything else reached a loopback listener through a name that points
// here from outside, the mark of a DNS-rebinding page.
bool is_loopback_host(std::string_view host) {
  std::string h = ascii_lower(host);
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string::npos) return false;
    std::string inner = h.substr(1, close - 1);
    in6_addr a6;
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  if (size_t colon = h.find(':'); colon != std::string::npos) h.resize(colon);
  if (h == "localhost") return true;
  in_addr a4;
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

std::string body_text(const json& body) {
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string response(int status, const json& body) {
  const char* text = status == 200   ? "OK"
                     : status == 400 ? "Bad Request"
                     : status == 401 ? "Unauthorized"
                     : status == 403 ? "Forbidden"
                     : status == 404 ? "Not Found"
                     : status == 408 ? "Request Timeout"
                     : status == 411 ? "Length Required"
                                     : "Internal Server Error";
  std::string b = body_text(body);
  return "HTTP/1.1 " + std::to_string(status) + " " + text +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(b.size()) +
         "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + b;
}

json failure(const std::string& message) {
  return json{{"success", false}, {"message", message}};
}

// The connected socket with its 8 KiB read buffer.
class Connection {
 public:
  enum class Read { line, end_of_stream, too_long, error };

  // Every read together ends by `deadline`: a client that trickles a byte now and then
  // cannot hold its connection longer than one whole request may take.
  Connection(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  // The next line through its line feed; at end of stream what is left (maybe nothing).
  Read line(std::string& out, size_t cap) {
    out.clear();
    for (;;) {
      const char* begin = buf_ + pos_;
      const char* nl = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_));
      size_t take = nl ? static_cast<size_t>(nl - begin) + 1 : end_ - pos_;
      out.append(begin, take);
      pos_ += take;
      if (out.size() > cap) return Read::too_long;
      if (nl) return Read::line;
      ssize_t n = fill();
      if (n == 0) return Read::end_of_stream;
      if (n < 0) return Read::error;
    }
  }

  // Exactly `n` bytes, from the buffer first; false when the stream ends or fails first.
  bool exact(size_t n, std::string& out) {
    out.clear();
    out.reserve(n);
    size_t from_buf = std::min(n, end_ - pos_);
    out.append(buf_ + pos_, from_buf);
    pos_ += from_buf;
    while (out.size() < n) {
      char chunk[16384];
      ssize_t got = recv_retrying(chunk, std::min(sizeof chunk, n - out.size()));
      if (got <= 0) return false;
      out.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }

  int error() const { return errno_; }

 private:
  ssize_t recv_retrying(char* to, size_t n) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno_ = EAGAIN;
        return -1;
      }
      timeval tv{static_cast<time_t>(left.count() / 1'000'000), static_cast<suseconds_t>(left.count() % 1'000'000)};
      if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        errno_ = errno;
        return -1;
      }
      ssize_t got = ::recv(fd_, to, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) errno_ = errno;
      return got;
    }
  }
  ssize_t fill() {
    pos_ = end_ = 0;
    ssize_t n = recv_retrying(buf_, sizeof buf_);
    if (n > 0) end_ = static_cast<size_t>(n);
    return n;
  }

  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  char buf_[kReaderBytes];
  size_t pos_ = 0, end_ = 0;
  int errno_ = 0;
};

bool send_all(int fd, const std::string& data, int& err) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EPIPE;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool is_valid_name(std::string_view s) {
  for (char c : s) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct TriggerServer::Impl {
  explicit Impl(TriggerServerOptions o) : opt(std::move(o)) {
    if (!opt.log) opt.log = stderr_line;
    workers = std::make_unique<ElasticPool>(opt.max_connections);
  }

  void accept_loop();
  void handle(int fd);
  void serve(int fd, Connection& c);
  void connection_error(int err) {
    opt.log(std::string("[TriggerServer] Connection error: ") + std::strerror(err));
  }
  void release(int fd) {
    ::close(fd);
    std::lock_guard lock(mu);
    open_fds.erase(fd);
    --active;
    cv.notify_all();
  }

  TriggerServerOptions opt;
  int listen_fd = -1;
  std::string bind_text;
  uint16_t port = 0;
  bool bound_loopback = true;
  std::thread acceptor;
  // One thread per open connection; finished ones wait a while for the next connection
  // instead of being made anew each time.
  std::unique_ptr<ElasticPool> workers;

  std::mutex mu;
  std::condition_variable cv;
  std::set<int> open_fds;
  size_t active = 0;
  bool stopping = false;
};

void TriggerServer::Impl::accept_loop() {
  opt.log("[TriggerServer] Listening on " + bind_text + ":" + std::to_string(port));
  for (;;) {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [this] { return stopping || active < opt.max_connections; });
      if (stopping) return;
    }
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      {
        std::lock_guard lock(mu);
        if (stopping) return;
      }
      // Out of descriptors and the like: try again shortly instead of spinning.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    {
      std::lock_guard lock(mu);
      open_fds.insert(fd);
      ++active;
    }
    try {
      workers->post([this, fd] { handle(fd); });
    } catch (const std::system_error& e) {
      connection_error(e.code().value());
      release(fd);
    }
  }
}

void TriggerServer::Impl::handle(int fd) {
  auto c = std::make_unique<Connection>(fd, std::chrono::steady_clock::now() + opt.read_timeout);
  serve(fd, *c);
  release(fd);
}

void TriggerServer::Impl::serve(int fd, Connection& c) {
  auto answer = [&](int status, const json& body) {
    int err = 0;
    if (!send_all(fd, response(status, body), err)) connection_error(err);
  };
  const json bad_request = failure("Bad request");
  std::string verified_body;

  std::string line;
  Connection::Read r = c.line(line, opt.max_line_bytes);
  if (r == Connection::Read::error) return connection_error(c.error());
  if (r == Connection::Read::too_long) return answer(400, bad_request);
  if (!exec::is_valid_utf8(line)) {
    opt.log("[TriggerServer] Connection error: stream did not contain valid UTF-8");
    return;
  }
  // Method, path and (ignored) version, split at single blanks.
  const std::string request_line = exec::trim_unicode_space(line);
  std::string method, path;
  {
    size_t sp = request_line.find(' ');
    if (sp == std::string::npos) return answer(400, bad_request);
    method = request_line.substr(0, sp);
    size_t sp2 = request_line.find(' ', sp + 1);
    path = request_line.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
  }

  // Headers: only the body length is used, plus what tells a browser page's request apart.
  // A body is taken only when it is framed by one clear length: a chunked body, or a length
  // that is unreadable or contradicts another, is refused rather than read as nothing.
  uint64_t body_len = 0;
  bool has_len = false, bad_len = false, chunked = false;
  bool from_page = false;
  bool foreign_host = false;
  std::vector<std::pair<std::string, std::string>> headers;
  for (size_t count = 0;; ++count) {
    if (r == Connection::Read::end_of_stream) break;
    r = c.line(line, opt.max_line_bytes);
    if (r == Connection::Read::error) {
      // Out of time before the head ended: what came so far is no request to act on.
      if (c.error() == EAGAIN || c.error() == EWOULDBLOCK) return answer(408, failure("Request timeout"));
      break;
    }
    if (r == Connection::Read::too_long) return answer(400, bad_request);
    // A header that is not text would hide the ones after it from the checks below.
    if (!exec::is_valid_utf8(line)) return answer(400, bad_request);
    std::string h = exec::trim_unicode_space(line);
    if (h.empty()) break;
    if (count >= opt.max_header_lines) return answer(400, bad_request);
    size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string raw_name = ascii_lower(std::string_view(h).substr(0, colon));
    std::string name = ascii_lower(exec::trim_unicode_space(std::string_view(h).substr(0, colon)));
    std::string value = exec::trim_unicode_space(std::string_view(h).substr(colon + 1));
    if (name == "content-length") {
      auto n = raw_name == name ? parse_decimal(value) : std::nullopt;
      if (!n || (has_len && *n != body_len)) bad_len = true;
      else body_len = *n, has_len = true;
    }
    if (name == "transfer-encoding") chunked = true;
    headers.emplace_back(name, value);
    if (name == "origin") from_page = true;
    if (name == "sec-fetch-site" && ascii_lower(value) == "cross-site") from_page = true;
    if (name == "host" && bound_loopback && !is_loopback_host(value)) foreign_host = true;
  }
  // The body, or the answer that refuses it: a payload that did not arrive whole is never
  // handed on as if it had.
  std::optional<std::pair<int, json>> body_refusal;
  auto read_body = [&]() -> std::string {
    if (chunked) {
      body_refusal = {411, failure("Length required")};
      return {};
    }
    if (bad_len) {
      body_refusal = {400, bad_request};
      return {};
    }
    if (body_len == 0) return "{}";
    size_t want = static_cast<size_t>(std::min<uint64_t>(body_len, opt.max_body_bytes));
    std::string bytes;
    if (!c.exact(want, bytes)) {
      bool late = c.error() == EAGAIN || c.error() == EWOULDBLOCK;
      body_refusal = late ? std::pair<int, json>{408, failure("Request timeout")} : std::pair<int, json>{400, bad_request};
      return {};
    }
    return exec::utf8_lossy(bytes);
  };

  // A web page in the user's browser may send requests here too; none of them is ours to
  // serve (a page could otherwise fire triggers or forge instant messages).
  if (from_page || foreign_host) return answer(403, failure("Forbidden"));

  auto emit = [&](const char* event, const json& payload) -> std::optional<std::string> {
    try {
      if (opt.emit) opt.emit(event, payload);
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  auto parse = [](const std::string& text) { return parse_json_value(text); };

  if (method == "GET") {
    if (path == "/health") return answer(200, json{{"status", "ok"}});
    return answer(404, failure("Not found"));
  }
  if (method != "POST") return answer(404, failure("Not found"));

  if (path.size() >= 9 && path.rfind("/trigger/", 0) == 0) {
    // Firing triggers is for programs on this machine; webhooks from outside use the IM routes.
    if (!bound_loopback) {
      sockaddr_storage peer{}, local{};
      socklen_t pl = sizeof peer, ll = sizeof local;
      bool ok = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0;
      if (!ok || !(is_loopback(peer) || same_address(peer, local))) return answer(403, failure("Forbidden"));
    }
    if (path.size() == 9) return answer(400, failure("Missing trigger ID"));
    std::string id = path.substr(9);
    if (id.size() > kMaxTriggerId || !is_valid_name(id)) return answer(400, failure("Invalid trigger ID"));
    const std::string text = read_body();
    if (body_refusal) return answer(body_refusal->first, body_refusal->second);
    auto body = parse(text);
    if (!body) return answer(400, failure("Invalid JSON body"));
    if (auto err = emit("trigger-http-event", json{{"triggerId", id}, {"payload", std::move(*body)}}))
      return answer(500, failure("Event emit failed: " + *err));
    return answer(200, json{{"success", true}, {"message", "Trigger " + id + " fired"}});
  }

  // An instant message is taken only when its platform's signature checks out; the
  // platforms that sign with the address (WeCom) put their signature in the query.
  std::string query;
  if (size_t q = path.find('?'); q != std::string::npos && path.rfind("/im/", 0) == 0) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  auto verified = [&](std::string_view platform, const std::string& raw) -> std::optional<std::pair<int, json>> {
    WebhookRequest req;
    req.platform = platform;
    req.query = query;
    req.headers = &headers;
    req.body = raw;
    req.now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    WebhookCheck check = (opt.webhook_keys ? *opt.webhook_keys : webhook_keys()).verify(req);
    if (check.verdict == WebhookVerdict::accepted) {
      verified_body = std::move(check.body);
      return std::nullopt;
    }
    if (check.verdict == WebhookVerdict::unsigned_platform) return std::pair<int, json>{403, failure("Forbidden")};
    return std::pair<int, json>{401, failure("Unauthorized")};
  };

  if (path.rfind("/im/", 0) == 0 && path.size() >= 8 && path.compare(path.size() - 8, 8, "/webhook") == 0) {
    // "/im/webhook": the two ends overlap and leave no platform.
    std::string_view platform;
    if (path.size() >= 12) platform = std::string_view(path).substr(4, path.size() - 12);
    while (!platform.empty() && platform.front() == '/') platform.remove_prefix(1);
    while (!platform.empty() && platform.back() == '/') platform.remove_suffix(1);
    if (platform.empty() || platform.size() > kMaxPlatform || !is_valid_name(platform))
      return answer(400, failure("Invalid platform name"));
    const std::string raw = read_body();
    if (body_refusal) return answer(body_refusal->first, body_refusal->second);
    if (auto refusal = verified(platform, raw)) return answer(refusal->first, refusal->second);
    auto body = parse(exec::utf8_lossy(verified_body));
    if (body && body->is_object()) {
      auto challenge = body->find("challenge");
      bool has_challenge = challenge != body->end() && challenge->is_string();
      if (platform == "slack" && has_challenge) {
        auto type = body->find("type");
        if (type != body->end() && type->is_string() && *type == "url_verification")
          return answer(200, json{{"challenge", *challenge}});
      }
      if (platform == "feishu" && has_challenge) return answer(200, json{{"challenge", *challenge}});
    }
    if (!body) return answer(400, failure("Invalid JSON body"));
    if (auto err = emit("im-inbound-event", json{{"platform", platform}, {"payload", std::move(*body)}}))
      return answer(500, failure("Event emit failed: " + *err));
    return answer(200, json{{"success", true}});
  }

  // A bare platform path, "/slack": its first character is skipped unexamined.
  if (path.size() >= 2 && path.size() <= kMaxPlatform + 1 && path.find('/', 1) == std::string::npos &&
      is_valid_name(std::string_view(path).substr(1))) {
    const std::string raw = read_body();
    if (body_refusal) return answer(body_refusal->first, body_refusal->second);
    if (auto refusal = verified(std::string_view(path).substr(1), raw)) return answer(refusal->first, refusal->second);
    auto body = parse(exec::utf8_lossy(verified_body));
    if (!body) return answer(400, failure("Invalid JSON body"));
    // The platform is answered the same whether or not the event could be sent.
    emit("im-inbound-event", json{{"platform", path.substr(1)}, {"payload", std::move(*body)}});
    return answer(200, json::object());
  }
  answer(404, failure("Not found"));
}

TriggerServer::TriggerServer(TriggerServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

TriggerServer::~TriggerServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    impl_->cv.notify_all();
  }
  if (impl_->listen_fd >= 0) ::shutdown(impl_->listen_fd, SHUT_RDWR);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  std::unique_lock lock(impl_->mu);
  for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  impl_->cv.wait(lock, [this] { return impl_->active == 0; });
}

uint16_t TriggerServer::start(const std::string& bind_addr, uint16_t port) {
  const std::string address = bind_addr + ":" + std::to_string(port);
  std::string host = bind_addr;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    if (found) ::freeaddrinfo(found);
    throw BindError("Failed to bind " + address + ": could not resolve to any addresses");
  }
  int last_err = 0;
  int fd = -1;
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) {
      last_err = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(s, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(s, 128) == 0) {
      fd = s;
    } else {
      last_err = errno;
      ::close(s);
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) throw BindError("Failed to bind " + address + ": " + std::strerror(last_err));

  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  impl_->listen_fd = fd;
  impl_->bind_text = bind_addr;
  impl_->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl_->bound_loopback = is_loopback(bound);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
  return impl_->port;
}

// The process-wide server. It runs until the process ends, so it is never destroyed.
namespace {
std::mutex g_start_mu;
std::atomic<uint16_t> g_port{0};  // 0: not started; a bound port is never 0
bool g_started = false;
}  // namespace

std::optional<uint16_t> trigger_server_port() {
  uint16_t p = g_port.load(std::memory_order_acquire);
  if (p == 0) return std::nullopt;
  return p;
}

uint16_t start_trigger_server(uint16_t port, const std::string& bind_addr, TriggerServerOptions options) {
  std::lock_guard lock(g_start_mu);
  if (g_started) throw CommandError("Trigger server already running");
  auto server = std::make_unique<TriggerServer>(std::move(options));
  uint16_t bound;
  try {
    bound = server->start(bind_addr, port);
  } catch (const BindError& e) {
    throw CommandError(e.what());
  }
  server.release();
  g_started = true;
  g_port.store(bound, std::memory_order_release);
  return bound;
}

}  // namespace tarvolen::intake
