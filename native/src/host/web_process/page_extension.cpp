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
#include <JavaScriptCore/JavaScript.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/logic/bulk_fd.h"
#include "host/logic/utf16.h"

// Written on JavaScriptCore's C interface, not its GLib one: only the C interface hands out a
// string's UTF-16 units, which become UTF-8 here several times faster than JavaScriptCore's own
// conversion, straight into the shared file.
namespace {

constexpr const char* kOwnPages = "tarvolen://localhost/";
constexpr const char* kGlobalName = "__tarvolenBulk";
// The largest answer taken in; far above any file or body piece the interface asks for.
constexpr size_t kLargestAnswer = size_t{4} << 30;

WebKitWebExtension* g_extension = nullptr;

// Files for the bodies of calls, used again (see KeptSharedFile): one is lent to a call until
// its answer comes, by when the host has read it. A few wait unused, for a few seconds only,
// so that the pages of a large body are not held for long.
constexpr size_t kSpareFiles = 2;
constexpr guint kSpareSeconds = 5;
constexpr size_t kLargestSpare = size_t{256} << 20;

using SharedFile = std::unique_ptr<tarvolen::KeptSharedFile>;
std::vector<SharedFile> g_spare_files;
guint g_spare_timer = 0;

// A file with room for `room` bytes: the spare one given back last (grown if need be), else a
// new one.
SharedFile lend_file(size_t room, std::string& error) {
  SharedFile file;
  if (!g_spare_files.empty()) {
    file = std::move(g_spare_files.back());
    g_spare_files.pop_back();
  } else {
    file = std::make_unique<tarvolen::KeptSharedFile>();
  }
  if (!file->reserve(room, error)) return nullptr;
  return file;
}

void give_back(SharedFile file) {
  if (!file || file->room() > kLargestSpare) return;
  g_spare_files.push_back(std::move(file));
  if (g_spare_files.size() > kSpareFiles) g_spare_files.erase(g_spare_files.begin());
  if (g_spare_timer) g_source_remove(g_spare_timer);
  g_spare_timer = g_timeout_add_seconds(
      kSpareSeconds,
      [](gpointer) {
        g_spare_files.clear();
        g_spare_timer = 0;
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// The page's `done`, kept from collection until the answer has come, with the context it
// lives in, and the file that carried the call's body.
struct PendingCall {
  JSGlobalContextRef ctx;
  JSObjectRef done;
  SharedFile body;
};

JSObjectRef bytes_value(JSContextRef ctx, size_t size, char** data) {
  JSObjectRef array = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, size, nullptr);
  *data = array ? static_cast<char*>(JSObjectGetTypedArrayBytesPtr(ctx, array, nullptr)) : nullptr;
  return array;
}

void call_done(JSContextRef ctx, JSObjectRef done, int status, const char* type, JSValueRef bytes) {
  JSStringRef type_text = JSStringCreateWithUTF8CString(type);
  const JSValueRef args[] = {JSValueMakeNumber(ctx, status), JSValueMakeString(ctx, type_text), bytes};
  JSStringRelease(type_text);
  JSObjectCallAsFunction(ctx, done, nullptr, 3, args, nullptr);
}

void fail(JSContextRef ctx, JSObjectRef done, const std::string& why) {
  char* to = nullptr;
  JSObjectRef bytes = bytes_value(ctx, why.size(), &to);
  if (to && !why.empty()) std::memcpy(to, why.data(), why.size());
  call_done(ctx, done, 0, "text/plain; charset=utf-8", bytes ? bytes : JSValueMakeUndefined(ctx));
}

// The answer's bytes: from inside the message, or read from its shared file straight into the
// array handed to the page.
JSObjectRef answer_bytes(JSContextRef ctx, WebKitUserMessage* reply, GVariant* data, gint32 handle,
                         std::string& error) {
  char* to = nullptr;
  if (handle < 0) {
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(data, &size, 1);
    JSObjectRef array = bytes_value(ctx, size, &to);
    if (to && size > 0) std::memcpy(to, bytes, size);
    return array;
  }
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int fd = fds && handle < g_unix_fd_list_get_length(fds) ? g_unix_fd_list_get(fds, handle, nullptr) : -1;
  if (fd < 0) {
    error = "the answer's data is missing";
    return nullptr;
  }
  JSObjectRef array = nullptr;
  if (const auto size = tarvolen::shared_file_size(fd, kLargestAnswer, error)) {
    array = bytes_value(ctx, *size, &to);
    if (!array) error = "no room for the answer";
    else if (*size > 0 && !tarvolen::read_shared_file_into(fd, to, *size, error)) array = nullptr;
  }
  close(fd);
  return array;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<PendingCall*>(data);
  GError* err = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &err);
  if (!reply) {
    fail(p->ctx, p->done, err ? err->message : "no answer");
    g_clear_error(&err);
  } else {
    GVariant* v = webkit_user_message_get_parameters(reply);
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE(tarvolen::kBulkAnswerType))) {
      fail(p->ctx, p->done, "the host's answer was not understood");
    } else {
      gint32 status = 0;
      const char* type = nullptr;
      GVariant* data = nullptr;
      gint32 handle = -1;
      g_variant_get(v, "(i&s@ayh)", &status, &type, &data, &handle);
      std::string error;
      if (JSObjectRef bytes = answer_bytes(p->ctx, reply, data, handle, error)) {
        call_done(p->ctx, p->done, status, type, bytes);
      } else {
        fail(p->ctx, p->done, error);
      }
      g_variant_unref(data);
    }
    g_object_unref(reply);
  }
  JSValueUnprotect(p->ctx, p->done);
  JSGlobalContextRelease(p->ctx);
  give_back(std::move(p->body));
  delete p;
}

