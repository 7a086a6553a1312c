#include "exec/proxy.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/args.h"
#include "exec/proxy_head.h"

namespace tarvolen {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using whitelist_text::lower;
using whitelist_text::trim;
using proxy_head::Destination;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Millis = std::chrono::milliseconds;

// A failure that ends one connection with a "[proxy] connection error: {}" line.
struct ConnectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void default_log(const std::string& line) {
  std::string l = line + "\n";
  // One write, so lines from different threads never interleave.
  ssize_t rc = ::write(STDERR_FILENO, l.data(), l.size());
  (void)rc;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string error_answer(int code, const std::string& message) {
  const char* text = code == 400 ? "Bad Request"
                     : code == 403 ? "Forbidden"
                     : code == 502 ? "Bad Gateway"
                                   : "Error";
  std::string body = "<html><body><h1>" + std::to_string(code) + " " + text + "</h1><p>" +
                     html_escape(message) + "</p></body></html>";
  return "HTTP/1.1 " + std::to_string(code) + " " + text + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

std::optional<uint16_t> parse_port(std::string_view p) {
  if (p.empty() || p.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// What the lookup step hands back to the connection.
struct Route {
  HostDecision decision;
  std::vector<tcp::endpoint> endpoints;
  std::string error;  // why there is nothing to connect to
};

// A kernel pipe for moving bytes between sockets without copying them through user space.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
      // Larger moves per call than the default 64 KiB; kept modest because every pipe
      // counts against the user's pipe allowance, which other programs share.
      ::fcntl(w, F_SETPIPE_SZ, 256 << 10);
    }
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return r >= 0; }
};

constexpr size_t kSpliceChunk = 1 << 20;
const int kIoThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));

// Reads the request head line by line within one deadline for the whole head (a client
// that trickles a byte now and then must not hold its slot for ever), counting every byte
// taken against the head limit; what arrives after the head stays available.
class HeadReader {
 public:
  enum class Status { line, end_of_stream, too_long };

  HeadReader(tcp::socket& s, Millis timeout, size_t cap)
      : s_(s), timer_(s.get_executor()), deadline_(std::chrono::steady_clock::now() + timeout), cap_(cap) {}

  // The next line through its line feed, or at end of stream whatever is left (maybe
  // nothing). Throws ConnectionError when reading fails or times out.
  awaitable<Status> next(std::string& line) {
    for (;;) {
      size_t nl = buf_.find('\n', scan_);
      if (nl != std::string::npos) {
        line.assign(buf_, pos_, nl + 1 - pos_);
        pos_ = scan_ = nl + 1;
        co_return pos_ > cap_ ? Status::too_long : Status::line;
      }
      scan_ = buf_.size();
      if (buf_.size() > cap_) co_return Status::too_long;
      if (eof_) {
        line.assign(buf_, pos_, std::string::npos);
        pos_ = scan_ = buf_.size();
        co_return Status::end_of_stream;
      }
      co_await fill();
    }
  }

  std::string_view rest() const { return std::string_view(buf_).substr(pos_); }

 private:
  awaitable<void> fill() {
    char chunk[16 * 1024];
    timer_.expires_at(deadline_);
    auto r = co_await (s_.async_read_some(asio::buffer(chunk), use_tuple) ||
                       timer_.async_wait(use_tuple));
    if (r.index() == 1) throw ConnectionError("timed out reading the request");
    auto [ec, n] = std::get<0>(r);
    if (ec == asio::error::eof) {
      eof_ = true;
    } else if (ec) {
      throw ConnectionError(ec.message());
    } else {
      buf_.append(chunk, n);
    }
  }

  tcp::socket& s_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_;
  size_t cap_;
  std::string buf_;
  size_t pos_ = 0, scan_ = 0;
  bool eof_ = false;
};

// The two descriptors of one tunnel or forward, closed when both directions have ended.
struct Relay {
  int a = -1, b = -1;
  int running = 2;  // guarded by the server's relay mutex
  // When bytes last moved in either direction (steady clock, milliseconds).
  std::atomic<int64_t> last_active{0};
  bool reclaimed = false;  // guarded by the server's relay mutex
};

