// Adding lines to the end of a text file (a conversation's message file) without rewriting
// it: one appending write, then the data flushed to the device. A line torn by a crash is
// closed first, so it is never glued to the lines that follow it.
#pragma once

#include <string>

namespace tarvolen {

// Appends `content` (one or more lines; a final line break is added when missing) to the
// regular file `path`, creating it (owner-only, like the atomic writes) and its folders
// when missing. A symbolic link in the last place is refused: the file is never written
// through one. A failed write takes the file back to its old length. Throws CommandError.
void append_lines(const std::string& path, const std::string& content);

}  // namespace tarvolen
