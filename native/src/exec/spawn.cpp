/*
 * Starts child processes through posix_spawn. The request's environment supplies both the child's
 * variables and the PATH its program is looked up along. Pipes are opened only for the streams
 * that ask for them, and the parent's ends pass to the caller along with the pid; closing those
 * and reaping the child is then the caller's job. Failures in lookup, pipe creation or the spawn
 * itself surface as SpawnError carrying the system's error number.
 */
#include "exec/spawn.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace tarvolen::exec {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Environment Environment::inherited() {
  Environment e;
  for (char** p = environ; p && *p; ++p) {
    std::string entry(*p);
    auto eq = entry.find('=');
    // Splitting at the first "=" keeps later ones in the value: "A=b=c" gives "A" and "b=c".
    // Entries with no "=" or an empty name are skipped.
    if (eq == std::string::npos || eq == 0) continue;
    e.set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return e;
}

// Replacing in place keeps each name unique, so entries() yields one line per variable, in the
// order the names first appeared.
void Environment::set(const std::string& name, const std::string& value) {
  for (auto& [k, v] : vars_)
    if (k == name) {
      v = value;
      return;
    }
  vars_.emplace_back(name, value);
}

std::optional<std::string> Environment::get(const std::string& name) const {
  for (const auto& [k, v] : vars_)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
  return out;
}

std::string find_program(const std::string& name, const std::optional<std::string>& path) {
  if (name.empty()) throw SpawnError(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const std::string search = path ? *path : std::string("/bin:/usr/bin");
  bool denied = false;
  size_t start = 0;
  for (;;) {
    size_t colon = search.find(':', start);
    // "/a::/b" yields "/a", "" and "/b"; a trailing ":" yields one last empty piece.
    std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos
                                                                       : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    // Directories usually pass the X_OK test too, so only regular files are considered.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      // The search goes on, since a later directory may hold a runnable file of the same name.
      denied = true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  throw SpawnError(denied ? EACCES : ENOENT);
}

namespace {

// Closes whatever it still holds on every way out, thrown errors included; -1 marks a slot with
// nothing to close.
struct Fds {
  int fd[2] = {-1, -1};
  ~Fds() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  int release(int i) {
    int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

}  // namespace

SpawnedChild spawn_child(const SpawnRequest& req) {
  const std::string path = find_program(req.program, req.env.get("PATH"));

  Fds in, out, err;
  auto make_pipe = [](Fds& p) {
    // Setting close-on-exec at creation leaves no moment in which another thread's child could
    // inherit an end. The copies dup2 makes in the child lack the flag and survive exec.
    if (pipe2(p.fd, O_CLOEXEC) != 0) throw SpawnError(errno);
  };
  if (req.stdin_mode == StreamMode::Pipe) make_pipe(in);
  if (req.stdout_mode == StreamMode::Pipe) make_pipe(out);
  if (req.stderr_mode == StreamMode::Pipe) make_pipe(err);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child performs these actions in the order added, so the pipe ends must reach 0 to 2 before
  // the final action closes their originals.
  if (req.stdin_mode == StreamMode::Pipe) posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (req.stdout_mode == StreamMode::Pipe) posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (req.stderr_mode == StreamMode::Pipe) posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (req.cwd) posix_spawn_file_actions_addchdir_np(&fa, req.cwd->c_str());
  // Descriptors another thread opened without close-on-exec must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (req.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  // The application ignores SIGPIPE; an ignored signal would stay ignored across exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2,
                SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ})
    sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  // The pointer arrays point into these strings, so each store is filled before pointers are taken
  // and must outlive the posix_spawn call. argv[0] is the name as requested, not the path found.
  std::vector<std::string> argv_store;
  argv_store.reserve(req.args.size() + 1);
  argv_store.push_back(req.program);
  for (const auto& a : req.args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = req.env.entries();
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number rather than setting errno.
  if (rc != 0) throw SpawnError(rc);

  SpawnedChild child;
  child.pid = pid;
  // A stream without a pipe gives -1. The child's ends stay in the Fds and close on return; a
  // stdout write end left open here would keep the reader from ever seeing end of file.
  child.stdin_fd = in.release(1);
  child.stdout_fd = out.release(0);
  child.stderr_fd = err.release(0);
  return child;
}

int exit_code_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

std::string executable_directory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating zero, so the length must come from its result.
  std::string exe(buf, static_cast<size_t>(n));
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace tarvolen::exec
