// Atomic writes, backups and their sweep through the real dispatcher, and a writer killed
// at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "stores/atomic_write.h"
#include "stores_harness.h"

using namespace stores_test;

namespace {

// Drives the atomic-write commands through a started Core's dispatcher and judges them by what is
// on disk afterwards: content, mode bits and directory listings. The constructor calls start(), so
// every test of this fixture begins with a working dispatcher and with root_ holding just home and
// tmp, which is why these two names turn up in the listings of root_. The crash test at the end
// uses neither fixture nor dispatcher: it calls the write function directly in a forked child and
// kills that child.
class AtomicWrites : public StoreHarness {
 protected:
  AtomicWrites() { start(); }

  // The order of a directory iterator is unspecified, so the names are sorted to compare with a
  // fixed list. Dot files are listed too, which is how a forgotten temporary or backup shows up.
  std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Moves the time stamps of p back by age; a negative age puts them in the future. Call it after
  // the file has been written, since writing sets the modification time to now again.
  static void set_age(const fs::path& p, std::chrono::seconds age) {
    struct timeval tv[2];
    auto t = std::chrono::system_clock::now() - age;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    // Access and modification time get the same value, split into whole seconds and the rest:
    // 1700000000250000 microseconds become 1700000000 s and 250000 us.
    tv[0].tv_sec = tv[1].tv_sec = us / 1000000;
    tv[0].tv_usec = tv[1].tv_usec = us % 1000000;
    // A failure here ends only this helper; the calling test goes on.
    ASSERT_EQ(::lutimes(p.c_str(), tv), 0) << p;
  }
};

TEST_F(AtomicWrites, WritesExactBytesCreatingParentsOwnerOnly) {
  const fs::path target = root_ / "a" / "b" / "c.txt";
  // Mixes CRLF, LF, a multi-byte character, a tab and a missing final newline, so a newline
  // translation or an added line end would fail the comparison.
  const std::string content = "line one\r\nzweite Zeile ✓\n\tno trailing newline";
  EXPECT_EQ(ok("atomic_write_text", {{"path", target.string()}, {"content", content}}), nullptr);
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(target.parent_path()), (std::vector<std::string>{"c.txt"}));  // no temporary left

  const fs::path shared = root_ / "shared.md";
  write_file(shared, "old");
  // The old file is readable by others, yet the result below is 0600: a write does not take over
  // the mode of the file it replaces.
  fs::permissions(shared, fs::perms(0644));
  // Empty content is a valid write and leaves an empty file; it is not refused.
  ok("atomic_write_text", {{"path", shared.string()}, {"content", ""}});
  EXPECT_EQ(read_file(shared), "");
  EXPECT_EQ(mode_of(shared), 0600u);
}

TEST_F(AtomicWrites, ABareNameGoesToTheWorkingDirectory) {
  // The working directory belongs to the whole process. It is put back before the first assertion,
  // because a failed ASSERT returns at once and would leave later tests in a folder that the
  // fixture has removed.
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  Answer a = call("atomic_write_with_backup", {{"path", "bare.txt"}, {"content", "1"}});
  Answer b = call("atomic_write_with_backup", {{"path", "bare.txt"}, {"content", "2"}});
  fs::current_path(cwd);
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(read_file(root_ / "bare.txt"), "2");
  // A bare target gives a bare backup name. The regex must match the whole string, so a directory
  // in front of it would fail, and the name is looked up under root_ because that was the working
  // directory during the call.
  const std::string backup = b.value["backup_path"];
  EXPECT_TRUE(std::regex_match(backup, std::regex(R"(\.bare\.txt\.backup\.\d{13})"))) << backup;
  EXPECT_EQ(read_file(root_ / backup), "1");
}

