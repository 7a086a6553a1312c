// The bulk endpoint of the application's URI scheme (see host/logic/bulk_call.h): the request
// body is read without holding the main loop, the call goes through the dispatcher as the
// calling window, and the answer's bytes become the response body without a copy.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "host/logic/page_keys.h"

namespace tarvolen {

// The window a request came from, when it is one of the application's and shows its origin.
struct BulkCaller {
  const PageKeys* keys = nullptr;
  std::string label;
};

void serve_bulk_call(WebKitURISchemeRequest* req, const std::optional<BulkCaller>& caller, const char* own_origin,
                     Dispatcher& dispatcher);

// Finishes a scheme request with a status, a content type, optional extra headers (name,
// value pairs) and the body in `bytes` (kept alive by the response as long as it is read).
void finish_scheme_request(WebKitURISchemeRequest* req, int status, const char* content_type, GBytes* bytes,
                           std::initializer_list<std::pair<const char*, const char*>> headers = {});

}  // namespace tarvolen
