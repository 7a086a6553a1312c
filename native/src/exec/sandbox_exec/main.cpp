// tarvolen-sandbox-exec -p PROFILE [--] PROGRAM [ARGS...]
//
// Runs PROGRAM under the profile with bubblewrap: the whole file system read-only, the
// profile's writable folders writable, its denied read paths replaced by unreadable empty
// ones, no capabilities, and, when the profile allows only the local host, a network
// namespace of its own that reaches nothing outside but the services listening on the host's
// loopback (the whitelisting proxy among them): each such port is opened inside the
// namespace too and its connections are relayed to the same address and port on the host.
//
// Process tree: this program (relays the loopback ports, reports the end status) → bwrap →
// this program again as the sandbox's first process ("--sandboxed-child", which opens the
// relayed ports inside the namespace and waits for PROGRAM) → PROGRAM. Each level dies with
// the one above it, so killing this program ends the run. The inner level exists because
// bwrap folds a death by signal into an exit status, and the caller must be able to tell.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "profile.h"

namespace {

constexpr const char* kName = "sandbox-exec";
constexpr int kUsageStatus = 64;
constexpr int kProfileStatus = 65;
constexpr int kSystemStatus = 71;

// Messages over the control socket. Outer to inner: open a port (an Endpoint), and, once
// before PROGRAM starts, go. Inner to outer: a port opened (the Endpoint, with the listening
// socket), and PROGRAM's wait status.
constexpr char kOpenMsg = 'P';
constexpr char kGoMsg = 'G';
constexpr char kListenerMsg = 'L';
constexpr char kStatusMsg = 'S';

// An address and port on the loopback interface, in network byte order.
struct Endpoint {
  uint8_t family = 0;  // AF_INET or AF_INET6
  uint8_t addr[16] = {};
  uint8_t unused = 0;  // no padding: compared and sent as bytes
  uint16_t port = 0;
  bool operator<(const Endpoint& o) const {
    return std::memcmp(this, &o, sizeof(Endpoint)) < 0;
  }
};
static_assert(sizeof(Endpoint) == 20, "sent as bytes");

socklen_t to_sockaddr(const Endpoint& e, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (e.family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = e.port;
    std::memcpy(&a->sin6_addr, e.addr, 16);
    return sizeof(sockaddr_in6);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  a->sin_port = e.port;
  std::memcpy(&a->sin_addr, e.addr, 4);
  return sizeof(sockaddr_in);
}

[[noreturn]] void fail(int status, const std::string& text) {
  std::string line = std::string(kName) + ": " + text + "\n";
  (void)!write(2, line.data(), line.size());
  _exit(status);
}

int usage() {
  fail(kUsageStatus, "usage: tarvolen-sandbox-exec -p PROFILE [--] PROGRAM [ARGS...]");
}

std::string self_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) fail(kSystemStatus, "cannot find its own executable");
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> find_bwrap() {
  // Fixed system places only: a "bwrap" earlier on a user's PATH must not replace the sandbox.
  for (const char* p : {"/usr/bin/bwrap", "/bin/bwrap", "/usr/local/bin/bwrap"})
    if (access(p, X_OK) == 0) return std::string(p);
  return std::nullopt;
}

bool send_message(int fd, char type, const void* data, size_t len, int pass_fd) {
  std::vector<char> body(1 + len);
  body[0] = type;
  if (len) std::memcpy(body.data() + 1, data, len);
  iovec iov{body.data(), body.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (pass_fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
  }
  for (;;) {
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// ---- inner level: the sandbox's first process -------------------------------------------

int listen_inside(const Endpoint& e) {
  int s = socket(e.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // The host's IPv4 side of a port has a mirror of its own.
  if (e.family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  sockaddr_storage ss;
  socklen_t len = to_sockaddr(e, ss);
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(s, 128) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Opens the ports the outer level asks for, until `until` arrives (or, with 0, for as long
// as the outer level is there). A port that cannot be opened (the program took it itself)
// is left out.
void serve_port_requests(int ctl, char until) {
  for (;;) {
    char body[1 + sizeof(Endpoint)];
    ssize_t n = recv(ctl, body, sizeof body, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || body[0] == until) return;
    if (body[0] != kOpenMsg || n != static_cast<ssize_t>(sizeof body)) continue;
    Endpoint e;
    std::memcpy(&e, body + 1, sizeof e);
    int s = listen_inside(e);
    if (s < 0) continue;
    send_message(ctl, kListenerMsg, &e, sizeof e, s);
    close(s);
  }
}

int inner_main(int argc, char** argv) {
  // --sandboxed-child FD [--loopback] -- PROGRAM ARGS...
  if (argc < 5) return usage();
  int ctl = std::atoi(argv[2]);
  fcntl(ctl, F_SETFD, FD_CLOEXEC);
  int i = 3;
  const bool loopback = std::strcmp(argv[i], "--loopback") == 0;
  if (loopback) {
    ++i;
    // The ports already listening on the host are open before PROGRAM starts.
    serve_port_requests(ctl, kGoMsg);
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) return usage();
  char** program = argv + i + 1;
  // bwrap leaves the descriptors of its mount data open; the program gets only 0, 1 and 2.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) fail(kSystemStatus, std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(kSystemStatus);
    execvp(program[0], program);
    int err = errno;
    std::fprintf(stderr, "%s: execvp() of '%s' failed: %s\n", kName, program[0],
                 std::strerror(err));
    _exit(err == ENOENT ? 127 : 126);
  }
  // Ports the host opens while PROGRAM runs.
  if (loopback) {
    try {
      std::thread(serve_port_requests, ctl, '\0').detach();
    } catch (...) {
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail(kSystemStatus, std::string("waitpid: ") + std::strerror(errno));
  }
  send_message(ctl, kStatusMsg, &status, sizeof(status), -1);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// ---- outer level: relay and status ------------------------------------------------------

void write_all_or_stop(int from, int to) {
  char buf[16384];
  for (;;) {
    ssize_t n = recv(from, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        shutdown(from, SHUT_RD);
        shutdown(to, SHUT_WR);
        return;
      }
      done += w;
    }
  }
  shutdown(to, SHUT_WR);
}

bool is_loopback(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr.s_addr) >> 24) == 127;
  if (ss.ss_family == AF_INET6)
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr);
  return false;
}

// One connection from inside the namespace, joined to the address it was made to (a
// loopback one: nothing else exists in there) on the host.
void relay_connection(int inside) {
  sockaddr_storage to{};
  socklen_t len = sizeof to;
  int outside = -1;
  if (getsockname(inside, reinterpret_cast<sockaddr*>(&to), &len) == 0 && is_loopback(to))
    outside = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (outside < 0 || connect(outside, reinterpret_cast<sockaddr*>(&to), len) != 0) {
    if (outside >= 0) close(outside);
    close(inside);
    return;
  }
  std::thread up(write_all_or_stop, inside, outside);
  write_all_or_stop(outside, inside);
  up.join();
  close(inside);
  close(outside);
}

// Accepts on every mirrored port from one thread; the receiving loop hands over new
// listeners and wakes it.
class Acceptor {
 public:
  bool start() {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      return false;
    }
    return true;
  }
  void add(int listener) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(listener);
    }
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

 private:
  void run() {
    std::vector<pollfd> fds{{wake_, POLLIN, 0}};
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) {
        uint64_t n;
        (void)!read(wake_, &n, sizeof n);
        std::lock_guard lock(mu_);
        for (int l : incoming_) fds.push_back({l, POLLIN, 0});
        incoming_.clear();
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) continue;
        fcntl(c, F_SETFL, fcntl(c, F_GETFL) & ~O_NONBLOCK);
        try {
          std::thread(relay_connection, c).detach();
        } catch (...) {
          close(c);
        }
      }
    }
  }
  int wake_ = -1;
  std::mutex mu_;
  std::vector<int> incoming_;
};

