// Starting child processes: environment, program lookup, pipes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvolen::exec {

// "No such file or directory (os error 2)": the system's text with its number.
std::string os_error_text(int err);

// A failure to start a child; what() is os_error_text(err).
class SpawnError : public std::runtime_error {
 public:
  explicit SpawnError(int err) : std::runtime_error(os_error_text(err)), err_(err) {}
  int error_number() const { return err_; }

 private:
  int err_;
};

// A child's environment: the application's own, then changes in order.
class Environment {
 public:
  static Environment inherited();
  void set(const std::string& name, const std::string& value);
  std::optional<std::string> get(const std::string& name) const;
  std::vector<std::string> entries() const;  // "NAME=value"

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

// A name without "/" is searched along `path` (an empty piece means the working directory;
// no PATH at all means "/bin:/usr/bin"); a name with "/" is used as it is.
// Throws SpawnError (ENOENT, or EACCES when only non-executable candidates were found).
std::string find_program(const std::string& name, const std::optional<std::string>& path);

enum class StreamMode { Pipe, Null };

struct SpawnRequest {
  std::string program;            // looked up along the child's PATH
  std::vector<std::string> args;  // after argv[0]
  Environment env = Environment::inherited();
  std::optional<std::string> cwd;
  StreamMode stdin_mode = StreamMode::Null;
  StreamMode stdout_mode = StreamMode::Pipe;
  StreamMode stderr_mode = StreamMode::Pipe;
  bool own_process_group = false;  // so that one kill reaches everything it started
};

struct SpawnedChild {
  pid_t pid = -1;
  int stdin_fd = -1;   // parent ends, close-on-exec
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the child with default signal handling, an empty signal mask and no descriptors
// beyond the three standard ones. Throws SpawnError.
SpawnedChild spawn_child(const SpawnRequest& req);

// The exit status, or -1 when the child was ended by a signal.
int exit_code_of(int wait_status);

// Directory holding the running executable ("/proc/self/exe"), without a trailing "/".
std::string executable_directory();

}  // namespace tarvolen::exec
