// Running shell command lines and argument vectors for the interface: sandbox, proxy
// variables, login PATH, time-out, line-capped output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/payload.h"

namespace tarvolen {

inline constexpr uint64_t kDefaultTimeoutSeconds = 30;
inline constexpr uint64_t kMaxTimeoutSeconds = 300;
inline constexpr size_t kMaxOutputLines = 10000;

// The answer of every runner.
struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  int32_t code = 0;

  json to_json() const;
};

// What to start: the program (looked up along the child's PATH), its arguments, variables
// set on top of the application's environment, and the working directory.
struct PreparedProcess {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> cwd;
};

// The resolved sandbox and network arguments of one call.
struct RunOptions {
  std::optional<std::string> cwd;
  std::vector<std::string> extra_writable;
  bool sandboxed = true;
  std::optional<uint16_t> proxy_port;  // set only when isolation was asked for and the proxy runs
};

// The login shell with "-lc", inside the sandbox stand-in when sandboxed; proxy variables
// only under the sandbox.
PreparedProcess build_shell_command(const std::string& command_line, const RunOptions& opts);
// The program itself with its arguments, no shell; proxy variables whenever isolated.
PreparedProcess build_argv_command(const std::string& program, const std::vector<std::string>& args,
                                   const RunOptions& opts);

uint64_t clamp_timeout(std::optional<uint64_t> requested);

enum class OutputStream { Stdout, Stderr };
// Sees every collected line before it is stored (also the line that meets the cap).
using LineObserver = std::function<void(OutputStream, const std::string&)>;

// Runs until the process ends or the time-out kills it. Throws CommandError with
// "Failed to spawn command: {}" or "Error checking process status: {}".
CommandOutput run_command_with_timeout(const PreparedProcess& process, uint64_t timeout_seconds,
                                       const LineObserver& observer = {});

// Answers what the process printed within about 3 s (or its real end if sooner) and leaves
// it running.
CommandOutput run_command_in_background(const PreparedProcess& process);

}  // namespace tarvolen
