/*
 * Wraps POSIX calls so that a failure comes back as a plain error number, with 0 for success;
 * sync_parent_dir alone drops its failures. Missing directories are made by recursion, parents
 * before children, and writes and syncs go on after interruptions.
 */
#include "stores/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tarvolen {

std::string errno_text(int err) { return std::strerror(err); }

int make_private_dirs(const std::string& dir) {
  if (dir.empty()) return 0;
  auto is_dir = [&] {
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return is_dir() ? 0 : ENOTDIR;
  if (err != ENOENT) return err;
  std::string parent = std::filesystem::path(dir).parent_path().string();
  // Ends the recursion: a bare name has no parent, and the root's parent is the root itself, so
  // the path no longer gets shorter.
  if (parent.empty() || parent.size() >= dir.size()) return err;
  if (int e = make_private_dirs(parent)) return e;
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  err = errno;
  // Someone else may have made it meanwhile, or the path ends in a slash: for "a/b/" the recursion
  // has already made "a/b".
  if (err == EEXIST) return is_dir() ? 0 : ENOTDIR;
  return err;
}

int write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no error would otherwise loop forever.
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void sync_parent_dir(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync_retry(fd);
  ::close(fd);
}

std::string quote_text(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tarvolen
