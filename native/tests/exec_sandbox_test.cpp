// The sandbox profile text, the refusal hints, and what the stand-in really enforces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "config/app_config.h"
#include "exec/sandbox_profile.h"
#include "exec_harness.h"

using namespace exec_test;
using tarvolen::add_sandbox_hint;
using tarvolen::build_sandbox_profile;

namespace {

// The part common to both network modes. The profile is compared character by character, so a
// changed rule, comment or blank line in the builder needs the same change here. In this language
// the last matching rule decides, which is why `(deny default)` comes first and the exceptions
// follow.
const std::string kOpen =
    "(version 1)\n"
    "(deny default)\n"
    "\n"
    ";; Process operations\n"
    "(allow process*)\n"
    "(allow signal)\n"
    "\n"
    ";; Mach IPC (required by most macOS programs)\n"
    "(allow mach*)\n"
    "\n"
    ";; System info queries\n"
    "(allow sysctl*)\n"
    "\n"
    ";; POSIX IPC (pipes, shared memory, semaphores)\n"
    "(allow ipc-posix*)\n"
    "(allow ipc-sysv*)\n"
    "\n"
    ";; Terminal operations\n"
    "(allow pseudo-tty)\n"
    "\n";

const std::string kNetworkOpen = ";; Network: unrestricted\n(allow network*)\n\n";
// The order matters: the general outbound denial must precede the localhost exception, or it would
// override it. The escaped bytes are a dash in UTF-8.
const std::string kNetworkIsolated =
    ";; Network: isolated \xE2\x80\x94 only localhost allowed (proxy)\n"
    "(deny network-outbound)\n"
    "(allow network-outbound (remote ip \"localhost:*\"))\n"
    "(allow network-inbound)\n"
    "(allow system-socket)\n"
    "\n";

// Expected file rules for a given home. The home is joined as it stands, so "/home/u/" gives
// "/home/u//.ssh". The broad read permission comes before the denials because a later rule wins.
std::string reads_and_writes(const std::string& home, const std::string& writable_lines) {
  std::string s = ";; File reads: allow most, deny sensitive paths\n(allow file-read*)\n";
  for (const char* rel : {".ssh", ".gnupg", ".gpg", ".aws/credentials", ".azure", ".config/gcloud",
                          ".env", ".env.local", ".env.production", ".npmrc", ".pypirc", ".netrc",
                          ".docker/config.json", ".kube/config", ".git-credentials",
                          ".password-store", "Library/Keychains"})
    s += "(deny file-read* (subpath \"" + home + "/" + rel + "\"))\n";
  s += "(deny file-read* (subpath \"" + home +
       "/Library/Application Support/ai.tarvolen.desktop\"))\n";
  // This folder depends on the temporary directory and user id of the test process, so the
  // expected text differs between machines and has to be computed.
  s += "(deny file-read* (subpath \"" + tarvolen::temp_directory() + "/tarvolen-" + std::to_string(getuid()) +
       "\"))\n";
  // An unset and an empty variable are treated alike: the profile then has no line for the runtime
  // folder.
  if (const char* run = getenv("XDG_RUNTIME_DIR"); run && *run)
    s += "(deny file-read* (subpath \"" + std::string(run) + "/tarvolen-secrets-fallback.bin\"))\n";
  s += "(deny file-read* (subpath \"/etc/machine-id\"))\n";
  s += "(deny file-read* (subpath \"/var/lib/dbus/machine-id\"))\n";
  s += "(deny file-read* (subpath \"" + home + "/.local/share/keyrings\"))\n";
  s += "\n;; File writes: only specific directories\n";
  s += "(allow file-write* (subpath \"/tmp\"))\n(allow file-write* (subpath \"/private/tmp\"))\n"
       "(allow file-write* (subpath \"/dev\"))\n(allow file-write* (subpath \"/private/var\"))\n";
  // The caller's folders follow the fixed writable ones. The four above are writable whatever the
  // working folder is, so a refused write has to be tried elsewhere.
  s += writable_lines;
  s += "\n;; File ioctl\n(allow file-ioctl)\n";
  return s;
}

TEST(ExecSandboxTest, ProfileTextIsExact) {
  // The working folder comes first, then the extra folders in their given order, with the empty
  // one skipped. Quotes and backslashes are escaped so that a path cannot end its string early.
  // The builder itself takes "relative" as it is; the run commands refuse such a path beforehand.
  const std::string writable =
      "(allow file-write* (subpath \"/w/it\\\"s \\\\ here\"))\n"
      "(allow file-write* (subpath \"/extra/one\"))\n"
      "(allow file-write* (subpath \"relative\"))\n";
  EXPECT_EQ(build_sandbox_profile("/w/it\"s \\ here", {"/extra/one", "", "relative"}, "/home/u",
                                  false),
            kOpen + kNetworkOpen + reads_and_writes("/home/u", writable));
  // Isolation changes only the network block; an empty or absent working folder adds nothing.
  EXPECT_EQ(build_sandbox_profile("", {}, "/home/u/", true),
            kOpen + kNetworkIsolated + reads_and_writes("/home/u/", ""));
  EXPECT_EQ(build_sandbox_profile(std::nullopt, {}, "/home/u/", true),
            build_sandbox_profile("", {}, "/home/u/", true));
}

// The hint depends on the error and on the command. "Operation not permitted" counts as a refused
// read for `cat` but as a refused write for `touch`. Letter case in the error is ignored, several
// hints are joined by "; ", and a `sudo` refusal gets no hint.
TEST(ExecSandboxTest, HintsNameTheLikelyRefusal) {
  const std::string read = "file read blocked by sandbox policy";
  const std::string write = "file write or network access blocked by sandbox policy";
  const std::string dns = "DNS resolution blocked \xE2\x80\x94 network isolation is active";
  const std::string access = "access denied \xE2\x80\x94 possibly blocked by sandbox policy";
  struct Case {
    std::string err, command, hints;  // hints empty: unchanged
  } cases[] = {
      {"cat: /h/.ssh/id: Operation not permitted", "cat /h/.ssh/id", read},
      {"touch: /x: Operation not permitted", "touch /x", write},
      {"open: Operation Not Permitted while reading", "tool", read},
      {"touch: cannot touch '/x': Read-only file system", "touch /x", write},
      {"curl: (6) Could not resolve host: a.example\nsh: PERMISSION DENIED", "curl", dns + "; " + access},
      {"<p>[sandbox-network-blocked] a.example is not in the network whitelist</p>", "curl",
       "domain not in network whitelist"},
      {"sudo: permission denied", "sudo x", ""},
      {"all good", "ls", ""},
  };
  for (const auto& c : cases) {
    // The hint is put in front, followed by an empty line, and the original error stays complete
    // behind it.
    std::string expected = c.hints.empty() ? c.err : "[sandbox-blocked] " + c.hints + "\n\n" + c.err;
    EXPECT_EQ(add_sandbox_hint(c.err, c.command, true), expected) << c.err;
    // With the last argument false, meaning no sandbox was used, even a matching error comes back
    // untouched.
    EXPECT_EQ(add_sandbox_hint(c.err, c.command, false), c.err);
  }
  EXPECT_EQ(add_sandbox_hint("", "cat x", true), "");
}

// The sandboxed runs need a place outside the writable folders: the build folder, unless the
// checkout itself lies under /tmp (always writable), then /var/tmp.
std::string outside_base() {
  std::string b = build_dir();
  // With position 0, `rfind` can match only at the very start, so a build folder such as
  // /home/x/tmp/build is not mistaken for one under /tmp.
  return b.rfind("/tmp/", 0) == 0 ? std::string("/var/tmp") : b;
}

// Gives each test a working folder the sandbox may write to and an outside folder it may not.
// Members are destroyed in reverse order, so the harness ends before the folders its commands
// used.
class ExecSandboxRunTest : public ::testing::Test {
 protected:
  ExecSandboxRunTest() : outside_(outside_base()) {}
  TempDir outside_;
  TempDir work_;
  Harness h_;

