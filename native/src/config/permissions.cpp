/*
 * Decides whether a window may run a command and which paths and URLs that command may touch. The
 * permission table is indexed once into grants per command and merged scopes per window; command
 * handlers then call require_path or require_url, which fetch the caller's scope and match its
 * patterns. Paths are split into components and compared with compiled patterns, both as written
 * and with symbolic links resolved, while URLs are taken apart by libcurl. In both cases a deny
 * pattern beats an allow pattern, and no match means refusal. Compiled patterns and resolved base
 * folders are cached per thread, so these caches need no lock.
 */
#include "config/permissions.h"

#include <curl/curl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <optional>
#include <set>

#include "app/dispatcher.h"
#include "app/platform_commands.h"
#include "config/app_config.h"

namespace tarvolen {

namespace {

// Empty pieces are dropped, so "//a//b/" gives "a" and "b". The matcher relies on this when it
// reads the first character of a component.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string join_components(const std::vector<std::string>& comps) {
  if (comps.empty()) return "/";
  size_t size = 0;
  for (const auto& c : comps) size += c.size() + 1;
  std::string out;
  out.reserve(size);
  for (const auto& c : comps) {
    out += '/';
    out += c;
  }
  return out;
}

// "*" matches any run of characters (also none); `fold` compares ASCII letters without case.
bool glob_text(std::string_view pat, std::string_view text, bool fold) {
  auto eq = [fold](char a, char b) {
    if (!fold) return a == b;
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(a) == low(b);
  };
  // After a mismatch the latest "*" takes one character more and matching resumes behind it;
  // earlier stars need no second look. With "a*c" and "abcc" the star first takes "b", then "bc",
  // and the final "c" completes the match.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pat.size() && eq(pat[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Literal parts are compared for equality, so a "*" in the name of a base folder is no wildcard.
// An AnyDeep part carries no text.
struct PatternPart {
  enum Kind { Literal, Glob, AnyDeep } kind;
  std::string text;
};

// Splits a pattern into parts; the base folder's components are literal whatever they hold.
std::optional<std::vector<PatternPart>> compile_path_pattern(std::string_view pattern,
                                                             const PathBases& bases) {
  std::vector<PatternPart> parts;
  std::string_view rest = pattern;
  if (!pattern.empty() && pattern[0] == '$') {
    size_t slash = pattern.find('/');
    // The name starts behind the "$", hence slash - 1: in "$HOME/x" the slash is at 5 and the name
    // has 4 characters.
    std::string_view var = pattern.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    const std::string* base = var == "HOME" ? &bases.home
                              : var == "RESOURCE" ? &bases.resource
                              : var == "TEMP" ? &bases.temp
                              : var == "APPDATA" ? &bases.app_data
                                              : nullptr;
    if (!base) return std::nullopt;
    std::string norm = normalize_absolute_path(*base);
    if (norm.empty()) return std::nullopt;
    for (auto& c : split_components(norm)) parts.push_back({PatternPart::Literal, std::move(c)});
    rest = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash);
  } else if (pattern.empty() || pattern[0] != '/') {
    return std::nullopt;
  }
  for (auto& c : split_components(rest)) {
    if (c == ".") continue;
    if (c == "**") parts.push_back({PatternPart::AnyDeep, {}});
    else if (c.find('*') != std::string::npos) parts.push_back({PatternPart::Glob, std::move(c)});
    else parts.push_back({PatternPart::Literal, std::move(c)});
  }
  return parts;
}

bool match_parts(const std::vector<PatternPart>& pat, const std::vector<std::string>& comps) {
  // ok[i][j]: pattern parts from i match components from j. Tabulated backwards so that
  // repeated "**" stays linear in the path length.
  const size_t P = pat.size(), C = comps.size();
  // One flat table, kept per thread: this runs for every pattern of every checked path.
  thread_local std::vector<char> table;
  // assign also clears what the previous call left behind; the cells are read before some of them
  // would otherwise be known to be fresh.
  table.assign((P + 1) * (C + 1), 0);
  struct Row {
    char* r;
    char& operator[](size_t j) const { return r[j]; }
  };
  auto ok = [&](size_t i) { return Row{table.data() + i * (C + 1)}; };
  // Pattern and path used up together is the one finished match; every other cell of this row
  // stays 0.
  ok(P)[C] = 1;
  for (size_t i = P; i-- > 0;) {
    // j runs downwards because "**" reads the cell to its right in the same row. Row i + 1 is
    // complete by then.
    for (size_t j = C + 1; j-- > 0;) {
      const auto& p = pat[i];
      bool r = false;
      if (p.kind == PatternPart::AnyDeep) {
        // Inside a pattern "**" may stand for no component at all; at its end it needs one:
        // "X/**" is what lies below X, and the lists name X itself where they allow it.
        bool last = i + 1 == P;
        bool more = j < C && comps[j][0] != '.' && (ok(i)[j + 1] || (last && ok(i + 1)[j + 1]));
        r = more || (!last && ok(i + 1)[j]);
      } else if (j < C) {
        // A glob matches a name with a leading dot only if it begins with a dot itself, so "*"
        // leaves ".ssh" out and ".s*" matches it.
        bool here = p.kind == PatternPart::Literal
                        ? comps[j] == p.text
                        : !(comps[j][0] == '.' && p.text[0] != '.') && glob_text(p.text, comps[j], false);
        r = here && ok(i + 1)[j + 1];
      }
      ok(i)[j] = r;
    }
  }
  return ok(0)[0];
}

using CompiledPattern = std::optional<std::vector<PatternPart>>;

bool same_bases(const PathBases& a, const PathBases& b) {
  return a.home == b.home && a.resource == b.resource && a.temp == b.temp && a.app_data == b.app_data;
}

// The patterns compiled against one set of bases, kept per thread for the few sets last
// asked about (the bases as given and as resolved). Compiling split every pattern and its
// base folder again for every checked path. A set of bases unseen lately takes the place of
// the oldest; a set that gathered an unusual number of patterns starts over.
const CompiledPattern& compiled_pattern(const std::string& pattern, const PathBases& bases) {
  struct ForBases {
    PathBases bases;
    std::unordered_map<std::string, CompiledPattern> patterns;
  };
  constexpr size_t kSets = 4, kPatterns = 4096;
  thread_local std::deque<ForBases> sets;
  auto set = std::find_if(sets.begin(), sets.end(), [&](const ForBases& s) { return same_bases(s.bases, bases); });
  if (set == sets.end()) {
    if (sets.size() == kSets) sets.pop_back();
    sets.push_front({bases, {}});
    // push_front invalidates deque iterators, so the iterator is taken anew.
    set = sets.begin();
  }
  if (auto it = set->patterns.find(pattern); it != set->patterns.end()) return it->second;
  if (set->patterns.size() >= kPatterns) set->patterns.clear();
  // A pattern that does not compile is stored too, as an empty optional, and is not tried again.
  // The returned reference is good only until a later call on this thread drops the set or clears
  // its patterns, so use it before asking for another.
  return set->patterns.emplace(pattern, compile_path_pattern(pattern, bases)).first->second;
}

bool any_pattern_matches(const std::vector<std::string>& patterns, const std::vector<std::string>& comps,
                         const PathBases& bases) {
  for (const auto& p : patterns) {
    const auto& parts = compiled_pattern(p, bases);
    if (parts && match_parts(*parts, comps)) return true;
  }
  return false;
}

// port is empty when the address names none, which is different from naming the default one; the
// port rules in url_pattern_matches need both values.
struct UrlParts {
  std::string scheme, host, path;
  std::optional<long> port;  // given explicitly
  long default_port = 0;
};

// libcurl allocates the text, so it is copied and then released with curl_free. A part that is
// absent and a failed query both give an empty string.
std::string curl_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, flags) != CURLUE_OK || !v) return {};
  std::string s(v);
  curl_free(v);
  return s;
}

