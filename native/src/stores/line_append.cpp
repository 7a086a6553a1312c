#include "stores/line_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/args.h"
#include "stores/atomic_write.h"
#include "stores/file_io.h"

namespace tarvolen {

namespace {

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens the file for appending (and reading its last byte); `created` tells whether this
// call made it. O_NONBLOCK: opening a FIFO put in its place must not hang the call.
int open_for_append(const std::string& path, bool& created) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) {
      created = false;
      return fd;
    }
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) {
      created = fd >= 0;
      return fd;
    }
    // Made by someone else between the two calls: open what is there now.
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void append_lines(const std::string& path, const std::string& content) {
  if (content.empty()) return;
  bool created = false;
  int fd = open_for_append(path, created);
  if (fd < 0) {
    // The folder may be missing (the first line of a new conversation): it is made only
    // then, so an append to a file that is there walks its path once. Any other failure
    // gets the answer it always had, from the same steps in the old order.
    prepare_parent(path);
    fd = open_for_append(path, created);
  }
  OpenFile file(fd);
  if (file.get() < 0) throw CommandError("append open failed: " + errno_text(errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw CommandError("append open failed: " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) throw CommandError("append open failed: not a regular file");

  // A last line without its line break was cut short (a crash mid-write): end it, so that
  // it stays one unreadable line and the new lines stay whole.
  std::string data;
  data.reserve(content.size() + 2);
  if (st.st_size > 0) {
    char last = '\n';
    ssize_t n;
    do n = ::pread(file.get(), &last, 1, st.st_size - 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) throw CommandError("append open failed: " + errno_text(errno));
    if (n == 1 && last != '\n') data += '\n';
  }
  data += content;
  if (data.back() != '\n') data += '\n';

  if (int err = write_all(file.get(), data.data(), data.size())) {
    // A full disk leaves no half line behind; if even that fails, the next append's guard
    // closes the torn line.
    while (::ftruncate(file.get(), st.st_size) != 0 && errno == EINTR) {
    }
    throw CommandError("append write failed: " + errno_text(err));
  }
  // The data and the new length, which fdatasync covers; the other metadata can wait.
  while (::fdatasync(file.get()) != 0) {
    if (errno != EINTR) throw CommandError("fsync failed: " + errno_text(errno));
  }
  if (created) sync_parent_dir(path);
}

}  // namespace tarvolen
