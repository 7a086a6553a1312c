// Build-time tool: resolves the capability file (config/capabilities.json) into the C++
// permission table. A mistake in the file (an unknown plugin or scope, a pattern that does
// not start from a known folder, a command granted twice to one window) stops the build.
//
//   gen_permissions CAPABILITIES.json OUTPUT.cpp
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using json = nlohmann::json;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string cpp_string(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

std::string cpp_strings(const std::vector<std::string>& v) {
  std::string r = "{";
  for (size_t i = 0; i < v.size(); ++i) r += (i ? ", " : "") + cpp_string(v[i]);
  return r + "}";
}

std::vector<std::string> string_list(const json& v, const std::string& where) {
  if (!v.is_array()) throw Failure(where + ": expected a list of texts");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string() || e.get<std::string>().empty()) throw Failure(where + ": expected non-empty texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool valid_name(const std::string& s, bool dash) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (dash && c == '-'))) return false;
  return true;
}

void check_path_pattern(const std::string& p, const std::string& where) {
  for (const char* base : {"$HOME", "$RESOURCE", "$TEMP", "$APPDATA"}) {
    std::string b(base);
    if (p == b || p.rfind(b + "/", 0) == 0) return;
  }
  if (p[0] == '/') return;
  throw Failure(where + ": path pattern \"" + p + "\" must start with $HOME, $RESOURCE, $TEMP, $APPDATA or /");
}

struct Scope {
  std::vector<std::string> allow_paths, allow_urls, deny_paths, deny_urls;
};

void read_entries(const json& list, std::vector<std::string>& paths, std::vector<std::string>& urls,
                  const std::string& where) {
  if (!list.is_array()) throw Failure(where + ": expected a list");
  for (const auto& e : list) {
    if (!e.is_object() || e.size() != 1) throw Failure(where + ": each entry is {\"path\": ...} or {\"url\": ...}");
    if (e.contains("path") && e["path"].is_string() && !e["path"].get<std::string>().empty()) {
      check_path_pattern(e["path"].get<std::string>(), where);
      paths.push_back(e["path"].get<std::string>());
    } else if (e.contains("url") && e["url"].is_string() &&
               e["url"].get<std::string>().find(':') != std::string::npos) {
      urls.push_back(e["url"].get<std::string>());
    } else {
      throw Failure(where + ": bad entry " + e.dump());
    }
  }
}

Scope read_scope(const json& v, const std::string& where) {
  if (!v.is_object() || !v.contains("allow")) throw Failure(where + ": expected {allow, deny}");
  Scope s;
  read_entries(v["allow"], s.allow_paths, s.allow_urls, where + ".allow");
  read_entries(v.value("deny", json::array()), s.deny_paths, s.deny_urls, where + ".deny");
  return s;
}

std::string generate(const json& caps) {
  auto plugins = string_list(caps.at("plugins"), "plugins");
  std::set<std::string> known(plugins.begin(), plugins.end());
  for (const auto& p : plugins)
    if (!valid_name(p, true)) throw Failure("plugins: bad plugin name \"" + p + "\"");

  std::vector<std::string> scope_names;
  std::vector<Scope> scopes;
  std::map<std::string, int> scope_index;
  for (const auto& [name, v] : caps.at("scopes").items()) {
    scope_index[name] = static_cast<int>(scopes.size());
    scope_names.push_back(name);
    scopes.push_back(read_scope(v, "scopes." + name));
  }

  std::vector<std::pair<std::string, int>> globals;
  const json global_scopes = caps.value("globalScopes", json::object());
  for (const auto& [plugin, v] : global_scopes.items()) {
    if (!known.count(plugin)) throw Failure("globalScopes: unknown plugin \"" + plugin + "\"");
    scope_index["global:" + plugin] = static_cast<int>(scopes.size());
    scope_names.push_back("global:" + plugin);
    scopes.push_back(read_scope(v, "globalScopes." + plugin));
    globals.emplace_back(plugin, scope_index["global:" + plugin]);
  }

  struct Grant {
    std::string command;
    std::vector<std::string> windows;
    int scope;
  };
  std::vector<Grant> grants;
  std::set<std::pair<std::string, std::string>> granted;  // (window, command)
  for (const auto& cap : caps.at("capabilities")) {
    std::string id = cap.at("identifier").get<std::string>();
    auto windows = string_list(cap.at("windows"), id + ".windows");
    for (const auto& perm : cap.at("permissions")) {
      std::string plugin = perm.at("plugin").get<std::string>();
      if (!known.count(plugin)) throw Failure(id + ": unknown plugin \"" + plugin + "\"");
      int scope = -1;
      if (perm.contains("scope")) {
        std::string s = perm["scope"].get<std::string>();
        if (!scope_index.count(s) || s.rfind("global:", 0) == 0)
          throw Failure(id + ": unknown scope \"" + s + "\"");
        scope = scope_index[s];
      }
      for (const auto& cmd : string_list(perm.at("allow"), id + "." + plugin)) {
        if (!valid_name(cmd, false)) throw Failure(id + ": bad command name \"" + cmd + "\"");
        std::string full = "plugin:" + plugin + "|" + cmd;
        for (const auto& w : windows)
          if (!granted.insert({w, full}).second)
            throw Failure(id + ": " + full + " is granted to window \"" + w + "\" twice");
        grants.push_back({full, windows, scope});
      }
    }
  }

  std::ostringstream out;
  out << "// Generated by gen_permissions from config/capabilities.json. Do not edit.\n"
      << "#include \"config/permissions.h\"\n\n"
      << "namespace tarvolen {\n\n"
      << "const PermissionTable& compiled_permission_table() {\n"
      << "  static const PermissionTable table{\n"
      << "    " << cpp_strings(plugins) << ",\n"
      << "    {\n";
  for (size_t i = 0; i < scopes.size(); ++i) {
    const auto& s = scopes[i];
    out << "      {" << cpp_string(scope_names[i]) << ", " << cpp_strings(s.allow_paths) << ", "
        << cpp_strings(s.allow_urls) << ", " << cpp_strings(s.deny_paths) << ", " << cpp_strings(s.deny_urls)
        << "},\n";
  }
  out << "    },\n    {\n";
  for (const auto& [plugin, index] : globals) out << "      {" << cpp_string(plugin) << ", " << index << "},\n";
  out << "    },\n    {\n";
  for (const auto& g : grants)
    out << "      {" << cpp_string(g.command) << ", " << cpp_strings(g.windows) << ", " << g.scope << "},\n";
  out << "    },\n  };\n  return table;\n}\n\n}  // namespace tarvolen\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_permissions CAPABILITIES.json OUTPUT.cpp\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    if (!in) throw Failure(std::string("cannot read ") + argv[1]);
    std::string text = generate(json::parse(in));
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    if (!out.flush()) throw Failure(std::string("cannot write ") + argv[2]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
}