int64_t now_ms() {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writing into a socket the peer has closed must fail, not end the process; splice raises
// the signal where send() with MSG_NOSIGNAL would not. Blocked per thread, so the
// process's own handling is left alone.
void block_sigpipe() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// A detached thread with a small stack (a relay direction needs little).
bool start_detached(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return nullptr;
      },
      job);
  pthread_attr_destroy(&attr);
  if (rc != 0) delete job;
  return rc == 0;
}

// Threads for the relay directions, kept for a while when idle: a tunnel's directions
// block in the kernel for their whole life, and making a thread per direction costs more
// than the short connections it serves.
class RelayWorkers {
 public:
  ~RelayWorkers() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    done_cv_.wait(lock, [this] { return threads_ == 0; });
  }

  // False when no thread could be started for the job; it is then not run.
  bool run(std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (jobs_.size() >= idle_) {
      if (!start_detached([this] { work(); })) return false;
      ++threads_;
    }
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return true;
  }

 private:
  void work() {
    block_sigpipe();
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      bool woke = cv_.wait_for(lock, std::chrono::seconds(30),
                               [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woke || jobs_.empty()) break;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    if (--threads_ == 0) done_cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_, done_cv_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0, threads_ = 0;
  bool stopping_ = false;
};

struct ActiveGuard {
  std::atomic<size_t>& n;
  ~ActiveGuard() { n.fetch_sub(1); }
};

}  // namespace

struct ProxyServer::Impl {
  explicit Impl(ProxyOptions o) : opt(std::move(o)) {
    if (!opt.log) opt.log = default_log;
  }

  ~Impl() {
    io.stop();
    for (auto& t : threads) t.join();
    lookups.stop();
    lookups.join();
    // Wake the relay threads and wait for them: they use this object until they end.
    std::unique_lock lock(relay_mu);
    for (const auto& r : relays) {
      ::shutdown(r->a, SHUT_RDWR);
      ::shutdown(r->b, SHUT_RDWR);
    }
    relay_cv.wait(lock, [this] { return relay_threads == 0; });
  }

  std::shared_ptr<const NetworkWhitelist> snapshot() const {
    std::lock_guard lock(policy_mu);
    return policy;
  }

  void log(const std::string& line) const { opt.log(line); }

  awaitable<void> accept_loop();
  awaitable<void> handle(tcp::socket client);
  awaitable<void> serve(tcp::socket& client);
  awaitable<void> answer(tcp::socket& client, int code, const std::string& message);
  awaitable<Route> route(std::string checked_host, Destination dest);
  // Hands both sockets of a tunnel or forward to two threads of their own.
  void relay(tcp::socket& a, tcp::socket& b, Millis idle);
  void relay_done(const std::shared_ptr<Relay>& r);
  void pump(Relay& r, int from, int to);
  // With every slot taken: ends the tunnel or forward idle longest, when it has been idle
  // for `idle_under_pressure`, so that a few idle clients cannot keep everyone else out.
  // Answers whether one was ended.
  bool reclaim_idle_relay();

  ProxyOptions opt;
  std::atomic<size_t> active{0};
  mutable std::mutex policy_mu;
  std::shared_ptr<const NetworkWhitelist> policy;
  uint16_t port = 0;

  std::mutex relay_mu;
  std::condition_variable relay_cv;
  std::set<std::shared_ptr<Relay>> relays;
  size_t relay_threads = 0;
  RelayWorkers relay_workers;  // after the relay state: its threads end before it goes

  // Destroyed in reverse order: the acceptor and the lookup pool (whose queued work may
  // own sockets of `io`) go before `io`.
  asio::io_context io{kIoThreads};
  std::vector<std::thread> threads;
  asio::thread_pool lookups{8};
  tcp::acceptor acceptor{io};
};

awaitable<void> ProxyServer::Impl::accept_loop() {
  asio::steady_timer pause(io);
  for (;;) {
    // Bounded concurrency: leave further clients in the listen queue until a slot frees,
    // taking one back from an idle tunnel when there is one.
    bool reclaimed = false;
    while (active.load() >= opt.max_connections) {
      if (!reclaimed) reclaimed = reclaim_idle_relay();
      pause.expires_after(Millis(5));
      co_await pause.async_wait(use_tuple);
    }
    tcp::socket client(asio::make_strand(io));
    auto [ec] = co_await acceptor.async_accept(client, use_tuple);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: retry shortly instead of spinning.
      pause.expires_after(Millis(10));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    active.fetch_add(1);
    auto ex = client.get_executor();
    asio::co_spawn(ex, handle(std::move(client)), asio::detached);
  }
}

