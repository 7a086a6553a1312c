// Files that must never be seen half written: a new version is written to a temporary file
// beside the target, flushed and renamed over it in one step; optionally the old version
// is kept first as "." + name + ".backup." + milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/payload.h"

namespace tarvolen {

// Runs `job` on the blocking pool once every job queued before it for the same target has
// ended, so that writes to one file land, and are answered, in the order they were asked
// for, whichever pool threads take them; jobs for other files run side by side. The target
// is keyed by its absolute, lexically normal path. `job` must not throw.
void in_target_order(const std::string& target, std::function<void()> job);

// Each throws CommandError with the answer text on failure.

// Checks that the path has a parent and creates it with its missing ancestors; answers the
// parent ("" for a bare name: the working directory).
std::string prepare_parent(const std::string& path);

void atomic_write_file(const std::string& path, const std::string& content);
// {"wrote": true, "backup_path": path or null}
json atomic_write_with_backup(const std::string& path, const std::string& content);
void restore_from_backup(const std::string& target, const std::string& backup);
// Removes the backups in `dir` older than `ttl_hours`; answers how many went.
uint64_t cleanup_old_backups(const std::string& dir, uint64_t ttl_hours);

}  // namespace tarvolen
