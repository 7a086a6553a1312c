// The proxy over real loopback sockets: its own answers byte for byte, tunnels, forwarding,
// time-outs, limits and policy replacement. Every name is reserved (*.test, *.invalid) and
// mapped inside the test; nothing leaves 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exec/proxy.h"
#include "loopback_toolkit.h"

namespace tarvolen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace test_loopback;

// A loopback server running `handler` on each connection in a thread of its own.
class TestServer {
 public:
  // Takes listen_loopback's port before the accept thread starts, so port() is settled once
  // construction ends. The handler borrows its descriptor: accept_loop closes it after the handler
  // returns, so a handler must not close it itself.
  explicit TestServer(std::function<void(int)> handler) : handler_(std::move(handler)) {
    listener_ = listen_loopback(port_);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. Joining the accept thread first stops open_ and threads_ from growing; the
  // shutdowns then wake handlers blocked in recv; the joins come after the lock is released,
  // because each connection thread needs mu_ to finish.
  ~TestServer() {
    stop_ = true;
    accept_thread_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();  // no new ones once the accept thread is gone
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void accept_loop() {
    while (!stop_) {
      // The short wait bounds how long the destructor is held up, since stop_ is looked at again
      // at least every 20 ms while no client comes.
      if (!readable_within(listener_.fd, 20ms)) continue;
      int c = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      // Held until the thread is stored, so a handler that returns at once still finds its
      // descriptor in open_ when it comes to erase it.
      std::lock_guard lock(mu_);
      open_.push_back(c);
      threads_.emplace_back([this, c] {
        handler_(c);
        // Erasing and closing under one lock means that a descriptor found in open_ is still open.
        // Otherwise the destructor could shut down a number the system had already given to
        // another socket.
        std::lock_guard l(mu_);
        std::erase(open_, c);
        ::close(c);
      });
    }
  }
  std::function<void(int)> handler_;
  Fd listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // Counts connections rather than requests, so zero shows that nobody even connected.
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

// Echoes everything; at end of stream answers "bye" and closes.
void echo(int fd) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // End of stream and a receive error both leave the loop, so "bye" is attempted after a reset
    // as well.
    if (n <= 0) break;
    send_all(fd, std::string_view(buf, static_cast<size_t>(n)));
  }
  // Tests use this word as evidence that the client's end of stream came through and that the way
  // back was still open.
  send_all(fd, "bye");
}

// ---- the proxy under test ----

class ProxyServerTest : public ::testing::Test {
 protected:
  ProxyOptions options() {
    ProxyOptions o;
    // Both callbacks capture the fixture and may run outside the test's thread, so what they touch
    // is guarded by mu_.
    o.resolve = [this](const std::string& host) { return resolve(host); };
    o.log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      logs_.push_back(line);
    };
    return o;
  }

  // *.test is 127.0.0.1 unless the test says otherwise; *.invalid does not resolve.
  ResolveResult resolve(const std::string& host) {
    std::lock_guard lock(mu_);
    // Counted before the lookup in names_, so an override sees 1 on the first call for its host, 2
    // on the second. Overrides run with mu_ held and must not call logs() or lookups().
    ++lookups_[host];
    if (auto it = names_.find(host); it != names_.end()) return it->second(lookups_[host]);
    // The length check keeps a bare ".test", exactly five characters, from resolving.
    if (host.size() > 5 && host.ends_with(".test")) return {{boost::asio::ip::make_address("127.0.0.1")}, ""};
    return {{}, "failed to lookup address information: Name or service not known"};
  }

  uint16_t start(const std::vector<std::string>& whitelist, bool allow_private = false,
                 const std::function<void(ProxyOptions&)>& tweak = {}) {
    ProxyOptions o = options();
    // Runs after the defaults are set, so a test can shorten a time-out or replace the resolver
    // altogether.
    if (tweak) tweak(o);
    proxy_ = std::make_unique<ProxyServer>(o);
    port_ = proxy_->start(build_network_whitelist(whitelist, allow_private));
    return port_;
  }

