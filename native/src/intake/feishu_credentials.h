// Before each connection attempt the app's credentials are turned into a WebSocket address:
// the tenant-token request proves they are accepted, the endpoint request gives the address
// and the settings that govern pings and reconnection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "intake/tls.h"

namespace tarvolen::intake {

struct FeishuEndpoint {
  std::string url;
  int32_t reconnect_count = -1;  // negative: no limit
  uint32_t reconnect_interval = 120;
  uint32_t reconnect_nonce = 30;
  uint32_t ping_interval = 120;
  std::string service_id;
};

// Either the value or the text of what went wrong, as the connection status shows it.
template <class T>
struct StepResult {
  std::optional<T> value;
  std::string error;
};

// Readers of the two answers: the final error texts ("Token error: app not found", ...).
StepResult<std::string> token_from_response(std::string_view body);
StepResult<FeishuEndpoint> endpoint_from_response(std::string_view body);

// The value of the first "service_id=" piece of the URL's query, unchanged; empty when none.
std::string service_id_from_url(std::string_view url);

// The HTTPS side of one connection-loop run: the trust settings and the base address, reused
// by every attempt of that run.
class FeishuHttp {
 public:
  // `base_url`: the open platform's https origin. Bad settings show up as request failures.
  FeishuHttp(std::string base_url, const std::string& extra_ca_file, std::chrono::seconds timeout);

  // POSTs a JSON body to base + path and answers the response body, whatever its status;
  // throws TransportError.
  boost::asio::awaitable<std::string> post_json(const std::string& path, const std::string& body);

  std::shared_ptr<boost::asio::ssl::context> tls() const { return tls_; }
  std::chrono::seconds timeout() const { return timeout_; }

 private:
  std::string base_url_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::string setup_error_;
  std::chrono::seconds timeout_;
};

boost::asio::awaitable<StepResult<std::string>> request_tenant_token(FeishuHttp& http,
                                                                     const std::string& app_id,
                                                                     const std::string& app_secret);
boost::asio::awaitable<StepResult<FeishuEndpoint>> request_endpoint(FeishuHttp& http,
                                                                    const std::string& app_id,
                                                                    const std::string& app_secret);

}  // namespace tarvolen::intake