// The port of HTTP_PROXY when it points at this machine's loopback address.
std::optional<uint16_t> proxy_port_from_environment() {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    std::string s(v);
    const std::string prefix = "http://127.0.0.1:";
    if (s.compare(0, prefix.size(), prefix) != 0) continue;
    std::string digits = s.substr(prefix.size());
    if (!digits.empty() && digits.back() == '/') digits.pop_back();
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    long port = std::strtol(digits.c_str(), nullptr, 10);
    if (port > 0 && port < 65536) return static_cast<uint16_t>(port);
  }
  return std::nullopt;
}

uint8_t hex_digit(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// The TCP ports listening on the host's loopback, as the namespace must offer them: one
// bound to the loopback or the wildcard address is offered at that address; one bound to
// the IPv6 wildcard also takes IPv4 connections on the host, so it gets an IPv4 mirror too.
// /proc/net/tcp prints each address as the hex dump of its 32-bit words in memory order and
// the port as a number.
std::set<Endpoint> host_loopback_listeners() {
  std::set<Endpoint> out;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      char local[64], state[8];
      if (std::sscanf(line.c_str(), "%*s %63s %*s %7s", local, state) != 2 || std::strcmp(state, "0A") != 0)
        continue;  // not listening
      const char* colon = std::strchr(local, ':');
      if (!colon) continue;
      const size_t hex = static_cast<size_t>(colon - local);
      if (hex != 8 && hex != 32) continue;
      Endpoint e;
      for (size_t b = 0; b < hex / 2; ++b)
        e.addr[b] = static_cast<uint8_t>(hex_digit(local[2 * b]) << 4 | hex_digit(local[2 * b + 1]));
      // Each word was printed as a host-order number; the bytes above are that number's
      // digits, so turn every word back into memory order.
      for (size_t w = 0; w < hex / 8; ++w) {
        uint32_t v;
        std::memcpy(&v, e.addr + 4 * w, 4);
        v = ntohl(v);
        std::memcpy(e.addr + 4 * w, &v, 4);
      }
      e.port = htons(static_cast<uint16_t>(std::strtoul(colon + 1, nullptr, 16)));
      static const uint8_t any6[16] = {}, loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      if (hex == 32 && std::memcmp(e.addr, mapped, 12) == 0) {  // an IPv4 address in IPv6 form
        std::memmove(e.addr, e.addr + 12, 4);
        std::memset(e.addr + 4, 0, 12);
      } else if (hex == 32) {
        const bool any = std::memcmp(e.addr, any6, 16) == 0;
        if (!any && std::memcmp(e.addr, loop6, 16) != 0) continue;
        e.family = AF_INET6;
        out.insert(e);
        if (!any) continue;
        std::memset(e.addr, 0, 16);  // and 0.0.0.0 below
      }
      e.family = AF_INET;
      if (e.addr[0] != 127 && (e.addr[0] | e.addr[1] | e.addr[2] | e.addr[3]) != 0) continue;
      out.insert(e);
    }
  }
  return out;
}

