// Small POSIX file helpers shared by the stores.
#pragma once

#include <cstddef>
#include <string>

namespace tarvolen {

// The operating system's text for an error number.
std::string errno_text(int err);

// Creates `dir` and every missing ancestor, each new one readable by its owner only.
// Answers 0 or the error number.
int make_private_dirs(const std::string& dir);

// Writes every byte, going on after partial writes and interruptions. Answers 0 or errno.
int write_all(int fd, const void* data, size_t size);

// fsync, repeated while interrupted. Answers 0 or errno.
int fsync_retry(int fd);

// Syncs the directory holding `path`, so that a rename into it survives a crash.
// Best effort: a file system that cannot sync a directory has nothing more to give.
void sync_parent_dir(const std::string& path);

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quote_text(const std::string& text);

}  // namespace tarvolen