TEST_F(AtomicWrites, ErrorTexts) {
  write_file(root_ / "plain-file", "x");
  // A file cannot be renamed onto a directory, so a-dir makes the last step of both a write and a
  // restore fail.
  fs::create_directories(root_ / "a-dir" / "inside");
  // This regular file plays two parts: a parent that cannot be made into a directory, and an
  // existing backup for the restore that must fail.
  const std::string file_parent = (root_ / "plain-file").string();
  struct Case {
    const char* cmd;
    json args;
    std::string error;  // exact, or the beginning when it ends in "*"
  } cases[] = {
      {"atomic_write_text", {{"path", "/"}, {"content", "x"}}, "path has no parent: /"},
      {"atomic_write_text", {{"path", ""}, {"content", "x"}}, "path has no parent: "},
      {"atomic_write_with_backup", {{"path", "/"}, {"content", "x"}}, "path has no parent: /"},
      {"atomic_write_text",
       {{"path", file_parent + "/x.txt"}, {"content", "x"}},
       "create_dir_all(" + file_parent + ") failed: *"},
      {"atomic_write_text",
       {{"path", (root_ / "a-dir").string()}, {"content", "x"}},
       "atomic rename failed: *"},
      {"restore_from_backup",
       {{"target", (root_ / "t").string()}, {"backup", (root_ / "nope").string()}},
       "backup not found: " + (root_ / "nope").string()},
      {"restore_from_backup",
       {{"target", (root_ / "a-dir").string()}, {"backup", file_parent}},
       "restore rename failed: *"},
      {"cleanup_old_backups",
       {{"dir", root_.string()}, {"ttlHours", -1}},
       "invalid args `ttlHours` for command `cleanup_old_backups`: invalid value: integer `-1`, expected "
       "u64"},
      {"atomic_write_text",
       {{"path", "x"}},
       "invalid args `content` for command `atomic_write_text`: command atomic_write_text missing required "
       "key "
       "content"},
  };
  // The cases share root_ and run in order, and the listing after the loop covers all of them
  // together.
  for (const auto& c : cases) {
    const std::string e = err(c.cmd, c.args);
    // A trailing "*" asks for a prefix only, because the rest is text from the system. rfind with
    // position 0 answers 0 just when the message begins with the prefix. The error for an empty
    // path ends in a space, not a star, so it is compared exactly.
    if (c.error.back() == '*')
      EXPECT_EQ(e.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << e;
    else
      EXPECT_EQ(e, c.error);
  }
  // A failed write leaves no temporary file behind, and the failed restore kept its backup.
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"a-dir", "home", "plain-file", "tmp"}));
}

TEST_F(AtomicWrites, ABackupKeepsTheOldVersionAndARestoreBringsItBack) {
  const fs::path target = root_ / "notes.md";
  // With no earlier file there is nothing to back up, so backup_path is null.
  EXPECT_EQ(ok("atomic_write_with_backup", {{"path", target.string()}, {"content", "old"}}),
            (json{{"wrote", true}, {"backup_path", nullptr}}));
  // Gives the old version a mode that differs from the 0600 of a fresh write, so that it can be
  // followed into the backup and back again.
  fs::permissions(target, fs::perms(0644));

  const json answer = ok("atomic_write_with_backup", {{"path", target.string()}, {"content", "new"}});
  EXPECT_EQ(answer["wrote"], true);
  const std::string backup = answer["backup_path"];
  // The root path goes into the regex unescaped. That works because mkdtemp fills in letters and
  // digits, which leaves no special characters in it.
  EXPECT_TRUE(std::regex_match(backup, std::regex(root_.string() + R"(/\.notes\.md\.backup\.\d{13})")))
      << backup;
  EXPECT_EQ(read_file(backup), "old");
  EXPECT_EQ(mode_of(backup), 0644u);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);

  // A restore uses the backup up: the target gets its content and its 0644 mode, and the backup
  // file is gone, so a second restore from it would answer that it was not found.
  EXPECT_EQ(ok("restore_from_backup", {{"target", target.string()}, {"backup", backup}}), nullptr);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(AtomicWrites, BackupsInTheSameMillisecondAllSurvive) {
  const fs::path target = root_ / "busy.json";
  write_file(target, "v0");
  std::set<std::string> backups;
  // Round i writes "v" + i, so its backup must hold the version before: round 1 saves v0, round 30
  // saves v29. The writes follow each other without a pause, which makes equal time stamps likely.
  for (int i = 1; i <= 30; ++i) {
    const json a =
        ok("atomic_write_with_backup", {{"path", target.string()}, {"content", "v" + std::to_string(i)}});
    const std::string b = a["backup_path"];
    EXPECT_EQ(read_file(b), "v" + std::to_string(i - 1)) << b;
    backups.insert(b);
  }
  // The set drops duplicates, so a backup name used twice would leave fewer than 30.
  EXPECT_EQ(backups.size(), 30u);
}

