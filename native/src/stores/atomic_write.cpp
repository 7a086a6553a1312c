#include "stores/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <iostream>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>
#include <random>
#include <unordered_map>
#include <vector>

#include "app/args.h"
#include "app/tasks.h"
#include "stores/encoding.h"
#include "stores/file_io.h"

namespace tarvolen {

namespace {

// The path without its last component ("" for a bare name, meaning the current
// directory); nothing for an empty path or a root.
std::optional<std::string> parent_of(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::string_view p(path.data(), end);
  if (p.empty() || p == "/") return std::nullopt;
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  size_t pe = slash;
  while (pe > 0 && p[pe - 1] == '/') --pe;
  return pe == 0 ? std::string("/") : std::string(p.substr(0, pe));
}

std::string last_component(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return begin >= end ? std::string() : path.substr(begin, end - begin);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string prepare_parent(const std::string& path) {
  auto parent = parent_of(path);
  if (!parent) throw CommandError("path has no parent: " + path);
  if (!parent->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*parent, ec);
    if (ec) throw CommandError("create_dir_all(" + *parent + ") failed: " + ec.message());
  }
  return *parent;
}

namespace {

uint64_t entropy_seed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) seed = std::random_device{}();
  return seed;
}

struct TempFile {
  int fd = -1;
  std::string path;
  void discard() {
    ::unlink(path.c_str());
    ::close(fd);
  }
};

// Creates ".tmp" + 6 random letters and digits in `dir` ("" = the current directory),
// exclusively and owner-only, so that the final rename never crosses a file system and
// never reuses someone else's file.
TempFile create_temp(const std::string& dir, const std::string& error_prefix) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng(entropy_seed());
  std::string abs_dir = dir;
  if (dir.empty() || dir[0] != '/') {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) throw CommandError(error_prefix + ec.message());
    abs_dir = dir.empty() ? cwd.string() : (cwd / dir).string();
  }
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  for (uint32_t attempt = 0; attempt < 65536; ++attempt) {
    if (attempt == 3) {
      // Three names taken in a row: perhaps a generator state shared with a forked
      // parent. Fresh entropy breaks the pattern; without it we go on as we are.
      uint64_t seed;
      if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) rng.seed(seed);
    }
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kChars[pick(rng)];
    TempFile t{-1, join(abs_dir, name)};
    t.fd = ::open(t.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (t.fd >= 0) return t;
    if (errno == EEXIST || errno == EADDRINUSE) continue;
    throw CommandError(error_prefix + errno_text(errno) + " at path " + quote_text(t.path));
  }
  throw CommandError(error_prefix + "too many temporary files exist at path " + quote_text(abs_dir));
}

// Copies everything from `in` to `out`. Answers 0 or errno.
int copy_bytes(int in, int out) {
  bool plain = false;
  std::vector<char> buf;
  for (;;) {
    if (!plain) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        return errno;
      plain = true;  // not offered between these files: copy through memory
      buf.resize(1 << 20);
    }
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int err = write_all(out, buf.data(), static_cast<size_t>(n))) return err;
  }
}

struct Source {
  int fd = -1;
  mode_t mode = 0;
  ~Source() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a regular file to copy from (following links). Answers the cause on failure.
std::optional<std::string> open_source(const std::string& path, Source& src) {
  src.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (src.fd < 0) return errno_text(errno);
  struct stat st;
  if (::fstat(src.fd, &st) != 0) return errno_text(errno);
  if (!S_ISREG(st.st_mode)) return "the source path is not a regular file";
  src.mode = st.st_mode & 07777;
  return std::nullopt;
}

struct CopyFailure {
  int err;
  std::string cause;
};

// A new file `to` with the bytes and permission bits of `from`; an existing `to` is never
// touched (EEXIST). A partial copy is removed.
std::optional<CopyFailure> copy_to_new_file(const std::string& from, const std::string& to) {
  Source src;
  if (auto cause = open_source(from, src)) return CopyFailure{0, *cause};
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return CopyFailure{errno, errno_text(errno)};
  int err = copy_bytes(src.fd, out);
  if (!err && ::fchmod(out, src.mode) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  if (err) {
    ::unlink(to.c_str());
    return CopyFailure{err, errno_text(err)};
  }
  return std::nullopt;
}

// Temporary files of this module's own pattern (".tmp" + 6 letters or digits) that nobody
// has touched for this long were left by a write that was killed: the next write in that
// folder removes them. A write in progress keeps its file fresh, and this process's own
// are skipped by name as well.
constexpr auto kStaleTempAge = std::chrono::minutes(10);

std::mutex& in_flight_mu() {
  static std::mutex mu;
  return mu;
}
std::set<std::string>& in_flight() {
  static std::set<std::string> names;
  return names;
}

bool is_own_temp_name(const std::string& name) {
  if (name.size() != 10 || name.compare(0, 4, ".tmp") != 0) return false;
  for (size_t i = 4; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

void sweep_stale_temps(const std::string& dir) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!is_own_temp_name(name)) continue;
    const std::string path = join(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    const auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    if (now - mtime < kStaleTempAge) continue;
    {
      std::lock_guard lock(in_flight_mu());
      if (in_flight().count(path)) continue;
    }
    ::unlink(path.c_str());
  }
  ::closedir(d);
}

void write_in(const std::string& parent, const std::string& path, const std::string& content) {
  sweep_stale_temps(parent);
  TempFile t = create_temp(parent, "tempfile create failed: ");
  {
    std::lock_guard lock(in_flight_mu());
    in_flight().insert(t.path);
  }
  struct Forget {
    std::string path;
    ~Forget() {
      std::lock_guard lock(in_flight_mu());
      in_flight().erase(path);
    }
  } forget{t.path};
  if (int err = write_all(t.fd, content.data(), content.size())) {
    t.discard();
    throw CommandError("tempfile write failed: " + errno_text(err) + " at path " + quote_text(t.path));
  }
  if (int err = fsync_retry(t.fd)) {
    t.discard();
    throw CommandError("fsync failed: " + errno_text(err));
  }
  if (::rename(t.path.c_str(), path.c_str()) != 0) {
    int err = errno;
    t.discard();
    throw CommandError("atomic rename failed: " + errno_text(err));
  }
  ::close(t.fd);
  sync_parent_dir(t.path);
}

int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// One queue per target that has a job queued or running; the entry goes when its queue
// runs dry, so the map holds only the files being written right now.
struct TargetQueues {
  std::mutex mu;
  std::unordered_map<std::string, std::deque<std::function<void()>>> queues;
};

TargetQueues& target_queues() {
  static TargetQueues q;
  return q;
}

std::string order_key(const std::string& target) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(target, ec);
  return ec ? target : abs.lexically_normal().string();
}

void run_queue(const std::string& key) {
  auto& q = target_queues();
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(q.mu);
      auto it = q.queues.find(key);
      if (it->second.empty()) {
        q.queues.erase(it);
        return;
      }
      job = std::move(it->second.front());
      it->second.pop_front();
    }
    job();
  }
}

}  // namespace