// The port a scheme uses when an address names none (0 when libcurl knows of none).
long default_port(const std::string& scheme) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, (scheme + "://host/").c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return 0;
  // The flag makes libcurl fill in the scheme's own port, as the address built here has none:
  // "https" gives 443.
  std::string port = curl_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return port.empty() ? 0 : std::stol(port);
}

std::optional<UrlParts> parse_hierarchical_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string text(url);
  // c_str() would end at the NUL, and libcurl would judge a shorter address than the caller holds.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  UrlParts p;
  p.scheme = curl_part(u.get(), CURLUPART_SCHEME);
  p.host = curl_part(u.get(), CURLUPART_HOST);
  p.path = curl_part(u.get(), CURLUPART_PATH);
  // Asked without the default-port flag, so an omitted port stays recognisable as omitted.
  std::string port = curl_part(u.get(), CURLUPART_PORT);
  if (!port.empty()) p.port = std::stol(port);
  p.default_port = default_port(p.scheme);
  // An address without a host, such as "mailto:a@b", cannot match a pattern written with "//".
  if (p.scheme.empty() || p.host.empty()) return std::nullopt;
  return p;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// "plugin:fs|read" gives "fs"; 7 is the length of "plugin:". Without a bar the rest of the text is
// the name, and a command without the prefix belongs to no plugin and gives an empty string.
std::string plugin_of(const std::string& command) {
  if (command.rfind("plugin:", 0) != 0) return {};
  size_t bar = command.find('|', 7);
  return command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
}

}  // namespace

