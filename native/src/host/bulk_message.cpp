#include "host/bulk_message.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "host/logic/bulk_call.h"
#include "host/logic/bulk_fd.h"

namespace tarvolen {

namespace {

// The largest request body taken in; more than any text or file the interface writes at once.
constexpr size_t kLargestBody = size_t{2} << 30;

void reply(WebKitUserMessage* message, std::unique_ptr<BulkAnswer> answer, bool first_try = true) {
  GUnixFDList* fds = g_unix_fd_list_new();
  gint32 handle = -1;
  if (answer->size() > 0) {
    std::string error;
    const int fd = bytes_to_shared_file(answer->data(), answer->size(), error);
    if (fd < 0) {
      g_object_unref(fds);
      // Said once more as an error; when even that cannot be made, the status alone goes.
      if (first_try) return reply(message, bulk_refusal(500, std::move(error)), false);
      answer->text.clear();
      answer->value = nullptr;
      return reply(message, std::move(answer), false);
    }
    handle = g_unix_fd_list_append(fds, fd, nullptr);
    close(fd);
  }
  GVariant* params = g_variant_new("(ish)", answer->status, answer->content_type.c_str(), handle);
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kBulkMessageName, params, fds));
  g_object_unref(fds);
}

// The request body, from the shared file the message names (none: empty).
std::optional<std::string> body_of(WebKitUserMessage* message, gint32 handle, std::string& error) {
  if (handle < 0) return std::string();
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || handle >= g_unix_fd_list_get_length(fds)) {
    error = "failed to read the request body: it is missing";
    return std::nullopt;
  }
  const int fd = g_unix_fd_list_get(fds, handle, nullptr);
  if (fd < 0) {
    error = "failed to read the request body: it is missing";
    return std::nullopt;
  }
  auto body = read_shared_file(fd, kLargestBody, error);
  close(fd);
  if (!body) error = "failed to read the request body: " + error;
  return body;
}

}  // namespace

gboolean serve_bulk_message(WebKitUserMessage* message, const std::optional<BulkCaller>& caller,
                            Dispatcher& dispatcher) {
  if (std::strcmp(webkit_user_message_get_name(message), kBulkMessageName) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssh)"))) {
    reply(message, bulk_refusal(400, kBulkRefused));
    return TRUE;
  }
  const char* key = nullptr;
  const char* call_text = nullptr;
  gint32 handle = -1;
  g_variant_get(params, "(&s&sh)", &key, &call_text, &handle);
  // Nothing of the call is read before its key is checked.
  if (!caller || !caller->keys || !caller->keys->accepts(key)) {
    reply(message, bulk_refusal(403, kBulkRefused));
    return TRUE;
  }
  auto parsed = parse_bulk_call(call_text);
  if (auto* refused = std::get_if<std::string>(&parsed)) {
    reply(message, bulk_refusal(400, std::move(*refused)));
    return TRUE;
  }
  BulkCall call = std::move(std::get<BulkCall>(parsed));
  std::string error;
  std::optional<std::string> body = body_of(message, handle, error);
  if (!body) {
    reply(message, bulk_refusal(400, std::move(error)));
    return TRUE;
  }
  if (std::string refused = place_bulk_body(call, std::move(*body)); !refused.empty()) {
    reply(message, bulk_refusal(400, std::move(refused)));
    return TRUE;
  }
  g_object_ref(message);
  dispatcher.dispatch(call.cmd, Payload::from_json(std::move(call.args)), caller->label, [message](Answer a) {
    reply(message, bulk_answer(std::move(a)));
    g_object_unref(message);
  });
  return TRUE;
}

}  // namespace tarvolen
