// The PATH of the user's login shell, and the environment variables the interface may read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payload.h"

namespace tarvolen {

// $SHELL when set to valid, non-empty text; otherwise the first of /bin/zsh, /bin/bash,
// /bin/sh that exists.
std::string user_login_shell();

// Computed once per process (concurrent first callers wait for the one probe), then shared.
// Nothing when the login shell could not be started: children then keep the inherited PATH.
const std::optional<std::string>& login_shell_path();

// One probe of the login shell, without caching; gives up after `limit_seconds`.
std::optional<std::string> resolve_login_shell_path(int limit_seconds = 8);

// The inherited PATH followed by the well-known tool folders that exist and are not in it.
std::string fallback_login_path();

// Whether `get_env_vars` may answer this name.
bool env_name_allowed(std::string_view name);

// The allowed names of `names` that are set (to valid text) in this process's environment.
json allowed_env_vars(const std::vector<std::string>& names);

}  // namespace tarvolen
