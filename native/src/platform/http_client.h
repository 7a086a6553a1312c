// The page's HTTP client on libcurl's multi interface: one thread drives every transfer and
// answers what callers asked (the response head, the next piece of the body) as soon as it
// is there; nobody holds a thread while a server is slow. Redirects are followed here, each
// target checked against the caller's scope first.
#pragma once

#include <chrono>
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
  // Header names (any case) the caller marked as credentials: like Authorization, Cookie and
  // the usual API key headers, they are not sent on to another origin after a redirect.
  std::vector<std::string> secret_headers;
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
  // A request never sent is forgotten after `unsent_lifetime`.
  uint64_t create(FetchConfig config);

  // Each answered exactly once: with the value, or with nothing and the error text. The
  // callback may run on the caller's thread (an answer at hand) or on the transfer thread.
  using HeadCallback = std::function<void(std::optional<FetchResponse>, std::string error)>;
  using BodyCallback = std::function<void(std::optional<BodyPiece>, std::string error)>;
  // Starts the request; answers with the response head.
  void send(uint64_t rid, HeadCallback done);
  // Answers with the next piece of the body.
  void read_body(uint64_t body_rid, BodyCallback done);
  // Stops the request or its body (either id works); unknown ids are ignored.
  void cancel(uint64_t rid);
  // Cancels everything and stops the thread; a later request starts it again.
  void shutdown();

  // How long a created request may wait for its send before it is dropped.
  void set_unsent_lifetime(std::chrono::milliseconds d);

  struct Transfer;

 private:
  // Answers the callbacks of `t` whose answer is there.
  void settle(const std::shared_ptr<Transfer>& t);
  void drop_expired_unsent();
  void ensure_thread();
  void post(std::function<void()> op);
  void loop(uint64_t generation);
  void start(const std::shared_ptr<Transfer>& t);
  void finish(void* easy, int result);
  void drop(const std::shared_ptr<Transfer>& t);
  std::shared_ptr<Transfer> find(uint64_t rid);

  std::mutex life_mu_;  // starting and stopping the loop
  std::mutex mu_;
  std::chrono::milliseconds unsent_lifetime_{std::chrono::minutes(2)};
  std::chrono::steady_clock::time_point last_sweep_{};
  std::map<uint64_t, std::shared_ptr<Transfer>> by_rid_;
  uint64_t next_rid_ = 1;
  std::vector<std::function<void()>> ops_;
  uint64_t generation_ = 0;  // a loop runs while it is the current one
  std::thread thread_;
  void* multi_ = nullptr;  // CURLM*, touched by the loop thread only
  std::map<void*, std::shared_ptr<Transfer>> running_;  // CURL* -> transfer, loop thread only
};

}  // namespace tarvolen