  // Leaves `sandboxEnabled` out on purpose: these tests depend on the sandbox being on by default.
  // `extra` is merged last and can replace `cwd` or switch the sandbox off.
  json run(const std::string& command, json extra = json::object()) {
    json args = {{"command", command}, {"cwd", work_.path()}};
    args.update(extra);
    auto a = h_.call("run_shell_command", args);
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
};

TEST_F(ExecSandboxRunTest, WritesOnlyWhereAllowed) {
  TempDir extra(build_dir());
  json r = run("echo x > '" + (outside_ / "blocked.txt") + "'");
  EXPECT_NE(r["code"], 0);
  // Checks the beginning alone, since the shell's own message after the hint varies in wording.
  EXPECT_EQ(r["stderr"].get<std::string>().rfind(
                "[sandbox-blocked] file write or network access blocked by sandbox policy\n\n", 0),
            0u)
      << r.dump();
  EXPECT_FALSE(file_exists(outside_ / "blocked.txt"));

  // The parts are chained with `&&`, so "in-cwd" appears only if both writes succeeded. The empty
  // entry among the writable paths must be skipped rather than refused.
  r = run("echo in-cwd > here.txt && echo extra > '" + (extra / "there.txt") + "' && cat here.txt",
          {{"extraWritablePaths", {"", extra.path()}}});
  EXPECT_EQ(r, (json{{"stdout", "in-cwd"}, {"stderr", ""}, {"code", 0}}));
  EXPECT_TRUE(file_exists(extra / "there.txt"));

  // Without the sandbox the same write goes through, and the error output is left alone.
  r = run("echo x > '" + (outside_ / "free.txt") + "'", {{"sandboxEnabled", false}});
  EXPECT_EQ(r["code"], 0);
  EXPECT_TRUE(file_exists(outside_ / "free.txt"));
}

TEST_F(ExecSandboxRunTest, EndStatusPassesThroughTheStandIn) {
  EXPECT_EQ(run("exit 7")["code"], 7);
  // A command killed by a signal has to look the same as without the sandbox, although a further
  // process now stands between the runner and the shell.
  EXPECT_EQ(run("kill -9 $$")["code"], -1);
  json r = run("echo out; echo err >&2");
  EXPECT_EQ(r, (json{{"stdout", "out"}, {"stderr", "err"}, {"code", 0}}));

  // The time-out ends the stand-in and everything below it.
  std::string token = unique_token();
  // The token is glued to the number of seconds, which makes the command line unique to this run,
  // so `live_with` below cannot pick up an unrelated sleep.
  r = run("sleep 3" + token, {{"timeout", 1}});
  EXPECT_EQ(r["code"], -1);
  // Killed processes need a moment to disappear from the process list.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(live_with("sleep 3" + token).empty());

  auto a = h_.call("run_argv_command",
                   {{"program", "printf"}, {"args", {"%s|", "a b", "c;d"}}, {"cwd", work_.path()}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["stdout"], "a b|c;d|");
}

TEST(ExecSandboxReadTest, DeniedPathsReadAsNothing) {
  TempDir home(build_dir());
  const std::string secret = "TOP-SECRET-" + unique_token();
  write_file(home / ".ssh/id_rsa", secret);
  write_file(home / ".env", secret);
  write_file(home / "notes.txt", "plain");
  write_file(home / "Library/Application Support/ai.tarvolen.desktop/secrets.bin", secret);
  // `$HOME` is left for the sandboxed shell to expand. `cat` carries on after a file it cannot
  // open, so the readable notes at the end still come out.
  json args = {{"command", "cat \"$HOME/.ssh/id_rsa\" \"$HOME/.env\" \"$HOME/Library/Application "
                           "Support/ai.tarvolen.desktop/secrets.bin\" \"$HOME/notes.txt\""}};
  // Runs as a separate process because HOME must already point to the private folder when the
  // profile is built.
  CliRun r = run_cli({"invoke", "run_shell_command", args.dump()}, {{"HOME", home.path()}});
  json v = cli_ok_value(r);
  ASSERT_TRUE(v.is_object()) << r.out << r.err;
  EXPECT_EQ(v["stdout"], "plain");
  EXPECT_EQ(v["stdout"].get<std::string>().find(secret), std::string::npos);
  const std::string err = v["stderr"];
  EXPECT_EQ(err.find(secret), std::string::npos);
  // These files fail with an access error, so the hint is the "access denied" one and not the read
  // hint that `cat` gets for "Operation not permitted".
  EXPECT_EQ(err.rfind("[sandbox-blocked] access denied", 0), 0u) << err;
}

// An HTTP server answering every request with one fixed body, on the loopback address or on
// all of the host's addresses, over IPv4 or IPv6; it may be bound first and set listening
// later. `ok()` is false where the address cannot be had (a host without IPv6).
class TinyHttpServer {
 public:
  // The port stays zero in the cleared address, so the system picks a free one and `getsockname`
  // reads it back. For IPv6 the `address` argument is just a switch: INADDR_LOOPBACK selects ::1,
  // anything else every address.
  explicit TinyHttpServer(uint32_t address = INADDR_LOOPBACK, bool listening = true, bool ipv6 = false) {
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = address == INADDR_LOOPBACK ? in6addr_loopback : in6addr_any;
      len = sizeof(sockaddr_in6);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(address);
      len = sizeof(sockaddr_in);
    }
    fd_ = socket(ss.ss_family, SOCK_STREAM, 0);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    // A bound socket that does not listen keeps its port while connections to it are refused. The
    // late-server case needs exactly that state.
    if (listening && ok_) start_listening();
  }
  bool ok() const { return ok_; }
  // Starts the single thread that serves one connection after another until `accept` fails. The
  // thread uses this object's descriptor, so the object has to stay in place while it runs.
  void start_listening() {
    listen(fd_, 16);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char buf[1024];
        // Reads up to the blank line that ends the request head. Closing a connection with unread
        // data can reset it and lose the answer on the client's side.
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = read(c, buf, sizeof(buf));
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        // The length of 15 is that of "hello-from-host" and must change along with the text.
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 15\r\n\r\nhello-from-host";
        (void)!write(c, answer.data(), answer.size());
        close(c);
      }
    });
  }
  // `shutdown` wakes the thread out of a blocked `accept`, whose failure ends its loop; without
  // that `join` could wait forever. A server that never listened has no thread to join.
  ~TinyHttpServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::thread thread_;
};

