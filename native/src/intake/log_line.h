// Log lines of the intake servers on standard error.
#pragma once

#include <unistd.h>

#include <string>

namespace tarvolen::intake {

// One write per line, so lines from different threads never interleave.
inline void stderr_line(const std::string& line) {
  std::string l = line + "\n";
  ssize_t rc = ::write(STDERR_FILENO, l.data(), l.size());
  (void)rc;
}

}  // namespace tarvolen::intake
