// The whitelisting forward proxy that network-isolated commands are pointed at.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvolen {

// The process-wide proxy's port once start_network_proxy has succeeded; empty before.
// Set once and never changed afterwards.
std::optional<uint16_t> network_proxy_port();

}  // namespace tarvolen
