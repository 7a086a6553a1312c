// The file-system and path services as the page calls them, and file watching with its
// settling delay.
#include <algorithm>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/text.h"
#include "platform_fixture.h"

using namespace tarvolen;
using platform_test::Bridge;
using platform_test::TempHome;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives the file-system and path commands through the real dispatcher and compares answers, error
// texts and the resulting files on disk. Each test gets its own home folder and bridge; a command
// goes out as the "main" window and blocks until its answer arrives. The watch tests depend on a
// second path: notices arrive later as events in the bridge's growing list, and a test reads them
// through a cursor into that list. The cursor has to be taken before the change it is meant to
// observe, or the notice may already lie behind it.
class PlatformFs : public ::testing::Test {
 protected:
  // Declared before the bridge, so HOME and TMPDIR already point into the private tree when the
  // command table is built, and the tree is removed only after the bridge is gone.
  TempHome home;
  Bridge bridge;

  // The failure is recorded but does not end the test, so a refused call still returns its value.
  // The arguments are copied into the call to remain printable in the message.
  json ok(const std::string& cmd, json args) {
    Answer a = bridge.main(cmd, args);
    EXPECT_TRUE(a.ok) << cmd << " " << args.dump() << ": " << a.error;
    return a.value;
  }
  // Returns the error text so that tests can compare it word for word; a call that unexpectedly
  // succeeds is recorded as a failure.
  std::string err(const std::string& cmd, json args) {
    Answer a = bridge.main(cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args.dump();
    return a.error;
  }
};

TEST_F(PlatformFs, TextAndBytesRoundTripWithAppend) {
  std::string f = home.h("Documents/a.txt");
  ok("plugin:fs|mkdir", {{"path", home.h("Documents")}});
  ok("plugin:fs|write_text_file", {{"path", f}, {"data", "第一行\n"}});
  ok("plugin:fs|write_text_file", {{"path", f}, {"data", "second\n"}, {"append", true}});
  EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", f}}), "第一行\nsecond\n");

  // Bytes travel as Base64, every value from 0 to 255 intact; invalid UTF-8 read as text
  // becomes U+FFFD instead of breaking the JSON answer.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string b = home.h("Documents/bytes.bin");
  home.write(b, all);
  // The encoded answer goes back into write_file unchanged, so the comparison on disk covers both
  // directions of the encoding.
  json encoded = ok("plugin:fs|read_file", {{"path", b}});
  std::string copy = home.h("Documents/copy.bin");
  ok("plugin:fs|write_file", {{"path", copy}, {"data", encoded}});
  EXPECT_EQ(TempHome::read(copy), all);
  // "AAEC" decodes to the bytes 0, 1 and 2. The expected string needs its explicit length of 3,
  // since it begins with a NUL that would otherwise end it.
  ok("plugin:fs|write_file", {{"path", copy}, {"data", "AAEC"}, {"append", true}});
  EXPECT_EQ(TempHome::read(copy), all + std::string("\0\1\2", 3));
  home.write(b, "ok\xff\xfe!");
  EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", b}}), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");

  // One case for each kind of malformed text: a length that is no multiple of four, too much
  // padding, padding before the end, and characters outside the alphabet.
  for (const char* bad : {"AAE", "A===", "AA=A", "@@@@"})
    EXPECT_EQ(err("plugin:fs|write_file", {{"path", copy}, {"data", bad}}),
              "invalid args `data` for command `plugin:fs|write_file`: expected Base64 text")
        << bad;
  EXPECT_EQ(TempHome::read(copy), all + std::string("\0\1\2", 3));  // refused writes touched nothing
}

