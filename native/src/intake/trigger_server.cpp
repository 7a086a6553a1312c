#include "intake/trigger_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/args.h"
#include "exec/text_lines.h"
#include "intake/json_value.h"
#include "intake/log_line.h"
#include "intake/webhook_verify.h"

namespace tarvolen::intake {

namespace asio = boost::asio;

namespace {

constexpr size_t kReaderBytes = 8192;
// Each loop that watches the listener is woken for every new client and takes the
// listener's lock to race for it: past a few loops that costs more than they add.
constexpr size_t kDefaultThreads = 4;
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

std::string status_line(int status) {
  const char* text = status == 200   ? "OK"
                     : status == 400 ? "Bad Request"
                     : status == 401 ? "Unauthorized"
                     : status == 403 ? "Forbidden"
                     : status == 404 ? "Not Found"
                     : status == 408 ? "Request Timeout"
                     : status == 411 ? "Length Required"
                     : status == 413 ? "Payload Too Large"
                     : status == 503 ? "Service Unavailable"
                                     : "Internal Server Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + text;
}

std::string response(int status, const json& body) {
  std::string b = body_text(body);
  return status_line(status) + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(b.size()) +
         "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + b;
}

// An answer whose body the platform reads as it stands (WeCom's address check).
std::string plain_response(int status, const std::string& text) {
  return status_line(status) + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

json failure(const std::string& message) {
  return json{{"success", false}, {"message", message}};
}

const std::string& busy_answer() {
  static const std::string text = response(503, failure("Too many connections"));
  return text;
}

const std::string& health_answer() {
  static const std::string text = response(200, json{{"status", "ok"}});
  return text;
}

std::string error_text(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() ? std::strerror(ec.value()) : ec.message();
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

namespace {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class Conn;

// One thread with its own event loop and the connections it accepted, kept in the order of
// their deadlines. Nothing is shared between workers but counts, so requests on different
// cores never wait for one another.
//
// Every loop that watches the listener is woken for every new client and races the others
// for it, which costs more than it gains while one loop keeps up. So the first loop always
// watches, and the others watch (each with its own handle on the listener) only while it
// has more than one client at a time.
struct Worker {
  Worker(TriggerServer::Impl& s, size_t index, const tcp& protocol) : server(s), index(index), protocol(protocol) {}
  void attach();
  void detach_when_idle();
  void wait_for_clients();
  void accept_ready();
  void track(Conn* c);
  void untrack(Conn* c);
  void arm_deadline();
  void deadline_passed();
  void stop();

  TriggerServer::Impl& server;
  const size_t index;
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp protocol;
  tcp::acceptor acceptor{io};
  std::atomic<size_t> serving{0};
  bool stopped = false;
  asio::steady_timer deadline_timer{io};
  asio::steady_timer pause{io};
  bool deadline_armed = false;
  // Every connection has the same time limit, so arrival order is deadline order.
  Conn* first = nullptr;
  Conn* last = nullptr;
};

}  // namespace

struct TriggerServer::Impl {
  explicit Impl(TriggerServerOptions o) : opt(std::move(o)) {
    if (!opt.log) opt.log = stderr_line;
  }
  void connection_error(const std::string& cause) { opt.log("[TriggerServer] Connection error: " + cause); }

  TriggerServerOptions opt;
  int listen_fd = -1;
  uint16_t port = 0;
  bool bound_loopback = true;
  std::atomic<size_t> open{0};
  size_t max_open = 0;
  std::atomic<bool> spread{false};  // the other loops have been asked to watch too
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> threads;
};

namespace {

// One request on one connection, read as it arrives: the head line by line, then the body
// when the route takes one; then the answer, and the connection ends.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Worker& w, tcp::socket s) : w_(w), opt_(w.server.opt), socket_(std::move(s)) {
    w_.serving.fetch_add(1, std::memory_order_relaxed);
  }
  ~Conn() {
    w_.untrack(this);
    w_.server.open.fetch_sub(1, std::memory_order_relaxed);
    if (w_.serving.fetch_sub(1, std::memory_order_relaxed) == 1) w_.detach_when_idle();
  }

  void start() {
    deadline = Clock::now() + opt_.read_timeout;
    w_.track(this);
    read_more();
  }

  // The request's time is up: what is waiting for the client ends, and the phase it was
  // in decides the answer.
  void expire() {
    timed_out_ = true;
    boost::system::error_code ec;
    socket_.cancel(ec);
  }
  // The server is going away: no answer.
  void abort() {
    closed_ = true;
    boost::system::error_code ec;
    socket_.close(ec);
  }

  Clock::time_point deadline;
  Conn* prev = nullptr;
  Conn* next = nullptr;
  bool tracked = false;

 private:
  enum class Phase { request_line, headers, body, answering };
  enum class Line { line, more, end_of_stream, too_long };

  void read_more() {
    if (timed_out_) return out_of_time();
    size_t have = in_.size();
    in_.resize(have + kReaderBytes);
    socket_.async_read_some(asio::buffer(in_.data() + have, kReaderBytes),
                            [self = shared_from_this(), have](const boost::system::error_code& ec, size_t n) {
                              self->in_.resize(have + n);
                              if (self->closed_) return;
                              if (self->timed_out_) return self->out_of_time();
                              if (ec == asio::error::eof) self->eof_ = true;
                              else if (ec) self->read_error_ = ec;
                              self->advance();
                            });
  }

  // The next line through its line feed; at the end of the stream what is left.
  // Each byte is looked at once, however thinly the client spreads the line over packets.
  Line next_line(std::string& out) {
    const char* begin = in_.data() + pos_;
    size_t left = in_.size() - pos_;
    size_t from = std::max(scanned_, pos_);
    const char* nl = static_cast<const char*>(std::memchr(in_.data() + from, '\n', in_.size() - from));
    scanned_ = in_.size();
    size_t take = nl ? static_cast<size_t>(nl - begin) + 1 : left;
    if (take > opt_.max_line_bytes) return Line::too_long;
    if (!nl && !eof_) return Line::more;
    out.assign(begin, take);
    pos_ += take;
    scanned_ = pos_;
    return nl ? Line::line : Line::end_of_stream;
  }

  void advance() {
    std::string line;
    for (;;) {
      Line r = next_line(line);
      if (r == Line::more) {
        if (read_error_) return head_read_failed();
        return read_more();
      }
      if (!(phase_ == Phase::request_line ? request_line(r, line) : header_line(r, line))) return;
    }
  }

  void head_read_failed() {
    // A request line that did not arrive is no request: nothing to answer.
    if (phase_ == Phase::request_line) {
      w_.server.connection_error(error_text(read_error_));
      return close();
    }
    route();  // the headers end here; what came is served
  }

  void out_of_time() {
    switch (phase_) {
      case Phase::request_line:
        w_.server.connection_error(std::strerror(EAGAIN));
        return close();
      case Phase::headers:
      case Phase::body:
        return answer(408, failure("Request timeout"));
      case Phase::answering:
        return close();
    }
  }

  // False once the head is over or answered.
  bool request_line(Line r, const std::string& line) {
    if (r == Line::too_long) return answer(400, failure("Bad request")), false;
    if (!exec::is_valid_utf8(line)) {
      w_.server.connection_error("stream did not contain valid UTF-8");
      return close(), false;
    }
    // Method, path and (ignored) version, split at single blanks.
    const std::string text = exec::trim_unicode_space(line);
    size_t sp = text.find(' ');
    if (sp == std::string::npos) return answer(400, failure("Bad request")), false;
    method_ = text.substr(0, sp);
    size_t sp2 = text.find(' ', sp + 1);
    path_ = text.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
    phase_ = Phase::headers;
    if (r == Line::end_of_stream) return route(), false;
    return true;
  }

  // Only the body length is used, plus what tells a browser page's request apart. A body is
  // taken only when it is framed by one clear length: a chunked body, or a length that is
  // unreadable or contradicts another, is refused rather than read as nothing.
  bool header_line(Line r, const std::string& line) {
    if (r == Line::too_long) return answer(400, failure("Bad request")), false;
    // A header that is not text would hide the ones after it from the checks.
    if (!exec::is_valid_utf8(line)) return answer(400, failure("Bad request")), false;
    std::string h = exec::trim_unicode_space(line);
    if (h.empty()) return route(), false;
    if (header_count_++ >= opt_.max_header_lines) return answer(400, failure("Bad request")), false;
    if (size_t colon = h.find(':'); colon != std::string::npos) {
      std::string raw_name = ascii_lower(std::string_view(h).substr(0, colon));
      std::string name = ascii_lower(exec::trim_unicode_space(std::string_view(h).substr(0, colon)));
      std::string value = exec::trim_unicode_space(std::string_view(h).substr(colon + 1));
      if (name == "content-length") {
        auto n = raw_name == name ? parse_decimal(value) : std::nullopt;
        if (!n || (has_len_ && *n != body_len_)) bad_len_ = true;
        else body_len_ = *n, has_len_ = true;
      }
      if (name == "transfer-encoding") chunked_ = true;
      if (name == "origin") from_page_ = true;
      if (name == "sec-fetch-site" && ascii_lower(value) == "cross-site") from_page_ = true;
      if (name == "host" && w_.server.bound_loopback && !is_loopback_host(value)) foreign_host_ = true;
      headers_.emplace_back(std::move(name), std::move(value));
    }
    if (r == Line::end_of_stream) return route(), false;
    return true;
  }

  enum class Route { trigger, webhook, bare };

  void route() {
    // A web page in the user's browser may send requests here too; none of them is ours to
    // serve (a page could otherwise fire triggers or forge instant messages).
    if (from_page_ || foreign_host_) return answer(403, failure("Forbidden"));
    const std::string& path = path_;
    // An instant message is taken only when its platform's signature checks out; the
    // platforms that sign with the address (WeCom) put their signature in the query.
    if (size_t q = path_.find('?'); q != std::string::npos && path_.rfind("/im/", 0) == 0) {
      query_ = path_.substr(q + 1);
      path_.resize(q);
    }
    if (method_ == "GET") {
      if (path == "/health") return answer_text(health_answer());
      // WeCom checks a callback address before it sends anything there: it is answered the
      // plain text of its signed, encrypted `echostr`, and only with the channel's secrets.
      if (path == "/im/wecom/webhook") return answer_address_check();
      return answer(404, failure("Not found"));
    }
    if (method_ != "POST") return answer(404, failure("Not found"));

    if (path.size() >= 9 && path.rfind("/trigger/", 0) == 0) {
      // Firing triggers is for programs on this machine; webhooks from outside use the IM routes.
      if (!w_.server.bound_loopback) {
        sockaddr_storage peer{}, local{};
        socklen_t pl = sizeof peer, ll = sizeof local;
        int fd = socket_.native_handle();
        bool ok = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0;
        if (!ok || !(is_loopback(peer) || same_address(peer, local))) return answer(403, failure("Forbidden"));
      }
      if (path.size() == 9) return answer(400, failure("Missing trigger ID"));
      name_ = path.substr(9);
      if (name_.size() > kMaxTriggerId || !is_valid_name(name_)) return answer(400, failure("Invalid trigger ID"));
      return take_body(Route::trigger);
    }

    if (path.rfind("/im/", 0) == 0 && path.size() >= 8 && path.compare(path.size() - 8, 8, "/webhook") == 0) {
      // "/im/webhook": the two ends overlap and leave no platform.
      std::string_view platform;
      if (path.size() >= 12) platform = std::string_view(path).substr(4, path.size() - 12);
      while (!platform.empty() && platform.front() == '/') platform.remove_prefix(1);
      while (!platform.empty() && platform.back() == '/') platform.remove_suffix(1);
      if (platform.empty() || platform.size() > kMaxPlatform || !is_valid_name(platform))
        return answer(400, failure("Invalid platform name"));
      name_ = platform;
      return take_body(Route::webhook);
    }
    // A bare platform path, "/slack": its first character is skipped unexamined.
    if (path.size() >= 2 && path.size() <= kMaxPlatform + 1 && path.find('/', 1) == std::string::npos &&
        is_valid_name(std::string_view(path).substr(1))) {
      name_ = path.substr(1);
      return take_body(Route::bare);
    }
    answer(404, failure("Not found"));
  }

  // The body, or the answer that refuses it: a payload that did not arrive whole is never
  // handed on as if it had, and one over the limit is refused rather than cut.
  void take_body(Route route) {
    route_ = route;
    if (chunked_) return answer(411, failure("Length required"));
    if (bad_len_) return answer(400, failure("Bad request"));
    if (body_len_ > opt_.max_body_bytes) return answer(413, failure("Payload too large"));
    if (body_len_ == 0) {
      body_ = "{}";
      return with_body();
    }
    phase_ = Phase::body;
    const size_t want = static_cast<size_t>(body_len_);
    body_.assign(in_, pos_, std::min(want, in_.size() - pos_));
    in_ = std::string();
    if (body_.size() == want) return body_arrived();
    if (eof_ || read_error_) return body_failed();
    got_ = body_.size();
    body_.resize(want);
    read_body();
  }

  // Piece by piece, so that the deadline is seen between any two reads.
  void read_body() {
    if (timed_out_) return body_failed();
    socket_.async_read_some(asio::buffer(body_.data() + got_, body_.size() - got_),
                            [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                              if (self->closed_) return;
                              self->got_ += n;
                              if (self->timed_out_ || ec) return self->body_failed();
                              if (self->got_ == self->body_.size()) return self->body_arrived();
                              self->read_body();
                            });
  }

  void body_failed() {
    if (timed_out_) return answer(408, failure("Request timeout"));
    answer(400, failure("Bad request"));
  }

  void body_arrived() {
    body_ = exec::utf8_lossy(body_);
    with_body();
  }

  std::optional<std::string> emit(const char* event, json payload) {
    try {
      if (opt_.emit) opt_.emit(event, payload);
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }

  // The platform's signature over the raw body; the verified body on success.
  void answer_address_check() {
    name_ = "wecom";
    std::string echo;
    if (auto refusal = verified(echo, true)) return answer(refusal->first, refusal->second);
    out_ = plain_response(200, echo);
    answer_text(out_);
  }

  std::optional<std::pair<int, json>> verified(std::string& verified_body, bool address_check = false) {
    WebhookRequest req;
    req.platform = name_;
    req.address_check = address_check;
    req.query = query_;
    req.headers = &headers_;
    req.body = body_;
    req.now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    WebhookCheck check = (opt_.webhook_keys ? *opt_.webhook_keys : webhook_keys()).verify(req);
    if (check.verdict == WebhookVerdict::accepted) {
      verified_body = std::move(check.body);
      return std::nullopt;
    }
    if (check.verdict == WebhookVerdict::unsigned_platform) return std::pair<int, json>{403, failure("Forbidden")};
    return std::pair<int, json>{401, failure("Unauthorized")};
  }

  void with_body() {
    if (route_ == Route::trigger) {
      auto body = parse_json_value(body_);
      if (!body) return answer(400, failure("Invalid JSON body"));
      if (auto err = emit("trigger-http-event", json{{"triggerId", name_}, {"payload", std::move(*body)}}))
        return answer(500, failure("Event emit failed: " + *err));
      return answer(200, json{{"success", true}, {"message", "Trigger " + name_ + " fired"}});
    }
    std::string verified_body;
    if (auto refusal = verified(verified_body)) return answer(refusal->first, refusal->second);
    auto body = parse_json_value(exec::utf8_lossy(verified_body));
    if (route_ == Route::webhook) {
      if (body && body->is_object()) {
        auto challenge = body->find("challenge");
        bool has_challenge = challenge != body->end() && challenge->is_string();
        if (name_ == "slack" && has_challenge) {
          auto type = body->find("type");
          if (type != body->end() && type->is_string() && *type == "url_verification")
            return answer(200, json{{"challenge", *challenge}});
        }
        if (name_ == "feishu" && has_challenge) return answer(200, json{{"challenge", *challenge}});
      }
      if (!body) return answer(400, failure("Invalid JSON body"));
      if (auto err = emit("im-inbound-event", json{{"platform", name_}, {"payload", std::move(*body)}}))
        return answer(500, failure("Event emit failed: " + *err));
      return answer(200, json{{"success", true}});
    }
    if (!body) return answer(400, failure("Invalid JSON body"));
    // The platform is answered the same whether or not the event could be sent.
    emit("im-inbound-event", json{{"platform", name_}, {"payload", std::move(*body)}});
    answer(200, json::object());
  }

  void answer(int status, const json& body) {
    out_ = response(status, body);
    answer_text(out_);
  }
  // `text` outlives the write: a member or a constant.
  void answer_text(const std::string& text) {
    phase_ = Phase::answering;
    reply_ = &text;
    write_more();
  }
  void write_more() {
    socket_.async_write_some(asio::buffer(reply_->data() + sent_, reply_->size() - sent_),
                             [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                               if (self->closed_) return;
                               self->sent_ += n;
                               if (ec || (self->timed_out_ && self->sent_ < self->reply_->size())) {
                                 self->w_.server.connection_error(ec ? error_text(ec) : std::strerror(EAGAIN));
                                 return self->close();
                               }
                               if (self->sent_ < self->reply_->size()) return self->write_more();
                               self->close();
                             });
  }

  void close() {
    closed_ = true;
    w_.untrack(this);
    boost::system::error_code ec;
    socket_.close(ec);
  }

  Worker& w_;
  const TriggerServerOptions& opt_;
  tcp::socket socket_;
  Phase phase_ = Phase::request_line;
  Route route_ = Route::trigger;
  std::string in_;
  size_t pos_ = 0, scanned_ = 0;  // what is taken; what holds no line feed after `pos_`
  bool eof_ = false, timed_out_ = false, closed_ = false;
  boost::system::error_code read_error_;

  std::string method_, path_, query_, name_;
  std::vector<std::pair<std::string, std::string>> headers_;
  size_t header_count_ = 0;
  uint64_t body_len_ = 0;
  bool has_len_ = false, bad_len_ = false, chunked_ = false, from_page_ = false, foreign_host_ = false;
  std::string body_, out_;
  size_t got_ = 0, sent_ = 0;
  const std::string* reply_ = nullptr;
};

constexpr size_t kSpreadAt = 2;

void Worker::attach() {
  if (stopped || acceptor.is_open()) return;
  int fd = ::fcntl(server.listen_fd, F_DUPFD_CLOEXEC, 0);
  boost::system::error_code ec;
  if (fd >= 0) acceptor.assign(protocol, fd, ec);
  if (fd < 0 || ec) {
    if (fd >= 0) ::close(fd);
    return;  // the first loop still takes every client
  }
  acceptor.non_blocking(true, ec);
  wait_for_clients();
}

void Worker::detach_when_idle() {
  if (index == 0 || !acceptor.is_open() || serving.load(std::memory_order_relaxed) != 0) return;
  if (server.workers[0]->serving.load(std::memory_order_relaxed) >= kSpreadAt) return;
  boost::system::error_code ec;
  acceptor.close(ec);
  server.spread.store(false, std::memory_order_relaxed);
}

void Worker::wait_for_clients() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    accept_ready();
  });
}

// Takes every waiting client (the other workers race for them too) until none is left.
void Worker::accept_ready() {
  for (;;) {
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        detach_when_idle();
        if (acceptor.is_open()) wait_for_clients();
        return;
      }
      // Out of descriptors and the like: try again shortly instead of spinning.
      pause.expires_after(std::chrono::milliseconds(10));
      pause.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) wait_for_clients();
      });
      return;
    }
    // Over the limit a client is told at once, not kept waiting behind the others.
    if (server.open.fetch_add(1, std::memory_order_relaxed) >= server.max_open) {
      server.open.fetch_sub(1, std::memory_order_relaxed);
      const std::string& busy = busy_answer();
      ssize_t sent = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)sent;
      ::close(fd);
      continue;
    }
    boost::system::error_code ec;
    tcp::socket s(io);
    s.assign(protocol, fd, ec);
    if (ec) {
      server.open.fetch_sub(1, std::memory_order_relaxed);
      ::close(fd);
      server.connection_error(error_text(ec));
      continue;
    }
    std::make_shared<Conn>(*this, std::move(s))->start();
    if (index == 0 && serving.load(std::memory_order_relaxed) >= kSpreadAt &&
        !server.spread.exchange(true, std::memory_order_relaxed))
      for (auto& w : server.workers)
        if (w.get() != this) asio::post(w->io, [w = w.get()] { w->attach(); });
  }
}