void in_target_order(const std::string& target, std::function<void()> job) {
  const std::string key = order_key(target);
  auto& q = target_queues();
  {
    std::lock_guard lock(q.mu);
    auto [it, first] = q.queues.try_emplace(key);
    it->second.push_back(std::move(job));
    if (!first) return;  // the thread working through this queue takes it
  }
  blocking_pool().post([key] { run_queue(key); });
}

void atomic_write_file(const std::string& path, const std::string& content) {
  write_in(prepare_parent(path), path, content);
}

json atomic_write_with_backup(const std::string& path, const std::string& content) {
  const std::string parent = prepare_parent(path);
  std::string backup;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    const std::string name = last_component(path);
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
      throw CommandError("invalid filename: " + path);
    // Two backups in one millisecond must not overwrite each other: the backup is created
    // exclusively, and a taken name moves the stamp on by a millisecond.
    int64_t stamp = now_ms();
    for (int tries = 0;; ++tries, ++stamp) {
      backup = join(parent, "." + name + ".backup." + std::to_string(stamp));
      auto failure = copy_to_new_file(path, backup);
      if (!failure) break;
      if (failure->err != EEXIST || tries >= 10000)
        throw CommandError("backup copy " + path + " -> " + backup + " failed: " + failure->cause);
    }
  }
  try {
    write_in(parent, path, content);
  } catch (const CommandError&) {
    if (!backup.empty()) ::unlink(backup.c_str());
    throw;
  }
  return json{{"wrote", true}, {"backup_path", backup.empty() ? json(nullptr) : json(backup)}};
}

void restore_from_backup(const std::string& target, const std::string& backup) {
  struct stat st;
  if (::stat(backup.c_str(), &st) != 0) throw CommandError("backup not found: " + backup);
  if (::rename(backup.c_str(), target.c_str()) == 0) {
    sync_parent_dir(target);
    return;
  }
  const int err = errno;
  if (err != EXDEV) throw CommandError("restore rename failed: " + errno_text(err));

  // Different file systems: copy through a temporary file beside the target, so that the
  // target too is replaced in one step.
  const std::string prefix = "restore copy failed: ";
  Source src;
  if (auto cause = open_source(backup, src)) throw CommandError(prefix + *cause);
  TempFile t = create_temp(parent_of(target).value_or(""), prefix);
  int cerr = copy_bytes(src.fd, t.fd);
  if (!cerr && ::fchmod(t.fd, src.mode) != 0) cerr = errno;
  if (!cerr) cerr = fsync_retry(t.fd);
  if (!cerr && ::rename(t.path.c_str(), target.c_str()) != 0) cerr = errno;
  if (cerr) {
    t.discard();
    throw CommandError(prefix + errno_text(cerr));
  }
  ::close(t.fd);
  sync_parent_dir(target);
  if (::unlink(backup.c_str()) != 0) throw CommandError("backup cleanup failed: " + errno_text(errno));
}

uint64_t cleanup_old_backups(const std::string& dir, uint64_t ttl_hours) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  constexpr int64_t kNsPerHour = int64_t{3600} * 1000000000;
  const int64_t limit_ns = ttl_hours > static_cast<uint64_t>(INT64_MAX / kNsPerHour)
                               ? INT64_MAX
                               : static_cast<int64_t>(ttl_hours) * kNsPerHour;
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw CommandError("read_dir(" + dir + ") failed: " + errno_text(errno));
  uint64_t removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name[0] != '.' || name.find(".backup.") == std::string::npos) continue;
    const std::string path = join(dir, name);
    struct stat es;
    if (::lstat(path.c_str(), &es) != 0) continue;
    const int64_t mtime_ns = int64_t{es.st_mtim.tv_sec} * 1000000000 + es.st_mtim.tv_nsec;
    if (mtime_ns > now_ns) continue;
    if (now_ns - mtime_ns <= limit_ns) continue;
    if (::unlink(path.c_str()) == 0)
      ++removed;
    else
      std::cerr << "[atomic_write] backup cleanup skipped " + path + ": " + errno_text(errno) + "\n"
                << std::flush;
  }
  ::closedir(d);
  return removed;
}

}  // namespace tarvolen
