// Bulk calls from the page extension (host/web_process/page_extension.cpp): the same calls as
// the scheme's bulk endpoint, with the data as shared-memory files beside the message instead
// of request and response bodies. The same gate (the window's document key), permission checks
// and error texts.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>

#include "app/dispatcher.h"
#include "host/bulk_scheme.h"

namespace tarvolen {

// Answers `message` when it is a bulk call (TRUE); anything else is left to others (FALSE).
gboolean serve_bulk_message(WebKitUserMessage* message, const std::optional<BulkCaller>& caller,
                            Dispatcher& dispatcher);

}  // namespace tarvolen