  // One request (then end of stream from the client), the whole answer up to the close.
  std::string exchange(std::string_view request) {
    // The half-close lets the proxy see the end of a short or empty request at once instead of
    // waiting for its head time-out. Reading then ends when the proxy closes the connection.
    Fd c = connect_to(port_);
    send_all(c.fd, request);
    ::shutdown(c.fd, SHUT_WR);
    return read_to_end(c.fd);
  }

  // A client whose CONNECT request has been answered with the 200 line.
  Fd open_tunnel(const std::string& request) {
    Fd c = connect_to(port_);
    send_all(c.fd, request);
    // The status line has 35 characters and the two line ends 4, hence 39. Reading exactly that
    // many leaves any tunnelled bytes in the socket for the caller.
    EXPECT_EQ(read_exact(c.fd, 39), "HTTP/1.1 200 Connection Established\r\n\r\n");
    return c;
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  bool logged(const std::string& line) {
    // Polls because a line may be logged after the client has already read its answer. The search
    // covers the whole log of the test, so an identical line from an earlier request also counts.
    for (auto deadline = Clock::now() + 2s; Clock::now() < deadline; std::this_thread::sleep_for(5ms))
      for (const auto& l : logs())
        if (l == line) return true;
    return false;
  }
  int lookups(const std::string& host) {
    std::lock_guard lock(mu_);
    // Indexing creates a zero entry for a host that was not looked up, so the answer is then 0.
    return lookups_[host];
  }

  // Guards logs_, lookups_ and the reading of names_. Tests fill names_ before start(), when no
  // proxy can be reading it.
  std::mutex mu_;
  std::vector<std::string> logs_;
  std::map<std::string, int> lookups_;
  std::map<std::string, std::function<ResolveResult(int)>> names_;
  // Declared after the mutex and the maps, so it is destroyed before them and its callbacks do not
  // outlive the state they use.
  std::unique_ptr<ProxyServer> proxy_;
  uint16_t port_ = 0;
};

TEST_F(ProxyServerTest, AnswersBadRequestsWithItsOwnPages) {
  start({"allowed.test"});
  EXPECT_TRUE(logged("[proxy] listening on 127.0.0.1:" + std::to_string(port_)));

  // The whole answer, byte for byte.
  EXPECT_EQ(exchange("GET\r\n"),
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 68\r\nConnection: close\r\n\r\n"
            "<html><body><h1>400 Bad Request</h1><p>Bad Request</p></body></html>");

  struct Case {
    std::string request;
    std::string status_line;
    std::string message;
  };
  // Sent in front of a whitelisted Host header, so the 400 page shows that size alone stops a
  // request that would otherwise be admitted.
  const std::string huge_header = "X-Fill: " + std::string(70 * 1024, 'a') + "\r\n";
  // The CONNECT row with an empty host also carries a usable Host header: it must not serve as a
  // fallback. The two rows with 70 KiB of filling test the size of the request line and of the
  // headers separately.
  const Case cases[] = {
      {"\r\n", "HTTP/1.1 400 Bad Request", "Bad Request"},
      {"", "HTTP/1.1 400 Bad Request", "Bad Request"},  // closed before a line
      {"GET /x HTTP/1.1\r\nAccept: */*\r\n\r\n", "HTTP/1.1 400 Bad Request", "Cannot determine target host"},
      {"GET http:///x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Cannot determine target host"},
      {"CONNECT :443 HTTP/1.1\r\nHost: allowed.test\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Cannot determine target host"},
      {"GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request"},
      {"GET /x HTTP/1.1\r\n" + huge_header + "Host: allowed.test\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad Request"},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters so that a failure does not print a 70 KiB request.
    SCOPED_TRACE(c.request.substr(0, 60));
    ParsedAnswer a = parse_answer(exchange(c.request));
    EXPECT_EQ(a.status_line, c.status_line);
    // Dropping the nine characters of "HTTP/1.1 " leaves the heading, for example "400 Bad
    // Request".
    EXPECT_EQ(a.body, "<html><body><h1>" + c.status_line.substr(9) + "</h1><p>" + c.message + "</p></body></html>");
    EXPECT_EQ(a.head.find("Content-Type"), std::string::npos);
  }
}

TEST_F(ProxyServerTest, RefusesHostsOutsideTheWhitelist) {
  start({"allowed.test", "*.corp.test"});
  struct Case {
    std::string request;
    std::string host;  // as shown
  };
  // "badcorp.test" checks that "*.corp.test" matches at a dot and not as a mere suffix. The two
  // Host rows check that a blank value or one with only a port is passed over for the next Host
  // header. Hosts from URLs and headers are shown in lower case, and IPv6 ones without brackets.
  const Case cases[] = {
      {"CONNECT Blocked.Test:443 HTTP/1.1\r\n\r\n", "Blocked.Test"},  // as received for CONNECT
      {"connect other.test:443 HTTP/1.1\r\n\r\n", "other.test"},
      {"GET http://Mirror.Example:8080/x HTTP/1.1\r\n\r\n", "mirror.example"},
      {"GET https://badcorp.test/ HTTP/1.1\r\n\r\n", "badcorp.test"},
      {"GET /x HTTP/1.1\r\nX-A: 1\r\nHOST:   \r\nHOST: Name.Example:8443\r\n\r\n", "name.example"},
      {"POST /x HTTP/1.1\r\nhost: :80\r\nHost: second.test\r\n\r\n", "second.test"},
      {"CONNECT [fe80::1]:443 HTTP/1.1\r\n\r\n", "fe80::1"},
      {"CONNECT <b>&x:1 HTTP/1.1\r\n\r\n", "<b>&x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    ParsedAnswer a = parse_answer(exchange(c.request));
    EXPECT_EQ(a.status_line, "HTTP/1.1 403 Forbidden");
    // The page escapes markup characters from the request, while the log line checked below keeps
    // the host as it is.
    std::string shown = c.host == "<b>&x" ? "&lt;b&gt;&amp;x" : c.host;
    EXPECT_EQ(a.body, "<html><body><h1>403 Forbidden</h1><p>[sandbox-network-blocked] " + shown +
                          " is not in the network whitelist</p></body></html>");
    EXPECT_TRUE(logged("[proxy] BLOCKED: " + c.host));
  }
  // Refusals never looked anything up.
  EXPECT_EQ(lookups("other.test"), 0);
}

TEST_F(ProxyServerTest, EndsUnreadableRequestsWithoutAnAnswer) {
  // A short head time-out keeps the silent client's part of the test brief.
  start({}, false, [](ProxyOptions& o) { o.head_timeout = 200ms; });

  // Bytes ff and fe cannot occur in UTF-8. The connection just ends, with neither the 400 page nor
  // the 403 that an empty whitelist would give.
  EXPECT_EQ(exchange("GET http://a\xff\xfe/ HTTP/1.1\r\n\r\n"), "");
  EXPECT_TRUE(logged("[proxy] connection error: stream did not contain valid UTF-8"));

  Fd silent = connect_to(port_);
  EXPECT_EQ(read_to_end(silent.fd), "");  // closed after the head time-out
  EXPECT_TRUE(logged("[proxy] connection error: timed out reading the request"));
}

TEST_F(ProxyServerTest, ReportsServersItCannotReach) {
  // The unresolvable name is whitelisted too, so its request passes the policy and fails at the
  // lookup.
  start({"allowed.test", "gone.invalid"});
  uint16_t closed = closed_port();
  struct Case {
    std::string request;
    std::string message;
  };
  const std::string c = std::to_string(closed);
  // A missing port and one above 65535 give different messages. The page repeats the host in the
  // client's own spelling although matching ignores case, and a plain http URL without a port is
  // shown with :80.
  const Case cases[] = {
      {"CONNECT allowed.test HTTP/1.1\r\n\r\n", "Cannot connect to allowed.test: invalid socket address"},
      {"CONNECT allowed.test:99999 HTTP/1.1\r\n\r\n", "Cannot connect to allowed.test:99999: invalid port value"},
      {"CONNECT allowed.test:" + c + " HTTP/1.1\r\n\r\n",
       "Cannot connect to allowed.test:" + c + ": Connection refused"},
      {"GET http://Allowed.Test:" + c + "/x HTTP/1.1\r\n\r\n",
       "Cannot connect to Allowed.Test:" + c + ": Connection refused"},
      {"GET http://gone.invalid/x HTTP/1.1\r\n\r\n",
       "Cannot connect to gone.invalid:80: failed to lookup address information: Name or service not known"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.request);
    ParsedAnswer a = parse_answer(exchange(k.request));
    EXPECT_EQ(a.status_line, "HTTP/1.1 502 Bad Gateway");
    EXPECT_EQ(a.body, "<html><body><h1>502 Bad Gateway</h1><p>" + k.message + "</p></body></html>");
  }
  // The log has the bare cause, without the "Cannot connect to" text of the page.
  EXPECT_TRUE(logged("[proxy] connection error: Connection refused"));
}

TEST_F(ProxyServerTest, TunnelsConnectWithHalfClose) {
  TestServer server(echo);
  start({"allowed.test"});
  for (const char* method : {"CONNECT", "connect"}) {
    SCOPED_TRACE(method);
    Fd c = connect_to(port_);
    // Bytes sent right behind the head, before the 200 line, still reach the server.
    send_all(c.fd, std::string(method) + " allowed.test:" + std::to_string(server.port()) +
                       " HTTP/1.1\r\nHost: allowed.test\r\nProxy-Connection: keep-alive\r\n\r\nearly,");
    EXPECT_EQ(read_exact(c.fd, 39), "HTTP/1.1 200 Connection Established\r\n\r\n");
    std::string big(300 * 1024, 'z');
    send_all(c.fd, "late,");
    // Writing from a second thread lets this one drain the echo meanwhile. With 300 KiB going each
    // way, a single thread that wrote everything first could fill the socket buffers and block for
    // good.
    std::thread writer([&] {
      send_all(c.fd, big);
      ::shutdown(c.fd, SHUT_WR);  // the server must see end of stream and still answer
    });
    std::string got = read_to_end(c.fd);
    writer.join();
    // One comparison covers order, completeness and the half-close: bytes sent with the head come
    // first, and "bye" arrives after the client has stopped writing.
    EXPECT_EQ(got, "early,late," + big + "bye");
  }
}

// A plain HTTP server that records each request (head and Content-Length body).
struct RecordingHttpServer {
  std::mutex mu;
  std::vector<std::string> requests;
  // Declared last so that it is destroyed first: its destructor joins the handler threads while mu
  // and requests still exist.
  TestServer server{[this](int fd) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    size_t head_end = req.find("\r\n\r\n");
    size_t body_len = 0;
    // "Content-Length: " is 16 characters long, and stoul stops at the carriage return after the
    // digits. The match is case-sensitive, so the tests must spell the header this way.
    if (auto p = req.find("Content-Length: "); p != std::string::npos) body_len = std::stoul(req.substr(p + 16));
    // The 4 is the blank line's "\r\n\r\n": with a body of 11 bytes, reading goes on up to
    // head_end + 15. A head that was cut off skips this loop.
    while (head_end != std::string::npos && req.size() < head_end + 4 + body_len) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    {
      // Recorded before the answer is sent, so a test that has read the answer will find its
      // request in seen().
      std::lock_guard lock(mu);
      requests.push_back(req);
    }
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  }};
  uint16_t port() const { return server.port(); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return requests;
  }
};

TEST_F(ProxyServerTest, ForwardsPlainHttpWithHeadersAndBody) {
  RecordingHttpServer http;
  start({"allowed.test"});
  const std::string p = std::to_string(http.port());
  std::string answer = exchange("POST http://Allowed.Test:" + p + "/submit?q=1 HTTP/1.1\r\n"
                                "Host: allowed.test:" + p + "\r\n"
                                "Proxy-Authorization: Basic eDp5\r\n"
                                "Proxy-Connection: keep-alive\r\n"
                                "Connection: keep-alive\r\n"
                                "Content-Length: 11\r\n"
                                "\r\n"
                                "hello world");
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_EQ(http.seen().size(), 1u);
  // The request line stays in absolute form with its spelling intact. Both Proxy- headers and the
  // client's Connection are gone, and the proxy's own "Connection: close" stands last.
  EXPECT_EQ(http.seen()[0], "POST http://Allowed.Test:" + p + "/submit?q=1 HTTP/1.1\r\n"
                            "Host: allowed.test:" + p + "\r\n"
                            "Content-Length: 11\r\n"
                            "Connection: close\r\n"
                            "\r\n"
                            "hello world");

  // Two words are enough; the line keeps its own form and end.
  answer = exchange("GET http://allowed.test:" + p + "/two\n\n");
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_EQ(http.seen().size(), 2u);
  // The request line keeps its bare newline, while the header the proxy adds and the closing blank
  // line use "\r\n". The recording server waits for exactly that ending.
  EXPECT_EQ(http.seen()[1], "GET http://allowed.test:" + p + "/two\nConnection: close\r\n\r\n");
}

TEST_F(ProxyServerTest, ForwardGoesOnlyToTheHostThatWasChecked) {
  RecordingHttpServer checked, other;
  start({"allowed.test"});
  // Origin form: the Host header named the checked host, so that is where it goes, and a
  // target that looks like another server changes nothing.
  for (const std::string& target : {std::string("/x"), "other.invalid:" + std::to_string(other.port()) + "/x"}) {
    SCOPED_TRACE(target);
    std::string answer = exchange("GET " + target + " HTTP/1.1\r\nHost: allowed.test:" +
                                  std::to_string(checked.port()) + "\r\n\r\n");
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  }
  EXPECT_EQ(checked.seen().size(), 2u);
  EXPECT_EQ(other.server.accepted(), 0);
}

TEST_F(ProxyServerTest, NameAdmittedAsPrivateConnectsToTheAddressThatWasChecked) {
  TestServer server(echo);
  // The first lookup says loopback; any later one would point elsewhere.
  names_["lan.test"] = [](int n) {
    return ResolveResult{{boost::asio::ip::make_address(n == 1 ? "127.0.0.1" : "127.0.0.3")}, ""};
  };
  // With an empty whitelist, the name can be admitted only through the private address it resolves
  // to.
  start({}, true);
  Fd c = connect_to(port_);
  send_all(c.fd, "CONNECT lan.test:" + std::to_string(server.port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_exact(c.fd, 39), "HTTP/1.1 200 Connection Established\r\n\r\n");
  send_all(c.fd, "ping");
  EXPECT_EQ(read_exact(c.fd, 4), "ping");
  // A single lookup has to serve both the decision and the connection.
  EXPECT_EQ(lookups("lan.test"), 1);
}

TEST_F(ProxyServerTest, ReplacedWhitelistAppliesToNewRequestsOnly) {
  TestServer server(echo);
  start({"allowed.test"});
  const std::string req = "CONNECT allowed.test:" + std::to_string(server.port()) + " HTTP/1.1\r\n\r\n";

  Fd open = connect_to(port_);
  send_all(open.fd, req);
  ASSERT_EQ(read_exact(open.fd, 39), "HTTP/1.1 200 Connection Established\r\n\r\n");

  // The new list does not cover allowed.test, so the same request that opened the tunnel is now
  // refused.
  proxy_->set_whitelist(build_network_whitelist({"*.other.test"}, false));
  EXPECT_EQ(parse_answer(exchange(req)).status_line, "HTTP/1.1 403 Forbidden");
  // The tunnel that was already open keeps working.
  send_all(open.fd, "still");
  EXPECT_EQ(read_exact(open.fd, 5), "still");

  // The upper-case entry also checks that the case of a whitelist entry does not matter.
  proxy_->set_whitelist(build_network_whitelist({"ALLOWED.test"}, false));
  Fd again = connect_to(port_);
  send_all(again.fd, req);
  EXPECT_EQ(read_exact(again.fd, 39), "HTTP/1.1 200 Connection Established\r\n\r\n");
}

TEST_F(ProxyServerTest, SilentDirectionIsHalfClosedWhileTheOtherGoesOn) {
  // The server talks every 50 ms, the client says nothing: only client -> server idles.
  std::atomic<bool> saw_end{false};
  TestServer server([&](int fd) {
    // The loop gives up after 100 rounds of 50 ms, about 5 seconds, so the test still ends if no
    // end of stream arrives.
    for (int i = 0; i < 100 && !saw_end; ++i) {
      send_all(fd, ".");
      if (readable_within(fd, 50ms)) {
        char b;
        // The client does not shut down its side, so a zero here must come from the proxy closing
        // the idle direction.
        if (::recv(fd, &b, 1, 0) == 0) saw_end = true;
      }
    }
    send_all(fd, "after-eof");
  });
  // Six times the server's 50 ms rhythm, so the talking direction does not count as idle.
  start({"allowed.test"}, false, [](ProxyOptions& o) { o.tunnel_idle = 300ms; });
  Fd c = connect_to(port_);
  send_all(c.fd, "CONNECT allowed.test:" + std::to_string(server.port()) + " HTTP/1.1\r\n\r\n");
  std::string got = read_to_end(c.fd);
  EXPECT_TRUE(saw_end);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 Connection Established\r\n\r\n.")) << got;
  // The last words were sent after the server saw the end, so the other direction outlived the
  // half-close.
  EXPECT_TRUE(got.ends_with(".after-eof")) << got;
}

TEST_F(ProxyServerTest, WaitsForAFreeSlotBeyondTheConnectionLimit) {
  TestServer server(echo);
  start({"allowed.test"}, false, [](ProxyOptions& o) { o.max_connections = 2; });
  const std::string req = "CONNECT allowed.test:" + std::to_string(server.port()) + " HTTP/1.1\r\n\r\n";
  // Waiting for both 200 lines makes sure that both slots are taken before the third client
  // arrives.
  Fd a = open_tunnel(req), b = open_tunnel(req);

  Fd third = connect_to(port_);  // queued by the system, not yet served
  send_all(third.fd, req);
  // Both tunnels are idle during this wait, so it relies on the default idle_under_pressure being
  // longer than 300 ms.
  EXPECT_FALSE(readable_within(third.fd, 300ms));
  // Closing the client ends its tunnel and frees the slot; the request sent earlier is then
  // answered without being sent again.
  a.reset();
  EXPECT_EQ(read_exact(third.fd, 39), "HTTP/1.1 200 Connection Established\r\n\r\n");
}

TEST_F(ProxyServerTest, SurvivesClientsThatVanish) {
  // Each client resets its tunnel; the proxy reads the reset on one direction, the echo
  // server answers the resulting end of stream with "bye", and the proxy writes that into
  // the dead socket.
  TestServer server(echo);
  start({"allowed.test"});
  const std::string req = "CONNECT allowed.test:" + std::to_string(server.port()) + " HTTP/1.1\r\n\r\n";
  for (int i = 0; i < 5; ++i) {
    Fd c = connect_to(port_);
    send_all(c.fd, req + "ping");
    // The 39 bytes of the 200 answer plus 4 echoed ones show that the tunnel works in both
    // directions before it is reset.
    ASSERT_EQ(read_exact(c.fd, 43).substr(39), "ping");
    // Lingering for zero seconds turns the close at the end of this round into a reset instead of
    // an orderly end of stream.
    linger l{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  // A client that leaves before its answer.
  {
    Fd c = connect_to(port_);
    send_all(c.fd, "CONNECT blocked.test:1 HTTP/1.1\r\n\r\n");
  }
  // Gives the proxy time to write into the dead sockets. It runs inside this process, so an
  // unhandled SIGPIPE would end the whole test program.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(parse_answer(exchange("GET\r\n")).status_line, "HTTP/1.1 400 Bad Request");
}

// Request lines and hosts that try to be checked as one thing and reached as another.
TEST_F(ProxyServerTest, HostileHostsAreRefusedOrReachedExactlyAsChecked) {
  TestServer local(echo);  // what "localhost" would reach
  const std::string lp = std::to_string(local.port());
  const std::string closed = std::to_string(closed_port());
  // The system resolver, as in the application: it reads a name only up to a NUL.
  start({"*.allowed.test"}, false, [](ProxyOptions& o) { o.resolve = resolve_with_system; });
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
    std::string message;  // the page's message, or the start of it when it ends in "*"
  };
  // Built by count because a string made from the literal "\0" would stop at the NUL and be empty.
  const std::string nul(1, '\0');
  // In the NUL rows the full text ends in a whitelisted suffix, while the resolver would read just
  // "localhost". The ::1 rows get past the policy without being listed, and their "*" leaves the
  // reason open because a machine without IPv6 reports another error.
  const Case cases[] = {
      {"NUL in a CONNECT host", "CONNECT localhost" + nul + ".allowed.test:" + lp + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad Request"},
      {"NUL in an absolute target", "GET http://localhost" + nul + ".allowed.test:" + lp + "/ HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad Request"},
      {"NUL in a Host header", "GET / HTTP/1.1\r\nHost: localhost" + nul + ".allowed.test:" + lp + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad Request"},
      {"a control byte in a host", "CONNECT a\x01.allowed.test:" + lp + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad Request"},
      {"DEL in a header after the host", "GET http://x.allowed.test:" + closed + "/ HTTP/1.1\r\nX-A: b\x7f\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad Request"},
      {"IPv6 loopback in brackets", "CONNECT [::1]:" + closed + " HTTP/1.1\r\n\r\n", "HTTP/1.1 502 Bad Gateway",
       "Cannot connect to [::1]:" + closed + ": *"},
      {"IPv6 loopback in an absolute target", "GET http://[::1]:" + closed + "/x HTTP/1.1\r\n\r\n",
       "HTTP/1.1 502 Bad Gateway", "Cannot connect to [::1]:" + closed + ": *"},
      {"another IPv6 address", "CONNECT [2001:db8::1]:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "[sandbox-network-blocked] 2001:db8::1 is not in the network whitelist"},
      {"an unclosed bracket", "CONNECT [::1:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Cannot determine target host"},
      {"text after the bracket", "CONNECT [::1]x:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Cannot determine target host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedAnswer a = parse_answer(exchange(c.request));
    EXPECT_EQ(a.status_line, c.status_line);
    const std::string prefix = "<html><body><h1>" + c.status_line.substr(9) + "</h1><p>";
    if (c.message.back() == '*')
      EXPECT_EQ(a.body.rfind(prefix + c.message.substr(0, c.message.size() - 1), 0), 0u) << a.body;
    else
      EXPECT_EQ(a.body, prefix + c.message + "</p></body></html>");
  }
  EXPECT_EQ(local.accepted(), 0);  // nothing reached the server behind "localhost"
}

// Clients that send their head a byte at a time hold their slots no longer than the head's
// deadline, however often they send.
TEST_F(ProxyServerTest, TricklingClientsCannotHoldEverySlot) {
  TestServer server(echo);
  start({"allowed.test"}, false, [](ProxyOptions& o) {
    o.max_connections = 3;
    o.head_timeout = 400ms;
  });
  std::atomic<bool> stop{false};
  std::vector<std::thread> tricklers;
  for (int i = 0; i < 3; ++i)
    tricklers.emplace_back([&] {
      Fd c = connect_to(port_);
      // Up to 40 bytes at 50 ms apart is about 2 seconds of trickling, well past the 400 ms head
      // time-out.
      for (int k = 0; k < 40 && !stop; ++k) {
        send_all(c.fd, "G");
        std::this_thread::sleep_for(50ms);
      }
    });
  // Lets the three tricklers occupy all the slots before the honest client connects.
  std::this_thread::sleep_for(100ms);
  Fd c = connect_to(port_);
  send_all(c.fd, "CONNECT allowed.test:" + std::to_string(server.port()) + " HTTP/1.1\r\n\r\n");
  // If each byte renewed the deadline, the slots would stay taken for about 2 seconds and this
  // wait of 1.5 seconds would run out.
  EXPECT_EQ(read_exact(c.fd, 39, 1500ms), "HTTP/1.1 200 Connection Established\r\n\r\n");
  stop = true;
  for (auto& t : tricklers) t.join();
  EXPECT_TRUE(logged("[proxy] connection error: timed out reading the request"));
}

// With every slot taken, the tunnel idle longest gives its slot to a waiting client; a
// tunnel in use keeps its own.
TEST_F(ProxyServerTest, IdleTunnelsGiveTheirSlotsToWaitingClients) {
  TestServer server(echo);
  start({"allowed.test"}, false, [](ProxyOptions& o) {
    o.max_connections = 2;
    // Ten times the pinger's 30 ms pause, which keeps the busy tunnel clear of the limit.
    o.idle_under_pressure = 300ms;
  });
  const std::string req = "CONNECT allowed.test:" + std::to_string(server.port()) + " HTTP/1.1\r\n\r\n";
  Fd busy = open_tunnel(req), idle = open_tunnel(req);
  std::atomic<bool> stop{false};
  std::thread pinger([&] {
    while (!stop) {
      send_all(busy.fd, "p");
      // Taking back each echoed byte leaves nothing unread, so the final check reads "still" and
      // no leftover "p".
      read_exact(busy.fd, 1, 1s);
      std::this_thread::sleep_for(30ms);
    }
  });
  Fd third = connect_to(port_);
  send_all(third.fd, req);
  EXPECT_EQ(read_exact(third.fd, 39, 3s), "HTTP/1.1 200 Connection Established\r\n\r\n");
  stop = true;
  // Joined before busy is used below, so that two threads do not read from the same tunnel.
  pinger.join();
  // Empty means that not even the echo server's "bye" came through: the tunnel was ended in both
  // directions, unlike the half-close of an idle direction.
  EXPECT_EQ(read_to_end(idle.fd, 2s), "");  // the idle one was ended
  send_all(busy.fd, "still");
  EXPECT_EQ(read_exact(busy.fd, 5), "still");
}

TEST_F(ProxyServerTest, InstancesAreIndependent) {
  start({"allowed.test"});
  // Shares the fixture's resolver and log but has its own policy, so a host the first proxy admits
  // is refused here. Being local, it is destroyed before the fixture state its callbacks use.
  ProxyServer second(options());
  uint16_t p2 = second.start(build_network_whitelist({}, false));
  EXPECT_NE(p2, port_);
  Fd c = connect_to(p2);
  send_all(c.fd, "CONNECT allowed.test:1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(parse_answer(read_to_end(c.fd)).status_line, "HTTP/1.1 403 Forbidden");
}

}  // namespace
}  // namespace tarvolen