// A large text file is read in pieces of whole lines: the pieces cover the file without gap
// or overlap, each ends right after a line break (the last at the end), a line longer than a
// piece makes its piece longer, and the pieces' text put together is the whole file.
TEST_F(PlatformFs, LineRangesCoverTheFileInWholeLines) {
  std::string f = home.h("Documents/m.jsonl");
  // Line sizes in bytes, breaks included, are 10, 1, 33, 10 and 20, which makes 74. The multi-byte
  // characters show that offsets count bytes, and the empty line and missing final break are edge
  // cases for the splitting.
  const std::string text = "第一行\n\nsecond line, longer than a piece\n长长长\nlast without a break";
  home.write(f, text);
  for (uint64_t chunk : {1, 3, 5, 12, 40, 1000}) {
    json ranges = ok("plugin:fs|line_ranges", {{"path", f}, {"chunkBytes", chunk}});
    uint64_t at = 0;
    std::string joined;
    for (const auto& r : ranges) {
      const uint64_t start = r[0], end = r[1];
      // Starting exactly where the previous piece ended rules out both gaps and overlaps; the next
      // check rules out empty pieces, which would never advance.
      EXPECT_EQ(start, at) << chunk;
      EXPECT_GT(end, start) << chunk;
      EXPECT_TRUE(end == text.size() || text[end - 1] == '\n') << chunk << " ends at " << end;
      // Each piece is decoded as text on its own. Cutting only after a line break keeps a
      // multi-byte character from being split and turned into replacement characters.
      joined += ok("plugin:fs|read_text_range", {{"path", f}, {"start", start}, {"end", end}}).get<std::string>();
      at = end;
    }
    EXPECT_EQ(at, text.size()) << chunk;
    EXPECT_EQ(joined, text) << chunk;
  }
  // A piece size above the file's 74 bytes gives a single range that stops at the real end.
  EXPECT_EQ(ok("plugin:fs|line_ranges", {{"path", f}, {"chunkBytes", 1000}}), json::parse("[[0, 74]]"));

  std::string empty = home.h("Documents/empty.jsonl");
  home.write(empty, "");
  // An empty file has no ranges at all, rather than one range from 0 to 0.
  EXPECT_EQ(ok("plugin:fs|line_ranges", {{"path", empty}, {"chunkBytes", 10}}), json::array());
  // Past the end gives nothing; an end past it is cut there.
  EXPECT_EQ(ok("plugin:fs|read_text_range", {{"path", f}, {"start", 500}, {"end", 900}}), "");
  // Byte 54 is where the last line starts (10 + 1 + 33 + 10), so the cut at the file's end leaves
  // exactly its 20 bytes.
  EXPECT_EQ(ok("plugin:fs|read_text_range", {{"path", f}, {"start", 54}, {"end", 900}}), "last without a break");
  EXPECT_EQ(err("plugin:fs|read_text_range", {{"path", f}, {"start", 5}, {"end", 4}}),
            "invalid args `end` for command `plugin:fs|read_text_range`: before `start`");
  // The read scope holds as for the whole-file read.
  EXPECT_EQ(err("plugin:fs|line_ranges", {{"path", "/etc/passwd"}, {"chunkBytes", 10}}), "forbidden path: /etc/passwd");
  EXPECT_EQ(err("plugin:fs|read_text_range", {{"path", "/etc/passwd"}, {"start", 0}, {"end", 10}}),
            "forbidden path: /etc/passwd");
}