TEST_F(AtomicWrites, ALinkIsReplacedAndWhatItPointedToIsKept) {
  const fs::path real = root_ / "real.txt";
  const fs::path link = root_ / "link.txt";
  write_file(real, "pointed-to");
  fs::create_symlink(real, link);
  const json a = ok("atomic_write_with_backup", {{"path", link.string()}, {"content", "fresh"}});
  // The backup holds the content behind the link, while the write replaces the link itself with a
  // regular file and leaves real.txt as it was.
  EXPECT_EQ(read_file(a["backup_path"].get<std::string>()), "pointed-to");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "fresh");
  EXPECT_EQ(read_file(real), "pointed-to");
}

TEST_F(AtomicWrites, ADirectoryTargetFailsAtTheBackupAndChangesNothing) {
  const fs::path dir = root_ / "folder";
  fs::create_directories(dir / "child");
  const std::string e = err("atomic_write_with_backup", {{"path", dir.string()}, {"content", "x"}});
  // The digits at the end of the backup name vary, so the message is checked up to them and "
  // failed: " is searched for separately.
  const std::string head = "backup copy " + dir.string() + " -> " + root_.string() + "/.folder.backup.";
  EXPECT_EQ(e.rfind(head, 0), 0u) << e;
  EXPECT_NE(e.find(" failed: "), std::string::npos) << e;
  // A backup begun but not removed would show up here as a name starting with .folder.backup.
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"folder", "home", "tmp"}));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"child"}));
}

TEST_F(AtomicWrites, ARestoreCrossesFileSystems) {
  struct stat a, b;
  // A rename works only within one file system, so this case needs two devices. It is skipped when
  // /dev/shm is missing or has the same device number as root_.
  if (::stat("/dev/shm", &a) != 0 || ::stat(root_.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char tmpl[] = "/dev/shm/tarvolen-restore-XXXXXX";
  // This folder lies outside root_, so the fixture does not remove it; the last line of the test
  // does.
  const fs::path other = ::mkdtemp(tmpl);
  const fs::path backup = other / ".doc.txt.backup.1";
  write_file(backup, "from the other side");
  // 0640 differs from the 0600 of an atomic write, so the check below shows that the mode came
  // over from the backup.
  fs::permissions(backup, fs::perms(0640));
  const fs::path target = root_ / "doc.txt";
  write_file(target, "broken");

  EXPECT_EQ(ok("restore_from_backup", {{"target", target.string()}, {"backup", backup.string()}}), nullptr);
  EXPECT_EQ(read_file(target), "from the other side");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_FALSE(fs::exists(backup));
  // The content had to be brought over from the other device, and no intermediate file may remain
  // beside the target.
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"doc.txt", "home", "tmp"}));
  fs::remove_all(other);
}

