#pragma once

#include <memory>
#include <vector>

#include "config/app_config.h"

namespace tarvolen {

// Process-wide settings every entry point wants: SIGPIPE ignored (a closed pipe is an error
// to report, not a reason to die) and inherited descriptors marked close-on-exec.
void prepare_process();

// Builds the application context on a thread with an 8 MiB stack and waits for it. Exits
// with status 101 after one line on standard error when building fails.
std::shared_ptr<const AppContext> build_app_context_on_big_stack(
    const std::vector<EmbeddedFile>& files);

}  // namespace tarvolen
