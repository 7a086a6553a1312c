// The proxy's policy: entry parsing, the built-in list and the host decision.
#include <gtest/gtest.h>

#include <map>

#include "exec/whitelist.h"

namespace tarvolen {
namespace {

using boost::asio::ip::make_address;

// Reserved names only; 203.0.113.0/24 is a documentation range standing for "public".
ResolveResult fake_resolve(const std::string& host) {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"lan.test", {"192.168.1.20"}},
      {"mixed.test", {"203.0.113.9", "10.9.8.7"}},
      {"public.test", {"203.0.113.5"}},
      {"loop6.test", {"::1"}},
      {"mapped.test", {"::ffff:10.0.0.1", "fe80::1"}},
      {"net.test", {"10.1.2.3"}},
  };
  auto it = table.find(host);
  if (it == table.end()) return {{}, "failed to lookup address information: Name or service not known"};
  ResolveResult r;
  for (const auto& a : it->second) r.addresses.push_back(make_address(a));
  return r;
}

TEST(ProxyWhitelistTest, ParsesEntriesByTheirShape) {
  struct Case {
    const char* text;
    WhitelistEntry want;
  };
  const Case cases[] = {
      {"  API.Example.COM ", ExactHost{"api.example.com"}},
      {"*.Corp.Example", DomainWithSubdomains{"corp.example"}},
      {"*.", DomainWithSubdomains{""}},
      {"*", ExactHost{"*"}},
      {"*example.com", ExactHost{"*example.com"}},
      {"10.1.0.0/16", Ipv4Network{0x0A010000, 0xFFFF0000}},
      {"10.1.2.3/16", Ipv4Network{0x0A010000, 0xFFFF0000}},  // stored masked
      {"10.1.2.3/+0008", Ipv4Network{0x0A000000, 0xFF000000}},
      {"1.2.3.4/32", Ipv4Network{0x01020304, 0xFFFFFFFF}},
      {"0.0.0.0/0", Ipv4Network{0, 0}},
      {"1.2.3.4", ExactHost{"1.2.3.4"}},
      {"10.0.0.0/33", ExactHost{"10.0.0.0/33"}},
      {"10.0.0.0/", ExactHost{"10.0.0.0/"}},
      {"10.0.0.0/-1", ExactHost{"10.0.0.0/-1"}},
      {"10.0.0.0/+", ExactHost{"10.0.0.0/+"}},
      {"010.0.0.0/8", ExactHost{"010.0.0.0/8"}},
      {"256.0.0.0/8", ExactHost{"256.0.0.0/8"}},
      {"1.2.3/8", ExactHost{"1.2.3/8"}},
      {"1.2.3.4.5/8", ExactHost{"1.2.3.4.5/8"}},
      {"*.10.0.0.0/8", DomainWithSubdomains{"10.0.0.0/8"}},  // no network, so the wildcard form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_whitelist_entry(c.text), c.want);
  }
}

TEST(ProxyWhitelistTest, BuildPutsTheBuiltInEntriesFirstAndSkipsBlanksAndComments) {
  NetworkWhitelist w = build_network_whitelist({"", "   ", "# note", "  #x.test", " A.test ", "*.b.test"}, true);
  ASSERT_EQ(w.hosts.size(), 20u);
  for (size_t i = 0; i < kBuiltinWhitelistHosts.size(); ++i)
    EXPECT_EQ(w.hosts[i], parse_whitelist_entry(kBuiltinWhitelistHosts[i])) << i;
  EXPECT_EQ(w.hosts[18], WhitelistEntry(ExactHost{"a.test"}));
  EXPECT_EQ(w.hosts[19], WhitelistEntry(DomainWithSubdomains{"b.test"}));
  EXPECT_TRUE(w.allow_private_networks);

  // The kinds of the built-in entries: exact hosts but for three source-hosting domains.
  size_t domains = 0;
  for (size_t i = 0; i < 18; ++i) domains += std::holds_alternative<DomainWithSubdomains>(w.hosts[i]);
  EXPECT_EQ(domains, 3u);
  EXPECT_TRUE(is_host_allowed(w, "raw.githubusercontent.com", nullptr));
  EXPECT_TRUE(is_host_allowed(w, "registry.npmjs.org", nullptr));
}

