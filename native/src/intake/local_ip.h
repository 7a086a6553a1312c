// The machine's address on the local network, which the instant-messaging plug-ins are told
// so they can reach the trigger server.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvolen::intake {

struct InterfaceAddress {
  std::string interface;
  std::string address;  // IPv4, dotted
};

// Never loopback, the unspecified address or one of 198.18.0.0/15 (what VPN and proxy tools
// hand out as stand-ins); nothing when none qualifies.
std::optional<std::string> local_ip();

// The choice among the interfaces' addresses: the default route's interface first, then the
// others in order.
std::optional<std::string> pick_local_ip(const std::vector<InterfaceAddress>& addresses,
                                         const std::string& default_route_interface);

bool is_usable_local_ip(const std::string& address);

}  // namespace tarvolen::intake
