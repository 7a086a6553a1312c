/*
 * Decides which hosts may be reached. Built-in and configured entries are parsed into exact names,
 * domains with their subdomains, or IPv4 networks, and decide_host tests a host against them.
 * Entries and hosts are both lower-cased and read by the same strict IPv4 parser, so matching is
 * plain comparison. A name that is not listed can still pass when private networks are allowed and
 * it resolves to a private address; those addresses are then returned as pinned.
 */
#include "exec/whitelist.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tarvolen {

namespace whitelist_text {

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace whitelist_text

using whitelist_text::lower;
using whitelist_text::trim;

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// One or more digits, an optional leading "+", leading zeros allowed, value 0..32.
std::optional<unsigned> parse_prefix_length(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps a long number from overflowing, while "+024" still gives 24.
    if (v > 32) return std::nullopt;
  }
  return v;
}

bool is_private_v4(uint32_t a) {
  uint32_t first = a >> 24, second = (a >> 16) & 0xff;
  return first == 10 || first == 127 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168);
}

bool is_private_address(const boost::asio::ip::address& a) {
  if (a.is_v4()) return is_private_v4(a.to_v4().to_uint());
  return a.is_v6() && a.to_v6().is_loopback();
}

bool name_matches(const WhitelistEntry& e, const std::string& h) {
  if (auto* x = std::get_if<ExactHost>(&e)) return x->host == h;
  if (auto* d = std::get_if<DomainWithSubdomains>(&e)) {
    if (h == d->domain) return true;
    // The character before the suffix must be a dot: for "example.com", "a.example.com" matches
    // and "badexample.com" does not.
    return h.size() > d->domain.size() &&
           h.compare(h.size() - d->domain.size(), d->domain.size(), d->domain) == 0 &&
           h[h.size() - d->domain.size() - 1] == '.';
  }
  return false;
}

}  // namespace

std::optional<uint32_t> parse_strict_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  uint32_t out = 0;
  for (int part = 0; part < 4; ++part) {
    size_t dot = text.find('.');
    // The last part takes all the remaining text, so a fifth part leaves a dot in it and fails the
    // digit test.
    std::string_view num = part < 3 ? text.substr(0, dot) : text;
    if (part < 3 && dot == std::string_view::npos) return std::nullopt;
    // Leading zeros are refused because some parsers read them as octal, which would make one text
    // mean two addresses.
    if (!all_digits(num) || num.size() > 3 || (num.size() > 1 && num.front() == '0'))
      return std::nullopt;
    unsigned v = 0;
    for (char c : num) v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
    out = (out << 8) | v;
    if (part < 3) text.remove_prefix(dot + 1);
  }
  return out;
}

ResolveResult resolve_with_system(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo can list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    // For EAI_SYSTEM the real cause is in errno, so it is read before any other call can change
    // it.
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return {{}, "failed to lookup address information: " + why};
  }
  ResolveResult out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    boost::asio::ip::address a;
    if (p->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
      boost::asio::ip::address_v4::bytes_type b;
      // Both sides hold the bytes in network order, so no swap is needed.
      std::memcpy(b.data(), &sin->sin_addr, 4);
      a = boost::asio::ip::address_v4(b);
    } else if (p->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
      boost::asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sin6->sin6_addr, 16);
      a = boost::asio::ip::address_v6(b, sin6->sin6_scope_id);
    } else {
      continue;
    }
    bool seen = false;
    // Duplicates are dropped while the resolver's order is kept.
    for (const auto& x : out.addresses) seen = seen || x == a;
    if (!seen) out.addresses.push_back(a);
  }
  freeaddrinfo(res);
  return out;
}

WhitelistEntry parse_whitelist_entry(std::string_view text) {
  std::string t = lower(trim(text));
  size_t slash = t.find('/');
  if (slash != std::string::npos) {
    auto addr = parse_strict_ipv4(std::string_view(t).substr(0, slash));
    auto len = parse_prefix_length(std::string_view(t).substr(slash + 1));
    if (addr && len) {
      // Shifting a 32-bit value by 32 is undefined, so length 0 gets its mask directly; length 8
      // gives 0xFF000000.
      uint32_t mask = *len == 0 ? 0 : 0xFFFFFFFFu << (32 - *len);
      return Ipv4Network{*addr & mask, mask};
    }
  }
  if (t.size() >= 2 && t.compare(0, 2, "*.") == 0) return DomainWithSubdomains{t.substr(2)};
  return ExactHost{t};
}

NetworkWhitelist build_network_whitelist(const std::vector<std::string>& entries,
                                         bool allow_private_networks) {
  NetworkWhitelist w;
  w.hosts.reserve(kBuiltinWhitelistHosts.size() + entries.size());
  for (std::string_view b : kBuiltinWhitelistHosts) w.hosts.push_back(parse_whitelist_entry(b));
  for (const std::string& raw : entries) {
    std::string_view e = trim(raw);
    // Trimming comes first, so blank lines and indented "#" lines are skipped as well.
    if (e.empty() || e.front() == '#') continue;
    w.hosts.push_back(parse_whitelist_entry(e));
  }
  w.allow_private_networks = allow_private_networks;
  return w;
}

HostDecision decide_host(const NetworkWhitelist& policy, std::string_view host,
                         const HostResolver& resolve) {
  const std::string h = lower(host);

  // IPv4 literals: the private ranges (or only loopback) and network entries; names are
  // never consulted for them.
  if (auto v4 = parse_strict_ipv4(h)) {
    // With private networks off, only 127.x.x.x passes without an entry.
    if (policy.allow_private_networks ? is_private_v4(*v4) : (*v4 >> 24) == 127) return {true, {}};
    for (const auto& e : policy.hosts)
      if (auto* n = std::get_if<Ipv4Network>(&e); n && (*v4 & n->mask) == n->network)
        return {true, {}};
    return {false, {}};
  }

  // IPv6 literals: loopback only.
  boost::system::error_code ec;
  auto v6 = boost::asio::ip::make_address_v6(h, ec);
  // An IPv6 literal is settled here and never resolved; one with a "%" scope goes on to be treated
  // as a name.
  if (!ec && h.find('%') == std::string::npos) return {v6.is_loopback(), {}};

  for (const auto& e : policy.hosts)
    if (name_matches(e, h)) return {true, {}};

  // Listed names have already returned, with nothing pinned and no lookup made.
  if (!policy.allow_private_networks || !resolve) return {false, {}};
  ResolveResult r = resolve(h);
  HostDecision d;
  for (const auto& a : r.addresses)
    if (is_private_address(a)) d.pinned.push_back(a);
  d.allowed = !d.pinned.empty();
  return d;
}

}  // namespace tarvolen
