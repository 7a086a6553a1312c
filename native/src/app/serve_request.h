// One request line of the command-line driver's "serve" mode:
// {"id":N,"cmd":"...","args":{...}}.
#pragma once

#include <string>
#include <string_view>

#include "app/payload.h"

namespace tarvolen {

struct ServeRequest {
  json id = nullptr;  // echoed in the answer; null when the line did not give one
  std::string cmd;
  Payload args;
  std::string error;  // set when the line is no request: the text of the "bad request" answer
};

// Never throws: whatever the line holds, the caller gets a request or the error to answer.
ServeRequest read_serve_request(std::string_view line);

}  // namespace tarvolen