awaitable<void> ProxyServer::Impl::handle(tcp::socket client) {
  ActiveGuard guard{active};
  try {
    co_await serve(client);
  } catch (const std::exception& e) {
    log(std::string("[proxy] connection error: ") + e.what());
  }
}

awaitable<void> ProxyServer::Impl::answer(tcp::socket& client, int code,
                                          const std::string& message) {
  std::string a = error_answer(code, message);
  auto [ec, n] = co_await asio::async_write(client, asio::buffer(a), use_tuple);
  if (ec) throw ConnectionError(ec.message());
}

awaitable<Route> ProxyServer::Impl::route(std::string checked_host, Destination dest) {
  auto policy_now = snapshot();
  // Name lookups block, so they run on their own threads.
  auto work = [this, policy_now, checked_host = std::move(checked_host),
               dest = std::move(dest)]() -> awaitable<Route> {
    Route r;
    r.decision = decide_host(*policy_now, checked_host, opt.resolve);
    if (!r.decision.allowed) co_return r;
    if (!dest.has_port) {
      r.error = "invalid socket address";
      co_return r;
    }
    auto port_num = parse_port(dest.port);
    if (!port_num) {
      r.error = "invalid port value";
      co_return r;
    }
    std::vector<asio::ip::address> addrs;
    boost::system::error_code ec;
    auto literal = asio::ip::make_address(dest.host, ec);
    if (!r.decision.pinned.empty()) {
      // The lookup that admitted the name also fixes where it goes.
      addrs = r.decision.pinned;
    } else if (!ec) {
      addrs.push_back(literal);
    } else {
      ResolveResult res = opt.resolve(dest.host);
      if (!res.error.empty()) {
        r.error = res.error;
        co_return r;
      }
      addrs = std::move(res.addresses);
    }
    for (const auto& a : addrs) r.endpoints.emplace_back(a, *port_num);
    if (r.endpoints.empty()) r.error = "could not resolve to any addresses";
    co_return r;
  };
  co_return co_await asio::co_spawn(lookups, std::move(work), asio::use_awaitable);
}

