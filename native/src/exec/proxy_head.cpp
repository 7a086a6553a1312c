/*
 * Turns the raw text of a request head into a destination that can be checked. The target is read
 * first, and the Host header serves when the target names no host. Both routes end in
 * split_authority, which refuses control bytes before cutting host from port. An empty result
 * alone means that no host was named; with malformed set, the text was unusable.
 */
#include "exec/proxy_head.h"

#include <vector>

#include "exec/whitelist.h"

namespace tarvolen::proxy_head {

using whitelist_text::lower;
using whitelist_text::trim;

bool has_control_bytes(std::string_view s, bool allow_tab) {
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control bytes
    // without this cast.
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && !(allow_tab && c == '\t')) || c == 0x7F) return true;
  }
  return false;
}

std::optional<Destination> split_authority(std::string_view authority, bool default_http_port) {
  if (has_control_bytes(authority)) return std::nullopt;
  Destination d;
  d.address = std::string(authority);
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:443" close is 4, so the host is "::1" and rest is ":443".
    d.host = std::string(authority.substr(1, close - 1));
    rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else {
    size_t colon = authority.find(':');
    d.host = std::string(authority.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!rest.empty()) {
    // A bare trailing colon counts as a port: "a.com:" gives has_port with an empty port, and the
    // default 80 is not applied.
    d.has_port = true;
    d.port = std::string(rest.substr(1));
  } else if (default_http_port) {
    d.has_port = true;
    d.port = "80";
    d.address += ":80";
  }
  return d;
}

std::optional<RequestLine> parse_request_line(std::string_view line) {
  std::string_view t = trim(line);
  if (has_control_bytes(t)) return std::nullopt;
  std::vector<std::string_view> parts;
  // At most two cuts, so anything after the second space stays together as the last part. Two
  // spaces in a row give an empty target.
  while (parts.size() < 2) {
    size_t sp = t.find(' ');
    if (sp == std::string_view::npos) break;
    parts.push_back(t.substr(0, sp));
    t.remove_prefix(sp + 1);
  }
  parts.push_back(t);
  if (parts.size() < 2) return std::nullopt;
  RequestLine r;
  r.method = std::string(parts[0]);
  r.target = std::string(parts[1]);
  r.is_connect = lower(r.method) == "connect";
  return r;
}

namespace {

// The destination of an absolute target or a Host header: port 80 unless written, the host
// lower-cased; nothing for an empty host.
std::optional<Destination> named_host(std::string_view authority, bool& malformed) {
  auto d = split_authority(authority, true);
  if (!d) {
    malformed = true;
    return std::nullopt;
  }
  d->host = lower(d->host);
  if (d->host.empty()) return std::nullopt;
  return d;
}

}  // namespace

std::optional<Destination> destination_from_target(const RequestLine& request, bool& malformed) {
  malformed = false;
  if (request.is_connect) {
    // No default port here: a CONNECT without one comes back with has_port false.
    auto d = split_authority(request.target, false);
    if (!d) malformed = true;
    if (!d || d->host.empty()) return std::nullopt;
    return d;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (request.target.rfind(scheme, 0) != 0) continue;
    std::string_view authority = std::string_view(request.target).substr(scheme.size());
    // With no slash, find gives npos and substr keeps the whole remainder.
    authority = authority.substr(0, authority.find('/'));
    return named_host(authority, malformed);
  }
  return std::nullopt;
}

std::optional<Destination> destination_from_host_header(std::string_view line, bool& malformed) {
  malformed = false;
  if (line.size() < 5 || lower(line.substr(0, 5)) != "host:") return std::nullopt;
  return named_host(trim(line.substr(5)), malformed);
}

}  // namespace tarvolen::proxy_head
