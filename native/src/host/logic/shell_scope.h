// What the shell service allows: opening targets that match the configured pattern, and
// running no program at all.
#pragma once

#include <regex>
#include <string>

namespace tarvolen {

// The whole target must match (the pattern anchors itself with "^").
bool shell_open_allowed(const std::regex& pattern, const std::string& target);

std::string open_refusal(const std::string& target);    // the shell's open refusing a target
std::string program_refusal(const std::string& program);  // any execute, spawn, kill, stdin_write

}  // namespace tarvolen
