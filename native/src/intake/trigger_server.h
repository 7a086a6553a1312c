// The local HTTP trigger server: outside programs fire the user's triggers through it and
// instant-messaging platforms deliver their webhooks to it. It only checks each request,
// turns it into an event for the interface and answers at once; one request per connection.
// A few event loops, each with its own handle on the listener, serve every connection, so
// clients that send slowly hold nothing but their own socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/payload.h"
#include "intake/webhook_verify.h"

namespace tarvolen::intake {

struct TriggerServerOptions {
  // The whole request, head and body, must arrive within this time.
  std::chrono::milliseconds read_timeout{10'000};
  // Request line and header lines; a longer one is answered 400.
  size_t max_line_bytes = 8 * 1024;
  size_t max_header_lines = 100;
  // Open connections at most (and never over half the process's descriptor limit); a
  // client over it is answered 503 at once.
  size_t max_connections = 1024;
  // Longer bodies are refused (413) unread.
  size_t max_body_bytes = 1'048'576;
  // Event loops; 0: one per core, at most 4.
  size_t threads = 0;
  // The IM webhook secrets to verify against; the process-wide ones when empty.
  std::shared_ptr<WebhookKeys> webhook_keys;
  // Sends one event to the interface; throws with the reason when it could not be sent.
  std::function<void(const std::string& name, const json& payload)> emit;
  // Receives each log line without its line end; standard error when empty.
  std::function<void(const std::string&)> log;
};

// Why no listening socket could be made: "Failed to bind {address}: {cause}".
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One server: its listener and event loops. The command keeps one for the whole process; tests
// make as many as they like.
class TriggerServer {
 public:
  explicit TriggerServer(TriggerServerOptions options);
  ~TriggerServer();  // stops accepting, ends open connections unanswered and waits for the loops
  TriggerServer(const TriggerServer&) = delete;
  TriggerServer& operator=(const TriggerServer&) = delete;

  // Binds `bind_addr`:`port` (a literal address or a name to look up; port 0 lets the system
  // choose), starts the accept loop and answers the bound port. Throws BindError. Call once.
  uint16_t start(const std::string& bind_addr, uint16_t port);

  struct Impl;  // defined with the event loops

 private:
  std::unique_ptr<Impl> impl_;
};

// The process-wide server's port once it listens; empty before.
std::optional<uint16_t> trigger_server_port();

// Starts the process-wide server; it runs until the process ends. Fails (CommandError) with
// "Trigger server already running" once started, or "Failed to bind {}: {}".
uint16_t start_trigger_server(uint16_t port, const std::string& bind_addr, TriggerServerOptions options);

// Letters, digits, "_" and "-" only (trigger ids and platform names).
bool is_valid_name(std::string_view s);

}  // namespace tarvolen::intake
