// The part of the sandbox profile language that the application generates, read into what
// the stand-in enforces.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace sandbox_exec {

struct Policy {
  bool network_all = false;     // "(allow network*)"
  bool network_local = false;   // outbound to the local host only (the proxy)
  std::vector<std::string> deny_read;  // absolute paths, in profile order
  std::vector<std::string> writable;   // absolute paths, in profile order
};

class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ProfileError for anything outside the generated subset: a rule we cannot enforce
// must not be silently ignored.
Policy parse_profile(const std::string& text);

}  // namespace sandbox_exec