// Writes to one file asked for one after another, without waiting for each answer (as the
// page does), land in that order: the file never ends on a version older than one already
// acknowledged, whichever pool threads take the work. Many rounds, since a lost race is rare.
TEST_F(AtomicWrites, WritesToOnePathLandInTheOrderTheyWereAsked) {
  constexpr int kRounds = 40, kWriters = 12;
  const fs::path target = root_ / "ordered" / "index.json";
  // Both commands work on the same file. The second one therefore starts with a file in place and
  // makes backups while the order is checked.
  for (const char* cmd : {"atomic_write_text", "atomic_write_with_backup"}) {
    SCOPED_TRACE(cmd);
    for (int round = 0; round < kRounds; ++round) {
      // The callbacks hold references to these locals, so a round may not leave this scope before
      // all its answers are in. The wait below ensures that, and the ASSERTs that could return
      // early come after it.
      std::mutex mu;
      std::condition_variable cv;
      std::vector<int> acknowledged;
      std::string on_disk_at_last_ack;
      for (int i = 0; i < kWriters; ++i) {
        // Sizes differ so that the writes take different times.
        const std::string content = "v" + std::to_string(i) + std::string(size_t(1) << ((i * 7) % 17), '.');
        // The index is captured by value because the loop moves on before the answer arrives.
        calls_dispatcher().dispatch(cmd, tarvolen::Payload::from_json({{"path", target.string()}, {"content", content}}),
                                    "main", [&, i](tarvolen::Answer a) {
                                      EXPECT_TRUE(a.ok) << a.error;
                                      // The lock covers the list and the read of the file, so both
                                      // describe the same acknowledgement. Notifying under the
                                      // lock keeps the waiting thread from leaving the round while
                                      // cv is still in use.
                                      std::lock_guard lock(mu);
                                      acknowledged.push_back(i);
                                      // Overwritten by each answer, so it ends up with what the
                                      // file held at the last one.
                                      on_disk_at_last_ack = read_file(target);
                                      cv.notify_all();
                                    });
      }
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return acknowledged.size() == size_t(kWriters); });
      std::vector<int> in_order(kWriters);
      std::iota(in_order.begin(), in_order.end(), 0);
      const std::string last = read_file(target);
      // The padding is dots, so the text before the first dot is the version: writer 11 writes
      // "v11" and 512 dots, which gives "v11".
      ASSERT_EQ(last.substr(0, last.find('.')), "v" + std::to_string(kWriters - 1)) << "round " << round;
      // A difference would mean that the file still changed after the last answer had been given.
      ASSERT_EQ(on_disk_at_last_ack, last) << "round " << round;
      ASSERT_EQ(acknowledged, in_order) << "round " << round;
    }
  }
}

TEST_F(AtomicWrites, AWriteSweepsTemporariesLeftByKilledWrites) {
  // What a write killed before its rename leaves beside the target, next to files that only
  // look alike or are still fresh (a write in progress elsewhere).
  const fs::path dir = root_ / "sweep";
  fs::create_directories(dir);
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool swept;
  };
  // A swept name is ".tmp" and exactly six letters or digits, on a file that is old enough. The
  // time limit lies somewhere between the 5 seconds that stay and the 11 minutes that go.
  const std::vector<Case> cases = {
      {".tmpAb3xY9", std::chrono::hours(2), true},
      {".tmp000000", std::chrono::minutes(11), true},
      {".tmpQwErTy", std::chrono::seconds(5), false},   // fresh: perhaps being written
      {".tmpAb3xY9.txt", std::chrono::hours(2), false},  // not the pattern
      {".tmpAb-xY9", std::chrono::hours(2), false},
      {"tmpAb3xY9x", std::chrono::hours(2), false},
  };
  for (const auto& k : cases) {
    write_file(dir / k.name, "left over");
    set_age(dir / k.name, k.age);
  }
  // No sweep command is called: an ordinary write cleans the directory of its own target.
  ok("atomic_write_text", {{"path", (dir / "target.json").string()}, {"content", "{}"}});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(fs::exists(dir / k.name), !k.swept);
  }
  EXPECT_EQ(read_file(dir / "target.json"), "{}");
}

