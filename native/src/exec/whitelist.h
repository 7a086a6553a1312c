// The policy of the network proxy: which hosts network-isolated commands may reach.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace tarvolen {

// Matches a host equal to `host` (lower case).
struct ExactHost {
  std::string host;
  bool operator==(const ExactHost&) const = default;
};

// Written "*.domain"; matches the domain itself and every name below it.
struct DomainWithSubdomains {
  std::string domain;
  bool operator==(const DomainWithSubdomains&) const = default;
};

// Host-order values; `network` is stored already masked.
struct Ipv4Network {
  uint32_t network = 0;
  uint32_t mask = 0;
  bool operator==(const Ipv4Network&) const = default;
};

using WhitelistEntry = std::variant<ExactHost, DomainWithSubdomains, Ipv4Network>;

struct NetworkWhitelist {
  std::vector<WhitelistEntry> hosts;  // built-in entries first, then the caller's
  bool allow_private_networks = false;
};

// Package registries, source-hosting services, model-provider APIs and package CDNs that
// isolated commands may always reach; parsed like user entries, ahead of them.
inline constexpr std::array<std::string_view, 18> kBuiltinWhitelistHosts = {
    "registry.npmjs.org",    "registry.yarnpkg.com",   "registry.npmmirror.com",
    "pypi.org",              "files.pythonhosted.org", "crates.io",
    "rubygems.org",          "github.com",             "*.github.com",
    "*.githubusercontent.com", "gitlab.com",           "*.gitlab.com",
    "bitbucket.org",         "api.anthropic.com",      "api.openai.com",
    "api.deepseek.com",      "cdn.jsdelivr.net",       "unpkg.com",
};

// Name lookups go through this so tests can map reserved names to loopback.
struct ResolveResult {
  std::vector<boost::asio::ip::address> addresses;
  std::string error;  // set when the lookup itself failed
};
using HostResolver = std::function<ResolveResult(const std::string& host)>;

// All addresses the system resolver gives for `host`.
ResolveResult resolve_with_system(const std::string& host);

// Strict dotted quad: four decimal numbers 0..255, no leading zeros, nothing else.
std::optional<uint32_t> parse_strict_ipv4(std::string_view text);

WhitelistEntry parse_whitelist_entry(std::string_view text);
NetworkWhitelist build_network_whitelist(const std::vector<std::string>& entries,
                                         bool allow_private_networks);

struct HostDecision {
  bool allowed = false;
  // When the answer rested on a name lookup, the addresses that passed: a connection must
  // go to these and not to a fresh lookup, which could answer differently.
  std::vector<boost::asio::ip::address> pinned;
};

HostDecision decide_host(const NetworkWhitelist& policy, std::string_view host,
                         const HostResolver& resolve = resolve_with_system);

inline bool is_host_allowed(const NetworkWhitelist& policy, std::string_view host,
                            const HostResolver& resolve = resolve_with_system) {
  return decide_host(policy, host, resolve).allowed;
}

namespace whitelist_text {
// ASCII lower case and whitespace trimming, shared with the proxy so that hosts and
// entries are normalised the same way.
std::string lower(std::string_view s);
std::string_view trim(std::string_view s);
}  // namespace whitelist_text

}  // namespace tarvolen