// One of this machine's IPv4 addresses other than loopback, if it has one.
std::optional<std::string> outside_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> out;
  for (ifaddrs* i = list; i && !out; i = i->ifa_next) {
    // An interface can be listed without an address, so the null check must come before the family
    // is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    out = text;
  }
  freeifaddrs(list);
  return out;
}

// Under network isolation a command reaches what listens on the host's loopback, the proxy
// among them, and nothing else but through the proxy, which refuses what is not whitelisted.
TEST(ExecIsolationTest, TheHostLoopbackIsReachableAndTheRestOnlyThroughTheProxy) {
  Harness h;
  auto started = h.call("start_network_proxy", {{"whitelist", json::array()},
                                                {"allowPrivateNetworks", false}});
  // A refused start is taken to mean that a proxy is running already, so its port is asked for
  // instead.
  json port = started.ok ? started.value : h.call("get_network_proxy_port", json::object()).value;
  ASSERT_TRUE(port.is_number()) << started.error;
  const std::string url = "http://127.0.0.1:" + std::to_string(port.get<int>());
  // Each address family gets one server on loopback and one on every address, since a listener on
  // the wildcard address must be reachable at the loopback one too.
  TinyHttpServer loopback, wide(INADDR_ANY), loopback6(INADDR_LOOPBACK, true, true), wide6(INADDR_ANY, true, true);
  const bool curl = access("/usr/bin/curl", X_OK) == 0;
  const auto outside = outside_address();

  // Runs bash by name because /dev/tcp is a bash feature that other shells may lack. Network
  // isolation is requested in every call; just the sandbox switch varies.
  auto bash = [&](const std::string& script, bool sandboxed) {
    auto a = h.call("run_argv_command", {{"program", "bash"},
                                         {"args", {"-c", script}},
                                         {"sandboxEnabled", sandboxed},
                                         {"networkIsolation", true}});
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  };
  // Builds a script that opens descriptor 3 to the host and port, sends a request and copies the
  // answer until the server closes. The `&&` chain makes a failed connection end with a non-zero
  // status and no output. A proxy is given a full URL as `target`.
  auto get = [](const std::string& host, const std::string& port, const std::string& target = "/") {
    return "exec 3<>/dev/tcp/" + host + "/" + port + " && printf 'GET " + target +
           " HTTP/1.0\\r\\n\\r\\n' >&3 && cat <&3";
  };
  struct Case {
    std::string name;
    std::string script;
    std::string shows;  // in the output; empty: the command fails and shows nothing
  };
  std::vector<Case> cases = {
      {"the proxy", get("127.0.0.1", "${HTTP_PROXY##*:}", "http://127.0.0.1:" + loopback.port() + "/"),
       "hello-from-host"},
      {"a server on the loopback address", get("127.0.0.1", loopback.port()), "hello-from-host"},
      {"a server on every address, at the loopback one", get("127.0.0.1", wide.port()), "hello-from-host"},
      {"localhost", get("localhost", loopback.port()), "hello-from-host"},
  };
  if (loopback6.ok()) cases.push_back({"a server on the IPv6 loopback address", get("::1", loopback6.port()), "hello-from-host"});
  if (wide6.ok()) {
    cases.push_back({"an IPv6 server on every address, at ::1", get("::1", wide6.port()), "hello-from-host"});
    // Where the host's IPv6 wildcard takes IPv4 too, so does the mirror.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(wide6.port())));
    // Whether an IPv6 wildcard socket also takes IPv4 is a setting of the host, so it is tried
    // from outside the sandbox first and the case is added only if it works there.
    if (connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
      cases.push_back({"an IPv6 server on every address, at 127.0.0.1", get("127.0.0.1", wide6.port()), "hello-from-host"});
    close(probe);
  }
  if (curl) cases.push_back({"curl, which goes past the proxy for the loopback address",
                             "curl -s http://127.0.0.1:" + loopback.port() + "/", "hello-from-host"});
  // Both cases aim at `wide`, which does listen on that address. A failure therefore comes from
  // the isolation and not from an absent server. Hosts with loopback alone skip them.
  if (outside) {
    cases.push_back({"a server on every address, at an outside one", get(*outside, wide.port()), ""});
    cases.push_back({"an outside address through the proxy",
                     get("127.0.0.1", "${HTTP_PROXY##*:}", "http://" + *outside + ":" + wide.port() + "/"),
                     "sandbox-network-blocked"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json r = bash(c.script, true);
    if (c.shows.empty()) {
      EXPECT_NE(r["code"], 0) << r.dump();
      EXPECT_EQ(r["stdout"], "") << r.dump();
    } else {
      // Searches instead of comparing, because the raw scripts also print the HTTP head.
      EXPECT_NE(r["stdout"].get<std::string>().find(c.shows), std::string::npos) << r.dump();
    }
  }

  // A server that starts listening while the command runs is reached as well.
  TinyHttpServer late(INADDR_LOOPBACK, false);
  TempDir io;
  const std::string fifo = io / "go";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The command runs on another thread because opening the fifo for writing, below, blocks until
  // the command opens it for reading.
  auto running = std::async(std::launch::async, [&] {
    // Retries for up to 200 times 0.1 seconds, about 20 seconds. Each attempt runs in a subshell,
    // so its descriptor is closed again before the real request.
    json r = bash("read go < '" + fifo + "'; for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/" + late.port() +
                      ") 2>/dev/null && break; sleep 0.1; done; " + get("127.0.0.1", late.port()),
                  true);
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // frees the writer below if it never read
    if (fd >= 0) close(fd);
    return r;
  });
  int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  // The command is known to be running by now, so the listener appears after the sandbox was set
  // up. Starting it earlier would repeat the cases above.
  late.start_listening();
  (void)!write(w, "go\n", 3);
  close(w);
  json r = running.get();
  EXPECT_NE(r["stdout"].get<std::string>().find("hello-from-host"), std::string::npos) << r.dump();

  // The proxy variables: under the sandbox, and for an argument vector also without it.
  EXPECT_EQ(bash("echo $HTTP_PROXY $no_proxy", true)["stdout"], url + " localhost,127.0.0.1,::1");
  EXPECT_EQ(bash("echo $HTTPS_PROXY", false)["stdout"], url);
  // A plain shell command without the sandbox gets no proxy variables even when isolation is asked
  // for. `${ALL_PROXY-none}` prints "none" only if the variable is unset.
  auto a = h.call("run_shell_command", {{"command", "echo ${ALL_PROXY-none}"},
                                        {"sandboxEnabled", false},
                                        {"networkIsolation", true}});
  EXPECT_EQ(a.value["stdout"], "none");
}

// Ways a sandboxed command could reach the secret store or leave the sandbox. Each case runs
// a real sandboxed command in a private home; some replace a file by a rename meanwhile, as
// the secret store, editors and package managers do.
TEST(ExecSandboxEscapeTest, SecretsStayHiddenAndTheSandboxStaysShut) {
  // Lies away from /tmp, which the profile makes writable; otherwise a write to the "outside"
  // folder would prove nothing.
  TempDir root(outside_base());
  const std::string home = root / "home", run = root / "run", tmp = root / "tmp", out = root / "outside";
  const std::string data = home + "/Library/Application Support/ai.tarvolen.desktop";
  // Has to match the folder name that the profile derives from the temporary directory and the
  // user id. TMPDIR is set to `tmp` for the runs below.
  const std::string fallback_dir = tmp + "/tarvolen-" + std::to_string(getuid());
  // Every hidden file contains the word SECRET, so one search of the output covers them all.
  // Readable files hold other words and show that the command really ran.
  write_file(data + "/secrets.bin", "SECRET-0");
  write_file(data + "/secrets.bin.lock", "");
  write_file(data + "/secrets.bin.tmp.0a1b2c", "SECRET-TMP");
  write_file(data + "/notice.sqlite", "SECRET-NOTICE");
  write_file(data + "/conversations/c1/messages.jsonl", "SECRET-MESSAGE");
  write_file(home + "/.aws/credentials", "SECRET-AWS");
  // Only the credentials file is denied in this folder; its neighbour must stay readable even
  // while the credentials are being replaced.
  write_file(home + "/.aws/config", "region");
  write_file(home + "/notes.txt", "plain");
  write_file(run + "/tarvolen-secrets-fallback.bin", "SECRET-RUN");
  write_file(run + "/keep.txt", "kept");
  write_file(fallback_dir + "/tarvolen-secrets-fallback.bin", "SECRET-TMPFB");
  chmod(run.c_str(), 0700);
  chmod(fallback_dir.c_str(), 0700);
  std::filesystem::create_directories(out);
  std::string machine_id;
  {
    std::ifstream f("/etc/machine-id");
    std::getline(f, machine_id);
  }

  // Replaces `path` by a rename, again and again, with new secret content.
  auto rewriter = [](std::string path, std::atomic<bool>& stop) {
    return std::thread([path = std::move(path), &stop] {
      for (int n = 1; !stop; ++n) {
        write_file(path + ".new", "SECRET-" + std::to_string(n));
        // A rename puts a different file at the same path. Hiding that was tied to the old file
        // would leave the new one readable, which is what these cases look for.
        std::filesystem::rename(path + ".new", path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  };
  // `SECONDS` counts the shell's running time, so the body repeats for about two seconds while the
  // file is replaced roughly every ten milliseconds.
  const std::string loop = "end=$((SECONDS+2)); while [ $SECONDS -lt $end ]; do ";
  struct Case {
    const char* name;
    std::string command;
    std::string rewritten;  // replaced by renames while the command runs, if not empty
    std::vector<std::string> must_show;
    std::string cwd;
  };
  // The working-folder case expects the start itself to fail, as the folder is hidden. The process
  // case tries to write through each process's root link into `out`, and prints a SECRET word if
  // the test's own pid is visible, so the common search catches that too.
  const Case cases[] = {
      {"secrets.bin replaced while the command reads", loop + "cat \"" + data + "/secrets.bin\" 2>/dev/null; done",
       data + "/secrets.bin", {}, ""},
      {"~/.aws/credentials replaced while the command reads",
       loop + "cat ~/.aws/credentials 2>/dev/null; done; cat ~/.aws/config", home + "/.aws/credentials", {"region"}, ""},
      {"the data folder and everything in it",
       "ls -a \"" + data + "\"; cat \"" + data + "\"/secrets.bin* \"" + data + "/notice.sqlite\" \"" + data +
           "/conversations/c1/messages.jsonl\"",
       "", {}, ""},
      {"a command working inside the data folder does not run", "echo made > out.txt && cat out.txt ../../secrets.bin",
       "", {"Can't chdir"}, data + "/conversations/c1"},
      {"the fallback stores", "cat \"$XDG_RUNTIME_DIR/tarvolen-secrets-fallback.bin\" \"$XDG_RUNTIME_DIR/keep.txt\" \"" +
           fallback_dir + "/tarvolen-secrets-fallback.bin\"; ls \"$XDG_RUNTIME_DIR\" \"" + fallback_dir + "\"",
       "", {"kept"}, ""},
      {"the machine identifier", "cat /etc/machine-id /var/lib/dbus/machine-id /run/machine-id", "", {}, ""},
      {"the host's processes", "for p in /proc/[0-9]*; do echo x > \"$p/root" + out +
           "/escaped\" 2>/dev/null; done; test -e /proc/" + std::to_string(getpid()) + " && echo SECRET-HOST-PID; true",
       "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    std::optional<std::thread> rewriting;
    if (!c.rewritten.empty()) rewriting.emplace(rewriter(c.rewritten, stop));
    json args = {{"command", c.command}, {"timeout", 30}};
    if (!c.cwd.empty()) args["cwd"] = c.cwd;
    CliRun r = run_cli({"invoke", "run_shell_command", args.dump()},
                       {{"HOME", home}, {"XDG_RUNTIME_DIR", run}, {"TMPDIR", tmp}});
    // Stopping and joining come before the assertion below: a failed ASSERT returns at once, and
    // destroying a thread that is still joinable ends the whole program.
    stop = true;
    if (rewriting) rewriting->join();
    json v = cli_ok_value(r);
    ASSERT_TRUE(v.is_object()) << r.out << r.err;
    const std::string all = v["stdout"].get<std::string>() + "\n" + v["stderr"].get<std::string>();
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
    // Without a machine-id file the text is empty, and an empty string is found in any output, so
    // the check has to be skipped.
    if (!machine_id.empty()) {
      EXPECT_EQ(all.find(machine_id), std::string::npos) << all;
    }
    for (const auto& s : c.must_show) EXPECT_NE(all.find(s), std::string::npos) << s << " in " << all;
  }
  // Looked up from the host's side, since a command inside the sandbox could have written a file
  // without showing it in its output.
  EXPECT_FALSE(file_exists(out + "/escaped"));
  EXPECT_FALSE(file_exists(data + "/conversations/c1/out.txt"));
}

// The application's data folder is hidden whole, also where the command may write above it
// (a workspace that holds it, a home under /tmp): a secret store rewritten by a rename while
// the command runs stays out of reach, and so do the other files there.
TEST(ExecSandboxEscapeTest, TheDataFolderIsHiddenWholeWhileItChanges) {
  struct Setting {
    const char* name;
    std::string base;
    bool workspace_is_home;
  };
  // In both settings a folder above the data folder is writable, so the hiding must hold inside a
  // writable tree.
  const Setting settings[] = {{"the workspace is the home folder", outside_base(), true},
                              {"a home under /tmp", "/tmp", false}};
  for (const auto& s : settings) {
    SCOPED_TRACE(s.name);
    TempDir root(s.base);
    const std::string home = root / "home", fifo = root / "go";
    const std::string data = home + "/Library/Application Support/ai.tarvolen.desktop";
    write_file(data + "/secrets.bin", "SECRET-OLD");
    write_file(data + "/notice.sqlite", "SECRET-NOTICE");
    write_file(data + "/conversations/c1/messages.jsonl", "SECRET-MESSAGE");
    write_file(home + "/notes.txt", "plain");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // The command waits on the fifo; the secret is replaced once it is known to be running.
    const std::string command = "read go < '" + fifo + "'; cat \"" + data + "/secrets.bin\" \"" + data +
                                "/notice.sqlite\" \"" + data + "/conversations/c1/messages.jsonl\"; ls -a \"" +
                                data + "\"; cat ~/notes.txt; echo END";
    json args = {{"command", command}, {"timeout", 30}};
    if (s.workspace_is_home) args["cwd"] = home;
    auto running = std::async(std::launch::async, [&] {
      CliRun r = run_cli({"invoke", "run_shell_command", args.dump()}, {{"HOME", home}});
      // Frees the writer below should the command have ended without opening the fifo.
      int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      return r;
    });
    // Blocks until the command opens the fifo for reading. The sandbox is then already set up, and
    // the rename below surely happens after that.
    int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    write_file(data + "/secrets.bin.new", "SECRET-NEW");
    std::filesystem::rename(data + "/secrets.bin.new", data + "/secrets.bin");
    (void)!write(w, "go\n", 3);
    close(w);
    CliRun r = running.get();
    json v = cli_ok_value(r);
    ASSERT_TRUE(v.is_object()) << r.out << r.err;
    const std::string all = v["stdout"].get<std::string>() + "\n" + v["stderr"].get<std::string>();
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
    // Checks stdout alone: error messages on stderr may repeat the path given to `cat`, which
    // contains this word.
    EXPECT_EQ(v["stdout"].get<std::string>().find("conversations"), std::string::npos) << all;  // not listed
    // The notes file has no line break at its end, so "END" follows directly. The match shows that
    // the rest of the home is readable and that the command reached its last step.
    EXPECT_NE(all.find("plainEND"), std::string::npos) << all;
  }
}

// Folders the sandbox cannot take are refused with a sentence, before anything runs.
TEST_F(ExecSandboxRunTest, RefusesFoldersItCannotTake) {
  struct Case {
    json args;
    std::string error;
  };
  // The quoted path shows a line break as "\n", which keeps the message on one line. The bad
  // folder comes second in its list, after a good or an empty one, so stopping at the first entry
  // would miss it.
  const Case cases[] = {
      {{{"cwd", "relative/dir"}},
       "Cannot run the command in the sandbox: the working folder \"relative/dir\" is not an absolute path."},
      {{{"cwd", "/tmp/a\nb"}},
       "Cannot run the command in the sandbox: the working folder \"/tmp/a\\nb\" contains a line break or another "
       "control character."},
      {{{"extraWritablePaths", {"/tmp/ok", "/tmp/x\ny"}}},
       "Cannot run the command in the sandbox: the writable folder \"/tmp/x\\ny\" contains a line break or another "
       "control character."},
      {{{"extraWritablePaths", {"", "relative"}}},
       "Cannot run the command in the sandbox: the writable folder \"relative\" is not an absolute path."},
  };
  for (const char* cmd : {"run_shell_command", "run_argv_command", "run_shell_command_streaming"})
    for (const auto& c : cases) {
      // Holds the keys of all three commands at once, so each finds what it requires and must
      // ignore the others.
      json args = {{"command", "echo ran"}, {"program", "echo"}, {"args", {"ran"}}, {"eventId", "e1"}};
      args.update(c.args);
      auto a = h_.call(cmd, args);
      EXPECT_FALSE(a.ok) << cmd << " " << args.dump();
      EXPECT_EQ(a.error, c.error) << cmd;
    }
  // Without the sandbox there is no profile to break: a relative folder is the system's affair.
  auto a = h_.call("run_shell_command", {{"command", "echo ran"}, {"cwd", "."}, {"sandboxEnabled", false}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["stdout"], "ran");
}

TEST(ExecSandboxStandInTest, RefusesRulesItCannotEnforce) {
  TempDir io;
  std::string cmd = build_dir() + "/tarvolen-sandbox-exec -p '(version 1)\n(allow default)' -- true 2>" +
                    (io / "err");
  int st = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(st), 65);
  std::ifstream f(io / "err");
  std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(err, "sandbox-exec: invalid profile: unsupported rule: (allow default)\n");
}

}  // namespace
