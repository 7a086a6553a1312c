#include "intake/intake_commands.h"

#include "exec/event_gate.h"
#include "intake/feishu_ws.h"
#include "intake/local_ip.h"
#include "intake/trigger_server.h"
#include "intake/webhook_verify.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tarvolen {

namespace {

// TARVOLEN_TRIGGER_PORT, when it holds a port (0 lets the system choose), replaces the port the
// interface asks for: several copies of the program on one machine (test runs side by side)
// would otherwise all ask for the same fixed port.
std::optional<uint16_t> trigger_port_override() {
  const char* text = std::getenv("TARVOLEN_TRIGGER_PORT");
  if (text == nullptr || *text == '\0') return std::nullopt;
  unsigned value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

void register_intake_commands(CommandTable& t) {
  t.add({"start_trigger_server", Mode::Sync, [](Invocation& inv) -> json {
           auto port = inv.args.required<uint16_t>("port");
           if (auto forced = trigger_port_override()) port = *forced;
           auto bind_addr = inv.args.optional_or<std::string>("bindAddr", "127.0.0.1");
           intake::TriggerServerOptions options;
           options.emit = [gate = event_gate_of(inv)](const std::string& name, const json& payload) {
             gate->emit(name, payload);
           };
           return intake::start_trigger_server(port, bind_addr, std::move(options));
         }});
  t.add({"get_trigger_server_port", Mode::Sync, [](Invocation&) -> json {
           auto port = intake::trigger_server_port();
           return port ? json(*port) : json(nullptr);
         }});
  // The channels' webhook secrets, handed over whole each time they change; an IM webhook
  // is taken only when it verifies against one of its platform's.
  t.add({"set_im_webhook_secrets", Mode::Sync, [](Invocation& inv) -> json {
           auto list = inv.args.required<json>("channels");
           std::vector<intake::WebhookSecret> secrets;
           if (list.is_array())
             for (const auto& c : list) {
               if (!c.is_object()) continue;
               auto text = [&](const char* k) { return c.contains(k) && c[k].is_string() ? c[k].get<std::string>() : std::string(); };
               secrets.push_back({text("platform"), text("secret"), text("key")});
             }
           intake::webhook_keys().set(std::move(secrets));
           return nullptr;
         }});
  t.add({"get_local_ip", Mode::Sync, [](Invocation&) -> json {
           auto ip = intake::local_ip();
           return ip ? json(*ip) : json(nullptr);
         }});

  t.add({"start_feishu_ws", Mode::Async, [](Invocation& inv) -> json {
           auto app_id = inv.args.required<std::string>("appId");
           auto app_secret = inv.args.required<std::string>("appSecret");
           auto& client = intake::feishu_client();
           client.set_event_sink([gate = event_gate_of(inv)](const std::string& name, const json& payload) {
             gate->emit(name, payload);
           });
           client.start(app_id, app_secret);
           return nullptr;
         }});
  t.add({"stop_feishu_ws", Mode::Async, [](Invocation&) -> json {
           intake::feishu_client().stop();
           return nullptr;
         }});
  t.add({"get_feishu_ws_status", Mode::Async, [](Invocation&) -> json {
           return intake::feishu_client().status().to_json();
         }});
}

}  // namespace tarvolen
