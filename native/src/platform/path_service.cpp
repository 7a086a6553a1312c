// "plugin:path|..." helpers: lexical operations on "/"-separated paths, with the results of
// the POSIX conventions (basename("/a/b.txt", ".txt") is "b", extname("b.txt") is ".txt").
// Nothing here looks at the disk; the well-known folders are in app/platform_commands.cpp.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/services.h"

namespace tarvolen {

namespace {

// Works on the text alone, using the list of components as a stack: "a/../../b" pushes and pops
// "a", keeps the second "..", and gives "../b". A symbolic link before ".." is not followed, so
// the result can name another place than the kernel would reach.
std::string normalize(const std::string& path) {
  if (path.empty()) return ".";
  bool absolute = path[0] == '/';
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // A ".." that was kept is not popped by the next one, so "../.." stays whole; above the root
      // of an absolute path it is dropped, so "/../a" gives "/a".
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (!absolute) out.push_back(c);
      continue;
    }
    out.push_back(std::move(c));
  }
  std::string r = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) r += (k ? "/" : "") + out[k];
  // Only a relative path can come out empty, as "a/.." does.
  return r.empty() ? "." : r;
}

// Leaves the last character alone, so "///" becomes "/" and callers can still tell the root from
// an empty path.
std::string strip_trailing(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string basename_of(const std::string& path) {
  std::string p = strip_trailing(path);
  if (p == "/") return "";
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string dirname_of(const std::string& path) {
  if (path.empty()) return ".";
  std::string p = strip_trailing(path);
  if (p == "/") return "/";
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  p = p.substr(0, slash);
  // The cut can leave slashes at the end: "/a//b" gives "/a/" first, then "/a". For "/a" nothing
  // is left, which means the root.
  p = strip_trailing(p);
  return p.empty() ? "/" : p;
}

std::string extname_of(const std::string& path) {
  std::string base = basename_of(path);
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";  // ".bashrc" has no extension
  return base.substr(dot);
}

json cmd_basename(Invocation& inv) {
  std::string base = basename_of(inv.args.required<std::string>("path"));
  auto ext = inv.args.optional<std::string>("ext");
  // The name must be longer than the suffix, so ".txt" with the suffix ".txt" stays ".txt" rather
  // than becoming empty.
  if (ext && !ext->empty() && base.size() > ext->size() &&
      base.compare(base.size() - ext->size(), ext->size(), *ext) == 0)
    base.resize(base.size() - ext->size());
  return base;
}

json cmd_resolve(Invocation& inv) {
  auto paths = inv.args.required<std::vector<std::string>>("paths");
  std::string joined;
  // Goes from right to left and stops at the first absolute path: for "/x", "/a", "b" it builds
  // "b", then "/a/b", and "/x" is not looked at.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->empty()) continue;
    joined = joined.empty() ? *it : *it + "/" + joined;
    if ((*it)[0] == '/') break;
  }
  if (joined.empty() || joined[0] != '/') {
    char cwd[PATH_MAX];
    // If the current directory can't be read, relative paths are resolved against the root.
    std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
    joined = joined.empty() ? base : base + "/" + joined;
  }
  return normalize(joined);
}

// Unlike resolve, a later absolute path does not start over: "/a" and "/b" give "/a//b",
// normalized to "/a/b". With no non-empty parts the answer is ".".
json cmd_join(Invocation& inv) {
  std::string joined;
  for (const auto& p : inv.args.required<std::vector<std::string>>("paths")) {
    if (p.empty()) continue;
    joined = joined.empty() ? p : joined + "/" + p;
  }
  return normalize(joined);
}

}  // namespace

void register_path_commands(CommandTable& t) {
  // Captured by value below, since the handlers outlive this function.
  auto path_arg = [](Invocation& inv) { return inv.args.required<std::string>("path"); };
  t.add({"plugin:path|basename", Mode::Sync, cmd_basename, true});
  t.add({"plugin:path|dirname", Mode::Sync, [path_arg](Invocation& inv) { return json(dirname_of(path_arg(inv))); },
         true});
  t.add({"plugin:path|extname", Mode::Sync, [path_arg](Invocation& inv) { return json(extname_of(path_arg(inv))); },
         true});
  t.add({"plugin:path|is_absolute", Mode::Sync,
         [path_arg](Invocation& inv) { return json(path_arg(inv).rfind('/', 0) == 0); }, true});
  t.add({"plugin:path|normalize", Mode::Sync, [path_arg](Invocation& inv) { return json(normalize(path_arg(inv))); },
         true});
  t.add({"plugin:path|join", Mode::Sync, cmd_join, true});
  t.add({"plugin:path|resolve", Mode::Sync, cmd_resolve, true});
}

}  // namespace tarvolen