TEST_F(AtomicWrites, TheSweepRemovesOnlyOldBackups) {
  const fs::path d = root_ / "sweep";
  fs::create_directories(d);
  // Ages are in seconds. With a limit of 2 hours, or 7200 s, 7260 is removed and 7140 stays; the
  // minute on either side keeps the running time of the test from mattering.
  const std::pair<const char*, int> files[] = {
      {".a.md.backup.1", 2 * 3600 + 60},  // old enough
      {".backup.x", 2 * 3600 + 60},       // a leading dot and ".backup." is all it takes
      {".b.md.backup.2", 2 * 3600 - 60},  // younger than the limit
      {"c.md.backup.3", 3 * 3600},        // no leading dot
      {".d.md.bak.4", 3 * 3600},          // no ".backup."
      {".e.md.backup.5", -3600},          // in the future
  };
  for (const auto& [name, age] : files) {
    write_file(d / name, "x");
    set_age(d / name, std::chrono::seconds(age));
  }
  // Name and age both fit, but this is a directory. The sweep must report it, leave it out of the
  // count and carry on.
  fs::create_directories(d / ".f.backup.6");
  set_age(d / ".f.backup.6", std::chrono::hours(5));

  ::testing::internal::CaptureStderr();
  // The answer counts removed files only: .a.md.backup.1 and .backup.x.
  const json removed = ok("cleanup_old_backups", {{"dir", d.string()}, {"ttlHours", 2}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(names_in(d), (std::vector<std::string>{".b.md.backup.2", ".d.md.bak.4", ".e.md.backup.5",
                                                   ".f.backup.6", "c.md.backup.3"}));
  EXPECT_EQ(log.rfind("[atomic_write] backup cleanup skipped " + (d / ".f.backup.6").string() + ": ", 0), 0u)
      << log;

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ok("cleanup_old_backups", {{"dir", d.string()}, {"ttlHours", 0}}),
            1);  // the younger one; the future one stays
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(d / ".e.md.backup.5"));
  // A missing directory, or a file in place of one, answers 0 and is no error.
  EXPECT_EQ(ok("cleanup_old_backups", {{"dir", (root_ / "missing").string()}, {"ttlHours", 0}}), 0);
  EXPECT_EQ(ok("cleanup_old_backups", {{"dir", (d / "c.md.backup.3").string()}, {"ttlHours", 0}}), 0);
}

// A writer killed at any moment leaves the whole old file or the whole new one.
TEST(AtomicWriteCrash, AKilledWriterNeverLeavesAMix) {
  const ScratchDir dir("tarvolen-crash");
  const std::string target = (dir.path / "state.json").string();
  // The two versions differ in length and in every byte, so a cut or mixed file equals neither.
  // Their size, 3 MiB and 1 MiB, stretches the write so that kills can land inside it.
  const std::string a(3 << 20, 'A');
  const std::string b(1 << 20, 'B');
  // Written before the first kill, so the target exists even when a child dies before finishing
  // anything.
  tarvolen::atomic_write_file(target, a);

  // The fixed seed repeats the same delays on each run; where a kill lands still depends on
  // scheduling.
  std::mt19937 rng(12345);
  std::set<char> seen;
  for (int round = 0; round < 40; ++round) {
    // Even rounds begin with b and odd ones with a. The flip inside the work changes the child's
    // copy of memory only, so the parent's value stays as set here.
    bool flip = round % 2 == 0;
    // The child lives for at most about 40 ms and writes again and again until the kill.
    ASSERT_TRUE(run_and_kill(rng, 40000, [&] {
      tarvolen::atomic_write_file(target, flip ? b : a);
      flip = !flip;
    })) << "the writer failed on its own";

    const std::string now = read_file(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    // Reading the first character is fine here, because the assertion above has shown the content
    // to be one of two non-empty strings.
    seen.insert(now[0]);
    for (const auto& e :
         fs::directory_iterator(dir.path))  // leftovers of a kill are temporaries, never the target
      if (e.path().filename() != "state.json") fs::remove(e.path());
  }
  // The file starts out as a, so finding b as well proves that some child completed a replacement
  // before it died.
  EXPECT_EQ(seen.size(), 2u) << "the kills never landed after a rename";
}

}  // namespace