// Home and temporary folder are read from the environment on every call, so a change there takes
// effect at once. The resource folder and the identifier are fixed by the first call.
PathBases PathBases::current() {
  static const AppContext no_context{};
  // The executable does not move while it runs; reading its link on every check did.
  static const std::string resource = resolve_base_directory("resource", no_context);
  // Building the whole default configuration for its identifier was most of this call.
  static const std::string identifier = default_app_config().identity.identifier;
  return {home_directory(), resource, temp_directory(), data_directory(identifier)};
}

// Works on the text alone and never asks the file system: "/a/b/../c" becomes "/a/c", and ".." at
// the root stays at the root. An empty result means that the path was refused.
std::string normalize_absolute_path(std::string_view path) {
  // A NUL would cut the path short for the system while the check saw all of it.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return {};
  std::vector<std::string> out;
  for (auto& c : split_components(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(c));
  }
  return join_components(out);
}

// Follows links one component at a time, so ".." leaves the link's target and not the link's own
// folder. If "/l" points to "/x/y", "/l/../z" resolves to "/x/z", while the textual form is "/z".
// The result is empty for a path that is not absolute, holds a NUL or passes too many links.
std::string resolve_path_links(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return {};
  auto first = split_components(path);
  std::deque<std::string> pending(first.begin(), first.end());
  std::vector<std::string> out;
  int links = 0;
  bool missing = false;
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(c));
    // Once a component cannot be examined, the remaining ones are taken as text. This lets the
    // path of a file yet to be created be checked through its existing parent folders.
    if (missing) continue;
    std::string cur = join_components(out);
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > 40) return {};  // the system gives up on loops the same way
    std::string target(PATH_MAX, '\0');
    ssize_t n = readlink(cur.c_str(), target.data(), target.size());
    if (n <= 0) {
      missing = true;
      continue;
    }
    // readlink writes no terminating NUL, so the length it returned sets the size.
    target.resize(static_cast<size_t>(n));
    // The link's name gives way to its target: a relative target continues from the folder holding
    // the link, an absolute one starts again at the root.
    out.pop_back();
    if (target[0] == '/') out.clear();
    auto parts = split_components(target);
    // The target's components go before those still waiting, so links inside the target are
    // followed as well.
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return join_components(out);
}

