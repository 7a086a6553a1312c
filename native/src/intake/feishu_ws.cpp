/*
 * Runs one Feishu WebSocket client on a private io_context thread and passes new chat messages to
 * a sink. Public calls post work to that thread; the connection loop there fetches credentials,
 * opens the socket, starts a ping coroutine and reads frames until the stream ends or a stop
 * arrives, then waits and tries again. Each event frame is decoded, filtered by type, age and
 * message id, given to the sink and then acknowledged. Status, sink and seen ids have a mutex
 * each, while the socket and the stop signal are touched on the io thread. A start must clear the
 * stop signal before its loop takes a receiver.
 */
#include "intake/feishu_ws.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "exec/text_lines.h"
#include "intake/feishu_credentials.h"
#include "intake/feishu_frame.h"
#include "intake/json_value.h"
#include "intake/log_line.h"
#include "intake/stop_signal.h"

namespace tarvolen::intake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes an awaited operation return its error code as a value instead of throwing it, so the read
// loop can tell a close from a failure and send() can free its turn after a failed write.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr int64_t kStaleAfterMs = 300'000;
constexpr uint32_t kDefaultPingInterval = 120;

// A clock set before 1970 gives 0 rather than a negative number, because is_stale_event() converts
// the time to unsigned.
int64_t wall_clock_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

std::string without_query(const std::string& url) {
  return url.substr(0, url.find('?'));
}

using WsStream = websocket::stream<TlsStream>;

// The open socket; the loop (acknowledgements) and the ping task (pings) take turns writing.
struct Connection {
  // The channel holds one element and serves as an asynchronous lock: the first sender fills the
  // slot and goes on, a second one is suspended until the slot is emptied.
  Connection(asio::any_io_executor ex, asio::ssl::context& tls) : ws(ex, tls), write_turn(ex, 1) {}

  awaitable<boost::system::error_code> send(const Frame& frame) {
    // The encoded bytes live in the coroutine frame, since the write refers to them until it
    // completes.
    const std::string bytes = encode_frame(frame);
    // A WebSocket stream allows one write in progress at a time. Without this turn, a ping falling
    // due during an acknowledgement would start a second, overlapping write.
    co_await write_turn.async_send(boost::system::error_code{}, use_tuple);
    auto [ec, n] = co_await ws.async_write(asio::buffer(bytes), use_tuple);
    // Empties the slot after success and failure alike; otherwise the other writer would wait for
    // good.
    write_turn.try_receive([](boost::system::error_code) {});
    co_return ec;
  }

  WsStream ws;
  asio::experimental::channel<void(boost::system::error_code)> write_turn;
};

std::string close_text(const websocket::close_reason& r) {
  if (r.code == websocket::close_code::none) return "None";
  return "code " + std::to_string(static_cast<unsigned>(r.code)) + ", reason \"" +
         std::string(r.reason.c_str()) + "\"";
}

}  // namespace

json FeishuWsStatus::to_json() const {
  return json{{"connected", connected},
              {"connecting", connecting},
              {"error", error ? json(*error) : json(nullptr)},
              {"reconnect_attempts", reconnect_attempts}};
}

// A repeat does not renew the stored time, so the window counts from when the id was last passed
// on. An id noted at 0 is refused at 1,799,999 ms and accepted again at 1,800,000. Old entries are
// removed only once an insertion leaves more than 100, and the map may stay larger than that while
// its entries are recent.
bool SeenMessages::first_sight(const std::string& id, int64_t now_ms) {
  auto it = seen_.find(id);
  if (it != seen_.end() && now_ms - it->second < kWindowMs) return false;
  seen_[id] = now_ms;
  if (seen_.size() > kPruneAbove)
    std::erase_if(seen_, [&](const auto& e) { return now_ms - e.second >= kWindowMs; });
  return true;
}

bool is_stale_event(const json& create_time, int64_t now_ms, int64_t* age_ms) {
  if (!create_time.is_string()) return false;
  auto t = parse_decimal(create_time.get<std::string>());
  if (!t) return false;
  auto now = static_cast<uint64_t>(now_ms);
  // The first test covers times in the future and keeps the unsigned subtraction from wrapping.
  // The limit itself still passes: with now at 1,000,000, a creation time of 700,000 is accepted,
  // while 699,999 is stale with an age of 300,001.
  if (*t >= now || now - *t <= static_cast<uint64_t>(kStaleAfterMs)) return false;
  if (age_ms) *age_ms = static_cast<int64_t>(now - *t);
  return true;
}

