// Reading the head of a request to the proxy: the request line, the target's host and port,
// the Host header. Pure text functions, shared by the proxy and its fuzz target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::proxy_head {

// Where a request goes: the host that is checked, and the port written beside it.
struct Destination {
  std::string host;      // the checked host, brackets of an IPv6 literal removed
  std::string port;      // as written; empty when none was given
  bool has_port = false;
  std::string address;   // for messages: "host:port" as the client wrote it
};

struct RequestLine {
  std::string method;
  std::string target;
  bool is_connect = false;  // CONNECT in any letter case
};

// Bytes below 0x20 (other than a tab where `allow_tab`) and DEL. The system's resolver
// reads a name only up to a NUL, so a host holding one is checked as one name and would be
// reached as another.
bool has_control_bytes(std::string_view s, bool allow_tab = false);

// "host[:port]" or "[v6-literal][:port]". The host is what precedes the first colon (of
// what follows the bracket for an IPv6 literal); `default_http_port` gives port 80 when none
// is written. Nothing when the text is no authority: a bracket without its end or followed
// by anything but a port, or a control byte anywhere.
std::optional<Destination> split_authority(std::string_view authority, bool default_http_port);

// The request line without its line end split at single spaces into method, target and the
// rest. Nothing when it has fewer than two words or holds a control byte.
std::optional<RequestLine> parse_request_line(std::string_view line);

// The destination named by the target itself: CONNECT's authority, or the authority of an
// "http://" or "https://" target (host lower-cased). Nothing when the target names no host
// (origin form, an empty host): the Host header decides then. `malformed` is set when the
// target names a host in a form that cannot be reached (a control byte, an unclosed bracket).
std::optional<Destination> destination_from_target(const RequestLine& request, bool& malformed);

// For a header line "Host: name[:port]" (any letter case), the destination it names, host
// lower-cased; nothing for any other line and for an empty value.
std::optional<Destination> destination_from_host_header(std::string_view line, bool& malformed);

}  // namespace tarvolen::proxy_head