// Compiles the pattern on each call and does not normalise the path; a "." or ".." in it is
// compared like any other name.
bool path_pattern_matches(std::string_view pattern, std::string_view path, const PathBases& bases) {
  auto parts = compile_path_pattern(pattern, bases);
  return parts && match_parts(*parts, split_components(path));
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  size_t pc = pattern.find(':'), uc = url.find(':');
  if (pc == std::string_view::npos || uc == std::string_view::npos) return false;
  std::string pscheme = lower(std::string(pattern.substr(0, pc)));
  std::string uscheme = lower(std::string(url.substr(0, uc)));
  // The pattern's scheme must equal that of the address, so a "*" there matches nothing.
  if (!valid_scheme(uscheme) || pscheme != uscheme) return false;
  std::string_view prest = pattern.substr(pc + 1);
  if (prest.rfind("//", 0) != 0) return glob_text(prest, url.substr(uc + 1), false);

  auto u = parse_hierarchical_url(url);
  if (!u) return false;
  std::string_view authority = prest.substr(2);
  size_t slash = authority.find('/');
  std::string_view ppath = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
  authority = authority.substr(0, slash);
  std::string_view phost = authority, pport;
  size_t colon = authority.rfind(':');
  // A "]" behind the last colon means that the colon belongs to an IPv6 address. "[::1]" therefore
  // has no port, while "[::1]:8080" is split into "[::1]" and "8080".
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    phost = authority.substr(0, colon);
    pport = authority.substr(colon + 1);
  }
  if (!glob_text(phost, u->host, true)) return false;
  if (pport.empty()) {
    if (u->port && *u->port != u->default_port) return false;
  } else if (pport != "*") {
    long want = u->port ? *u->port : u->default_port;
    if (std::to_string(want) != pport) return false;
  }
  return ppath.empty() || glob_text(ppath, u->path, false);
}

namespace {

// The bases with their links resolved, kept per thread for the bases last asked about: every
// file command checks its paths against the same few folders, and resolving them walked each
// of their components again for every call. The folders are resolved anew whenever a base
// itself changes (a test's own home folder).
const PathBases& resolved_bases(const PathBases& bases) {
  thread_local PathBases given, resolved;
  thread_local bool filled = false;
  if (!filled || given.home != bases.home || given.resource != bases.resource || given.temp != bases.temp) {
    given = bases;
    resolved = {resolve_path_links(bases.home), resolve_path_links(bases.resource), resolve_path_links(bases.temp), {}};
    filled = true;
  }
  return resolved;
}

}  // namespace

bool CallScope::allows_path(std::string_view path) const {
  return allows_path(path, PathBases::current());
}

bool CallScope::allows_path(std::string_view path, const PathBases& bases) const {
  std::string norm = normalize_absolute_path(path);
  std::string real = resolve_path_links(path);
  if (norm.empty() || real.empty()) return false;
  // The bases as given and as the system sees them, so that a home folder reached through a
  // symbolic link still matches once links are resolved.
  std::vector<PathBases> variants{bases};
  const PathBases& resolved = resolved_bases(bases);
  if (resolved.home != bases.home || resolved.resource != bases.resource || resolved.temp != bases.temp)
    variants.push_back(resolved);
  // A denial under either set of bases ends the check, but an allowance does not, because the next
  // set may still deny. Hence the loop runs through all variants before it answers yes.
  auto allowed = [&](const std::string& form) {
    auto comps = split_components(form);
    bool allow = false;
    for (const auto& b : variants) {
      if (any_pattern_matches(deny_paths, comps, b)) return false;
      allow = allow || any_pattern_matches(allow_paths, comps, b);
    }
    return allow;
  };
  return allowed(norm) && allowed(real);
}

// Deny patterns are tried first, so the order of entries within the lists does not matter. A scope
// with no allowed URLs refuses everything.
bool CallScope::allows_url(std::string_view url) const {
  if (url.find('\0') != std::string_view::npos) return false;
  for (const auto& p : deny_urls)
    if (url_pattern_matches(p, url)) return false;
  for (const auto& p : allow_urls)
    if (url_pattern_matches(p, url)) return true;
  return false;
}

// by_command_ keeps pointers into table.grants, so the table must outlive this object. The three
// indexes are filled first because granted_scope and append_scope read them below.
Permissions::Permissions(const PermissionTable& table) : table_(table) {
  for (const auto& p : table.plugins) plugins_.insert(p);
  for (const auto& g : table.grants) by_command_.emplace(g.command, &g);
  for (const auto& [plugin, scope] : table.global_scopes) global_[plugin] = scope;
  // Every scope a call can ask for, built once: the table never changes while the program runs.
  for (const auto& g : table.grants)
    for (const auto& w : g.windows)
      if (!granted_[g.command].count(w)) granted_[g.command].emplace(w, granted_scope(w, g.command));
  // Used for commands that have no grant for the calling window but whose plugin has a global
  // scope.
  for (const auto& [plugin, scope] : global_) append_scope(global_only_[plugin], scope);
}