TEST_F(PlatformFs, MetadataFoldersCopyRenameRemove) {
  std::string docs = home.h("Documents");
  // A missing path is a plain false here, not an error as it is for stat below.
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", docs}}), false);
  EXPECT_EQ(err("plugin:fs|mkdir", {{"path", docs + "/a/b"}}),
            "failed to create directory " + docs + "/a/b: No such file or directory");
  ok("plugin:fs|mkdir", {{"path", docs + "/a/b"}, {"recursive", true}});
  ok("plugin:fs|mkdir", {{"path", docs + "/a/b"}, {"recursive", true}});  // already there: fine
  // Without the recursive flag an existing folder is an error, unlike the repeated recursive call
  // just before.
  EXPECT_EQ(err("plugin:fs|mkdir", {{"path", docs + "/a"}}), "failed to create directory " + docs + "/a: File exists");
  home.write(docs + "/a/f.txt", "12345");
  stdfs::create_symlink(docs + "/a/f.txt", docs + "/a/link");

  json st = ok("plugin:fs|stat", {{"path", docs + "/a/f.txt"}});
  EXPECT_EQ(st["size"], 5);
  EXPECT_EQ(st["isFile"], true);
  EXPECT_EQ(st["isDirectory"], false);
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // Times are milliseconds since the epoch. The one-minute tolerance allows for a slow machine yet
  // would still expose a value given in seconds.
  EXPECT_LE(std::abs(st["mtime"].get<int64_t>() - now_ms), 60'000);
  EXPECT_EQ(ok("plugin:fs|stat", {{"path", docs + "/a"}})["isDirectory"], true);
  EXPECT_EQ(err("plugin:fs|stat", {{"path", docs + "/none"}}),
            "failed to get metadata of " + docs + "/none: No such file or directory");

  json entries = ok("plugin:fs|read_dir", {{"path", docs + "/a"}});
  // Directory order is not defined, so the entries are sorted by name before the comparison.
  std::sort(entries.begin(), entries.end(), [](const json& x, const json& y) { return x["name"] < y["name"]; });
  // The link is reported as a file because its type is that of its target, while isSymlink
  // describes the entry itself.
  EXPECT_EQ(entries, json::parse(R"([
    {"name":"b","isDirectory":true,"isFile":false,"isSymlink":false},
    {"name":"f.txt","isDirectory":false,"isFile":true,"isSymlink":false},
    {"name":"link","isDirectory":false,"isFile":true,"isSymlink":true}])"));

  ok("plugin:fs|copy_file", {{"fromPath", docs + "/a/f.txt"}, {"toPath", docs + "/g.txt"}});
  home.write(docs + "/h.txt", "old");
  ok("plugin:fs|copy_file", {{"fromPath", docs + "/g.txt"}, {"toPath", docs + "/h.txt"}});
  EXPECT_EQ(TempHome::read(docs + "/h.txt"), "12345");
  ok("plugin:fs|rename", {{"oldPath", docs + "/h.txt"}, {"newPath", docs + "/i.txt"}});
  EXPECT_FALSE(stdfs::exists(docs + "/h.txt"));
  EXPECT_EQ(err("plugin:fs|rename", {{"oldPath", docs + "/h.txt"}, {"newPath", docs + "/j.txt"}}),
            "failed to rename " + docs + "/h.txt to " + docs + "/j.txt: No such file or directory");
  EXPECT_EQ(err("plugin:fs|read_text_file", {{"path", docs + "/a"}}), "failed to read file " + docs + "/a: Is a directory");

  // Removal needs a .tarvolen folder; without its contents unless asked.
  std::string t = home.h("proj/.tarvolen");
  home.write(t + "/d/x.txt", "x");
  // A link out of the tree about to be removed: a recursive removal that followed it would delete
  // the Documents folder's contents.
  stdfs::create_symlink(docs, t + "/d/docs-link");
  EXPECT_EQ(err("plugin:fs|remove", {{"path", t + "/d"}}), "failed to remove " + t + "/d: Directory not empty");
  ok("plugin:fs|remove", {{"path", t + "/d"}, {"recursive", true}});
  EXPECT_FALSE(stdfs::exists(t + "/d"));
  EXPECT_TRUE(stdfs::exists(docs + "/g.txt"));  // the link was removed, not what it pointed at
  EXPECT_EQ(err("plugin:fs|remove", {{"path", t + "/d"}}), "failed to remove " + t + "/d: No such file or directory");
}

TEST_F(PlatformFs, CopyIsWholeKeepsModeAndNeverEmptiesItsSource) {
  std::string docs = home.h("Documents");
  // Larger than any one buffer of a user-space copy, with every byte value.
  std::string data;
  // Since 31 is odd, i * 31 runs through all 256 byte values in every 256 steps. The extra 7 bytes
  // leave a partial block at the end.
  for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) data += static_cast<char>((i * 31) & 0xff);
  home.write(docs + "/big.bin", data);
  stdfs::permissions(docs + "/big.bin", stdfs::perms::owner_read | stdfs::perms::owner_exec);
  // The old target is longer than the source, 10 MiB against about 3 MiB, so a copy written over
  // it without cutting would leave a tail of x.
  home.write(docs + "/old.bin", std::string(10 * 1024 * 1024, 'x'));

  ok("plugin:fs|copy_file", {{"fromPath", docs + "/big.bin"}, {"toPath", docs + "/old.bin"}});
  EXPECT_EQ(TempHome::read(docs + "/old.bin"), data);  // replaced whole, not written over
  EXPECT_EQ(stdfs::status(docs + "/old.bin").permissions(), stdfs::perms::owner_read | stdfs::perms::owner_exec);
  home.write(docs + "/empty", "");
  ok("plugin:fs|copy_file", {{"fromPath", docs + "/empty"}, {"toPath", docs + "/empty2"}});
  EXPECT_EQ(TempHome::read(docs + "/empty2"), "");

  // Source and target are the same file under two names. Opening the target for truncation would
  // empty the source before it was read, so the call has to be refused and the data compared
  // afterwards.
  stdfs::create_symlink(docs + "/big.bin", docs + "/alias");
  EXPECT_EQ(err("plugin:fs|copy_file", {{"fromPath", docs + "/alias"}, {"toPath", docs + "/big.bin"}}),
            "failed to copy file " + docs + "/alias to " + docs + "/big.bin: File exists");
  EXPECT_EQ(TempHome::read(docs + "/big.bin"), data);
  EXPECT_EQ(err("plugin:fs|copy_file", {{"fromPath", docs}, {"toPath", docs + "/d"}}),
            "failed to copy file " + docs + " to " + docs + "/d: Is a directory");
  EXPECT_EQ(err("plugin:fs|copy_file", {{"fromPath", docs + "/none"}, {"toPath", docs + "/n"}}),
            "failed to copy file " + docs + "/none to " + docs + "/n: No such file or directory");
  // A refused copy must not leave an empty target behind.
  EXPECT_FALSE(stdfs::exists(docs + "/d"));
  EXPECT_FALSE(stdfs::exists(docs + "/n"));
}

