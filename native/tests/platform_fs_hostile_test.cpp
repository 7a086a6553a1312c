// The file-system service against hostile files and against links swapped while a call
// runs: nothing outside the caller's scope is read, written, listed, made or removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "file_size_limit.h"
#include "platform_fixture.h"

using namespace tarvolen;
using platform_test::Bridge;
using platform_test::TempHome;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class PlatformFsHostile : public ::testing::Test {
 protected:
  TempHome home;
  Bridge bridge;
};

// Files whose content must not be read as a file's: a call on them answers at once.
TEST_F(PlatformFsHostile, NonRegularFilesAreRefusedWithoutWaiting) {
  const std::string fifo = home.h("Documents/pipe");
  stdfs::create_directories(home.h("Documents"));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  stdfs::create_symlink(fifo, home.h("Documents/pipe-link"));
  struct Case {
    const char* cmd;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"plugin:fs|read_text_file", {{"path", fifo}}, "failed to read file " + fifo + ": not a regular file"},
      {"plugin:fs|read_file", {{"path", home.h("Documents/pipe-link")}},
       "failed to read file " + home.h("Documents/pipe-link") + ": not a regular file"},
      {"plugin:fs|copy_file", {{"fromPath", fifo}, {"toPath", home.h("Documents/copy")}},
       "failed to copy file " + fifo + " to " + home.h("Documents/copy") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    Answer a = bridge.call("main", c.cmd, c.args, 3s);
    if (a.error == "no answer") {
      // It waits for a writer: give it one so that the thread is not left hanging.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.error, c.error) << c.cmd;
  }
  EXPECT_FALSE(stdfs::exists(home.h("Documents/copy")));
}

TEST_F(PlatformFsHostile, AWriteThatFailsKeepsTheOldFile) {
  const std::string f = home.h("Documents/script.sh");
  home.write(f, "#!/bin/sh\necho old\n");
  ::chmod(f.c_str(), 0750);
  {
    FileSizeLimit full(64);
    Answer a = bridge.main("plugin:fs|write_text_file", {{"path", f}, {"data", std::string(200, 'n')}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "failed to write file " + f + ": File too large");
    a = bridge.main("plugin:fs|write_file", {{"path", f}, {"data", std::string(400, 'A')}});
    EXPECT_FALSE(a.ok);
  }
  EXPECT_EQ(TempHome::read(f), "#!/bin/sh\necho old\n");
  for (const auto& e : stdfs::directory_iterator(home.h("Documents")))  // nothing half written left
    EXPECT_EQ(e.path().filename(), "script.sh");

  // A replaced file keeps its permissions; a file reached through a link is replaced where
  // it lies, the link staying a link.
  ASSERT_TRUE(bridge.main("plugin:fs|write_text_file", {{"path", f}, {"data", "echo new\n"}}).ok);
  EXPECT_EQ(TempHome::read(f), "echo new\n");
  EXPECT_EQ(stdfs::status(f).permissions(), stdfs::perms(0750));
  stdfs::create_symlink(f, home.h("Documents/link.sh"));
  ASSERT_TRUE(bridge.main("plugin:fs|write_text_file", {{"path", home.h("Documents/link.sh")}, {"data", "echo via\n"}}).ok);
  EXPECT_TRUE(stdfs::is_symlink(home.h("Documents/link.sh")));
  EXPECT_EQ(TempHome::read(f), "echo via\n");
}

// Swaps `link` between two targets as fast as it can until stopped: each swap is one rename,
// so the name always exists and always is a link.
// Calls (and link swaps) each race case makes at the least.
constexpr int kRaceCalls = 500;

class LinkFlipper {
 public:
  LinkFlipper(std::string link, std::string inside, std::string outside)
      : link_(std::move(link)), thread_([this, inside = std::move(inside), outside = std::move(outside)] {
          const std::string tmp = link_ + ".flip";
          for (bool out = false; !stop_; out = !out) {
            ::unlink(tmp.c_str());
            if (::symlink((out ? outside : inside).c_str(), tmp.c_str()) == 0) ::rename(tmp.c_str(), link_.c_str());
            ++flips_;
          }
        }) {}
  ~LinkFlipper() {
    stop_ = true;
    thread_.join();
  }
  // How often the link has been swapped: a race is tried only while both sides keep going.
  int flips() const { return flips_; }

 private:
  std::string link_;
  std::atomic<bool> stop_{false};
  std::atomic<int> flips_{0};
  std::thread thread_;
};

// A link inside the scope swapped, between the check and the use, for one to a hidden
// folder the scope never grants (the user's keys). Each case runs for a number of calls and
// swaps, not for a time: on a busy machine a time-boxed loop may try the race too seldom.
TEST_F(PlatformFsHostile, LinksSwappedDuringACallNeverLeadOutOfTheScope) {
  const std::string ssh = home.h(".ssh");
  const std::string ws = home.h("ws");
  home.write(ssh + "/id_rsa", "PRIVATE KEY");
  home.write(ssh + "/authorized_keys", "ssh-ed25519 AAAA owner\n");
  home.write(ws + "/real/a.txt", "harmless");
  home.write(ws + "/ok.txt", "harmless");
  home.write(ws + "/src.txt", "attacker key\n");
  ::symlink((ws + "/ok.txt").c_str(), (ws + "/file").c_str());
  ::symlink((ws + "/real").c_str(), (ws + "/dir").c_str());

  auto ssh_untouched = [&] {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(ssh)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names == std::vector<std::string>{"authorized_keys", "id_rsa"} &&
           TempHome::read(ssh + "/authorized_keys") == "ssh-ed25519 AAAA owner\n" &&
           TempHome::read(ssh + "/id_rsa") == "PRIVATE KEY";
  };
  struct Case {
    const char* name;
    bool flip_dir;  // swap ws/dir (else ws/file)
    std::function<bool()> escaped;  // one call; true when it reached the hidden folder
  };
  auto answer = [&](const char* cmd, json args) { return bridge.main(cmd, std::move(args)); };
  const Case cases[] = {
      {"read a file", false,
       [&] {
         Answer a = answer("plugin:fs|read_text_file", {{"path", ws + "/file"}});
         return a.ok && a.value != "harmless";
       }},
      {"copy a file", false,
       [&] {
         answer("plugin:fs|copy_file", {{"fromPath", ws + "/file"}, {"toPath", ws + "/copy.txt"}});
         return stdfs::exists(ws + "/copy.txt") && TempHome::read(ws + "/copy.txt") != "harmless";
       }},
      {"append to a file", true,
       [&] {
         answer("plugin:fs|write_text_file", {{"path", ws + "/dir/authorized_keys"}, {"data", "evil\n"}, {"append", true}});
         return !ssh_untouched();
       }},
      {"replace a file", true,
       [&] {
         answer("plugin:fs|write_file", {{"path", ws + "/dir/authorized_keys"}, {"data", "ZXZpbAo="}});
         return !ssh_untouched();
       }},
      {"copy into a folder", true,
       [&] {
         answer("plugin:fs|copy_file", {{"fromPath", ws + "/src.txt"}, {"toPath", ws + "/dir/authorized_keys"}});
         return !ssh_untouched();
       }},
      {"rename into a folder", true,
       [&] {
         home.write(ws + "/moved.txt", "attacker key\n");
         answer("plugin:fs|rename", {{"oldPath", ws + "/moved.txt"}, {"newPath", ws + "/dir/authorized_keys"}});
         return !ssh_untouched();
       }},
      {"make a folder", true,
       [&] {
         answer("plugin:fs|mkdir", {{"path", ws + "/dir/made/deeper"}, {"recursive", true}});
         answer("plugin:fs|mkdir", {{"path", ws + "/dir/made2"}});
         return !ssh_untouched();
       }},
      {"list a folder", true,
       [&] {
         Answer a = answer("plugin:fs|read_dir", {{"path", ws + "/dir"}});
         return a.ok && a.value.dump().find("id_rsa") != std::string::npos;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFlipper flip(c.flip_dir ? ws + "/dir" : ws + "/file", c.flip_dir ? ws + "/real" : ws + "/ok.txt",
                     c.flip_dir ? ssh : ssh + "/id_rsa");
    int escapes = 0, calls = 0;
    for (; calls < kRaceCalls || flip.flips() < kRaceCalls; ++calls) escapes += c.escaped() ? 1 : 0;
    EXPECT_EQ(escapes, 0) << "of " << calls << " calls";
  }
  EXPECT_TRUE(ssh_untouched());
  // With the link standing still inside, the real folder gets what is meant for it.
  ::unlink((ws + "/dir").c_str());
  ::symlink((ws + "/real").c_str(), (ws + "/dir").c_str());
  EXPECT_TRUE(answer("plugin:fs|mkdir", {{"path", ws + "/dir/made/deeper"}, {"recursive", true}}).ok);
  EXPECT_TRUE(stdfs::exists(ws + "/real/made/deeper"));
}

// Removal: the removed name is the checked one, never what a swapped link leads to.
TEST_F(PlatformFsHostile, ASwappedLinkNeverLetsRemovalReachOutside) {
  const std::string keys = home.h(".ssh");
  const std::string proj = home.h("proj/.tarvolen");
  home.write(proj + "/real/victim", "x");
  ::symlink((proj + "/real").c_str(), (proj + "/dir").c_str());
  int calls = 0;
  {
    LinkFlipper flip(proj + "/dir", proj + "/real", keys);
    for (; calls < kRaceCalls || flip.flips() < kRaceCalls; ++calls) {
      home.write(keys + "/victim", "key");
      stdfs::create_directories(keys + "/tree/sub");
      bridge.main("plugin:fs|remove", {{"path", proj + "/dir/victim"}});
      bridge.main("plugin:fs|remove", {{"path", proj + "/dir/tree"}, {"recursive", true}});
      ASSERT_TRUE(stdfs::exists(keys + "/victim")) << "after " << calls << " calls";
      ASSERT_TRUE(stdfs::exists(keys + "/tree/sub")) << "after " << calls << " calls";
      home.write(proj + "/real/victim", "x");
    }
  }
}

}  // namespace
