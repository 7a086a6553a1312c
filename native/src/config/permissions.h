// Window permission sets: which window may call which platform command, and on which paths
// and addresses. The table comes from config/capabilities.json, turned into C++ at build
// time (tools/gen_permissions.cpp); it never changes while the program runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvolen {

class Dispatcher;
class Invocation;

// One named scope of the capability file. Every entry is a path pattern or a URL pattern.
struct PermissionScope {
  std::string name;
  std::vector<std::string> allow_paths, allow_urls;
  std::vector<std::string> deny_paths, deny_urls;
};

// One grant: the command may be called from these windows, with this scope (or none).
// A command may have several grants; they add up.
struct CommandGrant {
  std::string command;  // "plugin:fs|read_file"
  std::vector<std::string> windows;
  int scope = -1;  // index into PermissionTable::scopes
};

struct PermissionTable {
  std::vector<std::string> plugins;  // every plugin the program has, granted or not
  std::vector<PermissionScope> scopes;
  std::vector<std::pair<std::string, int>> global_scopes;  // plugin -> scope index
  std::vector<CommandGrant> grants;
};

// The table generated from the capability file.
const PermissionTable& compiled_permission_table();

// The folders a path pattern may start from. Empty members drop the patterns that use them.
struct PathBases {
  std::string home;      // $HOME
  std::string resource;  // $RESOURCE: the folder of the executable
  std::string temp;      // $TEMP
  std::string app_data;  // $APPDATA: the application's data directory
  static PathBases current();
};

// The scope entries that apply to one call: those of the grants that let the window call the
// command, plus the plugin's global scope.
class CallScope {
 public:
  std::vector<std::string> allow_paths, deny_paths, allow_urls, deny_urls;

  // The path is checked as written (lexically normalised) and again as the system would walk
  // it (symbolic links followed, dangling ones included); both must be allowed. Relative
  // paths are never allowed.
  bool allows_path(std::string_view path) const;
  bool allows_path(std::string_view path, const PathBases& bases) const;
  bool allows_url(std::string_view url) const;
};

class Permissions {
 public:
  explicit Permissions(const PermissionTable& table);

  bool knows_plugin(std::string_view plugin) const;
  // Empty when the window may call the command; otherwise the refusal text.
  std::string check_command(const std::string& window, const std::string& command) const;
  // Built for every granted (window, command) when the table is read: file commands ask for
  // it on every call. The reference lives as long as this object.
  const CallScope& scope_for(const std::string& window, const std::string& command) const;

 private:
  void append_scope(CallScope& out, int index) const;
  // The scopes of the grants that let the window call the command, plus the plugin's global one.
  CallScope granted_scope(const std::string& window, const std::string& command) const;

  const PermissionTable& table_;
  std::unordered_set<std::string> plugins_;
  std::unordered_multimap<std::string, const CommandGrant*> by_command_;
  std::unordered_map<std::string, int> global_;
  // command -> window -> scope, for the windows the command is granted to.
  std::unordered_map<std::string, std::unordered_map<std::string, CallScope>> granted_;
  // plugin -> its global scope alone, for a window the command is not granted to.
  std::unordered_map<std::string, CallScope> global_only_;
};

// Over the compiled table; built once, read without locks afterwards.
const Permissions& permissions();

// Makes the dispatcher refuse unknown plugins and check every platform command against the
// calling window's grants. Plugins known from the table or from a registered command count.
void install_permission_checks(Dispatcher& dispatcher);

// For command bodies: throws CommandError("forbidden path: {}") unless the calling window's
// scope for this command allows the path.
void require_path(const Invocation& inv, const std::string& path);
// Throws CommandError("url not allowed on the configured scope: {}") likewise.
void require_url(const Invocation& inv, const std::string& url);

// The matching rules, exposed for tests.
// Absolute, without ".", ".." or empty components; empty for a relative or empty path.
std::string normalize_absolute_path(std::string_view path);
// The path as the system would walk it: every symbolic link replaced by its target (also a
// dangling one), ".." applied to the real parent; components past a missing one are taken
// lexically. Empty for a relative path or a loop of links.
std::string resolve_path_links(std::string_view path);
// `path` must be normalised. "*" matches inside one component, "**" any number of whole
// components: none included inside a pattern ("$HOME/**/.tarvolen" matches "$HOME/.tarvolen"),
// at least one at its end ("$HOME/**" is what lies below the home folder, not the folder).
// No wildcard matches the leading "." of a component.
bool path_pattern_matches(std::string_view pattern, std::string_view path, const PathBases& bases);
// "scheme://host[:port][/path]" patterns: "*" host or port wildcards, a missing port means
// the scheme's default port, a missing path any path; "scheme:rest" patterns glob the rest.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace tarvolen