TEST_F(PlatformFs, PathHelpers) {
  struct Case {
    const char* cmd;
    json args;
    json answer;
  };
  // Worked cases: joining "/a", "b/../c", "" and "d/" gives "/a/b/../c/d/", which reduces to
  // "/a/c/d". Joining "a" and "../../b" climbs above its start, so one ".." remains, whereas
  // "/../x" stops at the root. In resolve the absolute "/x" discards what came before it.
  const Case cases[] = {
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, ""},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "a"}}, "."},
      {"extname", {{"path", "/a/b.tar.gz"}}, ".gz"},
      {"extname", {{"path", "/a/.bashrc"}}, ""},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"join", {{"paths", {"/a", "b/../c", "", "d/"}}}, "/a/c/d"},
      {"join", {{"paths", {"a", "../../b"}}}, "../b"},
      {"normalize", {{"path", "/a//b/./c/../../d/"}}, "/a/d"},
      {"normalize", {{"path", "/../x"}}, "/x"},
      {"normalize", {{"path", ""}}, "."},
      {"resolve", {{"paths", {"/a/b", "../c", "/x", "y"}}}, "/x/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(std::string("plugin:path|") + c.cmd, c.args), c.answer) << c.cmd << c.args.dump();
  json cwd = ok("plugin:path|resolve", {{"paths", {"rel"}}});
  // The service runs inside the test process, so both sides see the same working directory.
  EXPECT_EQ(cwd, (stdfs::current_path() / "rel").lexically_normal().string());
}

// Waits for the next watch notice of `type` after `from`, returning its paths.
std::optional<std::vector<std::string>> notice(Bridge& b, const std::string& event, size_t& from,
                                               const std::string& type, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waiting in slices of 100 ms lets the loop look at the deadline again; the total can overrun
    // the limit by about one slice.
    auto e = b.wait_event(event, from, 100ms);
    if (!e) continue;
    auto all = b.events();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].name != event) continue;
      // The cursor moves past every notice with this event name, also those of another type, so
      // skipped notices are consumed. A caller that wants them later must keep a copy of the old
      // cursor.
      from = i + 1;
      // The watch was asked for by the "main" window, so its notices must be addressed to that
      // window alone.
      EXPECT_EQ(all[i].target, "main");
      if (all[i].payload["type"] == type) return all[i].payload["paths"].get<std::vector<std::string>>();
    }
  }
  return std::nullopt;
}