bool Permissions::knows_plugin(std::string_view plugin) const {
  return plugins_.count(std::string(plugin)) > 0;
}

// An empty string means allowed; otherwise the text is the reason. A command may have several
// grants, and one that lists the window is enough.
std::string Permissions::check_command(const std::string& window, const std::string& command) const {
  auto [begin, end] = by_command_.equal_range(command);
  for (auto it = begin; it != end; ++it) {
    const auto& w = it->second->windows;
    if (std::find(w.begin(), w.end(), window) != w.end()) return {};
  }
  return "Command " + command + " not allowed by ACL";
}

// The granted scope already includes the plugin's global one, so the first hit is complete. With
// neither, the empty scope is returned, which refuses every path and URL.
const CallScope& Permissions::scope_for(const std::string& window, const std::string& command) const {
  if (auto c = granted_.find(command); c != granted_.end())
    if (auto w = c->second.find(window); w != c->second.end()) return w->second;
  if (auto g = global_only_.find(plugin_of(command)); g != global_only_.end()) return g->second;
  static const CallScope none;
  return none;
}

// An index outside the table, such as a negative one, adds nothing. Entries are appended to what
// is there, so a deny pattern from one grant also limits what another grant allows.
void Permissions::append_scope(CallScope& out, int index) const {
  if (index < 0 || static_cast<size_t>(index) >= table_.scopes.size()) return;
  const auto& s = table_.scopes[static_cast<size_t>(index)];
  out.allow_paths.insert(out.allow_paths.end(), s.allow_paths.begin(), s.allow_paths.end());
  out.deny_paths.insert(out.deny_paths.end(), s.deny_paths.begin(), s.deny_paths.end());
  out.allow_urls.insert(out.allow_urls.end(), s.allow_urls.begin(), s.allow_urls.end());
  out.deny_urls.insert(out.deny_urls.end(), s.deny_urls.begin(), s.deny_urls.end());
}

// Merges the scopes of all grants of this command that list the window, then the global scope of
// its plugin.
CallScope Permissions::granted_scope(const std::string& window, const std::string& command) const {
  CallScope out;
  auto [begin, end] = by_command_.equal_range(command);
  for (auto it = begin; it != end; ++it) {
    const auto& w = it->second->windows;
    if (std::find(w.begin(), w.end(), window) != w.end()) append_scope(out, it->second->scope);
  }
  if (auto g = global_.find(plugin_of(command)); g != global_.end()) append_scope(out, g->second);
  return out;
}

const Permissions& permissions() {
  static const Permissions p(compiled_permission_table());
  return p;
}

// The plugin names are collected now, so commands must be registered before this is called; a
// plugin added later is known only if the permission table names it.
void install_permission_checks(Dispatcher& dispatcher) {
  std::set<std::string, std::less<>> registered;
  for (const auto& name : dispatcher.table().names()) {
    std::string plugin = plugin_of(name);
    if (!plugin.empty()) registered.insert(plugin);
  }
  dispatcher.set_plugin_check([registered = std::move(registered)](std::string_view plugin) {
    return permissions().knows_plugin(plugin) || registered.count(plugin) > 0;
  });
  dispatcher.set_access_check([](const std::string& window, const std::string& command) {
    return permissions().check_command(window, command);
  });
}

// Must run before the path is used: it returns nothing and reports a refusal by throwing. The
// scope is that of the calling window and command, so the same path can be allowed for one command
// and forbidden for another.
void require_path(const Invocation& inv, const std::string& path) {
  if (!permissions().scope_for(inv.window_label, inv.args.command()).allows_path(path))
    throw CommandError("forbidden path: " + path);
}

void require_url(const Invocation& inv, const std::string& url) {
  if (!permissions().scope_for(inv.window_label, inv.args.command()).allows_url(url))
    throw CommandError("url not allowed on the configured scope: " + url);
}

}  // namespace tarvolen
