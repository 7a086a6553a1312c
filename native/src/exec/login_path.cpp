/*
 * Finds the PATH that the user's interactive login shell sets up, and answers requests for
 * allow-listed environment variables. The probe has the shell print PATH between two markers; a
 * detached thread reads the pipe while the caller waits on a future with a time limit, then reaps
 * the shell and cuts out the value. If that gives nothing usable, the inherited PATH is extended
 * with known tool folders instead. `login_shell_path` keeps the first outcome for the whole
 * process.
 */
#include "exec/login_path.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "exec/spawn.h"
#include "exec/text_lines.h"

namespace tarvolen {

using namespace tarvolen::exec;

namespace {

// Start-up files may print text of their own, so the value is looked for between two of these.
constexpr std::string_view kMarker = "__TARVOLEN_PATH__";

// Unset and invalid UTF-8 both give nothing, while a variable set to empty text gives an empty
// string.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool exists_following_links(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

void log_line(const std::string& text) {
  std::string line = "[Tarvolen AI PATH] " + text + "\n";
  std::cerr << line << std::flush;
}

// Newest nvm node folder by name in byte order, as nvm users expect "the last one".
std::optional<std::string> newest_nvm_bin(const std::string& home) {
  namespace fs = std::filesystem;
  const std::string base = home + "/.nvm/versions/node";
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  // An error midway ends the listing; the names found so far still count.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // Looks at the entry itself, so a symbolic link to a folder is not taken.
    if (it->symlink_status(sec).type() == fs::file_type::directory)
      names.push_back(utf8_lossy(it->path().filename().string()));
  }
  if (names.empty()) return std::nullopt;
  std::sort(names.begin(), names.end());
  return base + "/" + names.back() + "/bin";
}

}  // namespace

std::string user_login_shell() {
  // Not checked for existence here: a shell that cannot be started shows up later as a
  // `SpawnError` in the probe.
  if (auto s = env_text("SHELL"); s && !s->empty()) return *s;
  for (const char* candidate : {"/bin/zsh", "/bin/bash", "/bin/sh"})
    if (access(candidate, X_OK) == 0) return candidate;
  return "/bin/sh";
}

std::string fallback_login_path() {
  std::string current = env_text("PATH").value_or("/usr/bin:/bin");
  std::string home = env_text("HOME").value_or("/tmp");

  // Compared as exact text, so "/usr/local/bin/" in PATH does not count as "/usr/local/bin".
  std::set<std::string> seen;
  size_t start = 0;
  for (;;) {
    size_t colon = current.find(':', start);
    seen.insert(current.substr(start, colon == std::string::npos ? std::string::npos
                                                                  : colon - start));
    // The last entry has no colon after it, so it is inserted before the loop ends.
    if (colon == std::string::npos) break;
    start = colon + 1;
  }

  std::vector<std::string> dirs = {"/usr/local/bin",        "/opt/homebrew/bin",
                                   "/opt/homebrew/sbin",    home + "/.volta/bin",
                                   home + "/.cargo/bin",    home + "/.local/bin"};
  if (auto nvm = newest_nvm_bin(home)) dirs.push_back(*nvm);

  // New folders go at the end, so a program found through the inherited PATH still wins.
  std::string result = current;
  for (const auto& d : dirs)
    if (!seen.count(d) && exists_following_links(d)) result += ":" + d;
  return result;
}

