// Watching files and folders for changes (inotify), with a settling delay: the changes seen
// during the delay after the first one go out together, one notice per kind. Every watch of
// the program shares one inotify instance and one thread: the system allows a user only a
// few instances (128 by default), and the user's other programs need theirs.
#pragma once

#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarvolen {

struct WatchChange {
  std::string type;  // "create", "modify" or "remove"
  std::vector<std::string> paths;
};

class PathWatch {
 public:
  using Sink = std::function<void(const WatchChange&)>;

  // Starts watching. A folder is watched for changes of its entries (and, when recursive,
  // of everything below it, folders created later included); a file through its folder, so
  // that replacing it by a rename is seen too. Throws CommandError when a path cannot be
  // watched. `sink` runs on the shared watching thread.
  PathWatch(const std::vector<std::string>& paths, bool recursive, std::chrono::milliseconds delay, Sink sink);
  ~PathWatch();  // stops; no notice of it runs any more once this returns
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

 private:
  friend class InotifyHub;
  struct Dir {
    std::string path;
    bool all = false;             // every entry, or only `names`
    std::set<std::string> names;  // files watched through this folder
    bool recursive = false;
    bool root = false;            // a folder the caller named
  };

  void add_dir(const std::string& path, bool recursive, bool root, const std::string* only_name);
  void add_tree(const std::string& path, bool announce);
  void drop_tree(const std::string& path);
  void handle(const inotify_event& ev);
  void note(const std::string& path, const char* type);
  void flush();

  std::chrono::milliseconds delay_;
  Sink sink_;
  std::unordered_map<int, Dir> dirs_;
  // The pending changes in the order they were first seen.
  std::vector<std::pair<std::string, std::string>> pending_;
  std::unordered_map<std::string, size_t> pending_index_;
  std::chrono::steady_clock::time_point deadline_{};
};

// The program's watches by id.
class WatchRegistry {
 public:
  uint32_t add(std::unique_ptr<PathWatch> watch);
  bool remove(uint32_t id);
  void clear();

 private:
  std::mutex mu_;
  uint32_t next_ = 1;
  std::map<uint32_t, std::unique_ptr<PathWatch>> watches_;
};

WatchRegistry& watch_registry();

}  // namespace tarvolen
