#include "exec/proxy.h"

#include <atomic>

namespace tarvolen {

namespace {
// 0 means not started; a bound port is never 0.
std::atomic<uint16_t> g_proxy_port{0};
}  // namespace

std::optional<uint16_t> network_proxy_port() {
  uint16_t p = g_proxy_port.load(std::memory_order_acquire);
  if (p == 0) return std::nullopt;
  return p;
}

}  // namespace tarvolen
