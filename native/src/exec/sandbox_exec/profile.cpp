/*
 * Reads a sandbox profile line by line into a Policy and throws ProfileError at the first line it
 * cannot place. Each line is trimmed, compared whole with fixed rule texts and then tried as a
 * subpath rule, so even different spacing inside a rule is refused. Conditions on the profile as a
 * whole are checked after the last line.
 */
#include "profile.h"

#include <set>
#include <sstream>
#include <string_view>

namespace sandbox_exec {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// `(PREFIX (subpath "PATH"))` → PATH, unescaped; false when the line has another form.
bool subpath_rule(const std::string& line, std::string_view prefix, std::string& path) {
  // The opening quote belongs to the head, so a line with another start returns false and the
  // caller can try its next form. Once the head matches, any defect throws instead.
  std::string head = std::string(prefix) + " (subpath \"";
  if (line.compare(0, head.size(), head) != 0) return false;
  path.clear();
  size_t i = head.size();
  for (; i < line.size(); ++i) {
    char c = line[i];
    // A backslash yields the next character literally, so a\"b is read as a"b and that quote does
    // not end the path.
    if (c == '\\') {
      if (i + 1 >= line.size()) throw ProfileError("unterminated escape: " + line);
      path += line[++i];
    } else if (c == '"') {
      break;
    } else {
      path += c;
    }
  }
  // The loop stops on the closing quote or at the end of the line; what remains must be exactly
  // the quote and two brackets.
  if (i >= line.size() || line.substr(i) != "\"))")
    throw ProfileError("malformed subpath rule: " + line);
  if (path.empty() || path[0] != '/') throw ProfileError("path is not absolute: " + path);
  return true;
}

}  // namespace

Policy parse_profile(const std::string& text) {
  static const std::set<std::string> accepted = {
      "(version 1)",        "(allow process*)",    "(allow signal)",
      "(allow mach*)",      "(allow sysctl*)",     "(allow ipc-posix*)",
      "(allow ipc-sysv*)",  "(allow pseudo-tty)",  "(allow file-ioctl)",
      "(allow network-inbound)", "(allow system-socket)"};
  Policy p;
  bool deny_default = false, reads = false, outbound_denied = false, allow_all_net = false;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == ';') continue;
    std::string path;
    // These rules are recognised but leave no trace in the Policy.
    if (accepted.count(line)) continue;
    if (line == "(deny default)") deny_default = true;
    else if (line == "(allow file-read*)") reads = true;
    else if (line == "(allow network*)") allow_all_net = true;
    else if (line == "(deny network-outbound)") outbound_denied = true;
    else if (line == "(allow network-outbound (remote ip \"localhost:*\"))") p.network_local = true;
    else if (subpath_rule(line, "(deny file-read*", path)) p.deny_read.push_back(path);
    else if (subpath_rule(line, "(allow file-write*", path)) p.writable.push_back(path);
    else throw ProfileError("unsupported rule: " + line);
  }
  if (!deny_default) throw ProfileError("the profile must deny by default");
  if (!reads) throw ProfileError("the profile must allow file reads");
  // An outbound denial wins wherever it stands in the text, since both flags are combined only
  // here.
  p.network_all = allow_all_net && !outbound_denied;
  return p;
}

}  // namespace sandbox_exec
