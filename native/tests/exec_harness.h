// Shared by the command-execution tests: the real dispatcher in this process, the
// command-line driver as a child, private folders and a look at our own children.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/core.h"

extern char** environ;

namespace exec_test {

using tarvolen::json;

// The application's dispatcher with its managed state and exit handling, events recorded.
// Commands run through the login shell: a private, empty home keeps the machine's own
// start-up files (and what they print) out of the answers.
class Harness {
 public:
  Harness() : core_(tarvolen::build_app_context({}), nullptr) {
    std::signal(SIGPIPE, SIG_IGN);  // as the program entry does
    private_home();
    core_.events().add_sink([this](const std::string& name, const json& payload,
                                   const std::string&) {
      std::lock_guard lock(mu_);
      events_.emplace_back(name, payload);
      cv_.notify_all();
    });
  }
  ~Harness() { core_.on_exit(); }

  tarvolen::Answer call(const std::string& name, const json& args,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto done = std::make_shared<std::promise<tarvolen::Answer>>();
    auto fut = done->get_future();
    core_.dispatcher().dispatch(name, tarvolen::Payload::from_json(args), "main",
                                [done](tarvolen::Answer a) { done->set_value(std::move(a)); });
    if (fut.wait_for(limit) != std::future_status::ready)
      return tarvolen::Answer::error_of("test: no answer in time");
    return fut.get();
  }

  // Payloads of the events with this name, once at least `count` have arrived (or after
  // `limit`).
  std::vector<json> wait_events(const std::string& name, size_t count,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    std::vector<json> out;
    cv_.wait_for(lock, limit, [&] {
      out.clear();
      for (const auto& [n, p] : events_)
        if (n == name) out.push_back(p);
      return out.size() >= count;
    });
    return out;
  }

  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  tarvolen::Core& core() { return core_; }

 private:
  static void private_home();

  tarvolen::Core core_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
};

// A private folder removed at the end; `base` empty means the system's temporary folder.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "") {
    std::string root = base.empty() ? std::filesystem::temp_directory_path().string() : base;
    std::string pattern = root + "/tarvolen-exec-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void Harness::private_home() {
  static TempDir home;
  static bool set = [] {
    setenv("HOME", home.path().c_str(), 1);
    setenv("SHELL", "/bin/bash", 1);
    return true;
  }();
  (void)set;
}

inline void write_file(const std::string& path, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

inline bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The folder of the build's programs (the driver and the sandbox stand-in).
inline std::string build_dir() {
  return std::filesystem::path(TARVOLEN_CLI_PATH).parent_path().string();
}

struct ProcInfo {
  pid_t pid;
  char state;
  std::string cmdline;  // arguments joined with spaces
};

// Every process on the machine, with its state and command line.
inline std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    std::ifstream stat(base + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close_paren = s.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= s.size()) continue;
    std::ifstream cmd(base + "/cmdline");
    std::string c((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    for (auto& ch : c)
      if (ch == '\0') ch = ' ';
    out.push_back({pid, s[close_paren + 2], c});
  }
  closedir(d);
  return out;
}

inline int parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close_paren = s.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream rest(s.substr(close_paren + 2));
  char state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// Live (not zombie) processes whose command line contains `token`.
inline std::vector<ProcInfo> live_with(const std::string& token) {
  std::vector<ProcInfo> out;
  for (auto& p : all_processes())
    if (p.state != 'Z' && p.cmdline.find(token) != std::string::npos) out.push_back(p);
  return out;
}

inline std::vector<ProcInfo> zombie_children() {
  std::vector<ProcInfo> out;
  for (auto& p : all_processes())
    if (p.state == 'Z' && parent_of(p.pid) == getpid()) out.push_back(p);
  return out;
}

// A unique text to find our own test processes by.
inline std::string unique_token() {
  static int n = 0;
  return std::to_string(getpid()) + std::to_string(++n) +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
}

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the command-line driver with extra environment, standard input from `input`.
inline CliRun run_cli(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::string& input = "", bool clear_env = false) {
  TempDir io;
  write_file(io / "in", input);
  std::vector<std::string> env_store;
  if (!clear_env)
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      bool replaced = false;
      for (const auto& [k, v] : env) replaced = replaced || entry.rfind(k + "=", 0) == 0;
      if (!replaced) env_store.push_back(entry);
    }
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> store = {TARVOLEN_CLI_PATH};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, (io / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {};
  int st = 0;
  waitpid(pid, &st, 0);
  auto slurp = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(io / "out"), slurp(io / "err")};
}

// The answer line of `tarvolen-cli invoke`: its JSON value after "ok ", or null.
inline json cli_ok_value(const CliRun& r) {
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ok ", 0) == 0) return json::parse(line.substr(3));
  return nullptr;
}

}  // namespace exec_test
