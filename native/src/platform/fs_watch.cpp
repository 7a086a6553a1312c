#include "platform/fs_watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "app/args.h"
#include "platform/text.h"

namespace tarvolen {

namespace {

constexpr uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string child(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// How a new change of a path combines with the one already pending for it.
std::string combine(const std::string& before, const std::string& now) {
  if (before == "create" && now == "modify") return "create";
  if (before == "create" && now == "remove") return "";  // came and went: nothing to tell
  if (before == "remove" && now == "create") return "modify";
  return now;
}

}  // namespace

// The one inotify instance of the program and the thread that reads it. Its mutex guards
// every watch's state: the thread holds it while it hands events to watches and runs their
// sinks, and a watch takes it to start or stop.
class InotifyHub {
 public:
  static InotifyHub& instance() {
    static auto* hub = new InotifyHub;  // lives until exit, like the thread pools
    return *hub;
  }

  std::recursive_mutex& mutex() { return mu_; }

  // With the mutex held. Throws CommandError.
  int add(PathWatch* w, const std::string& path) {
    if (fd_ < 0) throw CommandError("failed to start watching: " + platform::errno_message(init_error_));
    int wd = inotify_add_watch(fd_, path.c_str(), kDirMask);
    if (wd < 0) throw CommandError("failed to watch " + path + ": " + platform::errno_message(errno));
    subscribers_[wd].insert(w);
    return wd;
  }
  // With the mutex held: `w` no longer hears of `wd`; the watch goes when nobody does.
  void remove(PathWatch* w, int wd) {
    auto it = subscribers_.find(wd);
    if (it == subscribers_.end()) return;
    it->second.erase(w);
    if (it->second.empty()) {
      inotify_rm_watch(fd_, wd);
      subscribers_.erase(it);
    }
  }
  void attach(PathWatch* w) { watches_.insert(w); }
  void detach(PathWatch* w) {
    for (const auto& [wd, d] : w->dirs_) remove(w, wd);
    watches_.erase(w);
  }

 private:
  InotifyHub() {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      init_error_ = errno;
      return;
    }
    std::thread([this] { run(); }).detach();
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      int timeout = -1;
      {
        std::lock_guard lock(mu_);
        auto now = std::chrono::steady_clock::now();
        for (PathWatch* w : watches_) {
          if (w->pending_.empty()) continue;
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w->deadline_ - now).count();
          int ms = left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60'000));
          timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
      }
      pollfd p{fd_, POLLIN, 0};
      int n = poll(&p, 1, timeout);
      if (n < 0 && errno != EINTR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::lock_guard lock(mu_);
      if (n > 0 && (p.revents & POLLIN)) {
        for (;;) {
          ssize_t len = read(fd_, buf, sizeof buf);
          if (len <= 0) break;
          for (char* q = buf; q < buf + len;) {
            auto* ev = reinterpret_cast<inotify_event*>(q);
            dispatch(*ev);
            q += sizeof(inotify_event) + ev->len;
          }
        }
      }
      auto now = std::chrono::steady_clock::now();
      for (PathWatch* w : std::vector<PathWatch*>(watches_.begin(), watches_.end()))
        if (watches_.count(w) && !w->pending_.empty() && now >= w->deadline_) w->flush();
    }
  }

  void dispatch(const inotify_event& ev) {
    auto it = subscribers_.find(ev.wd);
    if (it == subscribers_.end()) return;
    // A copy: a watch may add or drop folders while it handles the event.
    const std::set<PathWatch*> to = it->second;
    if (ev.mask & IN_IGNORED) subscribers_.erase(ev.wd);  // the system dropped the watch
    for (PathWatch* w : to) {
      if (!watches_.count(w)) continue;
      try {
        w->handle(ev);
      } catch (...) {
        // One folder that cannot be watched must not stop the others.
      }
    }
  }

