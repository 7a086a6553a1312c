// "plugin:fs|...": the file system for the page, every path checked against the calling
// window's scope for the command before anything is touched. Bytes travel as Base64 text.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "app/events.h"
#include "config/permissions.h"
#include "platform/fs_watch.h"
#include "platform/services.h"
#include "platform/text.h"

namespace tarvolen {

namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw CommandError("failed to " + what + " " + path + ": " + platform::errno_message(err));
}

std::string checked_path(Invocation& inv, const char* key) {
  std::string path = inv.args.required<std::string>(key);
  require_path(inv, path);
  return path;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

std::string read_all(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("open file", path, errno);
  std::string out;
  struct stat st;
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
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

void write_all(const std::string& path, std::string_view data, bool append) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  Fd fd(open(path.c_str(), flags, 0666));
  if (fd.get() < 0) fail("open file", path, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write file", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd.release()) != 0) fail("write file", path, errno);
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
  if (!recursive) {
    if (mkdir(path.c_str(), 0777) != 0) fail("create directory", path, errno);
    return nullptr;
  }
  std::error_code ec;
  stdfs::create_directories(path, ec);
  if (ec) throw CommandError("failed to create directory " + path + ": " + ec.message());
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("create directory", path, EEXIST);
  return nullptr;
}

json cmd_read_text_file(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  return platform::utf8_lossy(read_all(path));
}

json cmd_read_file(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  return platform::base64_encode(read_all(path));
}

json cmd_write_text_file(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  std::string data = inv.args.required<std::string>("data");
  write_all(path, data, inv.args.optional_or<bool>("append", false));
  return nullptr;
}

json cmd_write_file(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  auto data = platform::base64_decode(inv.args.required<std::string>("data"));
  if (!data)
    throw CommandError("invalid args `data` for command `" + inv.args.command() + "`: expected Base64 text");
  write_all(path, *data, inv.args.optional_or<bool>("append", false));
  return nullptr;
}

[[noreturn]] void copy_failed(const std::string& from, const std::string& to, int err) {
  throw CommandError("failed to copy file " + from + " to " + to + ": " + platform::errno_message(err));
}

// The bytes move inside the kernel (copy_file_range, which lets the file system clone or copy
// server-side, else sendfile), so a file of gigabytes is never read into this process. The
// target gets the source's permission bits, as a copy made by `cp` does.
void copy_contents(const std::string& from, const std::string& to) {
  Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) copy_failed(from, to, errno);
  struct stat src;
  if (fstat(in.get(), &src) != 0) copy_failed(from, to, errno);
  if (!S_ISREG(src.st_mode)) copy_failed(from, to, S_ISDIR(src.st_mode) ? EISDIR : EINVAL);
  struct stat dst;
  // Truncating the target first would empty a source that is the same file.
  if (stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) copy_failed(from, to, EEXIST);
  Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) copy_failed(from, to, errno);
  if (fchmod(out.get(), src.st_mode & 07777) != 0) copy_failed(from, to, errno);

  constexpr size_t kChunk = size_t{1} << 30;
  bool use_range = true;
  off_t copied = 0;
  for (;;) {
    ssize_t n = use_range ? copy_file_range(in.get(), nullptr, out.get(), nullptr, kChunk, 0)
                          : sendfile(out.get(), in.get(), nullptr, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (use_range && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        use_range = false;
        continue;
      }
      copy_failed(from, to, errno);
    }
    // Files that report no size (as some pseudo-files do) give nothing to copy_file_range.
    if (n == 0 && use_range && copied == 0) {
      use_range = false;
      continue;
    }
    if (n == 0) break;
    copied += n;
  }
  if (close(out.release()) != 0) copy_failed(from, to, errno);
}

json cmd_copy_file(Invocation& inv) {
  std::string from = checked_path(inv, "fromPath");
  std::string to = checked_path(inv, "toPath");
  copy_contents(from, to);
  return nullptr;
}

json cmd_rename(Invocation& inv) {
  std::string from = checked_path(inv, "oldPath");
  std::string to = checked_path(inv, "newPath");
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw CommandError("failed to rename " + from + " to " + to + ": " + platform::errno_message(errno));
  return nullptr;
}

json cmd_remove(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  bool recursive = inv.args.optional_or<bool>("recursive", false);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) fail("remove", path, errno);
  if (S_ISDIR(st.st_mode)) {
    if (recursive) {
      std::error_code ec;
      stdfs::remove_all(path, ec);  // does not follow symbolic links
      if (ec) throw CommandError("failed to remove " + path + ": " + ec.message());
    } else if (rmdir(path.c_str()) != 0) {
      fail("remove", path, errno);
    }
  } else if (unlink(path.c_str()) != 0) {
    fail("remove", path, errno);
  }
  return nullptr;
}

json cmd_read_dir(Invocation& inv) {
  std::string path = checked_path(inv, "path");
  DIR* d = opendir(path.c_str());
  if (!d) fail("read directory", path, errno);
  json out = json::array();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = path + (path.back() == '/' ? "" : "/") + name;
    struct stat st, lst;
    bool link = lstat(full.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    bool ok = stat(full.c_str(), &st) == 0;  // a link counts as what it points at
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
  add("exists", cmd_exists);
  add("stat", cmd_stat);
  add("mkdir", cmd_mkdir);
  add("read_text_file", cmd_read_text_file);
  add("read_file", cmd_read_file);
  add("write_text_file", cmd_write_text_file);
  add("write_file", cmd_write_file);
  add("copy_file", cmd_copy_file);
  add("rename", cmd_rename);
  add("remove", cmd_remove);
  add("read_dir", cmd_read_dir);
  add("watch", cmd_watch);
  add("unwatch", cmd_unwatch);
}

}  // namespace tarvolen
