// "plugin:fs|...": the file system for the page, every path checked against the calling
// window's scope for the command before anything is touched. Bytes travel as Base64 text.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/events.h"
#include "config/permissions.h"
#include "platform/fs_watch.h"
#include "platform/services.h"
#include "platform/text.h"

namespace tarvolen {

namespace {

namespace stdfs = std::filesystem;

// How a failed step is told: "failed to {what} {path}: {cause}", or, for a step inside a
// larger operation (a copy), that operation's own prefix followed by the cause.
struct Failure {
  std::string prefix;  // empty: the step's own text
  [[noreturn]] void operator()(const std::string& what, const std::string& path, const std::string& cause) const {
    throw CommandError((prefix.empty() ? "failed to " + what + " " + path + ": " : prefix) + cause);
  }
  [[noreturn]] void operator()(const std::string& what, const std::string& path, int err) const {
    (*this)(what, path, platform::errno_message(err));
  }
};

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) { Failure{}(what, path, err); }

[[noreturn]] void forbidden(const std::string& path) { throw CommandError("forbidden path: " + path); }

std::string checked_path(Invocation& inv, const char* key) {
  std::string path = inv.args.required<std::string>(key);
  require_path(inv, path);
  return path;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) close(fd_);
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// ---- Reaching exactly the checked place ------------------------------------------------
//
// A path is checked as the system walks it, links followed; a link swapped in after that
// check must not take the operation anywhere else. So the operation walks the checked real
// path itself, one component at a time, never following a link: a component that has
// become a link since makes the call fail instead.

struct Located {
  std::string real;  // the real path the operation walks (checked against the scope)
  std::string dir;   // its folder
  std::string name;  // its last component; empty for "/"
};

std::pair<std::string, std::string> split_last(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return {".", p};
  return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

// `follow_last`: a link in the last place stands for what it points at (reading, writing);
// otherwise it is the link itself that is removed or renamed.
Located locate(const Invocation& inv, const std::string& path, bool follow_last) {
  std::string real;
  auto [dir, name] = split_last(path);
  if (follow_last || name == "." || name == ".." || name.empty()) {
    real = resolve_path_links(path);
  } else {
    std::string real_dir = resolve_path_links(dir);
    if (!real_dir.empty()) real = real_dir == "/" ? "/" + name : real_dir + "/" + name;
  }
  if (real.empty() || !permissions().scope_for(inv.window_label, inv.args.command()).allows_path(real))
    forbidden(path);
  auto [rdir, rname] = split_last(real);
  return {real, rdir, real == "/" ? std::string() : rname};
}

// Opens the folder `dir` (an absolute path without links) without following any link on
// the way; with `create`, missing folders are made. Answers -1 with errno set on failure.
int open_dir_nofollow(const std::string& dir, bool create, int last_flags = O_PATH) {
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<std::string> comps;
  for (size_t i = 0; i < dir.size();) {
    size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    if (j > i) comps.push_back(dir.substr(i, j - i));
    i = j + 1;
  }
  for (size_t k = 0; k < comps.size(); ++k) {
    const bool last = k + 1 == comps.size();
    const int flags = (last ? last_flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(fd, comps[k].c_str(), flags);
    if (next < 0 && errno == ENOENT && create) {
      if (mkdirat(fd, comps[k].c_str(), 0777) != 0 && errno != EEXIST) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
      }
      next = openat(fd, comps[k].c_str(), flags);
    }
    int err = errno;
    close(fd);
    if (next < 0) {
      // A link where a folder was checked: O_PATH | O_NOFOLLOW would name the link itself.
      errno = err == ENOTDIR ? ELOOP : err;
      return -1;
    }
    fd = next;
  }
  if (comps.empty() && last_flags != O_PATH) {
    close(fd);
    fd = open("/", last_flags | O_DIRECTORY | O_CLOEXEC);
  }
  return fd;
}

// The folder of a located path, opened for *at() calls.
Fd open_parent(const Located& at, const std::string& what, const std::string& path, const Failure& failed = {}) {
  if (at.name.empty()) failed(what, path, EINVAL);
  Fd dir(open_dir_nofollow(at.dir, false));
  if (dir.get() < 0) failed(what, path, errno);
  return dir;
}

// A regular file opened for reading. A FIFO, socket or device is refused without waiting
// on it: reading one would hang the call or never end.
Fd open_for_reading(const Invocation& inv, const std::string& path, const Failure& failed = {}) {
  Located at = locate(inv, path, true);
  Fd dir = open_parent(at, "open file", path, failed);
  Fd fd(openat(dir.get(), at.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) failed("open file", path, errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) failed("read file", path, errno);
  if (S_ISDIR(st.st_mode)) failed("read file", path, EISDIR);
  if (!S_ISREG(st.st_mode)) failed("read file", path, "not a regular file");
  return fd;
}

std::string read_all(const Invocation& inv, const std::string& path) {
  Fd fd = open_for_reading(inv, path);
  std::string out;
  struct stat st;
  if (fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read file", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int write_bytes(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Fills the file through `fill` (answers 0 or errno) and puts it in place of `path` in one
// rename: a write that fails half-way (a full disk) leaves the old content as it was. A file
// that replaces another keeps its permissions unless `fill` sets its own (`keep_mode` false).
void replace_file(const Invocation& inv, const std::string& path, const std::function<int(int)>& fill,
                  const Failure& failed = {}, bool keep_mode = true) {
  Located at = locate(inv, path, true);
  Fd dir = open_parent(at, "open file", path, failed);
  struct stat old;
  const bool existed = fstatat(dir.get(), at.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISDIR(old.st_mode)) failed("open file", path, EISDIR);

  thread_local std::mt19937_64 rng(std::random_device{}());
  std::string tmp;
  Fd fd;
  for (int attempt = 0; fd.get() < 0; ++attempt) {
    tmp = "." + at.name.substr(0, 200) + ".tmp" + std::to_string(rng() % 1000000000);
    fd = Fd(openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() >= 0) break;
    if (errno == EEXIST && attempt < 16) continue;
    if (errno == EACCES || errno == EPERM) {
      // A folder we may not add to, holding a file we may write: write the file in place.
      Fd direct(openat(dir.get(), at.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (direct.get() < 0) failed("open file", path, errno);
      if (int err = fill(direct.get())) failed("write file", path, err);
      if (close(direct.release()) != 0) failed("write file", path, errno);
      return;
    }
    failed("open file", path, errno);
  }
  int err = fill(fd.get());
  if (!err && keep_mode && existed && S_ISREG(old.st_mode) && fchmod(fd.get(), old.st_mode & 07777) != 0) err = errno;
  if (close(fd.release()) != 0 && !err) err = errno;
  if (!err && renameat(dir.get(), tmp.c_str(), dir.get(), at.name.c_str()) != 0) err = errno;
  if (err) {
    unlinkat(dir.get(), tmp.c_str(), 0);
    failed("write file", path, err);
  }
}

void write_data(const Invocation& inv, const std::string& path, std::string_view data, bool append) {
  if (!append) {
    replace_file(inv, path, [data](int fd) { return write_bytes(fd, data); });
    return;
  }
  Located at = locate(inv, path, true);
  Fd dir = open_parent(at, "open file", path);
  Fd fd(openat(dir.get(), at.name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail("open file", path, errno);
  if (int err = write_bytes(fd.get(), data)) fail("write file", path, err);
  if (close(fd.release()) != 0) fail("write file", path, errno);
}

// Removes the folder `name` in `dir` with everything in it, links removed and never followed.
int remove_tree_at(int dir, const std::string& name) {
  int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = fdopendir(fd);
  if (!d) {
    int err = errno;
    close(fd);
    return err;
  }
  int err = 0;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    int r = S_ISDIR(st.st_mode) ? remove_tree_at(fd, n) : (unlinkat(fd, n.c_str(), 0) == 0 ? 0 : errno);
    if (r && r != ENOENT && !err) err = r;
  }
  closedir(d);
  if (err) return err;
  return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int64_t mtime_ms(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

json cmd_exists(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

json cmd_stat(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  struct stat st, lst;
  if (stat(path.c_str(), &st) != 0) fail("get metadata of", path, errno);
  bool link = lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  return json{{"size", static_cast<uint64_t>(st.st_size)},
              {"mtime", mtime_ms(st)},
              {"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", link}};
}

json cmd_mkdir(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  bool recursive = inv.args.optional_or<bool>("recursive", false);
  Located at = locate(inv, path, recursive);
  if (!recursive) {
    Fd dir = open_parent(at, "create directory", path);
    if (mkdirat(dir.get(), at.name.c_str(), 0777) != 0) fail("create directory", path, errno);
    return nullptr;
  }
  Fd made(open_dir_nofollow(at.real, true));
  if (made.get() < 0) fail("create directory", path, errno == ENOTDIR ? EEXIST : errno);
  return nullptr;
}

json cmd_read_text_file(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  return platform::utf8_lossy(read_all(inv, path));
}

// Reads `len` bytes at `at` (fewer at the end of the file).
std::string read_at(int fd, const std::string& path, uint64_t at, size_t len) {
  std::string out(len, '\0');
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, out.data() + done, len - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read file", path, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

uint64_t size_of(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) fail("read file", path, errno);
  return static_cast<uint64_t>(st.st_size);
}

// A large text file cut into pieces of about `chunkBytes` that end right after a line break
// (the last one at the end of the file), as [start, end] byte offsets: the page reads them one
// after another and takes in each piece while the next is on its way. A line longer than a
// piece makes its piece longer; a piece never splits a line or a character.
json cmd_line_ranges(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  const uint64_t chunk = std::max<uint64_t>(1, inv.args.required<uint64_t>("chunkBytes"));
  Fd fd = open_for_reading(inv, path);
  const uint64_t size = size_of(fd.get(), path);
  json ranges = json::array();
  uint64_t start = 0;
  constexpr size_t kProbe = 64 * 1024;
  while (start < size) {
    uint64_t end = size;
    // The first line break at or after start + chunk - 1 ends the piece.
    for (uint64_t at = start + chunk - 1; at < size; at += kProbe) {
      std::string block = read_at(fd.get(), path, at, static_cast<size_t>(std::min<uint64_t>(kProbe, size - at)));
      if (block.empty()) break;
      if (auto nl = block.find('\n'); nl != std::string::npos) {
        end = at + nl + 1;
        break;
      }
    }
    ranges.push_back(json::array({start, end}));
    start = end;
  }
  return ranges;
}

// The text of bytes [start, end) of a file (cut at its end), as read_text_file gives it.
json cmd_read_text_range(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  const uint64_t start = inv.args.required<uint64_t>("start");
  const uint64_t end = inv.args.required<uint64_t>("end");
  if (end < start) throw CommandError("invalid args `end` for command `" + inv.args.command() + "`: before `start`");
  Fd fd = open_for_reading(inv, path);
  const uint64_t size = size_of(fd.get(), path);
  if (start >= size) return std::string();
  return platform::utf8_lossy(read_at(fd.get(), path, start, static_cast<size_t>(std::min(end, size) - start)));
}

// Base64 text for the script message; with `bytes` the bytes themselves, for the page's bulk
// calls, whose answer is the response body as it is.
json cmd_read_file(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  std::string data = read_all(inv, path);
  if (inv.args.optional_or<bool>("bytes", false)) return json::binary(std::vector<uint8_t>(data.begin(), data.end()));
  return platform::base64_encode(data);
}

// The data as it came, not copied out: it may be a file of megabytes. A bulk call's body as it
// lies beside the arguments; else the argument itself, when it holds text (`bytes` false) or a
// binary value (`bytes` true).
std::optional<std::string_view> data_arg(const Invocation& inv, bool bytes) {
  const Payload& p = inv.args.payload();
  if (auto bulk = bulk_data_at(p, "/data", bytes)) return bulk;
  if (!p.value.is_object() || p.duplicates.count("/data")) return std::nullopt;
  auto it = p.value.find("data");
  if (it == p.value.end()) return std::nullopt;
  if (!bytes && it->is_string()) return std::string_view(it->get_ref<const std::string&>());
  if (bytes && it->is_binary())
    return std::string_view(reinterpret_cast<const char*>(it->get_binary().data()), it->get_binary().size());
  return std::nullopt;
}

json cmd_write_text_file(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  const bool append = inv.args.optional_or<bool>("append", false);
  if (const auto data = data_arg(inv, false)) {
    write_data(inv, path, *data, append);
    return nullptr;
  }
  write_data(inv, path, inv.args.required<std::string>("data"), append);  // refused with its text
  return nullptr;
}

json cmd_write_file(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  const bool append = inv.args.optional_or<bool>("append", false);
  // The bytes themselves when they came as a bulk call's body, else Base64 text.
  if (const auto bytes = data_arg(inv, true)) {
    write_data(inv, path, *bytes, append);
    return nullptr;
  }
  auto data = platform::base64_decode(inv.args.required<std::string>("data"));
  if (!data)
    throw CommandError("invalid args `data` for command `" + inv.args.command() + "`: expected Base64 text");
  write_data(inv, path, *data, append);
  return nullptr;
}

// The bytes move inside the kernel (copy_file_range, which lets the file system clone or copy
// server-side, else sendfile), so a file of gigabytes is never read into this process.
// Answers 0 or errno.
int kernel_copy(int in, int out) {
  constexpr size_t kChunk = size_t{1} << 30;
  bool use_range = true;
  off_t copied = 0;
  for (;;) {
    ssize_t n = use_range ? copy_file_range(in, nullptr, out, nullptr, kChunk, 0) : sendfile(out, in, nullptr, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (use_range && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        use_range = false;
        continue;
      }
      return errno;
    }
    // Files that report no size (as some pseudo-files do) give nothing to copy_file_range.
    if (n == 0 && use_range && copied == 0) {
      use_range = false;
      continue;
    }
    if (n == 0) return 0;
    copied += n;
  }
}

// The target gets the source's permission bits, as a copy made by `cp` does, and takes the
// place of the old one in one rename (a full disk leaves the old target whole).
json cmd_copy_file(Invocation& inv) {
  std::string from = checked_path(inv, "fromPath");
  std::string to = checked_path(inv, "toPath");
  const Failure failed{"failed to copy file " + from + " to " + to + ": "};
  Fd src = open_for_reading(inv, from, failed);
  struct stat st;
  if (fstat(src.get(), &st) != 0) failed("copy file", from, errno);
  struct stat dst;
  if (stat(to.c_str(), &dst) == 0 && dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) failed("copy file", from, EEXIST);
  replace_file(inv, to, [&](int out) {
    if (fchmod(out, st.st_mode & 07777) != 0) return errno;
    return kernel_copy(src.get(), out);
  }, failed, false);
  return nullptr;
}

json cmd_rename(Invocation& inv) {
  std::string from = checked_path(inv, "oldPath");
  std::string to = checked_path(inv, "newPath");
  auto rename_failed = [&](int err) {
    throw CommandError("failed to rename " + from + " to " + to + ": " + platform::errno_message(err));
  };
  Located a = locate(inv, from, false), b = locate(inv, to, false);
  if (a.name.empty() || b.name.empty()) rename_failed(EBUSY);
  Fd da(open_dir_nofollow(a.dir, false));
  if (da.get() < 0) rename_failed(errno);
  Fd db(open_dir_nofollow(b.dir, false));
  if (db.get() < 0) rename_failed(errno);
  if (renameat(da.get(), a.name.c_str(), db.get(), b.name.c_str()) != 0) rename_failed(errno);
  return nullptr;
}

json cmd_remove(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  bool recursive = inv.args.optional_or<bool>("recursive", false);
  Located at = locate(inv, path, false);
  Fd dir = open_parent(at, "remove", path);
  struct stat st;
  if (fstatat(dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail("remove", path, errno);
  int err = 0;
  if (!S_ISDIR(st.st_mode)) err = unlinkat(dir.get(), at.name.c_str(), 0) == 0 ? 0 : errno;
  else if (recursive) err = remove_tree_at(dir.get(), at.name);
  else err = unlinkat(dir.get(), at.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  if (err) fail("remove", path, err);
  return nullptr;
}

json cmd_read_dir(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  Located at = locate(inv, path, true);
  int fd = open_dir_nofollow(at.real, false, O_RDONLY);
  if (fd < 0) fail("read directory", path, errno);
  DIR* d = fdopendir(fd);
  if (!d) {
    int err = errno;
    close(fd);
    fail("read directory", path, err);
  }
  json out = json::array();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st, lst;
    bool link = fstatat(fd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    bool ok = fstatat(fd, name.c_str(), &st, 0) == 0;  // a link counts as what it points at
    out.push_back({{"name", platform::utf8_lossy(name)},
                   {"isDirectory", ok && S_ISDIR(st.st_mode)},
                   {"isFile", ok && S_ISREG(st.st_mode)},
                   {"isSymlink", link}});
  }
  closedir(d);
  return out;
}

json cmd_watch(Invocation& inv) {
  auto paths = inv.args.required<std::vector<std::string>>("paths");
  bool recursive = inv.args.optional_or<bool>("recursive", false);
  auto delay = inv.args.optional_or<uint32_t>("delayMs", 0);
  std::string event = inv.args.required<std::string>("event");
  if (!is_valid_event_name(event))
    throw CommandError("invalid args `event` for command `" + inv.args.command() +
                       "`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed");
  if (paths.empty())
    throw CommandError("invalid args `paths` for command `" + inv.args.command() + "`: no path to watch");
  for (const auto& p : paths) require_path(inv, p);
  EventBus* events = &inv.events;
  std::string window = inv.window_label;
  auto watch = std::make_unique<PathWatch>(paths, recursive, std::chrono::milliseconds(delay),
                                           [events, window, event](const WatchChange& c) {
                                             events->emit_to(window, event,
                                                             json{{"type", c.type}, {"paths", c.paths}});
                                           });
  return watch_registry().add(std::move(watch));
}

json cmd_unwatch(Invocation& inv) {
  auto rid = inv.args.required<uint32_t>("rid");
  if (!watch_registry().remove(rid)) throw CommandError("no watch with id " + std::to_string(rid));
  return nullptr;
}

}  // namespace

void register_fs_commands(CommandTable& t) {
  // Every one may wait on the disk: none holds the main thread.
  auto add = [&t](const char* name, json (*body)(Invocation&)) {
    t.add({std::string("plugin:fs|") + name, Mode::Async, body, true});
  };
  // These two read a bulk call's body where it lies: text, and bytes.
  auto add_writer = [&t](const char* name, json (*body)(Invocation&), bool bytes) {
    t.add({std::string("plugin:fs|") + name, Mode::Async, body, true, nullptr, BulkSlot{"/data", bytes}});
  };
  add("exists", cmd_exists);
  add("stat", cmd_stat);
  add("mkdir", cmd_mkdir);
  add("read_text_file", cmd_read_text_file);
  add("read_file", cmd_read_file);
  add("line_ranges", cmd_line_ranges);
  add("read_text_range", cmd_read_text_range);
  add_writer("write_text_file", cmd_write_text_file, false);
  add_writer("write_file", cmd_write_file, true);
  add("copy_file", cmd_copy_file);
  add("rename", cmd_rename);
  add("remove", cmd_remove);
  add("read_dir", cmd_read_dir);
  add("watch", cmd_watch);
  add("unwatch", cmd_unwatch);
}

}  // namespace tarvolen