TEST_F(PlatformFs, WatchSeesCreateModifyRemoveAfterTheSettlingDelay) {
  std::string dir = home.h("watched");
  stdfs::create_directories(dir);
  const auto delay = 400ms;
  json rid = ok("plugin:fs|watch", {{"paths", {dir}}, {"delayMs", delay.count()}, {"event", "fs-watch-7"}});
  ASSERT_TRUE(rid.is_number());
  // Taken once the watch is in place and before the first write, so no notice can slip in front of
  // the cursor.
  size_t from = bridge.event_count();

  // A burst (create and several writes) settles into one creation.
  auto t0 = std::chrono::steady_clock::now();
  home.write(dir + "/a.txt", "1");
  {
    // Each temporary stream closes at the end of its statement, so these are separate open, write
    // and close rounds within one settling delay.
    std::ofstream(dir + "/a.txt", std::ios::app) << "2";
    std::ofstream(dir + "/a.txt", std::ios::app) << "3";
  }
  auto created = notice(bridge, "fs-watch-7", from, "create");
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, std::vector<std::string>{dir + "/a.txt"});
  // The notice must not come before the burst has settled: with a delay of 400 ms at least 350 ms
  // must have passed, the 50 ms being tolerance.
  EXPECT_GE(waited, delay - 50ms);
  for (const auto& e : bridge.events()) {  // nothing of the burst came apart
    if (e.name != "fs-watch-7") continue;
    EXPECT_EQ(e.payload["type"], "create");
  }

  std::ofstream(dir + "/a.txt", std::ios::app) << "4";
  auto modified = notice(bridge, "fs-watch-7", from, "modify");
  ASSERT_TRUE(modified);
  EXPECT_EQ(*modified, std::vector<std::string>{dir + "/a.txt"});

  stdfs::rename(dir + "/a.txt", dir + "/b.txt");
  // A rename is reported as a removal of the old name and a creation of the new one. Searching for
  // the removal may consume the creation if that came first, so the creation is searched from this
  // saved position and the test does not depend on their order.
  size_t before_rename = from;
  auto removed = notice(bridge, "fs-watch-7", from, "remove");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<std::string>{dir + "/a.txt"});
  size_t f2 = before_rename;
  auto renamed_to = notice(bridge, "fs-watch-7", f2, "create");
  ASSERT_TRUE(renamed_to);
  EXPECT_EQ(*renamed_to, std::vector<std::string>{dir + "/b.txt"});

  stdfs::remove(dir + "/b.txt");
  auto gone = notice(bridge, "fs-watch-7", from, "remove");
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::vector<std::string>{dir + "/b.txt"});

  ok("plugin:fs|unwatch", {{"rid", rid}});
  size_t after = bridge.event_count();
  home.write(dir + "/late.txt", "x");
  // Sleeping 700 ms, longer than the settling delay, gives a notice that was wrongly still pending
  // time to arrive before the count is compared.
  std::this_thread::sleep_for(delay + 300ms);
  EXPECT_EQ(bridge.event_count(), after);
  // An id is good for one removal; using it again is an error that names it.
  EXPECT_EQ(err("plugin:fs|unwatch", {{"rid", rid}}), "no watch with id " + rid.dump());
}

TEST_F(PlatformFs, RecursiveWatchFollowsNewFoldersAndPlainWatchDoesNot) {
  std::string dir = home.h("tree");
  stdfs::create_directories(dir + "/old");
  json deep = ok("plugin:fs|watch", {{"paths", {dir}}, {"recursive", true}, {"delayMs", 200}, {"event", "deep"}});
  // The same folder is watched twice with different options, and the event name tells the two
  // streams of notices apart.
  json flat = ok("plugin:fs|watch", {{"paths", {dir}}, {"delayMs", 200}, {"event", "flat"}});
  // A file given by name is watched through its folder: its replacement is seen too.
  home.write(dir + "/single.txt", "1");
  json single = ok("plugin:fs|watch", {{"paths", {dir + "/single.txt"}}, {"delayMs", 200}, {"event", "single"}});
  // One cursor per event name, all from the same position, because reading one stream moves its
  // cursor past events of the others.
  size_t from_deep = bridge.event_count(), from_flat = from_deep, from_single = from_deep;

  home.write(dir + "/old/x.txt", "x");
  stdfs::create_directories(dir + "/new");
  // Written straight after its folder is made, so the file may exist before the new folder is
  // being watched; the recursive watch must report it all the same.
  home.write(dir + "/new/y.txt", "y");
  home.write(dir + "/other.txt", "o");
  home.write(dir + "/single.tmp", "2");
  // Replaces the watched file by renaming another over it. The name then leads to a new inode,
  // which a watch on the old file itself would not follow.
  stdfs::rename(dir + "/single.tmp", dir + "/single.txt");

  auto seen = notice(bridge, "deep", from_deep, "create");
  ASSERT_TRUE(seen);
  // The first creation notice has to carry all four paths, since changes made within one settling
  // delay are reported together.
  for (const auto& p : {dir + "/old/x.txt", dir + "/new", dir + "/new/y.txt", dir + "/other.txt"})
    EXPECT_NE(std::find(seen->begin(), seen->end(), p), seen->end()) << p;

  auto flat_seen = notice(bridge, "flat", from_flat, "create");
  ASSERT_TRUE(flat_seen);
  // The plain watch must stay silent about files inside subfolders, whether the folder is old or
  // new, and list the direct child exactly once.
  EXPECT_EQ(std::count(flat_seen->begin(), flat_seen->end(), dir + "/old/x.txt"), 0);
  EXPECT_EQ(std::count(flat_seen->begin(), flat_seen->end(), dir + "/new/y.txt"), 0);
  EXPECT_EQ(std::count(flat_seen->begin(), flat_seen->end(), dir + "/other.txt"), 1);

  auto single_seen = notice(bridge, "single", from_single, "create");
  ASSERT_TRUE(single_seen);
  EXPECT_EQ(*single_seen, std::vector<std::string>{dir + "/single.txt"});
  for (const auto& e : bridge.events()) {
    if (e.name != "single") continue;
    // The temporary name lies in the same folder and changes too, but the watch on a single file
    // must filter it out.
    for (const auto& p : e.payload["paths"]) EXPECT_EQ(p, dir + "/single.txt");
  }

  for (const json& rid : {deep, flat, single}) ok("plugin:fs|unwatch", {{"rid", rid}});
}

