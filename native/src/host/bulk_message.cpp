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

GVariant* bytes_variant(const char* data, size_t size) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, size > 0 ? data : "", size, 1);
}

void reply(WebKitUserMessage* message, std::unique_ptr<BulkAnswer> answer, bool first_try = true) {
  GUnixFDList* fds = g_unix_fd_list_new();
  gint32 handle = -1;
  // An error said instead of an answer that could not be shared goes inside in any case.
  const bool inline_data = answer->size() <= kBulkInlineLimit || !first_try;
  if (!inline_data) {
    std::string error;
    const int fd = bytes_to_shared_file(answer->data(), answer->size(), error);
    if (fd < 0) {
      g_object_unref(fds);
      return reply(message, bulk_refusal(500, std::move(error)), false);
    }
    handle = g_unix_fd_list_append(fds, fd, nullptr);
    close(fd);
  }
  GVariant* data = inline_data ? bytes_variant(answer->data(), answer->size()) : bytes_variant(nullptr, 0);
  GVariant* params = g_variant_new("(is@ayh)", answer->status, answer->content_type.c_str(), data, handle);
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kBulkMessageName, params, fds));
  g_object_unref(fds);
}

// The request body, held as long as the call needs it: in the message itself, or the first
// `length` bytes of the shared file it names, mapped.
bool body_of(WebKitUserMessage* message, GVariant* data, gint32 handle, guint64 length, std::string_view& body,
             std::shared_ptr<const void>& holder, std::string& error) {
  if (handle < 0) {
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(data, &size, 1);
    body = std::string_view(static_cast<const char*>(bytes), size);
    holder = std::shared_ptr<GVariant>(g_variant_ref(data), g_variant_unref);
    return true;
  }
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const int fd = fds && handle < g_unix_fd_list_get_length(fds) ? g_unix_fd_list_get(fds, handle, nullptr) : -1;
  if (fd < 0) {
    error = "failed to read the request body: it is missing";
    return false;
  }
  auto view = SharedFileView::map(fd, length, kLargestBody, error);
  close(fd);
  if (!view) {
    error = "failed to read the request body: " + error;
    return false;
  }
  body = view->data();
  holder = std::move(view);
  return true;
}

}  // namespace

gboolean serve_bulk_message(WebKitUserMessage* message, const std::optional<BulkCaller>& caller,
                            Dispatcher& dispatcher) {
  if (std::strcmp(webkit_user_message_get_name(message), kBulkMessageName) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kBulkCallType))) {
    reply(message, bulk_refusal(400, kBulkRefused));
    return TRUE;
  }
  const char* key = nullptr;
  const char* call_text = nullptr;
  GVariant* data = nullptr;
  gint32 handle = -1;
  guint64 length = 0;
  g_variant_get(params, "(&s&s@ayht)", &key, &call_text, &data, &handle, &length);
  // Owned here from now on, whichever way the call ends.
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> data_ref(data, g_variant_unref);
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
  std::string_view body;
  std::shared_ptr<const void> holder;
  if (!body_of(message, data, handle, length, body, holder, error)) {
    reply(message, bulk_refusal(400, std::move(error)));
    return TRUE;
  }
  const std::string cmd = call.cmd;
  auto payload = bulk_payload(std::move(call), body, std::move(holder));
  if (auto* refused = std::get_if<std::string>(&payload)) {
    reply(message, bulk_refusal(400, std::move(*refused)));
    return TRUE;
  }
  g_object_ref(message);
  dispatcher.dispatch(cmd, std::get<Payload>(std::move(payload)), caller->label, [message](Answer a) {
    reply(message, bulk_answer(std::move(a)));
    g_object_unref(message);
  });
  return TRUE;
}

}  // namespace tarvolen