// The text is longer than max_bytes once past the first line, so text[cut] is in range. For "a"
// followed by a three-byte character and a limit of 3, the cut moves from 3 to 1 and the result is
// "a".
std::string utf8_prefix(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = max_bytes;
  // Back over continuation bytes to the start of the character that straddles the cut.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

FeishuOptions feishu_options_from_environment() {
  FeishuOptions o;
  // A variable that is set but empty counts as unset and leaves the default in place.
  if (const char* v = std::getenv("TARVOLEN_FEISHU_BASE_URL"); v && *v) o.base_url = v;
  if (const char* v = std::getenv("TARVOLEN_FEISHU_CA_FILE"); v && *v) o.extra_ca_file = v;
  return o;
}

struct FeishuClient::Impl {
  // The defaults are filled in before the thread starts, and opt is not changed afterwards, so
  // both the io thread and callers read it without a lock.
  explicit Impl(FeishuOptions o) : opt(std::move(o)) {
    if (!opt.log) opt.log = stderr_line;
    if (!opt.now_ms) opt.now_ms = wall_clock_ms;
    thread = std::thread([this] { io.run(); });
  }

  // Stopping the io_context makes run() return without waiting for suspended coroutines, so a loop
  // caught in a wait reports no final status; its frame is destroyed along with io. The join means
  // the last owner must not let go on the io thread, for instance from inside the sink.
  ~Impl() {
    work.reset();
    io.stop();
    thread.join();
  }

  void log(const std::string& line) { opt.log("[FeishuWS] " + line); }

  // The sink is copied under the lock and called outside it, so it may itself call
  // set_event_sink() without a deadlock. Its exceptions end here and cannot break the connection
  // loop.
  void emit(const std::string& name, const json& payload) {
    EventSink s;
    {
      std::lock_guard lock(sink_mu);
      s = sink;
    }
    if (!s) return;
    try {
      s(name, payload);
    } catch (...) {
    }
  }

  // The sink gets a snapshot taken under the lock, and may call status() because the lock is free
  // again by then.
  void emit_status() {
    FeishuWsStatus copy;
    {
      std::lock_guard lock(status_mu);
      copy = status;
    }
    emit("feishu-ws-status", copy.to_json());
  }

  // `fn` runs with status_mu held, so it must not call emit_status(), set_error() or
  // update_status() again: the mutex is not recursive.
  template <class Fn>
  void update_status(Fn fn) {
    std::lock_guard lock(status_mu);
    fn(status);
  }

  void set_error(const std::string& e) {
    update_status([&](FeishuWsStatus& s) {
      s.error = e;
      s.connecting = false;
    });
  }

  // Waits `d` or until the stop signal changes; true when the stop signal ended the wait.
  awaitable<bool> sleep_or_stop(StopSignal::Receiver& rx, std::chrono::milliseconds d) {
    asio::steady_timer t(io, d);
    co_await (rx.wait() || t.async_wait(use_tuple));
    // Whichever side finished first: a stop that came meanwhile ends the wait.
    co_return rx.take();
  }

  awaitable<std::shared_ptr<Connection>> open(FeishuHttp& http, const std::string& url);
  awaitable<void> loop(std::string app_id, std::string app_secret, StopSignal::Receiver rx);
  awaitable<void> ping_task(std::shared_ptr<Connection> c, uint32_t interval, std::string service_id,
                            StopSignal::Receiver rx, uint64_t seq);
  awaitable<void> handle_message(Connection& c, const std::string& bytes);
  void handle_event(const std::string& payload, const std::string& type);

  FeishuOptions opt;

  mutable std::mutex status_mu;
  FeishuWsStatus status;
  std::mutex seen_mu;
  // Belongs to the client and not to a connection, so a message delivered again after a reconnect
  // or a restart is still recognised.
  SeenMessages seen;
  std::mutex sink_mu;
  EventSink sink;

  std::mutex start_mu;  // one start at a time
  // Lets start() tell a loop that is running from one that was told to stop but still shows as
  // connected or connecting.
  std::atomic<bool> stop_requested{false};
  std::mutex loops_mu;
  std::condition_variable loops_cv;
  // Loops that were started and have not yet reached their end; start() waits on loops_cv for it
  // to become 0.
  int loops = 0;

  // Declared before the runtime: coroutine frames the runtime destroys still leave it.
  StopSignal stop;
  // One thread runs this context, so coroutines interleave only where they suspend, and the state
  // of a connection needs no mutex. The work guard keeps run() from returning while no loop
  // exists.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
};

// Opens TLS first, then performs the WebSocket handshake over it. Failure is reported by
// exception, which loop() turns into a status error and a retry.
awaitable<std::shared_ptr<Connection>> FeishuClient::Impl::open(FeishuHttp& http, const std::string& url) {
  SecureUrl u = parse_secure_url(url, "wss");
  auto c = std::make_shared<Connection>(io.get_executor(), *http.tls());
  co_await tls_open(c->ws.next_layer(), u, http.timeout());
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = http.timeout();
  // A quiet connection is not closed for being idle, and Beast sends no pings of its own:
  // ping_task() sends the protocol's ping frames instead.
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  c->ws.set_option(limits);
  // The Host header needs brackets around an IPv6 address and names the port when it is not the
  // https default: "::1" with port 8443 becomes "[::1]:8443".
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  if (u.port != "443") host += ":" + u.port;
  auto [ec] = co_await c->ws.async_handshake(host, u.target, use_tuple);
  if (ec) throw TransportError(ec.message());
  c->ws.binary(true);
  co_return c;
}

// The strings are taken by value because the coroutine is detached and outlives the handler that
// spawned it. Each pass of the outer loop is one attempt: credentials, connect, read until the
// end, wait.
awaitable<void> FeishuClient::Impl::loop(std::string app_id, std::string app_secret,
                                         StopSignal::Receiver rx) {
  FeishuHttp http(opt.base_url, opt.extra_ca_file, opt.request_timeout);
  uint32_t attempts = 0;
  uint64_t message_counter = 1;
  FeishuEndpoint ep;
  // Attempts in a row that failed or whose connection did not last: each doubles the floor
  // under the platform's wait, so a platform answering ReconnectInterval 0 is not hammered.
  uint32_t short_lived = 0;
  // Each call also counts one more short-lived attempt, so it must be made once per wait. With a
  // floor of 1 s and a ceiling of 60 s, calls in a row give 1, 2, 4, 8, 16, 32 and then 60. A
  // longer wait asked for by the platform wins and is not capped. A ceiling below the floor yields
  // the floor.
  auto reconnect_wait = [&](uint64_t platform_s) {
    const uint64_t floor_s = static_cast<uint64_t>(std::max<int64_t>(opt.reconnect_floor.count(), 0));
    const uint64_t ceiling_s = static_cast<uint64_t>(std::max<int64_t>(opt.reconnect_ceiling.count(), 0));
    uint64_t backoff = floor_s;
    for (uint32_t i = 0; i < short_lived && backoff < ceiling_s; ++i) backoff *= 2;
    backoff = std::min(std::max(backoff, floor_s), std::max(ceiling_s, floor_s));
    // The cap bounds the doubling loop when the floor is 0, where the back-off never reaches the
    // ceiling.
    if (short_lived < 64) ++short_lived;
    return std::max(platform_s, backoff);
  };

  // Whatever goes wrong inside, the loop ends through its proper end below.
  try {
    for (;;) {
      update_status([&](FeishuWsStatus& s) {
        s.connected = false;
        s.connecting = true;
        s.reconnect_attempts = attempts;
      });
      emit_status();

      // Credentials: a failure of either step waits the fixed retry time.
      std::string step_log, step_error;
      auto token = co_await request_tenant_token(http, app_id, app_secret);
      StepResult<FeishuEndpoint> endpoint;
      // The endpoint is requested only after the token request succeeded. The token's value is
      // merely tested, since request_endpoint() is given the app id and secret.
      if (!token.value) {
        step_log = "Token error: ";
        step_error = token.error;
      } else if (endpoint = co_await request_endpoint(http, app_id, app_secret); !endpoint.value) {
        step_log = "Endpoint error: ";
        step_error = endpoint.error;
      }
      if (!step_error.empty()) {
        log(step_log + step_error);
        set_error(step_error);
        emit_status();
        if (co_await sleep_or_stop(rx, opt.credential_retry)) break;
        ++attempts;
        continue;
      }
      ep = std::move(*endpoint.value);
      // A period of 0 cannot drive a timer.
      if (ep.ping_interval == 0) ep.ping_interval = kDefaultPingInterval;

      // The address's query carries credentials: it stays out of the log.
      log("Connecting to " + without_query(ep.url) + " (ping=" + std::to_string(ep.ping_interval) +
          "s, reconnect_interval=" + std::to_string(ep.reconnect_interval) + "s)");
      std::shared_ptr<Connection> conn;
      std::string connect_error;
      try {
        conn = co_await open(http, ep.url);
      } catch (const std::exception& e) {
        // The text is kept for after the handler, because the retry has to co_await and a
        // coroutine cannot do that inside a catch block.
        connect_error = std::string("WebSocket connect failed: ") + e.what();
      }
      if (!conn) {
        log(connect_error);
        set_error(connect_error);
        emit_status();
        const uint64_t wait = reconnect_wait(ep.reconnect_interval);
        // The "Connecting to" line has already shown the platform's interval, so the wait is
        // logged only when the back-off lengthened it.
        if (wait != ep.reconnect_interval) log("Reconnecting in " + std::to_string(wait) + "s...");
        if (co_await sleep_or_stop(rx, std::chrono::seconds(wait))) break;
        ++attempts;
        continue;
      }

      log("Connected");
      attempts = 0;
      const auto connected_at = std::chrono::steady_clock::now();
      update_status([](FeishuWsStatus& s) {
        s.connected = true;
        s.connecting = false;
        s.error.reset();
        s.reconnect_attempts = 0;
      });
      emit_status();
      // The ping task shares ownership of the connection, so the stream outlives a ping in
      // progress when this loop lets go. It has its own receiver and hears a stop independently.
      // The counter is copied, so all pings on one connection carry the same sequence number.
      asio::co_spawn(
          io, ping_task(conn, ep.ping_interval, ep.service_id, StopSignal::Receiver(stop), message_counter),
          asio::detached);

      std::string reason;
      beast::flat_buffer buffer;
      for (;;) {
        // Checked before each read, so a stop that came with a frame is not lost.
        if (rx.take()) {
          reason = "Stopped by user";
          break;
        }
        // Whichever operation finishes first cancels the other. Index 0 is the stop signal, and
        // the check at the top of the loop then decides.
        auto r = co_await (rx.wait() || conn->ws.async_read(buffer, use_tuple));
        if (r.index() == 0) continue;
        auto [ec, n] = std::get<1>(r);
        if (ec == websocket::error::closed) {
          reason = "Server closed: " + close_text(conn->ws.reason());
          break;
        }
        // The peer went away without a WebSocket close frame, so there is no close reason to
        // report.
        if (ec == beast::http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::ssl::error::stream_truncated) {
          reason = "Stream ended";
          break;
        }
        if (ec) {
          reason = "Read error: " + ec.message();
          break;
        }
        if (conn->ws.got_binary()) {
          ++message_counter;
          // The next read waits until this message is handled and its acknowledgement written, so
          // frames are processed in the order they arrive.
          co_await handle_message(*conn, beast::buffers_to_string(buffer.data()));
        }
        // async_read appends to the buffer; without this, the next message would begin with the
        // bytes of this one.
        buffer.consume(buffer.size());
      }
      boost::system::error_code ignored;
      // The socket is closed explicitly because the ping task may still hold the connection, so
      // dropping this reference need not close it. The task's next send then fails and ends it.
      beast::get_lowest_layer(conn->ws).socket().close(ignored);
      conn.reset();

      log("Disconnected: " + reason);
      update_status([](FeishuWsStatus& s) {
        s.connected = false;
        s.connecting = false;
      });
      emit_status();
      if (stop.value()) break;

      double f = 0;
      auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
      if (since_epoch.count() >= 0) {
        auto nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
        // Takes the last three nanosecond digits of the clock as a fraction from 0 to 0.999, which
        // spreads reconnects over the platform's nonce. Digits of 500 give 0.5, so an interval of
        // 120 and a nonce of 30 make 135 s. A clock before 1970 leaves the fraction at 0.
        f = static_cast<double>(nanos % 1000) / 1000.0;
      }
      // A connection that lasted is no failure: the back-off starts again from the floor.
      if (std::chrono::steady_clock::now() - connected_at >= opt.reconnect_ceiling) short_lived = 0;
      uint64_t wait = reconnect_wait(
          ep.reconnect_interval + static_cast<uint64_t>(static_cast<double>(ep.reconnect_nonce) * f));
      log("Reconnecting in " + std::to_string(wait) + "s...");
      if (co_await sleep_or_stop(rx, std::chrono::seconds(wait))) break;

      ++attempts;
      // A negative count means no limit.
      if (ep.reconnect_count >= 0 && attempts >= static_cast<uint32_t>(ep.reconnect_count)) {
        set_error("Reconnect limit reached (" + std::to_string(ep.reconnect_count) + ")");
        emit_status();
        break;
      }
    }
  } catch (const std::exception& e) {
    log(std::string("Connection loop failed: ") + e.what());
  }

  update_status([](FeishuWsStatus& s) {
    s.connected = false;
    s.connecting = false;
  });
  emit_status();
  log("Connection loop ended");
  {
    std::lock_guard lock(loops_mu);
    // Counted down after the final status and log line, so a start() released by this cannot have
    // its new loop's status overwritten by the old one.
    --loops;
  }
  loops_cv.notify_all();
}

// Sends pings until a stop, a failed send or an exception. A failure here ends just the pings; the
// connection loop learns of a lost connection from its own read.
awaitable<void> FeishuClient::Impl::ping_task(std::shared_ptr<Connection> c, uint32_t interval,
                                              std::string service_id, StopSignal::Receiver rx, uint64_t seq) {
  asio::steady_timer tick(io);
  auto next = std::chrono::steady_clock::now();  // the first ping goes out at once
  try {
    for (;;) {
      if (rx.take()) co_return;
      tick.expires_at(next);
      auto r = co_await (rx.wait() || tick.async_wait(use_tuple));
      if (r.index() == 0) continue;
      // Counted from the previous due time and not from now, so the time a send takes does not
      // shift the schedule.
      next += std::chrono::seconds(interval);
      if (auto ec = co_await c->send(ping_frame(seq, service_id))) {
        log("Ping send error: " + ec.message());
        co_return;
      }
    }
  } catch (const std::exception& e) {
    log(std::string("Ping send error: ") + e.what());
  }
}

// A frame that cannot be decoded, or is of an unknown type, is logged and dropped without an
// acknowledgement, and the connection stays open.
awaitable<void> FeishuClient::Impl::handle_message(Connection& c, const std::string& bytes) {
  Frame frame;
  try {
    frame = decode_frame(bytes);
  } catch (const FrameDecodeError& e) {
    log(std::string("Frame error: Protobuf decode error: ") + e.what());
    co_return;
  }
  const std::string type = frame_type(frame);
  if (type == "pong") co_return;
  if (type != "event" && type != "card") {
    log("Unknown frame type: " + type);
    co_return;
  }
  // Runs to completion before the acknowledgement is sent, sink included. A slow sink therefore
  // holds up the acknowledgement, and also reads and pings, which share this thread. A frame
  // without a payload is still acknowledged.
  if (frame.payload) handle_event(*frame.payload, type);
  // Acknowledged whatever became of the event, or the platform delivers it again.
  if (auto ec = co_await c.send(ack_frame(frame))) log("Ack send error: " + ec.message());
}

void FeishuClient::Impl::handle_event(const std::string& payload, const std::string& type) {
  const std::string text = exec::utf8_lossy(payload);
  log("Event received (type=" + type + "): " + utf8_prefix(text, 200));
  std::string parse_error;
  auto parsed = parse_json_value(text, &parse_error);
  if (!parsed) {
    log("Payload parse error: " + parse_error);
    return;
  }
  json event = std::move(*parsed);
  // Gives null for a missing key or a value that is not an object, so the lookups below can be
  // chained. The pointers refer into `event` and must not be used once it is moved.
  auto field = [](const json& v, const char* name) -> const json* {
    if (!v.is_object()) return nullptr;
    auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
  };
  const json* header = field(event, "header");
  const json* event_type = header ? field(*header, "event_type") : nullptr;
  if (!event_type || !event_type->is_string() || *event_type != "im.message.receive_v1") {
    log("Skipping non-message event: " +
        (event_type && event_type->is_string() ? event_type->get<std::string>() : std::string()));
    return;
  }
  const int64_t now = opt.now_ms();
  const json* create_time = field(*header, "create_time");
  int64_t age = 0;
  // Checked before the id is recorded, so a stale event takes no place in `seen`. The log may read
  // create_time as a string because only a string can be stale.
  if (create_time && is_stale_event(*create_time, now, &age)) {
    log("Stale event skipped (age=" + std::to_string(age / 1000) +
        "s, create_time=" + create_time->get<std::string>() + ")");
    return;
  }
  const json* body = field(event, "event");
  const json* message = body ? field(*body, "message") : nullptr;
  const json* id = message ? field(*message, "message_id") : nullptr;
  // A message without a usable id cannot be compared, so it is passed on without the duplicate
  // check.
  if (id && id->is_string() && !id->get<std::string>().empty()) {
    std::lock_guard lock(seen_mu);
    if (!seen.first_sight(id->get<std::string>(), now)) {
      log("Duplicate biz message skipped: " + id->get<std::string>());
      return;
    }
  }
  emit("im-inbound-event", json{{"platform", "feishu"}, {"payload", std::move(event)}});
}

FeishuClient::FeishuClient(FeishuOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

FeishuClient::~FeishuClient() = default;

// Events and statuses emitted while no sink is set are dropped and not kept for later, so set one
// before start().
void FeishuClient::set_event_sink(EventSink sink) {
  std::lock_guard lock(impl_->sink_mu);
  impl_->sink = std::move(sink);
}

// Blocks the caller for up to stopping_wait plus start_settle. It must not be called from the
// sink, which runs on the io thread: the loop it waits for could not proceed.
void FeishuClient::start(const std::string& app_id, const std::string& app_secret) {
  Impl& m = *impl_;
  std::lock_guard start_lock(m.start_mu);
  // Both flags are also false while a loop sits out a retry wait, so a start at that moment is not
  // refused.
  auto busy = [&] {
    std::lock_guard lock(m.status_mu);
    return m.status.connected || m.status.connecting;
  };
  if (busy()) {
    if (!m.stop_requested.load()) {
      m.log("Already running, skipping duplicate start");
      return;
    }
    // A loop told to stop may still be finishing a request: give it a while to end rather
    // than refuse the start. If it has not ended by then, the start's reset of the stop
    // signal still ends it at its next wait or read.
    std::unique_lock lock(m.loops_mu);
    m.loops_cv.wait_for(lock, m.opt.stopping_wait, [&] { return m.loops == 0; });
  }
  m.stop_requested = false;
  {
    std::lock_guard lock(m.loops_mu);
    // Counted here and not when the loop begins, so a loop that is posted but has not yet run is
    // already included.
    ++m.loops;
  }
  // The signal is cleared before the new receiver is made, so the loop does not begin under the
  // previous stop. The plain reference to Impl holds because its destructor joins the thread that
  // runs this handler.
  asio::post(m.io, [&m, app_id, app_secret] {
    m.stop.send(false);
    asio::co_spawn(m.io, m.loop(app_id, app_secret, StopSignal::Receiver(m.stop)), asio::detached);
  });
  // Gives the new loop time to report itself as connecting while start_mu is still held, so that a
  // start following directly finds it busy.
  std::this_thread::sleep_for(m.opt.start_settle);
}

// Returns without waiting for the loop to end. The flag is set at once, so a start() right after
// this waits for a busy loop instead of being skipped as a duplicate.
void FeishuClient::stop() {
  impl_->stop_requested = true;
  // Logged first, so the line comes before whatever the loop logs as it ends.
  impl_->log("Stop signal sent");
  asio::post(impl_->io, [m = impl_.get()] { m->stop.send(true); });
}

FeishuWsStatus FeishuClient::status() const {
  std::lock_guard lock(impl_->status_mu);
  return impl_->status;
}

// The environment is read once, on the first call, so later changes to the variables have no
// effect. Concurrent first calls still create one client, since C++ initialises a local static
// once.
FeishuClient& feishu_client() {
  // Lives as long as the process; never destroyed, so no exit path waits for its thread.
  static FeishuClient* client = new FeishuClient(feishu_options_from_environment());
  return *client;
}

}  // namespace tarvolen::intake
