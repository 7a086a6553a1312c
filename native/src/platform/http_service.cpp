// "plugin:http|...": the page's HTTP requests, in the five steps its fetch is built from:
// create the request, send it (answered with the response head), read the body piece by
// piece, and cancel either. Every address, redirects included, must be in the caller's scope.
#include "app/args.h"
#include "config/permissions.h"
#include "platform/http_client.h"
#include "platform/services.h"
#include "platform/text.h"

namespace tarvolen {

namespace {

struct ClientConfig {
  FetchConfig fetch;
};

}  // namespace

template <>
struct ArgReader<ClientConfig> {
  static ClientConfig read(const ValueRef& r) {
    RecordFields f(r, "struct ClientConfig");
    ClientConfig c;
    c.fetch.method = f.optional<std::string>("method").value_or("GET");
    c.fetch.url = f.required<std::string>("url");
    for (auto& pair : f.optional<std::vector<std::vector<std::string>>>("headers").value_or(std::vector<std::vector<std::string>>{})) {
      if (pair.size() != 2)
        throw TypeMismatch("invalid length " + std::to_string(pair.size()) + ", expected a header name and value");
      c.fetch.headers.emplace_back(std::move(pair[0]), std::move(pair[1]));
    }
    // The body's bytes themselves when they came as a bulk call's body (the interface's form: a
    // body of megabytes as a list of numbers costs the bridge several bytes of JSON per byte).
    if (auto it = r.v.find("data"); it != r.v.end() && it->is_binary())
      c.fetch.body = std::string(it->get_binary().begin(), it->get_binary().end());
    else if (auto data = f.optional<std::vector<uint8_t>>("data"))
      c.fetch.body = std::string(data->begin(), data->end());
    c.fetch.max_redirections = f.optional<uint32_t>("maxRedirections");
    c.fetch.connect_timeout_ms = f.optional<uint64_t>("connectTimeout");
    c.fetch.secret_headers = f.optional<std::vector<std::string>>("secretHeaders").value_or(std::vector<std::string>{});
    return c;
  }
};

namespace {

json cmd_fetch(Invocation& inv) {
  auto config = inv.args.required<ClientConfig>("clientConfig").fetch;
  // A bulk call's body, copied once from where it lies: the request is sent after this answers.
  if (auto body = bulk_data_at(inv.args.payload(), "/clientConfig/data", true)) config.body = std::string(*body);
  auto scope = permissions().scope_for(inv.window_label, inv.args.command());
  config.allow_url = [scope](const std::string& url) { return scope.allows_url(url); };
  return HttpClient::instance().create(std::move(config));
}

// Both wait on the network: they answer from the transfer thread when the server has
// sent what they wait for, holding no worker meanwhile.
void cmd_fetch_send(Invocation& inv, Responder done) {
  HttpClient::instance().send(inv.args.required<uint64_t>("rid"), [done](std::optional<FetchResponse> r,
                                                                           std::string error) {
    if (!r) return done(Answer::error_of(std::move(error)));
    json headers = json::array();
    for (const auto& [n, v] : r->headers) headers.push_back({n, v});
    done(Answer::value_of(json{{"status", r->status}, {"statusText", r->status_text}, {"url", r->url},
                               {"headers", headers}, {"rid", r->body_rid}}));
  });
}

// The next piece of the body as byte values followed by one flag byte: 1 at the end (the
// bytes before it are then none), 0 otherwise. With `bytes`, the piece as bytes instead, none
// at the end (a piece before the end is never empty): the interface's own reader, whose bulk
// call hands them to the page as they are, where a list of numbers is the slowest form a body
// can cross the bridge in.
void cmd_fetch_read_body(Invocation& inv, Responder done) {
  const bool as_bytes = inv.args.optional<bool>("bytes").value_or(false);
  HttpClient::instance().read_body(inv.args.required<uint64_t>("rid"), [done, as_bytes](std::optional<BodyPiece> piece,
                                                                                          std::string error) {
    if (!piece) return done(Answer::error_of(std::move(error)));
    std::vector<uint8_t> out(piece->bytes.begin(), piece->bytes.end());
    if (as_bytes) return done(Answer::value_of(json::binary(std::move(out))));
    out.push_back(piece->end ? 1 : 0);
    done(Answer::value_of(json(std::move(out))));
  });
}

json cmd_fetch_cancel(Invocation& inv) {
  HttpClient::instance().cancel(inv.args.required<uint64_t>("rid"));
  return nullptr;
}

}  // namespace

void register_http_commands(CommandTable& t) {
  t.add({"plugin:http|fetch", Mode::Sync, cmd_fetch, true, nullptr, BulkSlot{"/clientConfig/data", true}});
  t.add({"plugin:http|fetch_send", Mode::Async, nullptr, true, cmd_fetch_send});
  t.add({"plugin:http|fetch_read_body", Mode::Async, nullptr, true, cmd_fetch_read_body});
  t.add({"plugin:http|fetch_cancel", Mode::Sync, cmd_fetch_cancel, true});
  t.add({"plugin:http|fetch_cancel_body", Mode::Sync, cmd_fetch_cancel, true});
}

}  // namespace tarvolen
