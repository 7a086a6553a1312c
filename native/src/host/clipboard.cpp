// "plugin:clipboard-manager|read_text", "write_text": the desktop's clipboard (CLIPBOARD
// selection), asked without a nested main loop.
#include "host/services.h"

namespace tarvolen {

void register_clipboard_commands(CommandTable& t, HostAccess&) {
  t.add({"plugin:clipboard-manager|read_text", Mode::Async,
         [](Invocation&) -> json {
           return await_on_main([](std::function<void(Answer)> done) {
             GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
             auto* pending = new std::function<void(Answer)>(std::move(done));
             gtk_clipboard_request_text(
                 cb,
                 [](GtkClipboard*, const gchar* text, gpointer data) {
                   auto* d = static_cast<std::function<void(Answer)>*>(data);
                   (*d)(Answer::value_of(text ? json(text) : json("")));
                   delete d;
                 },
                 pending);
           });
         },
         true});

  t.add({"plugin:clipboard-manager|write_text", Mode::Sync,
         [](Invocation& inv) -> json {
           std::string text = inv.args.required<std::string>("text");
           GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
           gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
           // A clipboard manager, when one runs, may keep the text after the program ends.
           gtk_clipboard_set_can_store(cb, nullptr, 0);
           return nullptr;
         },
         true});
}

}  // namespace tarvolen
