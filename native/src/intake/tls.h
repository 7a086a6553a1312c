// TLS connections to the Feishu open platform: certificates are always verified, against the
// system's trust anchors plus an optional extra file (a private deployment's or a test's).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarvolen::intake {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// A failure to reach the other side; the text is the cause alone.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SecureUrl {
  std::string host;    // without brackets
  std::string port;    // "443" when none is written
  std::string target;  // path and query, "/" at least
};

// Parses an absolute address whose scheme must be `scheme` ("https", "wss"); throws
// TransportError otherwise.
SecureUrl parse_secure_url(const std::string& url, const std::string& scheme);

// Verification on; `extra_ca_file` (may be empty) is trusted besides the system's anchors.
// Throws TransportError when that file cannot be read.
std::shared_ptr<boost::asio::ssl::context> make_tls_context(const std::string& extra_ca_file);

// Resolves, connects and completes the TLS handshake with name checking, each step within
// `timeout`; throws TransportError.
boost::asio::awaitable<void> tls_open(TlsStream& stream, const SecureUrl& to, std::chrono::seconds timeout);

}  // namespace tarvolen::intake
