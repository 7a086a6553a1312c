// The three proxy commands through the real dispatcher in a child `tarvolen-cli serve`,
// whose process-wide proxy is then used over loopback while the child still runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A `serve` child: one JSON line in, one answer line out; standard error to a file.
class ServeChild {
 public:
  explicit ServeChild(const fs::path& dir) : stderr_path_(dir / "stderr.txt") {
    // Everything the child needs is prepared before fork: after it, only async-safe calls.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("HOME=", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back("HOME=" + dir.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      char* argv[] = {const_cast<char*>(TARVOLEN_CLI_PATH), const_cast<char*>("serve"), nullptr};
      ::execve(TARVOLEN_CLI_PATH, argv, envp.data());
      ::_exit(127);
    }
    ::close(err);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = ::fdopen(out[0], "r");
  }
  ~ServeChild() { finish(); }

  json call(const std::string& cmd, const json& args = json::object()) {
    std::string line = json{{"id", ++id_}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    EXPECT_EQ(::write(to_child_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    char buf[65536];
    if (!std::fgets(buf, sizeof buf, from_child_)) return json{{"err", "child ended"}};
    return json::parse(buf);
  }

  // Ends the child (end of input) and answers its standard error.
  std::string finish() {
    if (pid_ > 0) {
      ::close(to_child_);
      int st;
      ::waitpid(pid_, &st, 0);
      std::fclose(from_child_);
      pid_ = -1;
    }
    std::ifstream f(stderr_path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  fs::path stderr_path_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  FILE* from_child_ = nullptr;
  int id_ = 0;
};

int connect_to(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

std::string ask(uint16_t port, const std::string& request, size_t want = SIZE_MAX) {
  int s = connect_to(port);
  ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  pollfd p{s, POLLIN, 0};
  while (out.size() < want && ::poll(&p, 1, 5000) > 0) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(s);
  return out;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(ProxyCommandsTest, StartsOnceUpdatesAndReportsThePort) {
  fs::path dir = fs::temp_directory_path() / ("tarvolen-proxy-cmd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string stderr_text;
  {
    ServeChild cli(dir);
    const json args = {{"whitelist", json::array()}, {"allowPrivateNetworks", false}};

    // Before any start: no port, and an update is a no-op that is not remembered.
    EXPECT_EQ(cli.call("get_network_proxy_port"), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(cli.call("update_network_whitelist", {{"whitelist", {"late.invalid"}}, {"allowPrivateNetworks", true}}),
              (json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(cli.call("start_network_proxy", {{"whitelist", json::array()}})["err"],
              "invalid args `allowPrivateNetworks` for command `start_network_proxy`: command "
              "start_network_proxy missing required key allowPrivateNetworks");
    EXPECT_EQ(cli.call("start_network_proxy", {{"whitelist", "x"}, {"allowPrivateNetworks", false}})["err"],
              "invalid args `whitelist` for command `start_network_proxy`: invalid type: string \"x\", "
              "expected a sequence");

    json started = cli.call("start_network_proxy", args);
    ASSERT_TRUE(started["ok"].is_number_unsigned()) << started;
    const auto port = started["ok"].get<uint16_t>();
    EXPECT_EQ(cli.call("get_network_proxy_port")["ok"], port);
    EXPECT_EQ(cli.call("start_network_proxy", {{"whitelist", {"late.invalid"}}, {"allowPrivateNetworks", true}})["err"],
              "Proxy already running");
    EXPECT_EQ(cli.call("get_network_proxy_port")["ok"], port);

    // The first policy is in force: the earlier update and the refused start changed nothing.
    // (A CONNECT without a port is decided, then fails before any name lookup.)
    EXPECT_EQ(status_line(ask(port, "CONNECT late.invalid HTTP/1.1\r\n\r\n")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(cli.call("update_network_whitelist", {{"whitelist", {" LATE.invalid "}}, {"allowPrivateNetworks", false}})["ok"],
              nullptr);
    EXPECT_EQ(status_line(ask(port, "CONNECT late.invalid HTTP/1.1\r\n\r\n")), "HTTP/1.1 502 Bad Gateway");

    // Loopback literals always pass: a tunnel to a listener of this test.
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l, 4);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread server([l] {
      int c = ::accept(l, nullptr, nullptr);
      ::send(c, "hello", 5, MSG_NOSIGNAL);
      ::close(c);
    });
    EXPECT_EQ(ask(port, "CONNECT 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 Connection Established\r\n\r\nhello");
    server.join();
    ::close(l);

    stderr_text = cli.finish();
    EXPECT_NE(stderr_text.find("[proxy] listening on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos);
  }
  EXPECT_NE(stderr_text.find("[proxy] BLOCKED: late.invalid\n"), std::string::npos) << stderr_text;
  EXPECT_NE(stderr_text.find("[proxy] connection error: invalid socket address\n"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
