// Bulk data between the host and the web view's own process as shared-memory files: the
// sender fills a sealed anonymous file, its descriptor crosses with the message, and the
// receiver reads it once. Nothing of the data is copied into the message itself.
// Used by both sides: the host (host/bulk_message.cpp) and the page extension that runs in the
// web process (host/web_process/page_extension.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tarvolen {

// The message that carries a bulk call and its answer. The call's parameters are (key, call
// JSON, data, fd index), the answer's (status, content type, data, fd index): data up to
// kBulkInlineLimit rides in the message itself (fd index -1), more in a shared file (the data
// then empty), which costs a file and a mapping per call but no copy through the message.
inline constexpr const char* kBulkMessageName = "tarvolen-bulk";
inline constexpr const char* kBulkCallType = "(ssayh)";
inline constexpr const char* kBulkAnswerType = "(isayh)";
inline constexpr size_t kBulkInlineLimit = size_t{64} << 10;

// An anonymous in-memory file holding `size` bytes at `data`, sealed against change, or -1
// (with `error` set). The caller owns the descriptor.
int bytes_to_shared_file(const void* data, size_t size, std::string& error);

// The same for data made straight into the file: `fill` writes at most `room` bytes into the
// mapped file and returns how many it wrote; the file is then cut to that and sealed.
int shared_file_filled(size_t room, const std::function<size_t(char*)>& fill, std::string& error);

// The whole content of `fd`, which must be a regular file (a shared-memory file is one) of at
// most `limit` bytes: anything else (a pipe, a socket, a device) could hold the reader without
// end and is refused. Does not close `fd`.
std::optional<std::string> read_shared_file(int fd, size_t limit, std::string& error);

// The two halves of that, for a reader with its own buffer: the size (refusing as above), then
// the bytes into `to`, which holds `size`; false (with `error` set) when fewer came.
std::optional<size_t> shared_file_size(int fd, size_t limit, std::string& error);
bool read_shared_file_into(int fd, char* to, size_t size, std::string& error);

}  // namespace tarvolen
