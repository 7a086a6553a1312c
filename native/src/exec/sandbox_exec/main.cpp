// tarvolen-sandbox-exec -p PROFILE [--] PROGRAM [ARGS...]
//
// Runs PROGRAM under the profile with bubblewrap: the whole file system read-only, the
// profile's writable folders writable, its denied read paths replaced by unreadable empty
// ones, no capabilities, and, when the profile allows only the local host, a network
// namespace of its own in which just the proxy's port is reachable.
//
// Process tree: this program (relays the proxy port, reports the end status) → bwrap →
// this program again as the sandbox's first process ("--sandboxed-child", which opens the
// relayed port inside the namespace and waits for PROGRAM) → PROGRAM. Each level dies with
// the one above it, so killing this program ends the run. The inner level exists because
// bwrap folds a death by signal into an exit status, and the caller must be able to tell.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

// Messages from the inner level to the outer one over the control socket.
constexpr char kListenerMsg = 'L';  // carries the listening socket inside the namespace
constexpr char kStatusMsg = 'S';    // carries PROGRAM's wait status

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

int listen_inside(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 128) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int inner_main(int argc, char** argv) {
  // --sandboxed-child FD [--listen PORT] -- PROGRAM ARGS...
  if (argc < 5) return usage();
  int ctl = std::atoi(argv[2]);
  fcntl(ctl, F_SETFD, FD_CLOEXEC);
  int i = 3;
  if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc) {
    int port = std::atoi(argv[i + 1]);
    i += 2;
    int s = listen_inside(static_cast<uint16_t>(port));
    if (s >= 0) {
      send_message(ctl, kListenerMsg, nullptr, 0, s);
      close(s);
    } else {
      std::fprintf(stderr, "%s: cannot open the proxy port inside the sandbox: %s\n", kName,
                   std::strerror(errno));
    }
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

// One connection from inside the namespace, joined to the proxy on this side.
void relay_connection(int inside, uint16_t port) {
  int outside = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (outside < 0 || connect(outside, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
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

void accept_loop(int listener, uint16_t port) {
  for (;;) {
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    try {
      std::thread(relay_connection, c, port).detach();
    } catch (...) {
      close(c);
    }
  }
}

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
  std::optional<uint16_t> relay_port;
  if (!policy.network_all) {
    args.push_back("--unshare-net");
    if (policy.network_local) relay_port = proxy_port_from_environment();
  }
  args.insert(args.end(), {"--cap-drop", "ALL", "--die-with-parent"});

  int ctl[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ctl) != 0)
    fail(kSystemStatus, std::string("socketpair: ") + std::strerror(errno));
  fcntl(ctl[1], F_SETFD, 0);  // handed through bwrap to the inner level

  args.insert(args.end(), {"--", self_path(), "--sandboxed-child", std::to_string(ctl[1])});
  if (relay_port) args.insert(args.end(), {"--listen", std::to_string(*relay_port)});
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

  // Messages until every holder of the inner end is gone, i.e. until bwrap has ended.
  std::optional<int> program_status;
  for (;;) {
    char body[1 + sizeof(int)];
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
    if (body[0] == kListenerMsg && passed >= 0 && relay_port) {
      try {
        std::thread(accept_loop, passed, *relay_port).detach();
      } catch (...) {
        close(passed);
      }
    } else if (body[0] == kStatusMsg && n == static_cast<ssize_t>(sizeof(body))) {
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
