/*
 * Finds an IPv4 address of this machine in two stages. First the addresses of the running
 * interfaces are listed and the default route's interface is preferred among them. Only when none
 * of these is usable is a UDP socket connected to a few fixed targets, to see which source address
 * the kernel picks. Both stages pass their candidates through the same usability test, and a
 * failing system call leads to the next attempt or an empty result.
 */
#include "intake/local_ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tarvolen::intake {

namespace {

// The interface of the IPv4 default route, from the kernel's routing table; empty when there
// is none.
std::string default_route_interface() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // column titles
  while (std::getline(routes, line)) {
    std::istringstream cols(line);
    std::string iface, destination, gateway, flags_hex;
    if (!(cols >> iface >> destination >> gateway >> flags_hex)) continue;
    // The flags column is hexadecimal text: "0003" gives 3, whose lowest bit says that the route
    // is up.
    unsigned long flags = std::strtoul(flags_hex.c_str(), nullptr, 16);
    if (destination == "00000000" && (flags & 0x1 /* RTF_UP */)) return iface;
  }
  return {};
}

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface may be listed without an address, so the pointer is tested before the family is
    // read through it.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN];
    auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) out.push_back({a->ifa_name, text});
  }
  ::freeifaddrs(list);
  return out;
}

// The source address the system would use towards `target`; a UDP connect sends nothing.
std::optional<std::string> probe(int fd, const char* target) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  ::inet_pton(AF_INET, target, &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

bool is_usable_local_ip(const std::string& address) {
  return !address.empty() && address != "0.0.0.0" && address.rfind("127.", 0) != 0 &&
         address.rfind("198.18.", 0) != 0;
}

std::optional<std::string> pick_local_ip(const std::vector<InterfaceAddress>& addresses,
                                         const std::string& default_route_interface) {
  for (const auto& a : addresses)
    if (a.interface == default_route_interface && is_usable_local_ip(a.address)) return a.address;
  for (const auto& a : addresses)
    if (is_usable_local_ip(a.address)) return a.address;
  return std::nullopt;
}

std::optional<std::string> local_ip() {
  if (auto ip = pick_local_ip(interface_addresses(), default_route_interface())) return ip;

  // No interface told us: ask the routing for the address it would send from.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  for (const char* target : {"10.0.0.1", "172.16.0.1", "192.168.1.1", "8.8.8.8"}) {
    auto ip = probe(fd, target);
    // A probe can succeed and still report an address that the filter refuses, so both are checked
    // before the loop ends early.
    if (ip && is_usable_local_ip(*ip)) {
      ::close(fd);
      return ip;
    }
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace tarvolen::intake