// Watches share one inotify instance: many of them leave the user's other programs their
// own, and two watches of one folder each hear of its changes until they are removed.
TEST_F(PlatformFs, ManyWatchesShareOneInstance) {
  std::string dir = home.h("many");
  stdfs::create_directories(dir);
  std::vector<json> rids;
  // Linux commonly allows 128 inotify instances per user by default, so 150 watches with an
  // instance each would run out there.
  for (int i = 0; i < 150; ++i) {
    Answer a = bridge.main("plugin:fs|watch", {{"paths", {dir}}, {"delayMs", 50}, {"event", "many-" + std::to_string(i)}});
    ASSERT_TRUE(a.ok) << "watch " << i << ": " << a.error;
    rids.push_back(a.value);
  }
  int mine = inotify_init1(IN_CLOEXEC);  // what any other program of the user would do
  EXPECT_GE(mine, 0) << platform::errno_message(errno);
  if (mine >= 0) close(mine);

  // Within one inotify instance, watches on the same folder share a single kernel watch. Dropping
  // 149 of them must not drop it while the last one still needs it, which the notice for
  // "many-149" shows.
  for (int i = 0; i < 149; ++i) ok("plugin:fs|unwatch", {{"rid", rids[i]}});
  size_t from = bridge.event_count();
  home.write(dir + "/after.txt", "x");
  auto created = notice(bridge, "many-149", from, "create");
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, std::vector<std::string>{dir + "/after.txt"});
  ok("plugin:fs|unwatch", {{"rid", rids[149]}});
}

TEST_F(PlatformFs, WatchRefusals) {
  std::string dir = home.h("w");
  stdfs::create_directories(dir);
  // The missing path lies inside the permitted home, so the call gets past the scope check and
  // fails with the system's own error.
  EXPECT_EQ(err("plugin:fs|watch", {{"paths", {home.h("missing")}}, {"event", "e"}}),
            "failed to watch " + home.h("missing") + ": No such file or directory");
  // One forbidden path refuses the whole call, even though the first path would be accepted alone.
  EXPECT_EQ(err("plugin:fs|watch", {{"paths", {dir, "/etc"}}, {"event", "e"}}), "forbidden path: /etc");
  EXPECT_EQ(err("plugin:fs|watch", {{"paths", {dir}}, {"event", "bad name"}}),
            "invalid args `event` for command `plugin:fs|watch`: only alphanumeric characters, `-`, `/`, `:` and `_` "
            "are allowed");
  // The path is passed as a bare string instead of a list, and the error quotes the value
  // received.
  EXPECT_EQ(err("plugin:fs|watch", {{"paths", dir}, {"event", "e"}}),
            "invalid args `paths` for command `plugin:fs|watch`: invalid type: string \"" + dir +
                "\", expected a sequence");
}

}  // namespace
