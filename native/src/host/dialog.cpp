// "plugin:dialog|open", "save", "message": the GTK file chooser and message box.
//
// Test seam: when TARVOLEN_TEST_DIALOG_ANSWERS names a file holding a JSON array, no dialog
// is shown. Each call takes the array's first element as its answer (a path, a list of
// paths or null) and writes the rest back, so a test can add answers while the program
// runs; an empty array answers null, like a cancelled dialog. Each request is appended as
// one JSON line ({"kind", ...arguments}) to the same path with ".requests" added.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/host_access.h"
#include "host/services.h"

namespace tarvolen {

namespace {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

}  // namespace

// Specializations of a template have to sit in a namespace that encloses it, which the unnamed one
// does not, so that one is closed here and opened again below. It must also stand before
// read_filters, the first code that reads a list of filters.
template <>
struct ArgReader<DialogFilter> {
  static DialogFilter read(const ValueRef& r) {
    RecordFields f(r, "struct DialogFilter");
    return {f.required<std::string>("name"), f.required<std::vector<std::string>>("extensions")};
  }
};

namespace {

// Returns no value when the variable is unset or empty, and the caller then shows a real dialog. A
// JSON null is a value: it means a cancelled dialog, and nothing is shown.
std::optional<json> scripted_answer(const std::string& kind, const json& request) {
  const char* file = std::getenv("TARVOLEN_TEST_DIALOG_ANSWERS");
  if (!file || !*file) return std::nullopt;
  static std::mutex mu;
  // Held from the record to the write back, so two calls at once cannot take the same answer or
  // mix their request lines.
  std::lock_guard lock(mu);
  json record = request.is_object() ? request : json::object();
  record["kind"] = kind;
  // The temporary stream closes at the end of this statement, so the request is in the file before
  // the call is answered.
  std::ofstream(std::string(file) + ".requests", std::ios::app) << record.dump() << '\n';
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  // Parsing without exceptions: a missing or malformed file gives a discarded value, which is no
  // array and so answers null below.
  json answers = json::parse(text.str(), nullptr, false);
  if (!answers.is_array() || answers.empty()) return json(nullptr);
  // With ["/a", null] in the file, this call answers "/a" and leaves [null]; the next answers null
  // and leaves [].
  json answer = answers.front();
  answers.erase(answers.begin());
  std::ofstream(file, std::ios::trunc) << answers.dump();
  return answer;
}

// "json" -> "*.[jJ][sS][oO][nN]": GTK's patterns are case-sensitive, file names are not.
std::string extension_pattern(std::string ext) {
  // One leading dot is dropped, so ".json" and "json" give the same pattern. Inner dots stay:
  // "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty() || ext == "*") return "*";
  std::string p = "*.";
  // Unsigned, because isalpha and the case functions are undefined for the negative values a plain
  // char can hold.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      // In brackets a wildcard stands for itself: "a*" becomes "*.[aA][*]" and does not match
      // "ab".
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

// Filled from the call's arguments and then copied into the work for the main loop, so it holds
// values and no references to the invocation.
struct ChooserRequest {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

// An existing folder is opened as it is, even when saving. Otherwise saving takes the path apart:
// "/home/u/new.txt" opens /home/u, if that exists, and suggests "new.txt", while a bare "new.txt"
// only suggests the name. Opening selects an existing file, or falls back to its parent folder.
void apply_default_path(GtkFileChooser* chooser, const ChooserRequest& req) {
  if (!req.default_path || req.default_path->empty()) return;
  namespace fs = std::filesystem;
  // Passed so that a path that cannot be examined counts as absent instead of throwing; the code
  // itself is not read.
  std::error_code ec;
  fs::path p(*req.default_path);
  if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (req.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    return;
  }
  if (fs::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
  else if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
}

// Returns as soon as the dialog is shown; `done` is called later, from the response handler. The
// handler also drops the only reference held here, so the dialog lives until the user has
// answered.
void show_chooser(HostAccess& host, const std::string& label, const ChooserRequest& req,
                  std::function<void(Answer)> done) {
  // May be null when no window has this label; the dialog then opens without a parent.
  HostWindow* parent = host.find_window(label);
  const bool save = req.action == GTK_FILE_CHOOSER_ACTION_SAVE;
  const bool folder = req.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  std::string title = !req.title.empty() ? req.title
                      : save             ? "Save File"
                      : folder           ? (req.multiple ? "Select Folders" : "Select Folder")
                                         : (req.multiple ? "Open Files" : "Open File");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent ? parent->window : nullptr,
                                                             req.action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // Stays false when saving, as GTK allows no multiple selection in that mode.
  gtk_file_chooser_set_select_multiple(chooser, req.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // The answer is made of file system paths, which a remote location may not have.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& f : req.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // A file passes when it fits one of the patterns: extensions "png" and "jpg" under one name
    // show both kinds.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  apply_default_path(chooser, req);

  struct Pending {
    std::function<void(Answer)> done;
    bool multiple;
  };
  // On the heap because it must outlast this function; the destroy notify given with the signal
  // deletes it when the handler goes away.
  auto* pending = new Pending{std::move(done), req.multiple};
  g_signal_connect_data(
      native, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // Stays null for cancelling or closing the dialog.
        json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          json list = json::array();
          for (GSList* n = names; n; n = n->next) {
            // The JSON value copies the path, so the string can be freed right after.
            list.push_back(static_cast<const char*>(n->data));
            g_free(n->data);
          }
          g_slist_free(names);
          // The caller's `multiple` decides the shape, not the number chosen: one file gives
          // ["/a/b.txt"] with it and "/a/b.txt" without.
          if (!list.empty()) answer = p->multiple ? list : list[0];
        }
        p->done(Answer::value_of(answer));
        g_object_unref(dialog);  // the reference taken when it was created
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::vector<DialogFilter> read_filters(Invocation& inv) {
  return inv.args.optional_or<std::vector<DialogFilter>>("filters", {});
}

}  // namespace

// The handlers keep a reference to `host`, which must outlive the command table.
void register_dialog_commands(CommandTable& t, HostAccess& host) {
  t.add({"plugin:dialog|open", Mode::Async,
         [&host](Invocation& inv) -> json {
           ChooserRequest req;
           req.multiple = inv.args.optional_or<bool>("multiple", false);
           bool directory = inv.args.optional_or<bool>("directory", false);
           req.action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
           req.title = inv.args.optional_or<std::string>("title", "");
           req.default_path = inv.args.optional<std::string>("defaultPath");
           req.filters = read_filters(inv);
           // Asked after the arguments are read, so a scripted run reads them just as a real one
           // does.
           if (auto scripted = scripted_answer("open", inv.args.payload().value)) return *scripted;
           std::string label = inv.window_label;
           return await_on_main([&host, label, req](auto done) { show_chooser(host, label, req, done); });
         },
         true});

  t.add({"plugin:dialog|save", Mode::Async,
         [&host](Invocation& inv) -> json {
           ChooserRequest req;
           req.action = GTK_FILE_CHOOSER_ACTION_SAVE;
           req.title = inv.args.optional_or<std::string>("title", "");
           req.default_path = inv.args.optional<std::string>("defaultPath");
           req.filters = read_filters(inv);
           if (auto scripted = scripted_answer("save", inv.args.payload().value)) return *scripted;
           std::string label = inv.window_label;
           return await_on_main([&host, label, req](auto done) { show_chooser(host, label, req, done); });
         },
         true});

  t.add({"plugin:dialog|message", Mode::Async,
         [&host](Invocation& inv) -> json {
           std::string message = inv.args.required<std::string>("message");
           std::string title = inv.args.optional_or<std::string>("title", "");
           std::string kind = inv.args.optional_or<std::string>("kind", "info");
           std::string ok = inv.args.optional_or<std::string>("okLabel", "OK");
           // The value is ignored but still used up: for open, message, open, the script ["/a",
           // null, "/b"] gives "/a" and "/b" to the two choosers.
           if (scripted_answer("message", inv.args.payload().value)) return nullptr;
           std::string label = inv.window_label;
           return await_on_main([&host, label, message, title, kind, ok](auto done) {
             HostWindow* parent = host.find_window(label);
             // An unknown kind is shown as information.
             GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                   : kind == "warning" ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
             // The text goes in through "%s", so a percent sign in it is not read as a format.
             GtkWidget* box = gtk_message_dialog_new(parent ? parent->window : nullptr,
                                                     GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                     type, GTK_BUTTONS_NONE, "%s", message.c_str());
             gtk_dialog_add_button(GTK_DIALOG(box), ok.c_str(), GTK_RESPONSE_OK);
             if (!title.empty()) gtk_window_set_title(GTK_WINDOW(box), title.c_str());
             auto* cb = new std::function<void(Answer)>(done);
             // Whatever the response, the button or closing the box, the answer is null.
             g_signal_connect_data(
                 box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                   (*static_cast<std::function<void(Answer)>*>(data))(Answer::value_of(nullptr));
                   // Destroying the box drops the handler, whose destroy notify deletes the
                   // callback.
                   gtk_widget_destroy(GTK_WIDGET(d));
                 }),
                 cb, [](gpointer data, GClosure*) { delete static_cast<std::function<void(Answer)>*>(data); },
                 GConnectFlags(0));
             gtk_widget_show_all(box);
           });
         },
         true});
}

}  // namespace tarvolen
