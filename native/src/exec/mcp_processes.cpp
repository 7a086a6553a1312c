#include "exec/mcp_processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/args.h"
#include "exec/login_path.h"
#include "exec/spawn.h"
#include "exec/text_lines.h"

namespace tarvolen {

using namespace tarvolen::exec;

McpProcess::~McpProcess() {
  if (stdin_fd >= 0) close(stdin_fd);
}

namespace {

void log_line(const std::string& text) {
  std::string line = text + "\n";
  std::cerr << line << std::flush;
}

// Kills the child's whole group (an npx server leaves a node grandchild otherwise) and
// reaps the child.
void kill_and_reap(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Standard output: trimmed, non-empty lines as "mcp-msg-{id}", then "mcp-close-{id}" at its
// end. Standard error: every line as read as "mcp-err-{id}".
// A message line longer than this is not a message this side can hold: a server that writes
// one (or never ends its line) is disconnected, so that memory stays bounded.
constexpr size_t kMaxMcpLineBytes = size_t{64} * 1024 * 1024;

void read_outputs(const std::shared_ptr<EventGate>& events, const std::string& id, pid_t pid, int out_fd,
                  int err_fd) {
  const std::string msg_event = "mcp-msg-" + id;
  const std::string err_event = "mcp-err-" + id;
  // A cut message line is dropped, so it is never decoded into a second copy.
  LineSplitter out_split(kMaxMcpLineBytes, false), err_split(kMaxOutputLineBytes);
  bool disconnected = false;
  auto disconnect_for_long_line = [&] {
    if (disconnected) return;
    disconnected = true;
    // The line is dropped whole: a cut message would only be misread. The group is killed
    // but not reaped here; mcp_kill reaps it, so its process id cannot be reused meanwhile.
    const std::string text = "[MCP] Output line of '" + id + "' over " +
                             std::to_string(kMaxMcpLineBytes / (1024 * 1024)) +
                             " MiB dropped; server disconnected";
    log_line(text);
    events->emit(err_event, json(text));
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  };
  LineSplitter::Sink out_sink = [&](std::string line) {
    if (out_split.delivering_cut_line()) {
      disconnect_for_long_line();
      return false;
    }
    std::string trimmed = trim_unicode_space(line);
    if (!trimmed.empty()) events->emit(msg_event, json(trimmed));
    return true;
  };
  LineSplitter::Sink err_sink = [&](std::string line) {
    events->emit(err_event, json(line));
    return true;
  };
  std::array<int, 2> fds{out_fd, err_fd};
  std::array<LineSplitter*, 2> splits{&out_split, &err_split};
  std::array<LineSplitter::Sink*, 2> sinks{&out_sink, &err_sink};
  auto end_stream = [&](size_t i) {
    splits[i]->finish(*sinks[i]);
    close(fds[i]);
    fds[i] = -1;
    if (i == 0) events->emit("mcp-close-" + id, json(""));
  };

  std::array<char, 8192> buf;
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfd[2];
    size_t idx[2];
    nfds_t n = 0;
    for (size_t i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        pfd[n] = {fds[i], POLLIN, 0};
        idx[n++] = i;
      }
    if (poll(pfd, n, -1) < 0) {
      if (errno == EINTR) continue;
      for (nfds_t k = 0; k < n; ++k) end_stream(idx[k]);
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!pfd[k].revents) continue;
      size_t i = idx[k];
      ssize_t got = read(fds[i], buf.data(), buf.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got > 0) {
        splits[i]->feed(buf.data(), static_cast<size_t>(got), *sinks[i]);
        // A line that never ends is noticed as soon as it passes the limit, and what was
        // held of it is given back at once, not when the stream ends.
        if (i == 0 && out_split.overflowing()) {
          disconnect_for_long_line();
          out_split.discard();
        }
      }
      else end_stream(i);
    }
  }
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

void mcp_spawn(McpState& state, const std::shared_ptr<EventGate>& events, const std::string& id,
               const std::string& command, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
  SpawnRequest req;
  req.program = command;
  req.args = args;
  req.stdin_mode = StreamMode::Pipe;
  req.own_process_group = true;
  // A PATH of the server's own configuration wins over the login shell's.
  if (!env.count("PATH"))
    if (const auto& path = login_shell_path()) req.env.set("PATH", *path);
  for (const auto& [k, v] : env) req.env.set(k, v);

  SpawnedChild child;
  try {
    child = spawn_child(req);
  } catch (const SpawnError& e) {
    const char* own_path = std::getenv("PATH");
    log_line("[MCP] Failed to spawn '" + command + "': " + e.what() +
             ". PATH=" + (own_path ? own_path : "(unavailable)"));
    throw CommandError("Failed to spawn '" + command + "': " + e.what() +
                       ". Check that the command is installed and in your PATH.");
  }

  auto proc = std::make_shared<McpProcess>();
  proc->pid = child.pid;
  proc->stdin_fd = child.stdin_fd;
  {
    std::lock_guard lock(state.mu);
    if (!state.processes.count(id)) {
      state.processes.emplace(id, proc);
      proc.reset();
    }
  }
  if (proc) {
    // The newly started duplicate goes at once, and is reaped; the registered one stays.
    kill_and_reap(child.pid);
    close_fd(child.stdout_fd);
    close_fd(child.stderr_fd);
    throw CommandError("MCP process '" + id + "' already running");
  }

  try {
    std::thread([events, id, pid = child.pid, out = child.stdout_fd, err = child.stderr_fd] {
      read_outputs(events, id, pid, out, err);
    }).detach();
  } catch (const std::system_error&) {
    // Without a reader the server's output goes nowhere; closing the pipes lets it see that.
    close_fd(child.stdout_fd);
    close_fd(child.stderr_fd);
    events->emit("mcp-close-" + id, json(""));
  }
}

void mcp_write(McpState& state, const std::string& id, const std::string& message) {
  std::shared_ptr<McpProcess> proc;
  {
    std::lock_guard lock(state.mu);
    auto it = state.processes.find(id);
    if (it == state.processes.end()) throw CommandError("MCP process '" + id + "' not found");
    proc = it->second;
  }
  std::lock_guard write_lock(proc->write_mu);
  std::string data = message + "\n";
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(proc->stdin_fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CommandError("stdin write error: " + os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
}

void mcp_kill(McpState& state, const std::string& id) {
  std::shared_ptr<McpProcess> proc;
  {
    std::lock_guard lock(state.mu);
    auto it = state.processes.find(id);
    if (it == state.processes.end()) return;
    proc = std::move(it->second);
    state.processes.erase(it);
  }
  // Killing outside the table's lock: a write blocked on this child fails once it is gone,
  // and its pipe closes when the last holder lets go.
  kill_and_reap(proc->pid);
}

void kill_all_mcp_processes(McpState& state) {
  std::map<std::string, std::shared_ptr<McpProcess>> taken;
  {
    std::lock_guard lock(state.mu);
    taken.swap(state.processes);
  }
  for (auto& [id, proc] : taken) {
    kill_and_reap(proc->pid);
    log_line("[MCP] Killed process on exit: " + id);
  }
}

}  // namespace tarvolen