Endpoint ipv4_loopback(uint16_t port) {
  Endpoint e;
  e.family = AF_INET;
  e.addr[0] = 127;
  e.addr[3] = 1;
  e.port = htons(port);
  return e;
}

// Asks the inner level for the mirrors of the host's loopback ports: those listening now
// (and `extra`) before it starts PROGRAM, then those the host opens later, for as long as
// PROGRAM runs. A port's mirror is asked for once: one the program took inside itself stays
// the program's. Sent from a thread of its own, so that the receiving loop takes the
// answers meanwhile and neither side can fill the other's buffer while it waits.
void watch_host_ports(int ctl, std::set<Endpoint> asked) {
  for (const auto& e : host_loopback_listeners()) asked.insert(e);
  for (const auto& e : asked)
    if (!send_message(ctl, kOpenMsg, &e, sizeof e, -1)) return;
  if (!send_message(ctl, kGoMsg, nullptr, 0, -1)) return;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (const auto& e : host_loopback_listeners()) {
      if (!asked.insert(e).second) continue;
      if (!send_message(ctl, kOpenMsg, &e, sizeof e, -1)) return;
    }
  }
}

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool is_under(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  std::string prefix = dir.back() == '/' ? dir : dir + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

// The real path of `p`, or for a path that does not exist (yet), the real path of its
// nearest existing ancestor followed by the rest as written.
std::optional<std::string> real_path_of_prefix(const std::string& p) {
  if (auto r = real_path(p)) return r;
  std::string rest;
  std::string head = p;
  while (head.size() > 1) {
    size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string name = head.substr(slash + 1);
    head = slash == 0 ? "/" : head.substr(0, slash);
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;  // not worth guessing
    rest = rest.empty() ? name : name + "/" + rest;
    if (auto r = real_path(head)) return (*r == "/" ? "" : *r) + "/" + rest;
  }
  return std::nullopt;
}

std::string octal(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

// The folders of the user's own (the home folder, the runtime folder): any of the user's
// programs may replace a file there at any time. System folders change only through their
// administrator, so a mask on the file holds there.
std::vector<std::string> user_folders() {
  std::vector<std::string> out;
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    if (auto r = real_path(v); r && *r != "/") out.push_back(*r);
  }
  return out;
}

struct FolderEntry {
  std::string name;
  bool link = false;
  std::string target;  // of a link
};

struct FolderMask {
  std::string path;
  unsigned mode = 0755;
  std::vector<FolderEntry> entries;  // what is put back: everything but the hidden names
};

struct MaskPlan {
  std::vector<FolderMask> folders;  // parents before the folders inside them
  std::set<std::string> covered;    // denied paths these hide
};

// A folder this large is not hidden through a mount per entry (each costs start-up time,
// more the more there are); its denied files keep a mask of their own.
constexpr size_t kMaxFolderEntries = 256;

// Which folders to hide and put back entry by entry. A denied path that is not an existing
// folder is hidden through the nearest existing folder above it, when that folder is one of
// the user's own, is not "/" and lies outside every writable folder (whose new entries would
// otherwise land in the hiding folder and be lost). Files named after a denied file and a
// dot, as its temporary, lock and backup copies are ("secrets.bin.tmp.1a2b", ".npmrc.lock"),
// go with it.
MaskPlan plan_folder_masks(const std::vector<std::string>& denied, const std::vector<std::string>& writable) {
  const std::vector<std::string> mine = user_folders();
  std::map<std::string, std::vector<std::string>> hidden;  // folder -> names it hides
  std::map<std::string, std::vector<std::string>> hides;   // folder -> denied paths behind those names
  for (const auto& d : denied) {
    struct stat st;
    if (stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // a folder is masked whole
    std::string folder = d.substr(0, d.find_last_of('/'));
    while (!folder.empty() && !real_path(folder)) folder = folder.substr(0, folder.find_last_of('/'));
    if (folder.empty() || folder == "/") continue;
    bool own = false;
    for (const auto& m : mine) own = own || is_under(folder, m);
    bool in_writable = false;
    for (const auto& w : writable) in_writable = in_writable || is_under(folder, w);
    bool in_denied = false;
    for (const auto& other : denied) in_denied = in_denied || (other != d && is_under(folder, other));
    if (!own || in_writable || in_denied) continue;
    std::string rel = d.substr(folder.size() + 1);
    hidden[folder].push_back(rel.substr(0, rel.find('/')));
    hides[folder].push_back(d);
  }
  MaskPlan plan;
  for (const auto& [folder, names] : hidden) {  // std::map: a parent sorts before what it holds
    FolderMask f;
    f.path = folder;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) continue;
    f.mode = st.st_mode;
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    bool too_many = false;
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat est;
      if (lstat((folder + "/" + n).c_str(), &est) != 0) continue;  // gone meanwhile
      bool hide = false;
      for (const auto& h : names)
        hide = hide || n == h || (!S_ISDIR(est.st_mode) && n.compare(0, h.size() + 1, h + ".") == 0);
      if (hide) continue;
      if (f.entries.size() >= kMaxFolderEntries) {
        too_many = true;
        break;
      }
      FolderEntry entry{n, false, {}};
      if (S_ISLNK(est.st_mode)) {
        char buf[PATH_MAX];
        ssize_t len = readlink((folder + "/" + n).c_str(), buf, sizeof buf - 1);
        if (len < 0) continue;
        entry.link = true;
        entry.target.assign(buf, static_cast<size_t>(len));
      }
      f.entries.push_back(std::move(entry));
    }
    closedir(dir);
    if (too_many) continue;
    for (const auto& d : hides[folder]) plan.covered.insert(d);
    plan.folders.push_back(std::move(f));
  }
  return plan;
}