std::optional<std::string> resolve_login_shell_path(int limit_seconds) {
  SpawnRequest req;
  req.program = user_login_shell();
  // Quoting keeps the marker apart from the variable's name in every common shell.
  req.args = {"-ilc", "echo " + std::string(kMarker) + "\"$PATH\"" + std::string(kMarker)};
  req.stderr_mode = StreamMode::Null;
  // Its own group, so that a time-out also ends whatever a start-up file is running.
  req.own_process_group = true;
  SpawnedChild child;
  try {
    child = spawn_child(req);
  } catch (const SpawnError&) {
    return std::nullopt;
  }

  // Shared with the thread, which may still be reading after a time-out has made this function
  // return.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto result = promise->get_future();
  int fd = child.stdout_fd;
  try {
    // From here the thread owns the descriptor and closes it; the caller closes it only if the
    // thread could not start.
    std::thread([promise, fd] {
      std::string text;
      std::array<char, 8192> buf;
      for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf.data(), static_cast<size_t>(n));
      }
      close(fd);
      // One invalid byte sequence discards the whole output, which leads to the fallback below.
      if (!is_valid_utf8(text)) text.clear();
      promise->set_value(std::move(text));
    }).detach();
  } catch (const std::system_error&) {
    close(fd);
    promise->set_value({});
  }

  std::string output;
  // The text is ready only at end of stream, when every holder of the pipe's write end has closed
  // it. A process left running by a start-up file can therefore use up the limit even after the
  // shell has printed its PATH.
  if (result.wait_for(std::chrono::seconds(limit_seconds)) == std::future_status::ready) {
    output = result.get();
  } else {
    log_line("Login shell timed out after " + std::to_string(limit_seconds) +
             "s, using fallback PATH");
    // The negative id addresses the whole group. The shell is not reaped yet, so its id cannot
    // belong to another process.
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);  // in case a start-up file moved the shell to another group
  }
  int status;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }

  // For "Welcome", a line feed, then "/usr/bin:/bin" between markers, the first marker is at 8,
  // the value begins at 25 (the marker has 17 characters) and the second marker is at 38.
  auto first = output.find(kMarker);
  if (first != std::string::npos) {
    auto begin = first + kMarker.size();
    auto second = output.find(kMarker, begin);
    if (second != std::string::npos) {
      std::string value = trim_unicode_space(output.substr(begin, second - begin));
      if (!value.empty()) {
        log_line("Resolved from login shell: " + value);
        return value;
      }
    }
  }
  std::string fallback = fallback_login_path();
  log_line("Using fallback PATH: " + fallback);
  return fallback;
}

// A failed start is remembered too, so there is no second probe, and later changes to start-up
// files go unnoticed.
const std::optional<std::string>& login_shell_path() {
  static std::once_flag once;
  static std::optional<std::string> value;
  std::call_once(once, [] { value = resolve_login_shell_path(); });
  return value;
}

namespace {

// An entry ending in "_" admits every name that begins with it (itself included).
constexpr std::array<std::string_view, 35> kEnvAllowList = {
    "HOME", "USER", "LANG", "LC_", "PATH", "SHELL", "TERM", "TMPDIR", "XDG_", "NODE_", "NPM_",
    "NVM_", "CARGO_", "RUSTUP_", "GOPATH", "GOROOT", "JAVA_HOME", "PYTHON", "VIRTUAL_ENV",
    "CONDA_", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "DEEPSEEK_API_KEY", "GITHUB_TOKEN",
    "GITHUB_PERSONAL_TOKEN", "GH_TOKEN", "TAVILY_API_KEY", "BRAVE_API_KEY", "SERP_API_KEY",
    "FIRECRAWL_API_KEY", "EXA_API_KEY", "JINA_API_KEY", "TARVOLEN_", "MCP_", "CLAUDE_"};

}  // namespace

bool env_name_allowed(std::string_view name) {
  for (auto entry : kEnvAllowList) {
    if (entry.back() == '_') {
      // "NODE_" admits "NODE_ENV" but not "NODE"; an entry without the underscore, such as "PATH",
      // has to match in full.
      if (name.size() >= entry.size() && name.substr(0, entry.size()) == entry) return true;
    } else if (name == entry) {
      return true;
    }
  }
  return false;
}

json allowed_env_vars(const std::vector<std::string>& names) {
  json out = json::object();
  for (const auto& n : names) {
    // `getenv` stops at a NUL, so a name containing one would pass the prefix test, yet look up a
    // shorter name.
    if (!env_name_allowed(n) || n.find('\0') != std::string::npos) continue;
    if (auto v = env_text(n.c_str())) out[n] = *v;
  }
  return out;
}

}  // namespace tarvolen