// A script string's UTF-8.
std::string utf8_of(JSContextRef ctx, JSValueRef value) {
  JSStringRef text = JSValueToStringCopy(ctx, value, nullptr);
  if (!text) return {};
  const size_t units = JSStringGetLength(text);
  std::string out(tarvolen::utf8_room_for(units), '\0');
  out.resize(tarvolen::utf16_to_utf8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(text)), units,
                                     out.data()));
  JSStringRelease(text);
  return out;
}

// The body to send: a string as its UTF-8, bytes where the page holds them (read before any
// script runs again), in a shared file (its first `length` bytes) when larger than a message
// carries inside. Undefined or null is no body.
struct Body {
  const void* data = nullptr;
  size_t size = 0;
  std::string utf8;
  SharedFile file;
  size_t length = 0;
};

bool string_body(JSContextRef ctx, JSValueRef value, Body& body, std::string& error) {
  JSStringRef text = JSValueToStringCopy(ctx, value, nullptr);
  if (!text) {
    error = "the body's text could not be read";
    return false;
  }
  const size_t units = JSStringGetLength(text);
  const auto* from = reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(text));
  const size_t room = tarvolen::utf8_room_for(units);
  bool made = true;
  if (room <= tarvolen::kBulkInlineLimit) {
    body.utf8.resize(room);
    body.utf8.resize(tarvolen::utf16_to_utf8(from, units, body.utf8.data()));
    body.data = body.utf8.data();
    body.size = body.utf8.size();
  } else if ((body.file = lend_file(room, error))) {
    body.length = tarvolen::utf16_to_utf8(from, units, body.file->data());
  } else {
    made = false;
  }
  JSStringRelease(text);
  return made;
}

bool body_of(JSContextRef ctx, JSValueRef value, Body& body, std::string& error) {
  if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return true;
  if (JSValueIsString(ctx, value)) return string_body(ctx, value, body, error);
  const JSTypedArrayType kind = JSValueGetTypedArrayType(ctx, value, nullptr);
  JSObjectRef object = kind == kJSTypedArrayTypeNone ? nullptr : JSValueToObject(ctx, value, nullptr);
  if (object && kind == kJSTypedArrayTypeArrayBuffer) {
    body.data = JSObjectGetArrayBufferBytesPtr(ctx, object, nullptr);
    body.size = JSObjectGetArrayBufferByteLength(ctx, object, nullptr);
  } else if (object) {
    // The pointer is to the start of the array's buffer: a view into part of it (a file's bytes
    // inside an unpacked archive) begins at its offset.
    body.data = static_cast<const char*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr)) +
                JSObjectGetTypedArrayByteOffset(ctx, object, nullptr);
    body.size = JSObjectGetTypedArrayByteLength(ctx, object, nullptr);
  } else {
    error = "a bulk body is text or bytes";
    return false;
  }
  if (body.size > tarvolen::kBulkInlineLimit) {
    if (!(body.file = lend_file(body.size, error))) return false;
    std::memcpy(body.file->data(), body.data, body.size);
    body.length = body.size;
  }
  return true;
}

JSValueRef bulk_call(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                     JSValueRef*) {
  JSValueRef undefined = JSValueMakeUndefined(ctx);
  if (argc < 4 || !JSValueIsObject(ctx, argv[3])) return undefined;
  JSObjectRef done = JSValueToObject(ctx, argv[3], nullptr);
  if (!done || !JSObjectIsFunction(ctx, done)) return undefined;
  if (!JSValueIsString(ctx, argv[0]) || !JSValueIsString(ctx, argv[1])) {
    fail(ctx, done, "a bulk call names its key and call");
    return undefined;
  }
  const auto page_id = *static_cast<guint64*>(JSObjectGetPrivate(function));
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
  if (!page) {
    fail(ctx, done, "the page is gone");
    return undefined;
  }

  std::string error;
  Body body;
  if (!body_of(ctx, argv[2], body, error)) {
    give_back(std::move(body.file));
    fail(ctx, done, error);
    return undefined;
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  gint32 handle = -1;
  if (body.file) {
    GError* err = nullptr;
    handle = g_unix_fd_list_append(fds, body.file->fd(), &err);  // sends a duplicate
    if (handle < 0) {
      g_object_unref(fds);
      give_back(std::move(body.file));
      fail(ctx, done, err ? err->message : "cannot pass the body");
      g_clear_error(&err);
      return undefined;
    }
  }
  const bool inside = handle < 0 && body.size > 0;
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, inside ? body.data : "", inside ? body.size : 0, 1);
  const std::string key = utf8_of(ctx, argv[0]);
  const std::string call = utf8_of(ctx, argv[1]);
  GVariant* params = g_variant_new("(ss@ayht)", key.c_str(), call.c_str(), data, handle, guint64{body.length});
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(tarvolen::kBulkMessageName, params, fds);
  g_object_unref(fds);
  JSGlobalContextRef global = JSContextGetGlobalContext(ctx);
  JSGlobalContextRetain(global);
  JSValueProtect(global, done);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply,
                                       new PendingCall{global, done, std::move(body.file)});
  return undefined;
}

// The function object: callable, holding the id of the page it was made for.
JSClassRef bulk_function_class() {
  static JSClassRef made = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "TarvolenBulk";
    definition.callAsFunction = bulk_call;
    definition.finalize = [](JSObjectRef object) { delete static_cast<guint64*>(JSObjectGetPrivate(object)); };
    return JSClassCreate(&definition);
  }();
  return made;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || std::strncmp(uri, kOwnPages, std::strlen(kOwnPages)) != 0) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSObjectRef fn = JSObjectMake(ctx, bulk_function_class(), new guint64(webkit_web_page_get_id(page)));
  JSStringRef name = JSStringCreateWithUTF8CString(kGlobalName);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, fn, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