[[noreturn]] void end_like(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), sig);
    _exit(128 + sig);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kSystemStatus);
}

int outer_main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], "-p") != 0) return usage();
  std::string profile = argv[2];
  int first = 3;
  if (std::strcmp(argv[first], "--") == 0) ++first;
  if (first >= argc) return usage();

  sandbox_exec::Policy policy;
  try {
    policy = sandbox_exec::parse_profile(profile);
  } catch (const sandbox_exec::ProfileError& e) {
    fail(kProfileStatus, std::string("invalid profile: ") + e.what());
  }
  auto bwrap = find_bwrap();
  if (!bwrap) fail(kSystemStatus, "bubblewrap (bwrap) is not installed");

  std::vector<std::string> args = {*bwrap, "--ro-bind", "/", "/"};
  std::vector<std::string> writable;
  for (const auto& w : policy.writable)
    if (auto real = real_path(w)) writable.push_back(*real);  // else nothing there to write into
  std::vector<std::string> denied;
  for (const auto& d : policy.deny_read)
    if (auto real = real_path_of_prefix(d)) denied.push_back(*real);

  // Denied files are hidden through their folder: a program that replaces one by a rename
  // (an editor, a package manager, our own secret store) would take a mask on the file
  // itself away with the old file.
  std::vector<int> data_fds;
  MaskPlan plan = plan_folder_masks(denied, writable);
  for (const auto& f : plan.folders) {
    args.insert(args.end(), {"--perms", octal(f.mode), "--tmpfs", f.path});
    for (const auto& e : f.entries) {
      if (e.link) args.insert(args.end(), {"--symlink", e.target, f.path + "/" + e.name});
      else args.insert(args.end(), {"--ro-bind-try", f.path + "/" + e.name, f.path + "/" + e.name});
    }
    args.insert(args.end(), {"--remount-ro", f.path});
  }
  for (const auto& w : writable) {
    bool in_denied = false;  // hidden anyway, and its mount point may not exist any more
    for (const auto& d : denied) in_denied = in_denied || (w != d && is_under(w, d)) || w == d;
    if (in_denied) continue;
    // Device nodes stay usable only through a device-enabled bind.
    args.insert(args.end(), {w == "/dev" ? "--dev-bind" : "--bind", w, w});
  }
  std::vector<std::string> masked_dirs;
  for (const auto& real : denied) {
    if (plan.covered.count(real)) continue;
    bool inside_masked = false;
    for (const auto& m : masked_dirs) inside_masked = inside_masked || is_under(real, m);
    if (inside_masked) continue;
    struct stat st;
    if (stat(real.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      args.insert(args.end(), {"--perms", "0000", "--tmpfs", real, "--remount-ro", real});
      masked_dirs.push_back(real);
    } else {
      int fd = open("/dev/null", O_RDONLY);
      if (fd < 0) fail(kSystemStatus, "cannot open /dev/null");
      data_fds.push_back(fd);
      args.insert(args.end(), {"--perms", "0000", "--ro-bind-data", std::to_string(fd), real});
    }
  }
  // Named explicitly: bwrap would otherwise run the program in $HOME when the working folder
  // is not there inside (it lies in a hidden folder), writing where the caller never asked.
  if (char* cwd = getcwd(nullptr, 0)) {
    args.insert(args.end(), {"--chdir", cwd});
    std::free(cwd);
  }
  // A process table of its own: the host's /proc would lead out through /proc/PID/root.
  args.insert(args.end(), {"--unshare-pid", "--proc", "/proc"});
  const bool loopback = !policy.network_all && policy.network_local;
  if (!policy.network_all) args.push_back("--unshare-net");
  args.insert(args.end(), {"--cap-drop", "ALL", "--die-with-parent"});

  int ctl[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ctl) != 0)
    fail(kSystemStatus, std::string("socketpair: ") + std::strerror(errno));
  fcntl(ctl[1], F_SETFD, 0);  // handed through bwrap to the inner level

  args.insert(args.end(), {"--", self_path(), "--sandboxed-child", std::to_string(ctl[1])});
  if (loopback) args.push_back("--loopback");
  args.push_back("--");
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);

  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  pid_t self = getpid();
  pid_t pid = fork();
  if (pid < 0) fail(kSystemStatus, std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != self) _exit(kSystemStatus);
    execv(cargs[0], cargs.data());
    fail(kSystemStatus, std::string("cannot run bwrap: ") + std::strerror(errno));
  }
  close(ctl[1]);
  for (int fd : data_fds) close(fd);
  Acceptor acceptor;
  if (loopback) {
    std::set<Endpoint> known;
    if (auto port = proxy_port_from_environment()) known.insert(ipv4_loopback(*port));
    bool watching = acceptor.start();
    if (watching) {
      try {
        std::thread(watch_host_ports, ctl[0], std::move(known)).detach();
      } catch (...) {
        watching = false;
      }
    }
    // Without them the command runs with no way out at all, rather than not at all.
    if (!watching) send_message(ctl[0], kGoMsg, nullptr, 0, -1);
  }

  // Messages until every holder of the inner end is gone, i.e. until bwrap has ended.
  std::optional<int> program_status;
  for (;;) {
    char body[1 + sizeof(Endpoint)];
    iovec iov{body, sizeof(body)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(ctl[0], &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    int passed = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
        std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
    if (body[0] == kListenerMsg && passed >= 0 && loopback) {
      acceptor.add(passed);
    } else if (body[0] == kStatusMsg && n == static_cast<ssize_t>(1 + sizeof(int))) {
      int st;
      std::memcpy(&st, body + 1, sizeof(int));
      program_status = st;
      if (passed >= 0) close(passed);
    } else if (passed >= 0) {
      close(passed);
    }
  }
  int bwrap_status = 0;
  while (waitpid(pid, &bwrap_status, 0) < 0) {
    if (errno != EINTR) fail(kSystemStatus, std::string("waitpid: ") + std::strerror(errno));
  }
  end_like(program_status ? *program_status : bwrap_status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--sandboxed-child") == 0) return inner_main(argc, argv);
  return outer_main(argc, argv);
}
