// Network proxy figures, all on 127.0.0.1: bulk throughput through a CONNECT tunnel against
// the same transfer on a direct connection, and the rate of small CONNECT requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "exec/proxy.h"

using namespace tarvolen;
using Clock = std::chrono::steady_clock;

namespace {

// Must stay a whole multiple of kChunk: the sender steps by full chunks and the sink's count has
// to equal this exactly. Here that is 1024 sends of 256 KiB.
constexpr size_t kTransfer = 256u << 20;
constexpr size_t kChunk = 256u << 10;
constexpr int kRounds = 5;  // the figures of a shared machine vary; keep the best

// The address leaves the port at zero, so bind lets the kernel choose a free one, and getsockname
// then reads it back into `port`. The caller owns the returned socket.
int listen_loopback(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 1024);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

int connect_to(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// send may take only part of the buffer, so the loop advances by what was accepted. MSG_NOSIGNAL
// turns a closed peer into a false return instead of SIGPIPE.
bool send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads and discards exactly n bytes. Each recv is capped at what is still owed, so bytes that
// follow stay in the socket; an early close or an error gives false.
bool read_exact(int fd, size_t n) {
  char buf[256];
  while (n > 0) {
    ssize_t r = ::recv(fd, buf, std::min(n, sizeof buf), 0);
    if (r <= 0) return false;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Opens a tunnel through the proxy to 127.0.0.1:target; -1 on failure.
int open_tunnel(uint16_t proxy, uint16_t target) {
  int s = connect_to(proxy);
  if (s < 0) return -1;
  std::string req = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\n";
  // The reply is consumed by count and its content is not examined; a connection that ends before
  // 39 bytes counts as a failure.
  if (!send_all(s, req.data(), req.size()) || !read_exact(s, 39)) {
    ::close(s);
    return -1;
  }
  return s;
}

// MiB/s for one transfer of kTransfer bytes, from the first byte sent to the last received.
double transfer(uint16_t sink_port, int sink_listener, uint16_t proxy_port) {
  std::atomic<size_t> received{0};
  std::thread sink([&] {
    int c = ::accept(sink_listener, nullptr, nullptr);
    std::vector<char> buf(kChunk);
    ssize_t n;
    while ((n = ::recv(c, buf.data(), buf.size(), 0)) > 0) received += static_cast<size_t>(n);
    ::close(c);
  });
  // A proxy_port of 0 selects the direct connection. Either way the setup finishes before the
  // clock starts, so it is not part of the figure.
  int s = proxy_port ? open_tunnel(proxy_port, sink_port) : connect_to(sink_port);
  if (s < 0) {
    std::fprintf(stderr, "cannot connect\n");
    std::exit(1);
  }
  std::vector<char> data(kChunk, 'x');
  auto start = Clock::now();
  for (size_t sent = 0; sent < kTransfer; sent += kChunk)
    if (!send_all(s, data.data(), kChunk)) break;
  ::shutdown(s, SHUT_WR);
  // The sink leaves its loop only at end of stream, which the half-close above brings about.
  // Joining before reading the clock counts bytes still in flight and makes `received` final.
  sink.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(s);
  if (received != kTransfer) {
    std::fprintf(stderr, "transfer lost bytes: %zu of %zu\n", received.load(), kTransfer);
    std::exit(1);
  }
  // For example, 256 MiB in 0.5 s gives 512 MiB/s.
  return static_cast<double>(kTransfer) / (1 << 20) / secs;
}

void throughput(uint16_t proxy_port) {
  uint16_t sink_port;
  int l = listen_loopback(sink_port);
  double direct = 0, tunnel = 0;
  for (int i = 0; i < kRounds; ++i) {  // alternate, best of each
    direct = std::max(direct, transfer(sink_port, l, 0));
    tunnel = std::max(tunnel, transfer(sink_port, l, proxy_port));
  }
  ::close(l);
  std::printf("CONNECT tunnel, 256 MiB: direct %.0f MiB/s, through the proxy %.0f MiB/s, ratio %.2f (best of %d)\n",
              direct, tunnel, tunnel / direct, kRounds);
}

// At most 8 × 500 = 4000 attempts. The time limit is tested only between attempts, so one already
// under way runs to its end.
void connect_rate(uint16_t proxy_port) {
  constexpr int kClients = 8;
  constexpr int kPerClient = 500;
  constexpr auto kLimit = std::chrono::seconds(20);
  uint16_t target_port;
  int l = listen_loopback(target_port);
  std::atomic<bool> stop{false};
  // The target accepts and closes at once: the figure is the proxy's per-connection cost.
  std::thread target([&] {
    while (!stop) {
      int c = ::accept(l, nullptr, nullptr);
      if (c >= 0) ::close(c);
    }
  });
  std::atomic<int> done{0}, failed{0};
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k)
    clients.emplace_back([&] {
      for (int i = 0; i < kPerClient && Clock::now() - start < kLimit; ++i) {
        int s = open_tunnel(proxy_port, target_port);
        if (s < 0) {
          // Failures add to the elapsed time but not to the rate, which divides `done` alone.
          ++failed;
          continue;
        }
        ::close(s);
        ++done;
      }
    });
  for (auto& c : clients) c.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Set before the wake-up connection: the other way round, the target thread could accept it,
  // still see false and block in accept again, and the join would hang.
  stop = true;
  if (int s = connect_to(target_port); s >= 0) ::close(s);  // wake the accept
  target.join();
  ::close(l);
  std::printf("small CONNECT requests: %.0f per second (%d done, %d failed, %d clients)\n", done / secs, done.load(),
              failed.load(), kClients);
}

}  // namespace

int main() {
  // Applies to the whole process, including the proxy, which runs inside it.
  std::signal(SIGPIPE, SIG_IGN);
  ProxyOptions o;
  o.log = [](const std::string&) {};
  ProxyServer proxy(o);
  uint16_t port = proxy.start(build_network_whitelist({}, false));
  throughput(port);
  connect_rate(port);
  return 0;
}
