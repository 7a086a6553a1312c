// Loaded by the web view into its own process. In the application's own pages (the top frame
// of its origin) it gives the page API one function for bulk calls: the data (a file's text or
// bytes, an HTTP body) goes to the host as a shared-memory file beside a message, and the
// answer comes back the same way, so nothing of it is serialised into script values, split
// into 8 KiB scheme pieces, or escaped into JSON or Base64. The host still checks every call:
// the page's key, the window's permissions, the command's own arguments.
//
//   __tarvolenBulk(key, callJson, body, done)
//     body: a string (sent as its UTF-8), a Uint8Array / ArrayBuffer, or undefined;
//     done(status, contentType, bytes): the host's status (0 when the message itself failed,
//     the bytes then being the reason), the answer's content type, and its bytes.
//
// The page API takes the function at document start and removes it from the page's globals.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "host/logic/bulk_fd.h"

namespace {

constexpr const char* kOwnPages = "tarvolen://localhost/";
constexpr const char* kGlobalName = "__tarvolenBulk";
// The largest answer taken in; far above any file or body piece the interface asks for.
constexpr size_t kLargestAnswer = size_t{4} << 30;

WebKitWebExtension* g_extension = nullptr;

struct PendingCall {
  JSCValue* done;
};

JSCValue* bytes_value(JSCContext* ctx, const char* data, size_t size) {
  JSCValue* array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, size);
  if (size > 0) {
    gsize room = 0;
    std::memcpy(jsc_value_typed_array_get_data(array, &room), data, size);
  }
  return array;
}

void call_done(JSCValue* done, int status, const char* type, JSCValue* bytes) {
  JSCValue* r = jsc_value_function_call(done, G_TYPE_INT, status, G_TYPE_STRING, type, JSC_TYPE_VALUE, bytes,
                                        G_TYPE_NONE);
  if (r) g_object_unref(r);
}

void fail(JSCValue* done, const std::string& why) {
  JSCValue* bytes = bytes_value(jsc_value_get_context(done), why.data(), why.size());
  call_done(done, 0, "text/plain; charset=utf-8", bytes);
  g_object_unref(bytes);
}

// The answer's bytes: from inside the message, or read from its shared file straight into the
// array handed to the page.
JSCValue* answer_bytes(JSCContext* ctx, WebKitUserMessage* reply, GVariant* data, gint32 handle, std::string& error) {
  if (handle < 0) {
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(data, &size, 1);
    return bytes_value(ctx, static_cast<const char*>(bytes), size);
  }
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int fd = fds && handle < g_unix_fd_list_get_length(fds) ? g_unix_fd_list_get(fds, handle, nullptr) : -1;
  if (fd < 0) {
    error = "the answer's data is missing";
    return nullptr;
  }
  JSCValue* array = nullptr;
  if (const auto size = tarvolen::shared_file_size(fd, kLargestAnswer, error)) {
    array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, *size);
    gsize room = 0;
    char* to = static_cast<char*>(jsc_value_typed_array_get_data(array, &room));
    if (*size > 0 && !tarvolen::read_shared_file_into(fd, to, *size, error)) g_clear_object(&array);
  }
  close(fd);
  return array;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<PendingCall*>(data);
  GError* err = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &err);
  if (!reply) {
    fail(p->done, err ? err->message : "no answer");
    g_clear_error(&err);
  } else {
    GVariant* v = webkit_user_message_get_parameters(reply);
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE(tarvolen::kBulkAnswerType))) {
      fail(p->done, "the host's answer was not understood");
    } else {
      gint32 status = 0;
      const char* type = nullptr;
      GVariant* data = nullptr;
      gint32 handle = -1;
      g_variant_get(v, "(i&s@ayh)", &status, &type, &data, &handle);
      std::string error;
      if (JSCValue* bytes = answer_bytes(jsc_value_get_context(p->done), reply, data, handle, error)) {
        call_done(p->done, status, type, bytes);
        g_object_unref(bytes);
      } else {
        fail(p->done, error);
      }
      g_variant_unref(data);
    }
    g_object_unref(reply);
  }
  g_object_unref(p->done);
  delete p;
}

// The body's bytes: a string as its UTF-8 (held in `utf8`), bytes where the page holds them,
// read before any script runs again; false (with `error` set) for anything else. Undefined
// or null is no body.
struct Body {
  const void* data = nullptr;
  size_t size = 0;
  GBytes* utf8 = nullptr;
  ~Body() {
    if (utf8) g_bytes_unref(utf8);
  }
};

bool body_of(JSCValue* value, Body& body, std::string& error) {
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) return true;
  if (jsc_value_is_string(value)) {
    body.utf8 = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    body.data = g_bytes_get_data(body.utf8, &size);
    body.size = size;
    return true;
  }
  if (jsc_value_is_typed_array(value)) {
    gsize length = 0;
    body.data = jsc_value_typed_array_get_data(value, &length);
    body.size = jsc_value_typed_array_get_size(value);
    return true;
  }
  if (jsc_value_is_array_buffer(value)) {
    gsize size = 0;
    body.data = jsc_value_array_buffer_get_data(value, &size);
    body.size = size;
    return true;
  }
  error = "a bulk body is text or bytes";
  return false;
}

void bulk_call(GPtrArray* args, gpointer page_id_ptr) {
  if (args->len < 4) return;
  auto* key = static_cast<JSCValue*>(args->pdata[0]);
  auto* call = static_cast<JSCValue*>(args->pdata[1]);
  auto* body = static_cast<JSCValue*>(args->pdata[2]);
  auto* done = static_cast<JSCValue*>(args->pdata[3]);
  if (!jsc_value_is_function(done)) return;
  if (!jsc_value_is_string(key) || !jsc_value_is_string(call)) return fail(done, "a bulk call names its key and call");
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id_ptr));
  if (!page) return fail(done, "the page is gone");

  std::string error;
  Body bytes;
  if (!body_of(body, bytes, error)) return fail(done, error);
  GUnixFDList* fds = g_unix_fd_list_new();
  gint32 handle = -1;
  if (bytes.size > tarvolen::kBulkInlineLimit) {
    const int fd = tarvolen::bytes_to_shared_file(bytes.data, bytes.size, error);
    GError* err = nullptr;
    if (fd >= 0) {
      handle = g_unix_fd_list_append(fds, fd, &err);  // keeps a duplicate
      close(fd);
    }
    if (handle < 0) {
      g_object_unref(fds);
      fail(done, fd < 0 ? error : err ? err->message : "cannot pass the body");
      g_clear_error(&err);
      return;
    }
  }
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, handle < 0 && bytes.size > 0 ? bytes.data : "",
                                             handle < 0 ? bytes.size : 0, 1);
  char* key_text = jsc_value_to_string(key);
  char* call_text = jsc_value_to_string(call);
  GVariant* params = g_variant_new("(ss@ayh)", key_text, call_text, data, handle);
  g_free(key_text);
  g_free(call_text);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(tarvolen::kBulkMessageName, params, fds);
  g_object_unref(fds);
  auto* p = new PendingCall{static_cast<JSCValue*>(g_object_ref(done))};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, p);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || std::strncmp(uri, kOwnPages, std::strlen(kOwnPages)) != 0) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function_variadic(ctx, kGlobalName, G_CALLBACK(bulk_call),
                                                 GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr,
                                                 G_TYPE_NONE);
  jsc_context_set_value(ctx, kGlobalName, fn);
  g_object_unref(fn);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
