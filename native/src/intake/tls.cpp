/*
 * Prepares and opens verified TLS client connections for coroutine callers. A URL is split into
 * host, port and target, and a context carries the trust anchors; tls_open then takes a stream
 * through name lookup, TCP connect and handshake, in that order. Failures of those three steps
 * surface as TransportError.
 */
#include "intake/tls.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

namespace tarvolen::intake {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

SecureUrl parse_secure_url(const std::string& url, const std::string& scheme) {
  auto u = boost::urls::parse_uri(url);
  if (!u) throw TransportError("invalid URL: " + u.error().message());
  if (u->scheme() != scheme)
    throw TransportError("URL scheme is not " + scheme + ": " + std::string(u->scheme()));
  SecureUrl out;
  out.host = u->host_address();
  if (out.host.empty()) throw TransportError("URL has no host");
  out.port = u->has_port() ? std::string(u->port()) : "443";
  out.target = std::string(u->encoded_target());
  if (out.target.empty() || out.target[0] != '/') out.target.insert(0, "/");
  return out;
}

std::shared_ptr<asio::ssl::context> make_tls_context(const std::string& extra_ca_file) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_verify_mode(asio::ssl::verify_peer, ec);
  ctx->set_default_verify_paths(ec);
  if (!extra_ca_file.empty()) {
    ctx->load_verify_file(extra_ca_file, ec);
    if (ec) throw TransportError("cannot load the CA file " + extra_ca_file + ": " + ec.message());
  }
  return ctx;
}

asio::awaitable<void> tls_open(TlsStream& stream, const SecureUrl& to, std::chrono::seconds timeout) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(to.host, to.port, use_tuple);
  if (rec) throw TransportError(rec.message());

  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_after(timeout);
  auto [cec, ep] = co_await tcp.async_connect(results, use_tuple);
  if (cec) throw TransportError(cec.message());

  boost::system::error_code not_an_address;
  asio::ip::make_address(to.host, not_an_address);
  // Server names go in the handshake; addresses may not.
  if (not_an_address && !SSL_set_tlsext_host_name(stream.native_handle(), to.host.c_str()))
    throw TransportError("cannot set the server name");
  // A trusted chain alone would let a certificate for another host pass. This ties it to the
  // requested host and must be set before the handshake.
  stream.set_verify_callback(asio::ssl::host_name_verification(to.host));
  // Set anew so that the handshake gets the full timeout, not what the connect left over.
  tcp.expires_after(timeout);
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (hec) throw TransportError(hec.message());
  // The handshake's deadline would otherwise stay in force and time out later reads and writes on
  // the open stream.
  tcp.expires_never();
}

}  // namespace tarvolen::intake
