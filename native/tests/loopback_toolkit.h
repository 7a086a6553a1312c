// A small blocking toolkit for tests over loopback sockets: descriptors, listeners,
// connections and reading HTTP answers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace tarvolen::test_loopback {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wraps blocking IPv4 sockets for tests, so that a listener, a connection and the bytes read from
// it take a few lines. A descriptor lives in a move-only owner that closes it once, while the
// sending and reading helpers borrow the plain number and never close it. Socket errors in the
// makers are recorded as test failures without stopping the test, so callers still get an object
// back. The readers poll before each receive, which keeps a silent peer from hanging the test.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    // Zero is a valid descriptor, so only negative values count as empty.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

inline sockaddr_in loopback(uint16_t port, const char* ip = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

inline Fd listen_loopback(uint16_t& port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the kernel pick a free port; getsockname then overwrites the address with the
  // number chosen.
  sockaddr_in a = loopback(0);
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd, 64) != 0) ADD_FAILURE() << "listen";
  socklen_t len = sizeof a;
  ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

inline Fd connect_to(uint16_t port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(port);
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect " << port;
  return s;
}

// A port with nothing listening on it.
inline uint16_t closed_port() {
  // The inner block closes the listener before the number is returned.
  uint16_t p;
  { Fd l = listen_loopback(p); }
  return p;
}

inline void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

inline bool readable_within(int fd, std::chrono::milliseconds t) {
  pollfd p{fd, POLLIN, 0};
  // A hangup or socket error also counts as readable, and the next recv reports it. A negative
  // timeout would wait without end, so the readers check for time left first.
  return ::poll(&p, 1, static_cast<int>(t.count())) > 0;
}

// Reads until end of stream (or error), at most `limit` in all.
inline std::string read_to_end(int fd, std::chrono::milliseconds limit = 5s) {
  std::string out;
  // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
  auto end = Clock::now() + limit;
  char buf[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms || !readable_within(fd, left)) {
      ADD_FAILURE() << "no end of stream; got " << out.size() << " bytes";
      return out;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Unlike read_to_end, running out of time is no test failure here: the caller gets a short string
// and must check its size. Each receive is capped at what is still wanted, so later bytes stay in
// the socket.
inline std::string read_exact(int fd, size_t want, std::chrono::milliseconds limit = 5s) {
  std::string out;
  auto end = Clock::now() + limit;
  char buf[16384];
  while (out.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms || !readable_within(fd, left)) break;
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct ParsedAnswer {
  std::string status_line, head, body;
};

// Splits an answer and checks that Content-Length is the body's exact length.
inline ParsedAnswer parse_answer(const std::string& raw) {
  ParsedAnswer a;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    ADD_FAILURE() << "no head in: " << raw;
    return a;
  }
  // The head keeps its blank line. For "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi" the break
  // is at 34, the head is 38 bytes and the body is "hi".
  a.head = raw.substr(0, end + 4);
  a.body = raw.substr(end + 4);
  a.status_line = raw.substr(0, raw.find("\r\n"));
  EXPECT_NE(a.head.find("\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n"), std::string::npos) << raw;
  return a;
}

}  // namespace tarvolen::test_loopback
