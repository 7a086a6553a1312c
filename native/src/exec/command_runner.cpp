/*
 * Starts a child process, optionally wrapped in a sandbox launcher, and returns its output as
 * capped lists of lines joined into text. A build step turns the options into a program, arguments
 * and environment; a run step spawns it and waits, while a detached collector thread drains both
 * pipes into a shared, mutex-guarded capture. The waiting thread reaps the child first and only
 * then copies the lines, since something the child started may still hold a pipe open. The
 * collector can therefore outlive the call, so it owns the pipe ends and shares ownership of the
 * capture.
 */
#include "exec/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app/args.h"
#include "exec/login_path.h"
#include "exec/sandbox_profile.h"
#include "exec/spawn.h"
#include "exec/text_lines.h"

namespace tarvolen {

using namespace tarvolen::exec;

using Clock = std::chrono::steady_clock;

json CommandOutput::to_json() const {
  return json{{"stdout", stdout_text}, {"stderr", stderr_text}, {"code", code}};
}

// No value gives 30 and 301 gives 300, but 0 passes through: the run is then killed unless the
// process has already ended at the first check.
uint64_t clamp_timeout(std::optional<uint64_t> requested) {
  if (!requested) return kDefaultTimeoutSeconds;
  return *requested > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : *requested;
}

namespace {

std::string home_or_tmp() {
  const char* h = std::getenv("HOME");
  return h && is_valid_utf8(h) ? std::string(h) : std::string("/tmp");
}

void add_proxy_variables(PreparedProcess& p, uint16_t port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // Programs differ in which spelling they read, so both cases are set, all to the same loopback
  // URL.
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY"})
    p.env.emplace_back(name, url);
  for (const char* name : {"NO_PROXY", "no_proxy"})
    p.env.emplace_back(name, "localhost,127.0.0.1,::1");
}

// The paths are checked before they are written into the profile. The profile also depends on
// whether a proxy port is set, so opts must be final by now.
std::string sandbox_profile_for(const RunOptions& opts) {
  check_sandbox_paths(opts.cwd, opts.extra_writable);
  return build_sandbox_profile(opts.cwd, opts.extra_writable, home_or_tmp(),
                               opts.proxy_port.has_value());
}

}  // namespace

PreparedProcess build_shell_command(const std::string& command_line, const RunOptions& opts) {
  PreparedProcess p;
  p.cwd = opts.cwd;
  const std::string shell = user_login_shell();
  if (!opts.sandboxed) {
    p.program = shell;
    // The whole command line travels as one argument, so the shell alone splits and expands it.
    p.args = {"-lc", command_line};
    return p;
  }
  p.program = sandbox_exec_program();
  p.args = {"-p", sandbox_profile_for(opts), shell, "-lc", command_line};
  if (opts.proxy_port) add_proxy_variables(p, *opts.proxy_port);
  return p;
}

PreparedProcess build_argv_command(const std::string& program, const std::vector<std::string>& args,
                                   const RunOptions& opts) {
  PreparedProcess p;
  p.cwd = opts.cwd;
  if (!opts.sandboxed) {
    p.program = program;
    p.args = args;
  } else {
    p.program = sandbox_exec_program();
    p.args = {"-p", sandbox_profile_for(opts), "--", program};
    p.args.insert(p.args.end(), args.begin(), args.end());
  }
  if (opts.proxy_port) add_proxy_variables(p, *opts.proxy_port);
  return p;
}

namespace {

// The lines of one run, shared by its collector thread (which may outlive the answer) and
// the thread that answers.
struct Capture {
  // Guards every other member; drained() too must be called with it held. Index 0 is stdout and 1
  // is stderr throughout.
  std::mutex mu;
  std::condition_variable cv;
  std::array<std::vector<std::string>, 2> lines;
  std::array<bool, 2> ended{false, false};
  // A chunk read from the pipe but not yet turned into lines.
  std::array<bool, 2> in_flight{false, false};
  // Duplicates of the pipes' read ends, to see whether output is still waiting in them;
  // closed together with the collector's own ends.
  std::array<int, 2> peek{-1, -1};

