// The proxy's head parser: the host it hands to the whitelist is never empty, never holds a
// control byte (the resolver would read a shorter name than the one checked) and is what a
// connection would use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exec/proxy_head.h"

namespace ph = tarvolen::proxy_head;

static void check(const ph::Destination& d) {
  if (d.host.empty() || ph::has_control_bytes(d.host)) __builtin_trap();
  if (d.has_port && ph::has_control_bytes(d.port)) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  while (!in.empty()) {
    size_t nl = in.find('\n');
    lines.push_back(in.substr(0, nl == std::string_view::npos ? in.size() : nl + 1));
    in.remove_prefix(lines.back().size());
  }
  if (lines.empty()) return 0;
  auto request = ph::parse_request_line(lines[0]);
  if (!request) return 0;
  if (ph::has_control_bytes(request->target)) __builtin_trap();
  bool malformed = false;
  if (auto d = ph::destination_from_target(*request, malformed)) check(*d);
  for (size_t i = 1; i < lines.size(); ++i)
    if (auto d = ph::destination_from_host_header(lines[i], malformed)) check(*d);
  return 0;
}
