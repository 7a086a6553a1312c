// The driver's request reader: whatever a line holds, it is answered, and the answer is
// valid JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/serve_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  tarvolen::ServeRequest r = tarvolen::read_serve_request(line);
  using tarvolen::json;
  std::string answer = r.error.empty() ? tarvolen::to_json_text(json{{"id", r.id}, {"cmd", r.cmd}, {"args", r.args.value}})
                                       : tarvolen::to_json_text(json{{"id", r.id}, {"err", r.error}});
  // What was written must read back: a reply the client cannot parse is as bad as none.
  if (!json::accept(answer)) __builtin_trap();
  return 0;
}