  bool drained() const { return ended[0] && ended[1]; }
};

// Puts newlines only between lines: "a" and "b" give "a\nb" with no trailing newline, and an empty
// list gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Reads both pipes until each ends or meets the line cap, then closes them.
void collect(const std::shared_ptr<Capture>& cap, int out_fd, int err_fd,
             const LineObserver& observer) {
  struct Stream {
    int fd;
    LineSplitter split;
    LineSplitter::Sink sink;
  };
  std::array<Stream, 2> s{Stream{out_fd, LineSplitter(kMaxOutputLineBytes), {}},
                          Stream{err_fd, LineSplitter(kMaxOutputLineBytes), {}}};
  for (size_t i = 0; i < 2; ++i) {
    s[i].sink = [&cap, &observer, i](std::string line) {
      // Runs on the collector thread and outside the lock, so a slow observer does not block a
      // thread that wants to read the lines.
      if (observer) observer(i == 0 ? OutputStream::Stdout : OutputStream::Stderr, line);
      std::lock_guard lock(cap->mu);
      auto& list = cap->lines[i];
      if (list.size() < kMaxOutputLines) {
        list.push_back(std::move(line));
        return true;
      }
      list.push_back("[truncated: exceeded " + std::to_string(kMaxOutputLines) + " lines]");
      return false;  // stop reading: a writer that goes on meets a closed pipe
    };
  }
  // The duplicate must go together with the collector's own end, because a writer meets a closed
  // pipe only once no read end is left. Closing it under the lock keeps snapshot() from querying a
  // descriptor number that has been reused.
  auto end_stream = [&](size_t i) {
    close(s[i].fd);
    s[i].fd = -1;
    std::lock_guard lock(cap->mu);
    if (cap->peek[i] >= 0) close(cap->peek[i]);
    cap->peek[i] = -1;
    cap->ended[i] = true;
    cap->cv.notify_all();
  };

  std::array<char, 8192> buf;
  while (s[0].fd >= 0 || s[1].fd >= 0) {
    pollfd pfd[2];
    size_t idx[2];
    nfds_t n = 0;
    for (size_t i = 0; i < 2; ++i)
      if (s[i].fd >= 0) {
        // Live streams are packed to the front and idx maps back: once stdout has ended, pfd[0] is
        // stderr and idx[0] is 1.
        pfd[n] = {s[i].fd, POLLIN, 0};
        idx[n++] = i;
      }
    if (poll(pfd, n, -1) < 0) {
      if (errno == EINTR) continue;
      for (nfds_t k = 0; k < n; ++k) end_stream(idx[k]);
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // A hang-up without data also counts: the read then returns 0 and ends the stream.
      if (!pfd[k].revents) continue;
      Stream& st = s[idx[k]];
      auto set_in_flight = [&](bool v) {
        std::lock_guard lock(cap->mu);
        cap->in_flight[idx[k]] = v;
        if (!v) cap->cv.notify_all();
      };
      // Set before the read empties the pipe. Otherwise snapshot() could find the pipe empty while
      // the chunk is not yet among the lines, and lose it.
      set_in_flight(true);
      ssize_t got = read(st.fd, buf.data(), buf.size());
      bool keep = true;
      if (got > 0) {
        keep = st.split.feed(buf.data(), static_cast<size_t>(got), st.sink);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        st.split.finish(st.sink);  // end of stream, or a read error: what came so far counts
        keep = false;
      }
      set_in_flight(false);
      if (!keep) end_stream(idx[k]);
    }
  }
}

// One started process with its collector.
struct Started {
  pid_t pid = -1;
  int pidfd = -1;
  std::shared_ptr<Capture> capture;
  Clock::time_point start;
};

Started start_process(const PreparedProcess& process, const LineObserver& observer) {
  SpawnRequest req;
  req.program = process.program;
  req.args = process.args;
  req.cwd = process.cwd;
  // The login shell's PATH reaches the child and decides where the program is found.
  if (const auto& path = login_shell_path()) req.env.set("PATH", *path);
  // Applied after PATH, so a PATH in the prepared variables wins over the login shell's.
  for (const auto& [k, v] : process.env) req.env.set(k, v);

  SpawnedChild child;
  try {
    child = spawn_child(req);
  } catch (const SpawnError& e) {
    throw CommandError(std::string("Failed to spawn command: ") + e.what());
  }
  Started st;
  st.pid = child.pid;
  st.start = Clock::now();
  st.pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));  // -1: the wait polls
  st.capture = std::make_shared<Capture>();
  // Duplicated before the collector starts, as it may close the originals at once. A failed
  // duplicate is -1, which pipe_has_data() reports as empty.
  st.capture->peek = {fcntl(child.stdout_fd, F_DUPFD_CLOEXEC, 0),
                      fcntl(child.stderr_fd, F_DUPFD_CLOEXEC, 0)};
  try {
    // The observer is copied into the thread, but whatever it refers to must live until both
    // streams end, which can be after the caller has its answer.
    std::thread([cap = st.capture, out = child.stdout_fd, err = child.stderr_fd, observer] {
      collect(cap, out, err, observer);
    }).detach();
  } catch (const std::system_error& e) {
    // Without a collector nobody would drain or close the pipes, so the child is killed and reaped
    // and every descriptor closed here.
    kill(child.pid, SIGKILL);
    while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(child.stdout_fd);
    close(child.stderr_fd);
    for (int fd : st.capture->peek)
      if (fd >= 0) close(fd);
    if (st.pidfd >= 0) close(st.pidfd);
    throw CommandError(std::string("Failed to spawn command: ") + e.what());
  }
  return st;
}