awaitable<void> ProxyServer::Impl::serve(tcp::socket& client) {
  HeadReader reader(client, opt.head_timeout, opt.max_head_bytes);
  std::string line;
  auto st = co_await reader.next(line);
  if (st == HeadReader::Status::too_long) co_return co_await answer(client, 400, "Bad Request");
  if (!valid_utf8(line)) throw ConnectionError("stream did not contain valid UTF-8");
  const std::string request_line = line;

  // Method, target and (ignored) version; a control byte anywhere is no request.
  auto parsed = proxy_head::parse_request_line(request_line);
  if (!parsed) co_return co_await answer(client, 400, "Bad Request");
  const std::string& target = parsed->target;
  const bool is_connect = parsed->is_connect;

  // A header line may hold a tab, never another control byte: what is forwarded must say
  // to the server exactly what was read here.
  auto bad_header = [](const std::string& l) {
    std::string_view v = l;
    if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    return proxy_head::has_control_bytes(v, true);
  };

  std::string host;
  Destination dest;
  std::vector<std::string> headers;  // header lines as received
  bool head_done = false;            // the empty line ending the head was read
  bool malformed = false;
  if (auto d = proxy_head::destination_from_target(*parsed, malformed)) {
    dest = std::move(*d);
    host = dest.host;
  }
  while (host.empty() && !malformed && !is_connect && !head_done) {
    auto hs = co_await reader.next(line);
    if (hs == HeadReader::Status::too_long || bad_header(line)) co_return co_await answer(client, 400, "Bad Request");
    if (trim(line).empty()) {
      head_done = true;
      if (hs == HeadReader::Status::line) headers.push_back(line);
      break;
    }
    headers.push_back(line);
    if (auto d = proxy_head::destination_from_host_header(line, malformed)) {
      dest = std::move(*d);
      host = dest.host;
    }
  }
  if (host.empty()) co_return co_await answer(client, 400, "Cannot determine target host");

  Route r = co_await route(host, dest);
  if (!r.decision.allowed) {
    log("[proxy] BLOCKED: " + host);
    co_return co_await answer(
        client, 403, "[sandbox-network-blocked] " + host + " is not in the network whitelist");
  }

  // The rest of the head: kept for forwarding; a failure to read it just ends it.
  bool head_too_long = false;
  try {
    while (!head_done) {
      auto hs = co_await reader.next(line);
      if (hs == HeadReader::Status::too_long || bad_header(line)) {
        head_too_long = true;
        break;
      }
      if (hs == HeadReader::Status::end_of_stream && line.empty()) break;
      headers.push_back(line);
      if (trim(line).empty()) head_done = true;
      if (hs == HeadReader::Status::end_of_stream) break;
    }
  } catch (const ConnectionError&) {
  }
  if (head_too_long) co_return co_await answer(client, 400, "Bad Request");

  const std::string shown = is_connect ? target : dest.address;
  auto bad_gateway = [&](const std::string& why) -> awaitable<void> {
    co_await answer(client, 502, "Cannot connect to " + shown + ": " + why);
    throw ConnectionError(why);
  };
  if (!r.error.empty()) co_return co_await bad_gateway(r.error);

  tcp::socket upstream(client.get_executor());
  auto [cec, ep] = co_await asio::async_connect(upstream, r.endpoints, use_tuple);
  if (cec) co_return co_await bad_gateway(cec.message());

  std::string to_server;
  if (is_connect) {
    auto [wec, wn] = co_await asio::async_write(client, asio::buffer(kEstablished), use_tuple);
    if (wec) throw ConnectionError(wec.message());
  } else {
    // The request as the client sent it, minus what concerns only the proxy hop; the
    // server closes after answering, so the connection never carries a second request
    // that was not checked.
    auto add_line = [&](const std::string& l) {
      to_server += l;
      if (l.empty() || l.back() != '\n') to_server += "\r\n";
    };
    add_line(request_line);
    for (const std::string& h : headers) {
      if (trim(h).empty()) continue;
      std::string name = lower(trim(std::string_view(h).substr(0, h.find(':'))));
      if (name.rfind("proxy-", 0) == 0 || name == "connection") continue;
      add_line(h);
    }
    to_server += "Connection: close\r\n\r\n";
  }
  // Whatever the client sent beyond its head belongs to the server.
  to_server += reader.rest();
  if (!to_server.empty()) {
    auto [wec, wn] = co_await asio::async_write(upstream, asio::buffer(to_server), use_tuple);
    if (wec) throw ConnectionError(wec.message());
  }
  relay(client, upstream, is_connect ? opt.tunnel_idle : opt.forward_idle);
}