  int fd_ = -1;
  int init_error_ = 0;
  std::recursive_mutex mu_;
  std::unordered_map<int, std::set<PathWatch*>> subscribers_;
  std::set<PathWatch*> watches_;
};

PathWatch::PathWatch(const std::vector<std::string>& paths, bool recursive, std::chrono::milliseconds delay,
                     Sink sink)
    : delay_(delay), sink_(std::move(sink)) {
  InotifyHub& hub = InotifyHub::instance();
  std::lock_guard lock(hub.mutex());
  hub.attach(this);
  try {
    for (const auto& given : paths) {
      std::string path = strip_trailing_slashes(given);
      struct stat st;
      if (stat(path.c_str(), &st) != 0)
        throw CommandError("failed to watch " + given + ": " + platform::errno_message(errno));
      if (S_ISDIR(st.st_mode)) {
        if (recursive) add_tree(path, false);
        else add_dir(path, false, true, nullptr);
        for (auto& [wd, d] : dirs_)
          if (d.path == path) d.root = true;
      } else {
        size_t slash = path.find_last_of('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        add_dir(parent_of(path), false, false, &name);
      }
    }
  } catch (...) {
    hub.detach(this);
    throw;
  }
}

PathWatch::~PathWatch() {
  InotifyHub& hub = InotifyHub::instance();
  std::lock_guard lock(hub.mutex());
  hub.detach(this);
}

void PathWatch::add_dir(const std::string& path, bool recursive, bool root, const std::string* only_name) {
  int wd = InotifyHub::instance().add(this, path);
  Dir& d = dirs_[wd];
  d.path = path;
  d.recursive = d.recursive || recursive;
  d.root = d.root || root;
  if (only_name) {
    d.names.insert(*only_name);
  } else {
    d.all = true;
  }
}

// Watches a folder and every folder below it. When `announce`, the entries found are told as
// created: they appeared before their folder could be watched.
void PathWatch::add_tree(const std::string& path, bool announce) {
  std::vector<std::string> todo{path};
  while (!todo.empty()) {
    std::string dir = std::move(todo.back());
    todo.pop_back();
    try {
      add_dir(dir, true, false, nullptr);
    } catch (const CommandError&) {
      if (dir == path && !announce) throw;  // the folder the caller named must be watchable
      continue;                             // one that vanished meanwhile is no error
    }
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string full = child(dir, name);
      if (announce) note(full, "create");
      struct stat st;
      if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) todo.push_back(full);
    }
    closedir(d);
  }
}

// A folder moved away keeps its watch under the old name; forget it and what is below it.
void PathWatch::drop_tree(const std::string& path) {
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    const std::string& p = it->second.path;
    if (p == path || (p.size() > path.size() && p.compare(0, path.size(), path) == 0 && p[path.size()] == '/')) {
      InotifyHub::instance().remove(this, it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

void PathWatch::note(const std::string& path, const char* type) {
  if (pending_.empty()) deadline_ = std::chrono::steady_clock::now() + delay_;
  auto [it, fresh] = pending_index_.try_emplace(path, pending_.size());
  if (fresh) {
    pending_.emplace_back(path, type);
    return;
  }
  std::string& t = pending_[it->second].second;
  t = t.empty() ? type : combine(t, type);
}

void PathWatch::flush() {
  std::vector<WatchChange> out;
  for (const auto& [path, type] : pending_) {
    if (type.empty()) continue;
    WatchChange* c = nullptr;
    for (auto& o : out)
      if (o.type == type) c = &o;
    if (!c) c = &out.emplace_back(WatchChange{type, {}});
    c->paths.push_back(platform::utf8_lossy(path));
  }
  pending_.clear();
  pending_index_.clear();
  for (const auto& c : out) {
    try {
      sink_(c);
    } catch (const std::exception& e) {
      std::cerr << "[fs] watch notice failed: " << e.what() << std::endl;
    } catch (...) {
    }
  }
}

void PathWatch::handle(const inotify_event& ev) {
  auto it = dirs_.find(ev.wd);
  if (it == dirs_.end()) return;
  if (ev.mask & IN_IGNORED) {
    dirs_.erase(it);
    return;
  }
  Dir d = it->second;  // copy: the map may change below
  if (ev.len == 0) {
    // The watched folder itself went away.
    if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && d.root) note(d.path, "remove");
    if (ev.mask & IN_MOVE_SELF) drop_tree(d.path);
    return;
  }
  std::string name = ev.name;
  if (!d.all && !d.names.count(name)) return;
  std::string full = child(d.path, name);
  bool is_dir = ev.mask & IN_ISDIR;
  if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
    note(full, "create");
    if (is_dir && d.recursive) add_tree(full, true);
  } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
    note(full, "remove");
    if (is_dir && (ev.mask & IN_MOVED_FROM)) drop_tree(full);
  } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
    if (!is_dir) note(full, "modify");
  }
}

uint32_t WatchRegistry::add(std::unique_ptr<PathWatch> watch) {
  std::lock_guard lock(mu_);
  uint32_t id = next_++;
  watches_[id] = std::move(watch);
  return id;
}

bool WatchRegistry::remove(uint32_t id) {
  std::unique_ptr<PathWatch> w;
  {
    std::lock_guard lock(mu_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return false;
    w = std::move(it->second);
    watches_.erase(it);
  }
  return true;  // `w` stops its thread here, outside the lock
}

void WatchRegistry::clear() {
  std::map<uint32_t, std::unique_ptr<PathWatch>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(watches_);
  }
}

WatchRegistry& watch_registry() {
  static auto* r = new WatchRegistry;  // lives until exit, like the thread pools
  return *r;
}

}  // namespace tarvolen
