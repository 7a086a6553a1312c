// Window permission sets: the grants per window, the path and URL scopes of every list, and
// the refusal texts, through the real dispatcher and commands where a call can show them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform_fixture.h"

using namespace tarvolen;
using platform_test::Bridge;
using platform_test::TempHome;
namespace stdfs = std::filesystem;

namespace {

// Fixed folders, so that the lists can be checked without touching the disk: nothing below
// them exists, so the check sees the paths as written.
const PathBases kBases{"/home/ann", "/opt/tarvolen", "/var/folders/zz/T"};

bool allowed(const std::string& window, const std::string& cmd, const std::string& path) {
  return permissions().scope_for(window, cmd).allows_path(path, kBases);
}

TEST(PlatformPermissions, EveryPathListInItsOwnShape) {
  struct Case {
    const char* cmd;
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      // Read list: the home folder, its .tarvolen folders, resources, temporary folders, volumes.
      {"read_text_file", "/home/ann/.tarvolen/memory/MEMORY.md", true},
      {"read_text_file", "/home/ann/.ssh/config", false},
      {"read_text_file", "/home/ann/Documents/notes.txt", true},
      {"read_file", "/home/ann", false},  // "$HOME/**" is below the home folder
      {"read_file", "/home/ann/.tarvolen", true},  // "$HOME/**/.tarvolen": inside, "**" may be nothing
      {"read_file", "/home/ann/work/app/.tarvolen", true},
      {"read_file", "/home/ann/work/app/.tarvolen/TARVOLEN.md", true},
      {"read_file", "/home/ann/work/app/.git/config", false},
      {"read_file", "/home/ann/.tarvolen/skills/x/.trash/f", false},
      {"stat", "/opt/tarvolen/icons/app.png", true},
      {"stat", "/var/folders/zz/T/upload.bin", true},
      {"stat", "/Volumes/USB/report.pdf", true},
      {"stat", "/Volumes/USB/.tarvolen", false},
      {"stat", "/Volumes/USB/.tarvolen/memory/a.md", true},
      {"stat", "/Applications", true},
      {"stat", "/Applications/Foo.app/Contents/Info.plist", true},
      {"stat", "/etc/hosts", false},
      {"read_text_file", "/home/ann/Documents/../.ssh/config", false},
      {"read_text_file", "home/ann/Documents/notes.txt", false},
      {"read_text_file", "", false},
      // Exists list: the read list and the .tarvolen folder of a volume itself.
      {"exists", "/Volumes/USB/.tarvolen", true},
      {"exists", "/Volumes/USB/.Spotlight-V100", false},
      // Listing list: the hidden .trash folders inside .tarvolen.
      {"read_dir", "/home/ann/.tarvolen/skills/.trash", true},
      {"read_dir", "/home/ann/.tarvolen/skills/.trash/old", true},
      {"read_dir", "/Volumes/USB/.tarvolen/skills/.trash", true},
      {"read_dir", "/home/ann/.cache", false},
      {"read_dir", "/Applications", true},
      // Write list: no volumes (except their .tarvolen), no resources, no /Applications.
      {"write_text_file", "/home/ann/Documents/notes.txt", true},
      {"write_file", "/home/ann/.tarvolen/secrets/x", true},
      {"write_file", "/var/folders/zz/T/out.txt", true},
      {"write_file", "/tmp/out.txt", true},
      {"write_file", "/private/tmp/out.txt", true},
      {"write_file", "/Applications/Foo.app/Contents/x", false},
      {"write_file", "/Volumes/USB/x", false},
      {"write_file", "/Volumes/USB/.tarvolen/x", true},
      {"write_file", "/opt/tarvolen/x", false},
      {"write_file", "/home/ann/.tarvolen/skills/.trash/x", false},
      // Copy list: the write list and anywhere on a volume.
      {"copy_file", "/Volumes/USB/x", true},
      {"copy_file", "/Applications/x", false},
      // Watch list: volumes, but no resources.
      {"watch", "/Volumes/USB", true},
      {"watch", "/opt/tarvolen/x", false},
      {"watch", "/home/ann/.tarvolen/skills/.trash", false},
      // Rename list: into and out of .trash folders, on volumes too.
      {"rename", "/home/ann/.tarvolen/skills/.trash/x", true},
      {"rename", "/Volumes/USB/.tarvolen/skills/.trash/x", true},
      {"rename", "/Volumes/USB/x", true},
      {"rename", "/Applications/x", false},
      // Folder list: volumes only inside .tarvolen.
      {"mkdir", "/home/ann/.tarvolen", true},
      {"mkdir", "/home/ann/.tarvolen/skills/.trash", true},
      {"mkdir", "/tmp/x", true},  // the agent may write there
      {"mkdir", "/var/folders/zz/T/x", true},
      {"mkdir", "/Volumes/USB/x", false},
      {"mkdir", "/Volumes/USB/.tarvolen", true},
      // Remove list: only inside .tarvolen folders of the home folder.
      {"remove", "/home/ann/Documents/notes.txt", false},
      {"remove", "/home/ann/work/app/.tarvolen/x", true},
      {"remove", "/home/ann/.tarvolen/memory/.trash/old.md", true},
      {"remove", "/tmp/x", false},
      {"remove", "/Volumes/USB/.tarvolen/x", false},
      // The skill machinery's own hidden names inside the home folder's .tarvolen: a skill's
      // history, a draft's meta file and the backups its edits keep; nowhere else.
      {"read_text_file", "/home/ann/.tarvolen/projects/-w/skills/x/.history/index.jsonl", true},
      {"read_file", "/home/ann/.tarvolen/projects/-w/skills/x/.history/tombstones/1-a__b.png", true},
      {"read_text_file", "/home/ann/.tarvolen/projects/-w/skills/x/.SKILL.md.backup.17", true},
      {"read_text_file", "/home/ann/.tarvolen/projects/-w/skills/drafts/x/.tarvolen-draft-meta.json", true},
      {"read_text_file", "/home/ann/work/app/.history/index.jsonl", false},
      {"read_text_file", "/home/ann/.tarvolen/skills/x/.env", false},
      {"read_text_file", "/home/ann/.bashrc.backup.1", false},
      {"exists", "/home/ann/.tarvolen/projects/-w/skills/x/scripts/.run.sh.backup.17", true},
      {"exists", "/home/ann/.tarvolen/projects/-w/skills/x/.history", true},
      {"mkdir", "/home/ann/.tarvolen/projects/-w/skills/x/.history/tombstones", true},
      {"write_file", "/home/ann/.tarvolen/projects/-w/skills/x/.history/tombstones/1-a", true},
      {"write_file", "/home/ann/.tarvolen/skills/x/.tarvolen-draft-meta.json", false},
      {"remove", "/home/ann/.tarvolen/projects/-w/skills/x/.history/tombstones/1-a", true},
      {"remove", "/home/ann/.tarvolen/projects/-w/skills/drafts/x/.tarvolen-draft-meta.json", true},
      {"remove", "/home/ann/.tarvolen/projects/-w/skills/x/.SKILL.md.backup.17", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(allowed("main", std::string("plugin:fs|") + c.cmd, c.path), c.allowed) << c.cmd << " " << c.path;

  // The opener's open_path list.
  EXPECT_TRUE(allowed("main", "plugin:opener|open_path", "/Applications/Foo.app"));
  EXPECT_TRUE(allowed("main", "plugin:opener|open_path", "/home/ann/Downloads/a.pdf"));
  EXPECT_FALSE(allowed("main", "plugin:opener|open_path", "/etc/hosts"));
  // Other windows have no path scope at all.
  EXPECT_FALSE(allowed("cu-overlay", "plugin:fs|read_text_file", "/home/ann/Documents/notes.txt"));
}

TEST(PlatformPermissions, WildcardsKeepToComponentsAndSkipLeadingDots) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"$HOME/*.md", "/home/ann/a.md", true},
      {"$HOME/*.md", "/home/ann/x/a.md", false},
      {"$HOME/*", "/home/ann/.profile", false},
      {"$HOME/.*", "/home/ann/.profile", true},
      {"$HOME/**/*.md", "/home/ann/a/b/c.md", true},
      {"$HOME/**/*.md", "/home/ann/a/.b/c.md", false},
      {"$HOME/**/.tarvolen/**", "/home/ann/.tarvolen/a", true},
      {"$RESOURCE/**", "/opt/tarvolen", false},
      {"$RESOURCE/**", "/opt/tarvolen/a", true},
      {"$RESOURCE/**", "/opt/tarvolenx", false},
      {"/tmp/**", "/tmp", false},
      {"/tmp/**", "/tmp/.x", false},
      {"$NOPE/**", "/home/ann", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_pattern_matches(c.pattern, c.path, kBases), c.match) << c.pattern << " " << c.path;

  // A folder whose name holds a wildcard is still matched literally.
  PathBases odd{"/home/a*b", "", ""};
  EXPECT_TRUE(path_pattern_matches("$HOME/**", "/home/a*b/x", odd));
  EXPECT_FALSE(path_pattern_matches("$HOME/**", "/home/aXb/x", odd));
  // An unknown folder drops the patterns that start from it.
  EXPECT_FALSE(path_pattern_matches("$RESOURCE/**", "/x", odd));
}

TEST(PlatformPermissions, UrlScopes) {
  struct Case {
    const char* cmd;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:http|fetch", "http://127.0.0.1:8080/v1/responses", true},
      {"plugin:http|fetch", "https://api.example.com/v1/messages?x=1", true},
      {"plugin:http|fetch", "HTTPS://API.Example.com/", true},
      {"plugin:http|fetch", "https://[::1]:11434/", true},
      {"plugin:http|fetch", "ftp://127.0.0.1/file", false},
      {"plugin:http|fetch", "file:///etc/passwd", false},
      {"plugin:http|fetch", "ws://127.0.0.1:1/", false},
      {"plugin:http|fetch", "not a url", false},
      {"plugin:http|fetch_read_body", "https://a.example/", true},
      {"plugin:opener|open_url", "mailto:ann@example.com", true},
      {"plugin:opener|open_url", "tel:+861234", true},
      {"plugin:opener|open_url", "https://example.com/a", true},
      {"plugin:opener|open_url", "https://example.com:8443/a", false},
      {"plugin:opener|open_url", "javascript:alert(1)", false},
      {"plugin:opener|open_url", "file:///etc/hosts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(permissions().scope_for("main", c.cmd).allows_url(c.url), c.allowed) << c.cmd << " " << c.url;
  EXPECT_FALSE(permissions().scope_for("cu-overlay", "plugin:http|fetch").allows_url("https://a.example/"));

  EXPECT_TRUE(url_pattern_matches("https://*", "https://example.com:443/"));
  EXPECT_FALSE(url_pattern_matches("https://*", "https://example.com:444/"));
  EXPECT_TRUE(url_pattern_matches("http://*:*", "http://example.com/"));
  EXPECT_TRUE(url_pattern_matches("https://*.example.com/api/*", "https://a.example.com/api/x"));
  EXPECT_FALSE(url_pattern_matches("https://*.example.com/api/*", "https://a.example.com/other"));
}

TEST(PlatformPermissions, GrantsPerWindow) {
  const auto& table = compiled_permission_table();
  std::map<std::string, std::set<std::string>> per_window;
  for (const auto& g : table.grants)
    for (const auto& w : g.windows) per_window[w].insert(g.command);
  const std::set<std::string> events{"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                     "plugin:event|unlisten"};
  EXPECT_EQ(per_window["cu-overlay"], events);
  EXPECT_EQ(per_window["cu-stop-btn"], events);
  EXPECT_EQ(per_window["main"].size(), 158u);
  EXPECT_EQ(per_window.size(), 3u);

  const auto& p = permissions();
  for (const char* cmd : {"plugin:fs|unwatch", "plugin:fs|read_text_range", "plugin:fs|line_ranges",
                          "plugin:path|resolve_directory", "plugin:window|start_dragging",
                          "plugin:app|platform_version", "plugin:shell|open", "plugin:updater|download_and_install"})
    EXPECT_EQ(p.check_command("main", cmd), "") << cmd;
  for (const char* cmd : {"plugin:os|platform", "plugin:window|set_position", "plugin:webview|set_webview_size",
                          "plugin:fs|truncate", "plugin:window|minimize"})
    EXPECT_EQ(p.check_command("main", cmd), std::string("Command ") + cmd + " not allowed by ACL") << cmd;
  EXPECT_EQ(p.check_command("cu-stop-btn", "plugin:window|hide"), "Command plugin:window|hide not allowed by ACL");
  EXPECT_EQ(p.check_command("intruder", "plugin:event|emit"), "Command plugin:event|emit not allowed by ACL");
  EXPECT_TRUE(p.knows_plugin("os"));
  EXPECT_FALSE(p.knows_plugin("fs2"));
}

class PlatformBridgeRefusals : public ::testing::Test {
 protected:
  TempHome home;
  Bridge bridge;
};

TEST_F(PlatformBridgeRefusals, TableOfCallsAndAnswers) {
  home.write(home.h(".tarvolen/memory/MEMORY.md"), "memo");
  home.write(home.h(".ssh/config"), "Host *");
  home.write(home.h("Documents/a.txt"), "doc");
  home.write(home.h("work/app/.tarvolen/x.txt"), "x");
  // The interface keeps conversations in the data directory and must be able to delete them.
  const std::string checkpoint = "Library/Application Support/ai.tarvolen.desktop/conversations/c1/checkpoint.json";
  home.write(home.h(checkpoint), "{}");
  home.write(home.h("Library/Preferences/other.plist"), "x");
  stdfs::create_symlink(home.h(".ssh"), home.h("Documents/ssh-link"));
  stdfs::create_symlink(home.h(".ssh/planted"), home.h("Documents/dangling"));
  stdfs::create_symlink(home.h(".ssh"), home.temp() + "/ssh-link");

  struct Case {
    std::string window, cmd;
    json args;
    std::optional<json> ok;       // the answer when allowed
    std::string err;              // the refusal otherwise
  };
  const std::string forbidden = "forbidden path: ";
  const std::vector<Case> cases = {
      {"main", "plugin:fs|read_text_file", {{"path", home.h(".tarvolen/memory/MEMORY.md")}}, json("memo"), ""},
      {"main", "plugin:fs|read_text_file", {{"path", home.h(".ssh/config")}}, {}, forbidden + home.h(".ssh/config")},
      {"main", "plugin:fs|read_text_file", {{"path", home.h("Documents/ssh-link/config")}}, {},
       forbidden + home.h("Documents/ssh-link/config")},
      {"main", "plugin:fs|read_text_file", {{"path", home.temp() + "/ssh-link/config"}}, {},
       forbidden + home.temp() + "/ssh-link/config"},
      {"main", "plugin:fs|read_text_file", {{"path", home.h("Documents/../.ssh/config")}}, {},
       forbidden + home.h("Documents/../.ssh/config")},
      {"main", "plugin:fs|write_text_file", {{"path", home.h("Documents/dangling")}, {"data", "x"}}, {},
       forbidden + home.h("Documents/dangling")},
      {"main", "plugin:fs|read_dir", {{"path", home.h("Documents/ssh-link")}}, {}, forbidden + home.h("Documents/ssh-link")},
      {"main", "plugin:fs|write_text_file", {{"path", home.h("Documents/a.txt")}, {"data", "new"}}, json(nullptr), ""},
      {"main", "plugin:fs|remove", {{"path", home.h("Documents/a.txt")}}, {}, forbidden + home.h("Documents/a.txt")},
      {"main", "plugin:fs|remove", {{"path", home.h("work/app/.tarvolen/x.txt")}}, json(nullptr), ""},
      {"main", "plugin:fs|remove", {{"path", home.h(checkpoint)}}, json(nullptr), ""},
      {"main", "plugin:fs|remove", {{"path", home.h("Library/Preferences/other.plist")}}, {},
       forbidden + home.h("Library/Preferences/other.plist")},
      {"main", "plugin:fs|mkdir", {{"path", home.h(".tarvolen/skills/.trash")}, {"recursive", true}}, json(nullptr), ""},
      {"main", "plugin:fs|exists", {{"path", "/etc/hosts"}}, {}, forbidden + "/etc/hosts"},
      {"main", "plugin:fs|exists", {{"path", "Documents/a.txt"}}, {}, forbidden + "Documents/a.txt"},
      // A NUL would cut the path short for the system. (The refusal text ends at it.)
      {"main", "plugin:fs|exists", {{"path", home.h("Documents/a.txt") + std::string(1, '\0') + "/../../.ssh"}}, {},
       forbidden + home.h("Documents/a.txt")},
      {"main", "plugin:fs|exists", {{"path", home.h("Documents/a.txt")}}, json(true), ""},
      {"main", "plugin:fs|read_text_file", {{"path", 5}}, {},
       "invalid args `path` for command `plugin:fs|read_text_file`: invalid type: integer `5`, expected a string"},
      {"main", "plugin:fs|read_text_file", json::object(), {},
       "invalid args `path` for command `plugin:fs|read_text_file`: command plugin:fs|read_text_file missing required key path"},
      {"cu-overlay", "plugin:fs|read_text_file", {{"path", home.h("Documents/a.txt")}}, {},
       "Command plugin:fs|read_text_file not allowed by ACL"},
      {"cu-stop-btn", "plugin:http|fetch", {{"clientConfig", {{"url", "https://a.example/"}}}}, {},
       "Command plugin:http|fetch not allowed by ACL"},
      {"cu-overlay", "plugin:event|listen", {{"event", "computer-use-status"}, {"handler", 3}}, json(3), ""},
      {"cu-stop-btn", "plugin:event|emit", {{"event", "computer-use-abort"}}, json(nullptr), ""},
      {"cu-overlay", "app_ping", json::object(), json("pong"), ""},
      {"main", "plugin:nothing|read", json::object(), {}, "plugin nothing not found"},
      {"cu-overlay", "plugin:nothing", json::object(), {}, "plugin nothing not found"},
      {"main", "plugin:fs|read_everything", json::object(), {}, "Command plugin:fs|read_everything not found"},
      {"main", "plugin:fs|write", json::object(), {}, "Command plugin:fs|write not found"},
      {"main", "plugin:http|fetch", {{"clientConfig", {{"url", "ftp://127.0.0.1/x"}}}}, {},
       "url not allowed on the configured scope: ftp://127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    Answer a = bridge.call(c.window, c.cmd, c.args);
    if (c.ok) {
      EXPECT_TRUE(a.ok) << c.window << " " << c.cmd << " " << c.args.dump() << ": " << a.error;
      EXPECT_EQ(a.value, *c.ok) << c.cmd << " " << c.args.dump();
    } else {
      EXPECT_FALSE(a.ok) << c.window << " " << c.cmd << " " << c.args.dump();
      EXPECT_EQ(a.error, c.err) << c.window << " " << c.cmd;
    }
  }
  // What the refusals were about is untouched; what the allowed calls changed, changed.
  EXPECT_FALSE(stdfs::exists(home.h(".ssh/planted")));
  EXPECT_EQ(TempHome::read(home.h("Documents/a.txt")), "new");
  EXPECT_FALSE(stdfs::exists(home.h("work/app/.tarvolen/x.txt")));
  EXPECT_TRUE(stdfs::is_directory(home.h(".tarvolen/skills/.trash")));
}

TEST_F(PlatformBridgeRefusals, HomeReachedThroughALinkStillMatches) {
  // HOME given through a symbolic link: paths written either way are inside it.
  std::string alias = home.temp() + "/home-alias";
  stdfs::create_symlink(home.home(), alias);
  setenv("HOME", alias.c_str(), 1);
  home.write(home.h("Documents/a.txt"), "doc");
  EXPECT_EQ(bridge.main("plugin:fs|read_text_file", {{"path", alias + "/Documents/a.txt"}}).value, "doc");
  EXPECT_EQ(bridge.main("plugin:fs|read_text_file", {{"path", home.h("Documents/a.txt")}}).value, "doc");
  EXPECT_EQ(bridge.main("plugin:fs|read_text_file", {{"path", alias + "/.ssh/x"}}).error,
            "forbidden path: " + alias + "/.ssh/x");
}

TEST_F(PlatformBridgeRefusals, RefusedSchemeOpensNoConnection) {
  uint16_t bound = 0;
  int s = platform_test::silent_listener(bound);
  std::string port = std::to_string(bound);

  for (const std::string& url : {"ftp://127.0.0.1:" + port + "/", "gopher://127.0.0.1:" + port + "/",
                                "file://127.0.0.1:" + port + "/etc/passwd"}) {
    Answer a = bridge.main("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}}}});
    EXPECT_EQ(a.error, "url not allowed on the configured scope: " + url);
  }
  pollfd p{s, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0) << "a connection was opened";
  close(s);
}

}  // namespace

namespace {

// The agent's path guard and the scopes agree: what the guard lets the agent do without a
// grant, the scopes let its commands do, and what it keeps closed they refuse too. The rows
// are shared with the guard's own tests.
TEST(PlatformPermissions, ScopesCoverWhatThePathGuardOpens) {
  // Beside this file, in the tests' folder (the parent of their data folder).
  std::ifstream in(stdfs::path(TARVOLEN_TEST_DATA).parent_path() / "platform_permissions_guard_paths.json");
  ASSERT_TRUE(in) << "the shared table of paths";
  const json table = json::parse(in);
  const std::string home = table["home"].get<std::string>();
  ASSERT_EQ(home, kBases.home);
  const std::pair<const char*, std::vector<const char*>> ops[] = {
      {"read", {"read_text_file", "read_file", "stat", "exists"}},
      {"list", {"read_dir", "exists"}},
      {"write", {"write_text_file", "write_file", "mkdir", "rename"}},
  };
  for (const auto& row : table["rows"]) {
    const std::string path = row["path"].get<std::string>();
    for (const auto& [op, cmds] : ops) {
      if (!row.contains(op)) continue;
      const bool want = row[op].get<bool>();
      for (const char* cmd : cmds) {
        // Reading and listing share `exists`: a path the guard lets be read or listed must exist-check.
        if (!want && std::string(cmd) == "exists") continue;
        EXPECT_EQ(allowed("main", std::string("plugin:fs|") + cmd, path), want) << op << " " << cmd << " " << path;
      }
    }
  }
}

// Beyond the guard's folders, the scopes open no more than before: removing stays limited to
// .tarvolen folders and to the write probes Diagnostics leaves in a workspace.
TEST(PlatformPermissions, RemovingStaysInsideTarvolenFoldersAndProbes) {
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"/tmp/ws/.tarvolen/TARVOLEN.md", true},
      {"/tmp/ws/.tarvolen/tarvolen-diag-17.tmp", true},
      {"/tmp/ws/tarvolen-diag-17.tmp", true},
      {"/tmp/tarvolen-diag-17.tmp", true},
      {"/private/tmp/ws/tarvolen-diag-17.tmp", true},
      {"/home/ann/work/app/tarvolen-diag-17.tmp", true},
      {"/home/ann/tarvolen-diag-17.tmp", true},
      {"/var/folders/zz/T/ws/tarvolen-diag-17.tmp", true},
      {"/tmp/ws/notes.txt", false},
      {"/tmp/ws", false},
      {"/tmp/ws/.tarvolen", false},
      {"/tmp/ws/tarvolen-diag-17.txt", false},
      {"/tmp/ws/.hidden/tarvolen-diag-17.tmp", false},
      {"/home/ann/Documents/notes.txt", false},
      {"/etc/tarvolen-diag-17.tmp", false},
      {"/var/tmp/ws/.tarvolen/TARVOLEN.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed("main", "plugin:fs|remove", c.path), c.allowed) << c.path;
  // Creating folders in the temporary folders, as the guard lets the agent write there.
  EXPECT_TRUE(allowed("main", "plugin:fs|mkdir", "/tmp/ws/build"));
  EXPECT_FALSE(allowed("main", "plugin:fs|mkdir", "/var/tmp/ws"));
  EXPECT_FALSE(allowed("main", "plugin:fs|mkdir", "/tmp/ws/.git"));
}

}  // namespace