void ProxyServer::Impl::relay(tcp::socket& a, tcp::socket& b, Millis idle) {
  boost::system::error_code ec1, ec2;
  int fa = a.release(ec1), fb = b.release(ec2);
  if (ec1 || ec2) {
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    throw ConnectionError((ec1 ? ec1 : ec2).message());
  }
  // Blocking from here on: the receive time-out is the idle limit of each direction.
  timeval tv{static_cast<time_t>(idle.count() / 1000),
             static_cast<suseconds_t>(idle.count() % 1000 * 1000)};
  for (int fd : {fa, fb}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  auto r = std::make_shared<Relay>();
  r->a = fa;
  r->b = fb;
  r->last_active = now_ms();
  {
    std::lock_guard lock(relay_mu);
    relays.insert(r);
    relay_threads += 2;
    active.fetch_add(1);  // the connection's slot, held until both directions end
  }
  for (auto [from, to] : {std::pair{fa, fb}, std::pair{fb, fa}}) {
    bool started = relay_workers.run([this, r, from, to] {
      pump(*r, from, to);
      relay_done(r);
    });
    if (!started) {
      ::shutdown(fa, SHUT_RDWR);  // ends the other direction too
      ::shutdown(fb, SHUT_RDWR);
      relay_done(r);
    }
  }
}

void ProxyServer::Impl::relay_done(const std::shared_ptr<Relay>& r) {
  std::lock_guard lock(relay_mu);
  if (--r->running == 0) {
    relays.erase(r);
    ::close(r->a);
    ::close(r->b);
    active.fetch_sub(1);
  }
  if (--relay_threads == 0) relay_cv.notify_all();
}

bool ProxyServer::Impl::reclaim_idle_relay() {
  std::lock_guard lock(relay_mu);
  const int64_t limit = now_ms() - opt.idle_under_pressure.count();
  std::shared_ptr<Relay> idlest;
  for (const auto& r : relays)
    if (!r->reclaimed && r->last_active.load() <= limit && (!idlest || r->last_active < idlest->last_active))
      idlest = r;
  if (!idlest) return false;
  idlest->reclaimed = true;
  // Both directions end; relay_done frees the slot once they have.
  ::shutdown(idlest->a, SHUT_RDWR);
  ::shutdown(idlest->b, SHUT_RDWR);
  return true;
}

// One direction, on a thread of its own: until end of stream, an error, or the idle limit
// without data from `from`; then the other side of `to` sees end of stream while the
// opposite direction goes on. The bytes move through a kernel pipe, never through here.
void ProxyServer::Impl::pump(Relay& r, int from, int to) {
  Pipe pipe;
  if (!pipe.ok()) {
    log(std::string("[proxy] connection error: ") + std::strerror(errno));
  } else {
    for (;;) {
      ssize_t n = ::splice(from, nullptr, pipe.w, nullptr, kSpliceChunk, SPLICE_F_MOVE);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of stream, error or idle
      r.last_active = now_ms();
      size_t left = static_cast<size_t>(n);
      while (left > 0) {
        ssize_t m = ::splice(pipe.r, nullptr, to, nullptr, left, SPLICE_F_MOVE);
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) break;
        left -= static_cast<size_t>(m);
      }
      if (left > 0) break;
    }
  }
  ::shutdown(to, SHUT_WR);
}

ProxyServer::ProxyServer(ProxyOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

ProxyServer::~ProxyServer() = default;

uint16_t ProxyServer::start(NetworkWhitelist policy) {
  tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  boost::system::error_code ec;
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = impl_->acceptor.local_endpoint(ec);
  if (ec) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    throw std::system_error(ec.value(), std::system_category(), ec.message());
  }
  impl_->port = bound.port();
  set_whitelist(std::move(policy));
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  for (int i = 0; i < kIoThreads; ++i) {
    impl_->threads.emplace_back([io = &impl_->io] {
      block_sigpipe();
      io->run();
    });
  }
  impl_->log("[proxy] listening on 127.0.0.1:" + std::to_string(impl_->port));
  return impl_->port;
}

uint16_t ProxyServer::port() const { return impl_->port; }

void ProxyServer::set_whitelist(NetworkWhitelist policy) {
  auto p = std::make_shared<const NetworkWhitelist>(std::move(policy));
  std::lock_guard lock(impl_->policy_mu);
  impl_->policy = std::move(p);
}

std::shared_ptr<const NetworkWhitelist> ProxyServer::whitelist() const { return impl_->snapshot(); }

// The process-wide instance. It runs until the process ends, so it is never destroyed.
namespace {
std::mutex g_start_mu;
std::atomic<ProxyServer*> g_proxy{nullptr};
std::atomic<uint16_t> g_proxy_port{0};  // 0: not started; a bound port is never 0
}  // namespace

std::optional<uint16_t> network_proxy_port() {
  uint16_t p = g_proxy_port.load(std::memory_order_acquire);
  if (p == 0) return std::nullopt;
  return p;
}

uint16_t start_network_proxy(const std::vector<std::string>& whitelist,
                             bool allow_private_networks, ProxyOptions options) {
  std::lock_guard lock(g_start_mu);
  if (g_proxy.load()) throw CommandError("Proxy already running");
  auto server = std::make_unique<ProxyServer>(std::move(options));
  uint16_t port;
  try {
    port = server->start(build_network_whitelist(whitelist, allow_private_networks));
  } catch (const std::system_error& e) {
    throw CommandError(std::string("Failed to bind network proxy: ") + e.code().message());
  }
  g_proxy.store(server.release());
  g_proxy_port.store(port, std::memory_order_release);
  return port;
}

void update_network_whitelist(const std::vector<std::string>& whitelist,
                              bool allow_private_networks) {
  if (ProxyServer* p = g_proxy.load())
    p->set_whitelist(build_network_whitelist(whitelist, allow_private_networks));
}

}  // namespace tarvolen
