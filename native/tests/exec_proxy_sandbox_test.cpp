// End to end: a command in the sandbox stand-in with network isolation reaches a
// whitelisted server only through the process-wide proxy; other names are refused with the
// sandbox hint; without isolation the same command goes straight to the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "exec/proxy.h"
#include "exec_harness.h"

using namespace exec_test;

namespace {

// Answers every request on 127.0.0.1 with a fixed text and keeps each request line.
class LineRecordingServer {
 public:
  LineRecordingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LineRecordingServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      pollfd q{c, POLLIN, 0};
      while (req.find("\r\n\r\n") == std::string::npos && ::poll(&q, 1, 5000) > 0) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        lines_.push_back(req.substr(0, req.find("\r\n")));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\nhello-sandbox";
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

TEST(ProxySandboxTest, IsolatedCommandsGoThroughTheWhitelist) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
  Harness h;
  LineRecordingServer server;

  // The process-wide proxy, started in this process with reserved names mapped to loopback
  // (the command would ask the system resolver).
  tarvolen::ProxyOptions o;
  o.resolve = [](const std::string& host) {
    if (host.ends_with(".test")) return tarvolen::ResolveResult{{boost::asio::ip::make_address("127.0.0.1")}, ""};
    return tarvolen::ResolveResult{{}, "failed to lookup address information: Name or service not known"};
  };
  try {
    tarvolen::start_network_proxy({"server.test"}, false, o);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "the process-wide proxy was already started in this process: " << e.what();
  }

  // --resolve keeps curl's own (unproxied) lookups off the network as well.
  const std::string p = std::to_string(server.port());
  auto curl = [&](const std::string& name, bool isolated, const std::string& redirect = "") {
    std::string cmd = "curl -sS --max-time 20 --resolve " + name + ":" + p + ":127.0.0.1 http://" + name + ":" + p +
                      "/" + redirect;
    auto a = h.call("run_shell_command", {{"command", cmd}, {"sandboxEnabled", true}, {"networkIsolation", isolated}});
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  };

  json r = curl("server.test", true);
  EXPECT_EQ(r["stdout"], "hello-sandbox") << r.dump();
  EXPECT_EQ(r["code"], 0);
  ASSERT_EQ(server.lines().size(), 1u);
  EXPECT_EQ(server.lines()[0], "GET http://server.test:" + p + "/ HTTP/1.1");  // as a proxy request

  r = curl("other.test", true, " >&2");
  EXPECT_EQ(r["stderr"].get<std::string>().rfind("[sandbox-blocked] domain not in network whitelist\n\n", 0), 0u)
      << r.dump();
  EXPECT_NE(r["stderr"].get<std::string>().find("[sandbox-network-blocked] other.test is not in the network whitelist"),
            std::string::npos);
  EXPECT_EQ(server.lines().size(), 1u);

  r = curl("server.test", false);
  EXPECT_EQ(r["stdout"], "hello-sandbox") << r.dump();
  ASSERT_EQ(server.lines().size(), 2u);
  EXPECT_EQ(server.lines()[1], "GET / HTTP/1.1");  // straight to the server
}

}  // namespace
