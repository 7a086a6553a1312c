// The sandbox profile generated for each sandboxed command, and the hint put in front of
// error output that looks like a sandbox refusal.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvolen {

// The profile text handed to the sandbox stand-in after "-p". `home` is $HOME (or "/tmp");
// `isolated` limits the network to the local host, where the proxy listens.
std::string build_sandbox_profile(const std::optional<std::string>& working_dir,
                                  const std::vector<std::string>& extra_writable,
                                  const std::string& home, bool isolated);

// A working folder or writable folder the sandbox cannot take (relative, or holding a line
// break or another control character, which would break the profile's lines) is refused
// before any profile is built: throws CommandError with a sentence saying which and why.
void check_sandbox_paths(const std::optional<std::string>& working_dir,
                         const std::vector<std::string>& extra_writable);

// Puts "[sandbox-blocked] {hints}\n\n" in front of `error_text` when it holds a typical
// refusal; unchanged when not sandboxed or nothing matches. `command` is the shell command
// line, or the program of an argument-vector run.
std::string add_sandbox_hint(const std::string& error_text, const std::string& command,
                             bool sandboxed);

// Our stand-in for "sandbox-exec": next to the running executable.
std::string sandbox_exec_program();

}  // namespace tarvolen
