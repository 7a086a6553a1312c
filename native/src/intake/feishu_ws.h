// The Feishu long connection: one WebSocket to the open platform for one app, receiving the
// platform's message events and handing each new message to the interface as
// "im-inbound-event". It reconnects by itself and reports its state as "feishu-ws-status".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/payload.h"

namespace tarvolen::intake {

struct FeishuWsStatus {
  bool connected = false;
  bool connecting = false;
  std::optional<std::string> error;
  uint32_t reconnect_attempts = 0;

  json to_json() const;
  bool operator==(const FeishuWsStatus&) const = default;
};

// Message ids recently passed on, so that a redelivered message is not handed on twice.
class SeenMessages {
 public:
  static constexpr int64_t kWindowMs = 30 * 60 * 1000;
  static constexpr size_t kPruneAbove = 100;

  // True when the id was not passed on within the window (it is then noted as passed on now).
  bool first_sight(const std::string& id, int64_t now_ms);
  size_t size() const { return seen_.size(); }

 private:
  std::map<std::string, int64_t> seen_;
};

// The event's age check: a message older than five minutes is not handed on.
// `create_time` must be a JSON string of decimal digits; anything else is never stale.
bool is_stale_event(const json& create_time, int64_t now_ms, int64_t* age_ms = nullptr);

// The first `max_bytes` of a UTF-8 text, cut back to a character boundary.
std::string utf8_prefix(const std::string& text, size_t max_bytes);

struct FeishuOptions {
  // The open platform's https origin, and trust anchors besides the system's (may be empty).
  std::string base_url = "https://open.feishu.cn";
  std::string extra_ca_file;
  // The wait after a failed token or endpoint request.
  std::chrono::milliseconds credential_retry{30'000};
  // The least wait before another connection attempt, whatever the platform's
  // ReconnectInterval says (0 would hammer it); it doubles with each attempt in a row that
  // failed or whose connection was lost within `reconnect_ceiling`, up to that ceiling.
  std::chrono::seconds reconnect_floor{1};
  std::chrono::seconds reconnect_ceiling{60};
  // Each request, and opening the WebSocket, must finish within this.
  std::chrono::seconds request_timeout{30};
  // How long a start waits for a loop that was told to stop and has not yet ended.
  std::chrono::milliseconds stopping_wait{10'000};
  std::chrono::milliseconds start_settle{100};
  // Receives each log line without its line end; standard error when empty.
  std::function<void(const std::string&)> log;
  // Wall-clock milliseconds since the Unix epoch (tests move it).
  std::function<int64_t()> now_ms;
};

// The options the program runs with: the base address from TARVOLEN_FEISHU_BASE_URL and the
// extra trust anchors from TARVOLEN_FEISHU_CA_FILE when they are set.
FeishuOptions feishu_options_from_environment();

using EventSink = std::function<void(const std::string& name, const json& payload)>;

// One connection loop at a time, on a thread of its own. The commands use one instance for the
// whole process; tests make their own.
class FeishuClient {
 public:
  explicit FeishuClient(FeishuOptions options);
  ~FeishuClient();  // ends the loop and its thread
  FeishuClient(const FeishuClient&) = delete;
  FeishuClient& operator=(const FeishuClient&) = delete;

  // Where events go from now on; failures of the sink are ignored.
  void set_event_sink(EventSink sink);

  // Starts a connection loop unless one is connecting or connected; answers after a moment.
  void start(const std::string& app_id, const std::string& app_secret);
  // Tells the loop to stop; it ends at its next wait or read.
  void stop();
  FeishuWsStatus status() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The process-wide client behind the commands, made on first use.
FeishuClient& feishu_client();

}  // namespace tarvolen::intake
