/*
 * Decides by a regular expression match over the whole string whether a target may be opened, and
 * words the refusals, each ending with what was refused.
 */
#include "host/logic/shell_scope.h"

namespace tarvolen {

bool shell_open_allowed(const std::regex& pattern, const std::string& target) {
  return std::regex_match(target, pattern);
}

std::string open_refusal(const std::string& target) {
  return "target not allowed on the configured shell open scope: " + target;
}

std::string program_refusal(const std::string& program) {
  return "program not allowed on the configured shell scope: " + program;
}

}  // namespace tarvolen
