/*
 * Answers the commands about the running package, page events and well-known directories from the
 * invocation alone, so none of them needs a window. The handlers are synchronous: they read their
 * arguments, then return a JSON value or throw a CommandError. Directory names go through one
 * chain of comparisons that draws on the home directory, the application identifier, the XDG
 * user-dirs file and the executable's location. Along that path an empty string means failure, and
 * only the command handler turns it into an error.
 */
#include "app/platform_commands.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/app_config.h"

namespace tarvolen {

namespace fs = std::filesystem;

// The link names the running binary itself, so the result depends neither on the working directory
// nor on how the program was called. An unreadable link gives an empty string.
static std::string executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// The user's folder for a well-known kind, from the XDG user-dirs file when it names one.
static std::string xdg_user_dir(const std::string& key, const std::string& fallback) {
  std::string home = home_directory();
  if (home.empty()) return {};
  // A variable that is set but empty counts as unset, and `.config` under the home directory is
  // used.
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  fs::path file = (cfg && *cfg) ? fs::path(cfg) : fs::path(home) / ".config";
  // A file that cannot be opened leaves the stream failed: the loop never runs and the fallback
  // folder is answered.
  std::ifstream in(file / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // The "=" is part of the match, so a key that merely begins with the wanted name does not
    // count. Comment lines fail the same test.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // Only a leading $HOME is expanded, and 5 is its length: with home /home/u, "$HOME/Docs"
    // becomes /home/u/Docs.
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    // A value that is empty or not absolute is passed over and the search goes on, so the first
    // usable line wins.
    if (!v.empty() && v.front() == '/') return v;
  }
  return (fs::path(home) / fallback).string();
}

std::string resolve_base_directory(const std::string& name, const AppContext& ctx) {
  const std::string& id = ctx.config.identity.identifier;
  std::string home = home_directory();
  if (name == "home") return home;
  if (name == "temp") return temp_directory();
  if (name == "appData" || name == "appLocalData" || name == "appConfig")
    return data_directory(id);
  // The empty home is tested first because joining onto it would give a path relative to the
  // working directory.
  if (name == "appCache")
    return home.empty() ? std::string() : (fs::path(home) / "Library" / "Caches" / id).string();
  if (name == "appLog")
    return home.empty() ? std::string() : (fs::path(home) / "Library" / "Logs" / id).string();
  if (name == "desktop") return xdg_user_dir("XDG_DESKTOP_DIR", "Desktop");
  if (name == "document") return xdg_user_dir("XDG_DOCUMENTS_DIR", "Documents");
  if (name == "download") return xdg_user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  if (name == "picture") return xdg_user_dir("XDG_PICTURES_DIR", "Pictures");
  if (name == "resource") return executable_dir();
  return {};
}

void register_platform_core_commands(CommandTable& t) {
  // The lambda captures nothing, so the handlers can hold copies of it after this function has
  // returned. The package is looked up in the context of each call.
  auto pkg = [](Invocation& inv) -> const PackageInfo& { return inv.context->package; };

  t.add({"plugin:app|name", Mode::Sync, [pkg](Invocation& inv) { return json(pkg(inv).name); }, true});
  t.add({"plugin:app|version", Mode::Sync,
         [pkg](Invocation& inv) { return json(pkg(inv).version_text()); }, true});
  t.add({"plugin:app|identifier", Mode::Sync,
         [](Invocation& inv) { return json(inv.context->config.identity.identifier); }, true});
  t.add({"plugin:app|bundle_type", Mode::Sync, [](Invocation&) { return json(nullptr); }, true});
  t.add({"plugin:app|supports_multiple_windows", Mode::Sync,
         [](Invocation&) { return json(true); }, true});
  t.add({"plugin:app|platform_version", Mode::Sync,
         [pkg](Invocation& inv) { return json(pkg(inv).version_text()); }, true});

  // Handlers live in the page; the native side only checks the name so that a bad one fails
  // where it is registered.
  t.add({"plugin:event|listen", Mode::Sync,
         [](Invocation& inv) {
           auto name = inv.args.required<std::string>("event");
           if (!is_valid_event_name(name))
             throw CommandError(
                 "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
           // The caller's own handler number comes back as the answer, 0 when it gave none. No
           // listener is stored here.
           return json(inv.args.optional_or<uint32_t>("handler", 0));
         },
         true});
  t.add({"plugin:event|unlisten", Mode::Sync,
         [](Invocation& inv) {
           // Both arguments are read only so that a call lacking one is refused; there is no
           // listener here to remove.
           inv.args.required<std::string>("event");
           inv.args.required<uint32_t>("eventId");
           return json(nullptr);
         },
         true});
  t.add({"plugin:event|emit", Mode::Sync,
         [](Invocation& inv) {
           auto name = inv.args.required<std::string>("event");
           inv.events.emit(name, inv.args.optional_or<json>("payload", json(nullptr)));
           return json(nullptr);
         },
         true});
  t.add({"plugin:event|emit_to", Mode::Sync,
         [](Invocation& inv) {
           auto target = inv.args.required<json>("target");
           // The target may be a plain string or an object with a string `label`: "main" and
           // {"label":"main"} give the same window. Other shapes give an empty label, which is
           // refused below.
           std::string label = target.is_string() ? target.get<std::string>()
                               : target.is_object() && target.contains("label") && target["label"].is_string()
                                   ? target["label"].get<std::string>()
                                   : std::string();
           if (label.empty()) throw CommandError("invalid args `target` for command `emit_to`: expected a window label");
           auto name = inv.args.required<std::string>("event");
           inv.events.emit_to(label, name, inv.args.optional_or<json>("payload", json(nullptr)));
           return json(nullptr);
         },
         true});

  t.add({"plugin:path|resolve_directory", Mode::Sync,
         [](Invocation& inv) {
           auto dir = inv.args.required<std::string>("directory");
           std::string path = resolve_base_directory(dir, *inv.context);
           // Empty covers an unknown name as well as a known one that could not be worked out,
           // such as "appCache" without a home directory.
           if (path.empty()) throw CommandError("unknown path");
           return json(path);
         },
         true});
}

}  // namespace tarvolen
