// The whitelisting forward proxy that network-isolated commands are pointed at.
//
// It listens on 127.0.0.1 only, admits a request when its host passes the whitelist,
// tunnels CONNECT and forwards plain HTTP; every other request gets a 403 page whose
// "[sandbox-network-blocked]" marker the command runner turns into a hint.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exec/whitelist.h"

namespace tarvolen {

// The process-wide proxy's port once start_network_proxy has succeeded; empty before.
// Set once and never changed afterwards.
std::optional<uint16_t> network_proxy_port();

struct ProxyOptions {
  // Used for the private-network rule and for finding the server to connect to.
  HostResolver resolve = resolve_with_system;
  // Time limits: for the whole request head, then the inactivity limit per direction of a
  // forwarded request or of a tunnel.
  std::chrono::milliseconds head_timeout{30'000};
  std::chrono::milliseconds forward_idle{60'000};
  std::chrono::milliseconds tunnel_idle{300'000};
  // Request line plus header lines; a longer head is answered 400.
  size_t max_head_bytes = 64 * 1024;
  // Further clients wait in the listen queue until a connection ends; the head of a request
  // must arrive within head_timeout in all, however it trickles in.
  size_t max_connections = 256;
  // While every slot is taken and clients wait, a tunnel or forward that moved no byte for
  // this long is ended to free its slot.
  std::chrono::milliseconds idle_under_pressure{10'000};
  // Receives each log line without its line end; standard error when empty.
  std::function<void(const std::string&)> log;
};

// One proxy instance: a listener on 127.0.0.1 with its own threads. The commands keep a
// single process-wide instance; tests make as many independent ones as they like.
class ProxyServer {
 public:
  explicit ProxyServer(ProxyOptions options = {});
  ~ProxyServer();  // stops serving and waits for its threads
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // Binds 127.0.0.1 on a port the system chooses, installs the policy and starts serving.
  // Throws std::system_error when nothing can be bound. Call once.
  uint16_t start(NetworkWhitelist policy);
  uint16_t port() const;

  // Replaces the policy whole; connections decide on either the old or the new one.
  void set_whitelist(NetworkWhitelist policy);
  std::shared_ptr<const NetworkWhitelist> whitelist() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide proxy behind the commands. Start fails with "Proxy already running"
// once started, or "Failed to bind network proxy: {reason}"; `options` lets an in-process
// test map names to loopback.
uint16_t start_network_proxy(const std::vector<std::string>& whitelist,
                             bool allow_private_networks, ProxyOptions options = {});
// Does nothing before the proxy was started.
void update_network_whitelist(const std::vector<std::string>& whitelist,
                              bool allow_private_networks);

}  // namespace tarvolen