void Worker::track(Conn* c) {
  c->tracked = true;
  c->prev = last;
  c->next = nullptr;
  (last ? last->next : first) = c;
  last = c;
  if (!deadline_armed) arm_deadline();
}

void Worker::untrack(Conn* c) {
  if (!c->tracked) return;
  c->tracked = false;
  (c->prev ? c->prev->next : first) = c->next;
  (c->next ? c->next->prev : last) = c->prev;
  c->prev = c->next = nullptr;
}

void Worker::arm_deadline() {
  deadline_armed = true;
  deadline_timer.expires_at(first->deadline);
  deadline_timer.async_wait([this](const boost::system::error_code& ec) {
    deadline_armed = false;
    if (ec) return;
    deadline_passed();
  });
}

void Worker::deadline_passed() {
  const auto now = Clock::now();
  while (first && first->deadline <= now) {
    Conn* c = first;
    untrack(c);
    c->expire();
  }
  if (first) arm_deadline();
}

void Worker::stop() {
  stopped = true;
  work.reset();
  boost::system::error_code ec;
  acceptor.close(ec);
  pause.cancel();
  deadline_timer.cancel();
  while (first) {
    Conn* c = first;
    untrack(c);
    c->abort();
  }
}

}  // namespace

TriggerServer::TriggerServer(TriggerServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

TriggerServer::~TriggerServer() {
  for (auto& w : impl_->workers) asio::post(w->io, [w = w.get()] { w->stop(); });
  // Each loop ends once its listener and connections are closed.
  for (auto& t : impl_->threads) t.join();
  impl_->workers.clear();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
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
  impl_->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl_->bound_loopback = is_loopback(bound);
  const tcp protocol = bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
  // The limit must bite before the process runs out of descriptors, which the rest of the
  // program needs too: a client is then told so instead of waiting to be accepted.
  impl_->max_open = impl_->opt.max_connections;
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    impl_->max_open = std::min<size_t>(impl_->max_open, std::max<size_t>(1, files.rlim_cur / 2));
  size_t count = impl_->opt.threads;
  if (count == 0) count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kDefaultThreads);
  try {
    // All made before any runs: the first loop reads the list.
    for (size_t i = 0; i < count; ++i) impl_->workers.push_back(std::make_unique<Worker>(*impl_, i, protocol));
    impl_->workers[0]->attach();
    if (!impl_->workers[0]->acceptor.is_open()) throw std::system_error(errno, std::generic_category());
    for (auto& w : impl_->workers)
      impl_->threads.emplace_back([io = &w->io] {
        // A request that fails in an unforeseen way loses its connection, never the program.
        for (;;) {
          try {
            io->run();
            return;
          } catch (...) {
          }
        }
      });
  } catch (const std::exception& e) {
    // Fewer loops serve as well, only slower; none cannot serve at all.
    if (impl_->threads.empty()) {
      impl_->workers.clear();
      ::close(fd);
      impl_->listen_fd = -1;
      throw BindError("Failed to bind " + address + ": " + e.what());
    }
  }
  impl_->opt.log("[TriggerServer] Listening on " + bind_addr + ":" + std::to_string(impl_->port));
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
