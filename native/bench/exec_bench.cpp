// Command runner figures: the cost of run_shell_command over a bare spawn, with and without
// the sandbox stand-in, and the line rate of the streaming runner.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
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

double direct_spawn_ms(int rounds) {
  char sh[] = "sh", c[] = "-c", t[] = "true";
  char* argv[] = {sh, c, t, nullptr};
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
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
  double direct = direct_spawn_ms(rounds);
  double plain = runner_ms(core, rounds, false);
  double sandboxed = runner_ms(core, rounds / 4, true);
  std::printf("posix_spawn sh -c true:                 %8.3f ms\n", direct);
  std::printf("run_shell_command true (no sandbox):    %8.3f ms  (x%.1f)\n", plain, plain / direct);
  std::printf("run_shell_command true (sandbox):       %8.3f ms  (x%.1f)\n", sandboxed,
              sandboxed / direct);
  std::printf("  (the runner starts a login shell; the direct spawn a plain one)\n");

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
