// Bulk data between the host and the web view's own process as shared-memory files: the
// sender fills an anonymous file, its descriptor crosses with the message, and the receiver
// reads it once. Nothing of the data is copied into the message itself.
// Used by both sides: the host (host/bulk_message.cpp) and the page extension that runs in the
// web process (host/web_process/page_extension.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen {

// The message that carries a bulk call and its answer. The call's parameters are (key, call
// JSON, data, fd index, length), the answer's (status, content type, data, fd index): data up
// to kBulkInlineLimit rides in the message itself (fd index -1), more in a shared file (the
// data then empty): for a call the first `length` bytes of one of the extension's kept files,
// for an answer the whole of a sealed file made for it.
inline constexpr const char* kBulkMessageName = "tarvolen-bulk";
inline constexpr const char* kBulkCallType = "(ssayht)";
inline constexpr const char* kBulkAnswerType = "(isayh)";
inline constexpr size_t kBulkInlineLimit = size_t{64} << 10;

// An anonymous in-memory file holding `size` bytes at `data`, sealed against change, or -1
// (with `error` set). The caller owns the descriptor.
int bytes_to_shared_file(const void* data, size_t size, std::string& error);

// A shared file kept mapped and filled again call after call: making a file's pages anew costs
// more than filling them (as much as turning megabytes of text into UTF-8). It is sealed
// against shrinking from the start, so that a reader told it holds some bytes can map them
// without the file being cut short under it; it only grows.
class KeptSharedFile {
 public:
  KeptSharedFile() = default;
  ~KeptSharedFile();
  KeptSharedFile(const KeptSharedFile&) = delete;
  KeptSharedFile& operator=(const KeptSharedFile&) = delete;

  // Room for `room` bytes at data(), growing the file if needed; false (with `error` set) when
  // the file cannot be made or grown.
  bool reserve(size_t room, std::string& error);
  char* data() const { return map_; }
  size_t room() const { return room_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  char* map_ = nullptr;
  size_t room_ = 0;
};

// A read-only mapping of the first `size` bytes of `fd`, a shared file sealed against shrinking
// that holds at least that many, `size` at most `limit`: anything else (a pipe, a socket, a
// device, a file that could be cut short while it is read) could hold or break the reader and
// is refused (null, with `error` set). `fd` may be closed once it is mapped.
class SharedFileView {
 public:
  static std::shared_ptr<const SharedFileView> map(int fd, size_t size, size_t limit, std::string& error);
  SharedFileView(const void* map, size_t size) : map_(map), size_(size) {}
  ~SharedFileView();
  SharedFileView(const SharedFileView&) = delete;
  SharedFileView& operator=(const SharedFileView&) = delete;
  std::string_view data() const { return {static_cast<const char*>(map_), size_}; }

 private:
  const void* map_;
  size_t size_;
};

// A whole answer's file, for a reader with its own buffer: its size (a regular file of at most
// `limit` bytes, else refused), then the bytes into `to`, which holds `size`, read without
// mapping; false (with `error` set) when fewer came.
std::optional<size_t> shared_file_size(int fd, size_t limit, std::string& error);
bool read_shared_file_into(int fd, char* to, size_t size, std::string& error);

}  // namespace tarvolen
