#include "host/logic/bulk_fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvolen {

int bytes_to_shared_file(const void* data, size_t size, std::string& error) {
  const int fd = memfd_create("tarvolen-bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    error = std::string("cannot make a shared file: ") + std::strerror(errno);
    return -1;
  }
  const char* at = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("cannot fill a shared file: ") + std::strerror(n < 0 ? errno : EIO);
      close(fd);
      return -1;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  // The receiver reads what was written, not what a sender changed afterwards.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

std::optional<size_t> shared_file_size(int fd, size_t limit, std::string& error) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "the data is not a shared file";
    return std::nullopt;
  }
  const auto size = static_cast<size_t>(st.st_size);
  if (size > limit) {
    error = "the data is larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  return size;
}

bool read_shared_file_into(int fd, char* to, size_t size, std::string& error) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, to + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::string("cannot read the shared file: ") + std::strerror(errno)
                    : std::string("the shared file ended early");
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> read_shared_file(int fd, size_t limit, std::string& error) {
  const std::optional<size_t> size = shared_file_size(fd, limit, error);
  if (!size) return std::nullopt;
  if (*size == 0) return std::string();
  // Mapped and copied once into the string: reading into a string made first would fill it
  // with zeros and then copy over them.
  void* map = mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    std::string out(*size, '\0');
    if (!read_shared_file_into(fd, out.data(), *size, error)) return std::nullopt;
    return out;
  }
  std::string out(static_cast<const char*>(map), *size);
  munmap(map, *size);
  return out;
}

}  // namespace tarvolen
