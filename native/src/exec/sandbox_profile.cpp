/*
 * Writes the sandbox profile for a command, checks the folders that go into it, and explains
 * failures afterwards. The builder quotes paths but does not validate them, so check_sandbox_paths
 * has to run first on the same folders. The hint function works purely on the error text and
 * command it is given. The rule spellings must stay in step with the parser, which matches them
 * literally.
 */
#include "exec/sandbox_profile.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "app/args.h"
#include "config/app_config.h"
#include "exec/spawn.h"

namespace tarvolen {

using namespace tarvolen::exec;

namespace {

// Paths relative to the home folder, files and folders alike, because a subpath rule covers the
// path itself and everything below it. Keep the array size equal to the number of entries: a
// larger size leaves empty entries, and an empty one would deny the whole home folder.
constexpr std::array<std::string_view, 17> kDeniedReadPaths = {
    ".ssh",         ".gnupg",           ".gpg",           ".aws/credentials",
    ".azure",       ".config/gcloud",   ".env",           ".env.local",
    ".env.production", ".npmrc",        ".pypirc",        ".netrc",
    ".docker/config.json", ".kube/config", ".git-credentials", ".password-store",
    "Library/Keychains"};

// On macOS /tmp is a link to /private/tmp, so both spellings are listed. These entries are written
// into the profile without escaping and must not contain quotes or backslashes.
constexpr std::array<std::string_view, 4> kFixedWritable = {"/tmp", "/private/tmp", "/dev",
                                                             "/private/var"};

// Keeps a path inside its quoted string: /a"b becomes /a\"b, which subpath_rule turns back. Other
// characters, line breaks included, pass through unchanged.
std::string escape(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

void deny_read(std::string& p, const std::string& path) {
  p += "(deny file-read* (subpath \"" + escape(path) + "\"))\n";
}

void allow_write(std::string& p, const std::string& path) {
  p += "(allow file-write* (subpath \"" + escape(path) + "\"))\n";
}

// Our own data folder as a whole (the secret store, the notice database, the conversations),
// every copy of the machine identifier the store's key comes from, and the desktop keyrings,
// on top of the common list. The fallback store lives in a folder of its own under the
// temporary folder, denied whole, or in the runtime folder.
std::vector<std::string> own_secret_paths(const std::string& home) {
  // Looked up on the first call and kept for the life of the process, unlike the environment
  // variable below, which is read on each call.
  static const std::string identifier = default_app_config().identity.identifier;
  std::vector<std::string> out = {home + "/Library/Application Support/" + identifier,
                                  temp_directory() + "/tarvolen-" + std::to_string(::getuid())};
  // An unset or empty variable adds no entry; joining an empty one would name a file in the root
  // folder.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
    out.push_back(std::string(run) + "/tarvolen-secrets-fallback.bin");
  out.insert(out.end(), {"/etc/machine-id", "/var/lib/dbus/machine-id", home + "/.local/share/keyrings"});
  return out;
}

// Lower-cases ASCII letters plus the two non-ASCII letters whose lower case holds an ASCII
// letter, which is all that matters for matching the ASCII phrases below.
std::string lower_for_matching(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {  // KELVIN SIGN
      out += 'k';
      i += 2;
    } else if (s.compare(i, 2, "\xC4\xB0") == 0) {  // LATIN CAPITAL I WITH DOT ABOVE
      // The lower case is a plain i followed by a combining dot, so two bytes become three.
      // Offsets in the result therefore do not map back to the input.
      out += "i\xCC\x87";
      i += 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool contains(const std::string& hay, std::string_view needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace

std::string build_sandbox_profile(const std::optional<std::string>& working_dir,
                                  const std::vector<std::string>& extra_writable,
                                  const std::string& home, bool isolated) {
  std::string p;
  p.reserve(4096);
  p += "(version 1)\n";
  p += "(deny default)\n";
  p += "\n";
  p += ";; Process operations\n";
  p += "(allow process*)\n";
  p += "(allow signal)\n";
  p += "\n";
  p += ";; Mach IPC (required by most macOS programs)\n";
  p += "(allow mach*)\n";
  p += "\n";
  p += ";; System info queries\n";
  p += "(allow sysctl*)\n";
  p += "\n";
  p += ";; POSIX IPC (pipes, shared memory, semaphores)\n";
  p += "(allow ipc-posix*)\n";
  p += "(allow ipc-sysv*)\n";
  p += "\n";
  p += ";; Terminal operations\n";
  p += "(allow pseudo-tty)\n";
  p += "\n";
  if (isolated) {
    p += ";; Network: isolated \xE2\x80\x94 only localhost allowed (proxy)\n";
    // In the profile language the last matching rule wins, so the localhost exception must come
    // after this denial.
    p += "(deny network-outbound)\n";
    p += "(allow network-outbound (remote ip \"localhost:*\"))\n";
    p += "(allow network-inbound)\n";
    p += "(allow system-socket)\n";
    p += "\n";
  } else {
    p += ";; Network: unrestricted\n";
    p += "(allow network*)\n";
    p += "\n";
  }
  p += ";; File reads: allow most, deny sensitive paths\n";
  p += "(allow file-read*)\n";
  // The denials have to follow the broad read rule, which would otherwise override them.
  for (auto rel : kDeniedReadPaths) deny_read(p, home + "/" + std::string(rel));
  for (const auto& path : own_secret_paths(home)) deny_read(p, path);
  p += "\n";
  p += ";; File writes: only specific directories\n";
  for (auto dir : kFixedWritable) p += "(allow file-write* (subpath \"" + std::string(dir) + "\"))\n";
  // A missing or empty folder gets no rule, since the parser rejects an empty path.
  if (working_dir && !working_dir->empty()) allow_write(p, *working_dir);
  for (const auto& extra : extra_writable)
    if (!extra.empty()) allow_write(p, extra);
  p += "\n";
  p += ";; File ioctl\n";
  p += "(allow file-ioctl)\n";
  return p;
}

// Outside the sandbox, or when no phrase matches, the text comes back unchanged. Several matches
// add several hints in the order tested below.
std::string add_sandbox_hint(const std::string& error_text, const std::string& command,
                             bool sandboxed) {
  if (!sandboxed || error_text.empty()) return error_text;
  const std::string lower = lower_for_matching(error_text);
  const std::string write_hint = "file write or network access blocked by sandbox policy";

  std::vector<std::string> hints;
  if (contains(lower, "operation not permitted")) {
    // The same system message covers reads and writes, so the wording and the command decide: "cat
    // /x" failing with "Operation not permitted" gives the read hint, "touch /x" the write hint.
    // The command is searched as typed, without lower-casing.
    bool reading = contains(lower, "read") || contains(command, "cat ") ||
                   contains(command, "less ") || contains(command, "head ") ||
                   contains(command, "tail ");
    hints.push_back(reading ? "file read blocked by sandbox policy" : write_hint);
  }
  // Linux reports a write outside the writable folders this way.
  if (contains(lower, "read-only file system") &&
      (hints.empty() || hints.back() != write_hint))
    hints.push_back(write_hint);
  if (contains(lower, "could not resolve host"))
    hints.push_back("DNS resolution blocked \xE2\x80\x94 network isolation is active");
  if (contains(lower, "sandbox-network-blocked")) hints.push_back("domain not in network whitelist");
  // Text that mentions sudo gets no hint from this phrase.
  if (contains(lower, "permission denied") && !contains(lower, "sudo"))
    hints.push_back("access denied \xE2\x80\x94 possibly blocked by sandbox policy");
  if (hints.empty()) return error_text;

  std::string joined;
  for (size_t i = 0; i < hints.size(); ++i) {
    if (i) joined += "; ";
    joined += hints[i];
  }
  // The original error follows in full after a blank line, so no detail is lost.
  return "[sandbox-blocked] " + joined + "\n\n" + error_text;
}

// Throws CommandError for the first unusable folder, looking at the working folder before the
// others. The profile is read by line, so a line break inside a path would split its rule in two.
void check_sandbox_paths(const std::optional<std::string>& working_dir,
                         const std::vector<std::string>& extra_writable) {
  auto check = [](const std::string& path, const char* what) {
    if (path.empty()) return;  // no line for it in the profile
    bool control = false;
    // Without the cast, bytes of non-ASCII UTF-8 letters could be negative where char is signed
    // and would count as control characters.
    for (char c : path) control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    // JSON form quotes the path and escapes control characters, so a line break appears as \n and
    // the message stays on one line.
    const std::string shown = to_json_text(json(path));
    if (control)
      throw CommandError(std::string("Cannot run the command in the sandbox: the ") + what + " " + shown +
                         " contains a line break or another control character.");
    // A relative path such as "src" stops here with a readable message, before the parser would
    // refuse it with a ProfileError.
    if (path[0] != '/')
      throw CommandError(std::string("Cannot run the command in the sandbox: the ") + what + " " + shown +
                         " is not an absolute path.");
  };
  if (working_dir) check(*working_dir, "working folder");
  for (const auto& p : extra_writable) check(p, "writable folder");
}

// Expects the helper beside the running executable and only builds the path, without checking that
// the file exists.
std::string sandbox_exec_program() { return executable_directory() + "/tarvolen-sandbox-exec"; }

}  // namespace tarvolen
