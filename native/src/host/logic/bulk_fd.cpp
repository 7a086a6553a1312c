/*
 * Passes bytes between processes through anonymous memory files. A one-off file is written, sealed
 * and later read with pread into the receiver's buffer; a KeptSharedFile is refilled through its
 * mapping and read through a SharedFileView. The shrink seal is what makes mapping workable, since
 * touching a page beyond the end of a shortened file kills the reader with SIGBUS. Failures come
 * back as -1, false or an empty result, with the reason in `error`.
 */
#include "host/logic/bulk_fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvolen {

namespace {

// The write seal can be set only while no writable shared mapping exists, which is why the one-off
// file is filled with write().
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

int new_shared_file(std::string& error) {
  // Without MFD_ALLOW_SEALING the file starts with further seals forbidden, and adding one would
  // fail.
  const int fd = memfd_create("tarvolen-bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) error = std::string("cannot make a shared file: ") + std::strerror(errno);
  return fd;
}

// The size of `fd` when it is a regular file (and, with `kept`, one sealed against shrinking);
// anything else is refused with the one reason the page is told.
std::optional<size_t> shared_file_bytes(int fd, bool kept, std::string& error) {
  struct stat st{};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const int seals = kept && regular ? fcntl(fd, F_GET_SEALS) : 0;
  // The negative test is needed besides the bit test: -1 has every bit set and would look like a
  // file with the shrink seal.
  if (!regular || seals < 0 || (kept && !(seals & F_SEAL_SHRINK))) {
    error = "the data is not a shared file";
    return std::nullopt;
  }
  return static_cast<size_t>(st.st_size);
}

}  // namespace

int bytes_to_shared_file(const void* data, size_t size, std::string& error) {
  const int fd = new_shared_file(error);
  if (fd < 0) return -1;
  const char* at = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    // write() may take only part of the data, so the loop advances by what it took. A result of 0
    // is treated as an I/O error, which keeps the loop from spinning.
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
  fcntl(fd, F_ADD_SEALS, kSeals);
  return fd;
}

KeptSharedFile::~KeptSharedFile() {
  if (map_) munmap(map_, room_);
  if (fd_ >= 0) close(fd_);
}

bool KeptSharedFile::reserve(size_t room, std::string& error) {
  if (fd_ < 0) {
    fd_ = new_shared_file(error);
    if (fd_ < 0) return false;
    // Only shrinking is sealed, because later calls still have to grow the file and write to it.
    // On failure fd_ returns to -1, so the next call starts afresh and the destructor does not
    // close it twice.
    if (fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
      error = std::string("cannot seal a shared file: ") + std::strerror(errno);
      close(fd_);
      fd_ = -1;
      return false;
    }
  }
  if (room <= room_) return true;
  // The file's pages come into being only where they are written, so room to spare costs
  // nothing; the pages written stay for the next call.
  if (ftruncate(fd_, static_cast<off_t>(room)) != 0) {
    error = std::string("cannot grow a shared file: ") + std::strerror(errno);
    return false;
  }
  // The new mapping is made before the old one goes, so a failure leaves map_ and room_ usable.
  // After growth, pointers taken earlier from data() are stale.
  void* map = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) {
    error = std::string("cannot map a shared file: ") + std::strerror(errno);
    return false;
  }
  if (map_) munmap(map_, room_);
  map_ = static_cast<char*>(map);
  room_ = room;
  return true;
}

std::optional<size_t> shared_file_size(int fd, size_t limit, std::string& error) {
  const std::optional<size_t> bytes = shared_file_bytes(fd, false, error);
  if (!bytes) return std::nullopt;
  const size_t size = *bytes;
  if (size > limit) {
    error = "the data is larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  return size;
}

bool read_shared_file_into(int fd, char* to, size_t size, std::string& error) {
  size_t got = 0;
  while (got < size) {
    // pread leaves the file position alone. A descriptor received from the writer shares its
    // position, which stands at the end after filling.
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

std::shared_ptr<const SharedFileView> SharedFileView::map(int fd, size_t size, size_t limit, std::string& error) {
  const std::optional<size_t> bytes = shared_file_bytes(fd, true, error);
  if (!bytes) return nullptr;
  if (size > limit) {
    error = "the data is larger than " + std::to_string(limit) + " bytes";
    return nullptr;
  }
  // The file may be larger than `size`, as a kept file is after a bigger call; only a smaller one
  // is refused.
  if (*bytes < size) {
    error = "the shared file ended early";
    return nullptr;
  }
  // mmap rejects a length of zero, so an empty call gets a view with no mapping, which the
  // destructor then skips.
  if (size == 0) return std::make_shared<SharedFileView>(nullptr, 0);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    error = std::string("cannot map the shared file: ") + std::strerror(errno);
    return nullptr;
  }
  return std::make_shared<SharedFileView>(map, size);
}

SharedFileView::~SharedFileView() {
  if (map_) munmap(const_cast<void*>(map_), size_);
}

}  // namespace tarvolen