TEST(ProxyWhitelistTest, DecidesHostsAsTheTableSays) {
  struct Case {
    std::vector<std::string> entries;
    bool allow_private;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      // Wildcard domains: the domain and every name below, nothing that merely ends alike.
      {{"*.corp.example"}, false, "corp.example", true},
      {{"*.corp.example"}, false, "a.b.corp.example", true},
      {{"*.corp.example"}, false, "badcorp.example", false},
      {{"*.corp.example"}, false, "corp.example.evil", false},
      // Entries and hosts compared in lower case; blanks around entries ignored.
      {{"  Mirror.EXAMPLE  "}, false, "MIRROR.example", true},
      {{"mirror.example"}, false, "mirror.example.", false},  // trailing dot is another text
      {{"mirror.example"}, false, "x.mirror.example", false},
      // Networks apply to IPv4 literals only, whatever the switch says.
      {{"10.1.0.0/16"}, false, "10.1.2.3", true},
      {{"10.1.0.0/16"}, true, "10.2.0.1", true},  // private with the switch
      {{"10.1.0.0/16"}, false, "10.2.0.1", false},
      {{"10.1.0.0/16"}, false, "net.test", false},  // resolves to 10.1.2.3: names never match networks
      {{"1.2.3.4"}, false, "1.2.3.4", false},
      {{"1.2.3.4/32"}, false, "1.2.3.4", true},
      {{"0.0.0.0/0"}, false, "203.0.113.200", true},
      {{"10.0.0.0/33"}, false, "10.0.0.1", false},
      {{"10.0.0.0/33"}, false, "10.0.0.0/33", true},  // it is an exact text now
      {{"1.2.3.4"}, false, "01.2.3.4", false},        // not a strict literal: a name
      // Loopback always; private ranges only with the switch.
      {{}, false, "127.0.0.1", true},
      {{}, false, "127.255.0.9", true},
      {{}, false, "localhost", false},
      {{"localhost"}, false, "localhost", true},
      {{}, false, "192.168.1.5", false},
      {{}, true, "192.168.1.5", true},
      {{}, true, "10.0.0.1", true},
      {{}, true, "172.31.0.1", true},
      {{}, true, "172.16.0.1", true},
      {{}, true, "172.32.0.1", false},
      {{}, true, "172.15.0.1", false},
      {{"172.32.0.0/16"}, true, "172.32.0.1", true},
      {{}, true, "169.254.1.1", false},
      // IPv6 literals: loopback only, no entry consulted.
      {{}, false, "::1", true},
      {{"::2"}, true, "::2", false},
      {{}, true, "::ffff:127.0.0.1", false},
      {{}, true, "[", false},  // what a bracketed target becomes after the cut at ':'
      // Names that resolve to a private address, with the switch only.
      {{}, true, "lan.test", true},
      {{}, false, "lan.test", false},
      {{}, true, "mixed.test", true},
      {{}, true, "loop6.test", true},
      {{}, true, "public.test", false},
      {{}, true, "mapped.test", false},
      {{}, true, "unknown.invalid", false},  // lookup fails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.allow_private ? " (private allowed)" : ""));
    NetworkWhitelist w = build_network_whitelist(c.entries, c.allow_private);
    EXPECT_EQ(is_host_allowed(w, c.host, fake_resolve), c.allowed);
  }
}

TEST(ProxyWhitelistTest, NameAdmittedByLookupPinsOnlyThePrivateAddresses) {
  NetworkWhitelist w = build_network_whitelist({"lan.test"}, true);
  int lookups = 0;
  auto counting = [&](const std::string& h) {
    ++lookups;
    return fake_resolve(h);
  };

  HostDecision mixed = decide_host(w, "Mixed.Test", counting);
  EXPECT_TRUE(mixed.allowed);
  EXPECT_EQ(mixed.pinned, std::vector<boost::asio::ip::address>{make_address("10.9.8.7")});
  EXPECT_EQ(lookups, 1);

  // Listed names and literals are decided without a lookup and pin nothing.
  for (const char* h : {"lan.test", "10.1.1.1", "127.0.0.1"}) {
    HostDecision d = decide_host(w, h, counting);
    EXPECT_TRUE(d.allowed) << h;
    EXPECT_TRUE(d.pinned.empty()) << h;
  }
  EXPECT_EQ(lookups, 1);
}

TEST(ProxyWhitelistTest, StrictIpv4Literals) {
  EXPECT_EQ(parse_strict_ipv4("0.0.0.0"), 0u);
  EXPECT_EQ(parse_strict_ipv4("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(parse_strict_ipv4("10.0.0.1"), 0x0A000001u);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", ".1.2.3.4", "1..2.3", "01.2.3.4", "1.2.3.256", "1.2.3.4 ",
                          "+1.2.3.4", "1.2.3.-4", "a.b.c.d", "0x7f.0.0.1", "0000.0.0.0"})
    EXPECT_FALSE(parse_strict_ipv4(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tarvolen
