// The page's HTTP client on libcurl's multi interface: one thread drives every transfer; the
// command threads wait for what they asked (the response head, the next piece of the body).
// Redirects are followed here, each target checked against the caller's scope first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvolen {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchConfig {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  std::optional<uint32_t> max_redirections;  // none: up to 10; 0: a redirect is the answer
  std::optional<uint64_t> connect_timeout_ms;
  // The scope: asked for the first address and for every redirect target.
  std::function<bool(const std::string& url)> allow_url;
};

struct FetchResponse {
  long status = 0;
  std::string status_text;
  std::string url;  // after redirects
  HeaderList headers;  // names in lower case, in the order received
  uint64_t body_rid = 0;
};

struct BodyPiece {
  std::string bytes;
  bool end = false;  // nothing more will come; `bytes` is empty then
};

class HttpClient {
 public:
  static HttpClient& instance();
  HttpClient();
  ~HttpClient();

  // Checks the request (method, address and scope, headers) and keeps it; opens nothing yet.
  uint64_t create(FetchConfig config);
  // Starts the request and waits for the response head.
  FetchResponse send(uint64_t rid);
  // Waits for the next piece of the body.
  BodyPiece read_body(uint64_t body_rid);
  // Stops the request or its body (either id works); unknown ids are ignored.
  void cancel(uint64_t rid);
  // Cancels everything and stops the thread; a later request starts it again.
  void shutdown();

  struct Transfer;

 private:
  void ensure_thread();
  void post(std::function<void()> op);
  void loop(uint64_t generation);
  void start(const std::shared_ptr<Transfer>& t);
  void finish(void* easy, int result);
  void drop(const std::shared_ptr<Transfer>& t);
  std::shared_ptr<Transfer> find(uint64_t rid);

  std::mutex life_mu_;  // starting and stopping the loop
  std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<Transfer>> by_rid_;
  uint64_t next_rid_ = 1;
  std::vector<std::function<void()>> ops_;
  uint64_t generation_ = 0;  // a loop runs while it is the current one
  std::thread thread_;
  void* multi_ = nullptr;  // CURLM*, touched by the loop thread only
  std::map<void*, std::shared_ptr<Transfer>> running_;  // CURL* -> transfer, loop thread only
};

}  // namespace tarvolen