// The wait status once the process has ended, or nothing at the deadline.
std::optional<int> wait_until(const Started& st, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(st.pid, &status, WNOHANG);
    // The child is reaped at this point, so its pid must not be signalled or waited for again.
    if (r == st.pid) return status;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw CommandError("Error checking process status: " + os_error_text(errno));
    }
    auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // The added millisecond rounds up: with 0.4 ms left the count is 0, and the loop would spin
    // without pausing until the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (st.pidfd >= 0) {
      pollfd p{st.pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(left > 10 ? 10 : left));
    }
  }
}

void reap_blocking(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool pipe_has_data(int fd) {
  int pending = 0;
  return fd >= 0 && ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

// After the process ended: as soon as both streams are at their end. A stream that
// something the process started keeps open is taken as it is after the grace pause, once
// everything already written to it has been read (within a ceiling, for a writer that
// never pauses).
CommandOutput snapshot(const Started& st, int code) {
  auto& cap = *st.capture;
  const auto grace = Clock::now() + std::chrono::milliseconds(100);
  const auto ceiling = Clock::now() + std::chrono::seconds(2);
  // Called with the lock held. A stream is caught up when it has ended, or when no chunk is in
  // flight and its pipe is empty.
  auto caught_up = [&] {
    for (size_t i = 0; i < 2; ++i)
      if (!cap.ended[i] && (cap.in_flight[i] || pipe_has_data(cap.peek[i]))) return false;
    return true;
  };
  std::unique_lock lock(cap.mu);
  while (!cap.drained()) {
    auto now = Clock::now();
    if ((now >= grace && caught_up()) || now >= ceiling) break;
    // Waiting releases the lock so the collector can store lines. The 10 ms limit matters because
    // the passing of the grace time notifies nobody. With "sleep 60 &" holding stdout open, the
    // loop ends after about 100 ms.
    cap.cv.wait_for(lock, std::chrono::milliseconds(10));
  }
  CommandOutput out;
  // Copied, not moved out: the collector may still be appending to these lists.
  out.stdout_text = join_lines(cap.lines[0]);
  out.stderr_text = join_lines(cap.lines[1]);
  out.code = code;
  return out;
}

// Closes the descriptor on every way out, including when wait_until() throws.
struct PidfdCloser {
  int fd;
  ~PidfdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

CommandOutput run_command_with_timeout(const PreparedProcess& process, uint64_t timeout_seconds,
                                       const LineObserver& observer) {
  Started st = start_process(process, observer);
  PidfdCloser closer{st.pidfd};
  auto deadline = st.start + std::chrono::seconds(timeout_seconds);
  std::optional<int> status = wait_until(st, deadline);
  if (status) return snapshot(st, exit_code_of(*status));

  // The child has not been reaped yet, so the pid still belongs to it even if it ended just after
  // the deadline. Only this process is signalled; its descendants may keep the pipes open, which
  // snapshot() bounds to 2 s.
  kill(st.pid, SIGKILL);
  reap_blocking(st.pid);
  CommandOutput out = snapshot(st, -1);
  out.stderr_text +=
      "\n[Command timed out after " + std::to_string(timeout_seconds) + "s and was killed]";
  return out;
}

// The collector goes on draining the pipes after the answer, so the process does not stall on a
// full pipe; at the line cap the stream is closed.
CommandOutput run_command_in_background(const PreparedProcess& process) {
  Started st = start_process(process, {});
  PidfdCloser closer{st.pidfd};
  auto status = wait_until(st, st.start + std::chrono::seconds(3));
  if (status) return snapshot(st, exit_code_of(*status));
  CommandOutput out;
  {
    std::lock_guard lock(st.capture->mu);
    out.stdout_text = join_lines(st.capture->lines[0]);
    out.stderr_text = join_lines(st.capture->lines[1]);
  }
  // The notice stands in only when both streams are still empty; code 0 here means still running,
  // not a successful exit.
  if (out.stdout_text.empty() && out.stderr_text.empty()) out.stdout_text = "服务已在后台启动";
  out.code = 0;
  // Left running; reaped when it ends so that it does not linger as a zombie.
  try {
    std::thread([pid = st.pid] { reap_blocking(pid); }).detach();
  } catch (const std::system_error&) {
  }
  return out;
}

}  // namespace tarvolen
