// Command runner figures: the cost of run_shell_command over a bare spawn, with and without
// the sandbox stand-in, and the line rate of the streaming runner.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "app/core.h"
#include "exec/login_path.h"

extern char** environ;

using namespace tarvolen;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

Answer call(Core& core, const std::string& name, const json& args) {
  std::promise<Answer> done;
  auto fut = done.get_future();
  core.dispatcher().dispatch(name, Payload::from_json(args), "main",
                             [&done](Answer a) { done.set_value(std::move(a)); });
  return fut.get();
}

// `shell flag true` spawned straight, waited for; ms per run.
double direct_spawn_ms(int rounds, const std::string& shell, const char* flag) {
  std::string program = shell, f = flag, t = "true";
  char* argv[] = {program.data(), f.data(), t.data(), nullptr};
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    waitpid(pid, nullptr, 0);
  }
  return ms_since(start) / rounds;
}

double runner_ms(Core& core, int rounds, bool sandboxed) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    Answer a = call(core, "run_shell_command", {{"command", "true"}, {"sandboxEnabled", sandboxed}});
    if (!a.ok || a.value["code"] != 0) {
      std::fprintf(stderr, "run failed: %s %s\n", a.error.c_str(), a.value.dump().c_str());
      return -1;
    }
  }
  return ms_since(start) / rounds;
}

}  // namespace

int main() {
  Core core(build_app_context({}), nullptr);
  login_shell_path();  // computed once per process; not part of any figure

  const int rounds = 100;
  // The runner starts the user's login shell with -lc, which reads the login profile: the
  // honest floor is that same shell spawned the same way; a plain sh -c is shown for scale.
  const std::string shell = user_login_shell();
  double bare = direct_spawn_ms(rounds, "/bin/sh", "-c");
  double login = direct_spawn_ms(rounds, shell, "-lc");
  double plain = runner_ms(core, rounds, false);
  double sandboxed = runner_ms(core, rounds / 4, true);
  std::printf("posix_spawn /bin/sh -c true:            %8.3f ms\n", bare);
  std::printf("posix_spawn %s -lc true (floor):%*s%8.3f ms\n", shell.c_str(),
              std::max(0, 14 - static_cast<int>(shell.size())), "", login);
  std::printf("run_shell_command true (no sandbox):    %8.3f ms  (x%.2f of the floor)\n", plain,
              plain / login);
  std::printf("run_shell_command true (sandbox):       %8.3f ms  (x%.2f of the floor)\n", sandboxed,
              sandboxed / login);

  const int lines = 200000;
  std::atomic<long> events{0};
  core.events().add_sink([&](const std::string&, const json&, const std::string&) { ++events; });
  auto start = Clock::now();
  // The line cap keeps 10,000 per stream; spread over both streams and several runs.
  long answered = 0;
  for (int run = 0; run < lines / 20000; ++run) {
    Answer a = call(core, "run_shell_command_streaming",
                    {{"command", "seq 1 10000; seq 1 10000 >&2"},
                     {"eventId", "bench"},
                     {"sandboxEnabled", false}});
    if (!a.ok) {
      std::fprintf(stderr, "streaming failed: %s\n", a.error.c_str());
      return 1;
    }
    answered += 20000;
  }
  double secs = ms_since(start) / 1000.0;
  std::printf("run_shell_command_streaming:            %8.0f lines/s (%ld lines, %ld events)\n",
              answered / secs, answered, events.load());
  core.on_exit();
  return 0;
}
