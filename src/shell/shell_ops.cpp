/*
 * Carries out the shell operations a page asks for. run_shell_operation splits the key, picks a
 * branch by area and operation, and answers through the request's responder. Simple operations
 * answer before they return; file and message dialogs and the file manager call finish later, so
 * their responder moves into a heap object that the GTK or D-Bus callback takes back and frees.
 * Since the responder may be called only once, each branch that answers or hands it on returns at
 * once. Permission checks come before this code, except for the opener's URL scope, which is
 * tested here.
 */
#include "shell/shell_ops.hpp"

#include "shell/callback_guard.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/identity.hpp"
#include "shell/autostart.hpp"
#include "shell/dialog_answers.hpp"
#include "shell/permissions.hpp"

namespace wavelark::shell {

namespace {

using nlohmann::json;

// Compact JSON. File names on Linux can hold bytes that are not UTF-8; the replace handler puts
// U+FFFD in their place, where the default one would throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A missing key and a value of another type both give nullopt. That also holds when args is not an
// object, since find then returns end().
std::optional<std::string> text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The error names the operation and the argument, e.g. "plugin:opener|open_url: the argument `url`
// must be a string".
Result<std::string> required_text(const std::string& key, const json& args, const char* name) {
  if (auto t = text_arg(args, name)) return *t;
  return fail(fmt::format("{}: the argument `{}` must be a string", key, name));
}

// ----- dialogs ---------------------------------------------------------------------------------------

void add_filters(GtkFileChooser* chooser, const json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext) {
        if (!e.is_string()) continue;
        const std::string lower = e.get<std::string>();
        // File name patterns are case-sensitive, so "png" adds "*.png" and "*.PNG"; a name ending
        // in ".Png" matches neither. An extension without letters, such as "001", gives one
        // pattern because its upper-case form is the same.
        gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
        std::string upper = lower;
        for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// What a dialog needs once its function has returned. It is allocated when the handler is
// connected and freed by that handler.
struct DialogState {
  Responder respond;
  bool multiple = false;
};

// Shows the chooser and returns at once; the answer comes from the "response" handler. The page
// gets null when the dialog is cancelled, an array of paths when `multiple` is in force, and
// otherwise one path as a string.
void file_dialog(const std::string& key, const json& args, OpsHost& host, Responder respond, bool save) {
  const json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
  const bool directory = options.value("directory", false);
  // Saving picks one target, so `multiple` is ignored there and the answer stays a single string.
  const bool multiple = !save && options.value("multiple", false);
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  const std::string title = options.value("title", std::string(save ? "Save" : "Open"));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), host.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  if (auto def = text_arg(options, "defaultPath")) {
    std::filesystem::path p(*def);
    std::error_code ec;
    // An existing folder is opened as it is. Otherwise the parent is opened if it exists, and a
    // save dialog also offers the last part as the name: "/home/u/set.json" opens "/home/u" with
    // "set.json" filled in. The error_code overloads make an unreadable path count as no folder
    // instead of throwing.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  (void)key;
  // From here the state belongs to the handler below. The lambda captures nothing, because GTK
  // takes a plain C function pointer and passes the state as its data argument.
  auto* state = new DialogState{std::move(respond), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     guarded("file dialog", [=] {
                       std::unique_ptr<DialogState> s(static_cast<DialogState*>(data));
                       json answer = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         json list = json::array();
                         for (GSList* f = files; f; f = f->next) {
                           // The JSON array copies the text, so the name can be freed straight
                           // after. GTK hands over both the names and the list, hence the separate
                           // g_slist_free.
                           list.push_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                         if (s->multiple)
                           answer = list;
                         else if (!list.empty())
                           answer = list[0];
                       }
                       s->respond(dump(answer));
                       // Drops the reference that gtk_file_chooser_native_new returned. It had to
                       // last until now, as nothing else here keeps the dialog alive while it is
                       // shown.
                       g_object_unref(d);
                     });
                   }),
                   state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Answers true only for the OK button; Cancel, Escape or closing the window gives false, even when
// OK is the only button. An unknown `kind` shows as an information box, and any `buttons` value
// but "OkCancel" gives a single OK.
void message_dialog(const std::string& key, const json& args, OpsHost& host, Responder respond) {
  auto message = required_text(key, args, "message");
  if (!message) return respond(fail(message.error()));
  const std::string kind = text_arg(args, "kind").value_or("info");
  const bool question = text_arg(args, "buttons").value_or("") == "OkCancel";
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  // The message goes in through "%s", so a percent sign in the page's text is not read as a format
  // directive.
  GtkWidget* dialog = gtk_message_dialog_new(
      host.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog),
                       text_arg(args, "title").value_or(std::string(identity::kProductName)).c_str());
  auto* state = new DialogState{std::move(respond), false};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     guarded("message dialog", [=] {
                       std::unique_ptr<DialogState> s(static_cast<DialogState*>(data));
                       s->respond(response == GTK_RESPONSE_OK ? "true" : "false");
                       gtk_widget_destroy(GTK_WIDGET(d));
                     });
                   }),
                   state);
  gtk_widget_show(dialog);
}

// The test seam: the queued answer, taken off the window's thread (the responder may be called from any).
void queued_dialog(std::string_view dialog, const json& args, const OpsHost& host, Responder respond) {
  // The detached thread outlives this call, so it gets its own copies of the folder, the dialog's
  // name and the arguments, and holds no reference to the host.
  std::thread([folder = host.dialog_answers, dialog = std::string(dialog), args, respond = std::move(respond)] {
    respond(dialog_answers::take(folder, dialog, args));
  }).detach();
}

// ----- opener ----------------------------------------------------------------------------------------

// Hands `uri` to the desktop's default handler as it is: no command line is ever built.
Result<std::string> launch_default(const std::string& uri) {
  // Success is the JSON text "null", as there is no value to return. On failure the message is
  // copied out before the GError is freed.
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::string("null");
  std::string text = error ? error->message : "cannot open " + uri;
  if (error) g_error_free(error);
  return fail(text);
}

void open_url(const std::string& key, const json& args, const Responder& respond) {
  auto url = required_text(key, args, "url");
  if (!url) return respond(fail(url.error()));
  std::optional<std::string> with;
  // A null `with` counts as absent. A value of another type is turned into text instead of being
  // dropped, so it is refused too: 5 ends the message with "with 5".
  if (auto it = args.find("with"); it != args.end() && !it->is_null())
    with = it->is_string() ? it->get<std::string>() : dump(*it);
  if (auto allowed = check_open_url(*url, with); !allowed) return respond(fail(allowed.error()));
  respond(launch_default(*url));
}

// Shows the items in the file manager (org.freedesktop.FileManager1); without one, the folder that holds
// the first item is opened with the default handler.
void reveal_items(const std::string& key, const json& args, Responder respond) {
  std::vector<std::string> paths;
  // A string `path` wins over `paths`; entries of `paths` that are not strings are skipped.
  if (auto one = text_arg(args, "path")) {
    paths.push_back(*one);
  } else if (auto it = args.find("paths"); it != args.end() && it->is_array()) {
    for (const auto& p : *it)
      if (p.is_string()) paths.push_back(p.get<std::string>());
  }
  if (paths.empty()) return respond(fail(key + ": the argument `path` must be a string"));

  struct Reveal {
    Responder respond;
    std::string folder_uri;
  };
  auto reveal = std::make_unique<Reveal>();
  reveal->respond = std::move(respond);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) {
    std::error_code ec;
    // canonical resolves links and needs the item to exist, so one missing path ends the whole
    // request with an error. The builder must then be cleared, since no g_variant_new will consume
    // it.
    const auto item = std::filesystem::canonical(path, ec);
    if (ec) {
      g_variant_builder_clear(&uris);
      return reveal->respond(fail(fmt::format("{}: {}", path, ec.message())));
    }
    gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
    if (!uri) continue;
    g_variant_builder_add(&uris, "s", uri);
    if (reveal->folder_uri.empty()) {
      gchar* folder = g_filename_to_uri(item.parent_path().c_str(), nullptr, nullptr);
      if (folder) reveal->folder_uri = folder;
      g_free(folder);
    }
    g_free(uri);
  }

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    g_variant_builder_clear(&uris);
    return reveal->respond(launch_default(reveal->folder_uri));
  }
  // The call is asynchronous with a limit of 5000 ms, so the UI keeps running. g_variant_new
  // consumes the builder, and reveal.release() passes the state to the callback, which frees it.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        guarded("revealing a file", [=] {
          std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          // No file manager on the bus: the folder with the default handler instead.
          if (!reply) return r->respond(launch_default(r->folder_uri));
          g_variant_unref(reply);
          r->respond(std::string("null"));
        });
      },
      reveal.release());
  // The pending call keeps its own reference to the connection, so this one can go now.
  g_object_unref(bus);
}

// ----- launch at login -------------------------------------------------------------------------------

std::filesystem::path own_executable() {
  // On Linux this link points at the running binary. If it cannot be read, the package name stands
  // in for the path.
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(identity::kPackageName) : p;
}

}  // namespace

std::string not_supported(std::string_view key) {
  return fmt::format("{} is not supported by the {} desktop shell", key, identity::kProductName);
}

std::filesystem::path shell_resource_dir() {
  std::error_code ec;
  auto beside = own_executable().parent_path() / "resources";
  if (std::filesystem::is_directory(beside, ec)) return beside;
  return std::filesystem::path(WAVELARK_SOURCE_RESOURCES);
}

void run_shell_operation(const std::string& key, const json& args, OpsHost& host, Responder respond) {
  const auto bar = key.find('|');
  // In "plugin:dialog|open" the bar is at 13, so the area is the 6 characters from 7 on. The split
  // takes the prefix and the bar for granted, as is_allowed requires both.
  const std::string area = key.substr(7, bar - 7);  // after "plugin:"
  const std::string op = key.substr(bar + 1);

  if (area == "event") {
    if (op == "listen") {
      auto event = required_text(key, args, "event");
      if (!event) return respond(fail(event.error()));
      auto h = args.find("handler");
      if (h == args.end() || !h->is_number_integer())
        return respond(fail(key + ": the argument `handler` must be an integer"));
      // `handler` is the page's callback id; the answer is the listener id that "unlisten" expects
      // back as `eventId`.
      return respond(std::to_string(host.listen(*event, h->get<std::int64_t>())));
    }
    if (op == "unlisten") {
      auto event = required_text(key, args, "event");
      if (!event) return respond(fail(event.error()));
      auto id = args.find("eventId");
      if (id == args.end() || !id->is_number_unsigned())
        return respond(fail(key + ": the argument `eventId` must be a listener id"));
      host.unlisten(*event, id->get<std::uint64_t>());
      return respond(std::string("null"));
    }
    // Both names do the same here: no target is read from the arguments, and a missing payload is
    // sent as null.
    if (op == "emit" || op == "emit_to") {
      auto event = required_text(key, args, "event");
      if (!event) return respond(fail(event.error()));
      host.emit(*event, dump(args.contains("payload") ? args["payload"] : json(nullptr)));
      return respond(std::string("null"));
    }
  } else if (area == "dialog") {
    if (!host.dialog_answers.empty() && (op == "open" || op == "save" || op == "message")) {
      // The message is checked before the queued answer is used, so a bad request gets the same
      // error as with the real dialog.
      if (op == "message")
        if (auto message = required_text(key, args, "message"); !message) return respond(fail(message.error()));
      return queued_dialog(op, args, host, std::move(respond));
    }
    if (op == "open") return file_dialog(key, args, host, std::move(respond), false);
    if (op == "save") return file_dialog(key, args, host, std::move(respond), true);
    if (op == "message") return message_dialog(key, args, host, std::move(respond));
  } else if (area == "opener") {
    if (op == "open_url") return open_url(key, args, respond);
    if (op == "reveal_item_in_dir") return reveal_items(key, args, std::move(respond));
  } else if (area == "autostart") {
    const auto home = autostart::config_home();
    if (op == "is_enabled") return respond(std::string(autostart::is_enabled(home) ? "true" : "false"));
    // Everything but "is_enabled" and "enable" arrives at disable. That fits the three names the
    // permission set grants; a fourth would need its own test above this line.
    Status s = op == "enable" ? autostart::enable(home, own_executable()) : autostart::disable(home);
    return respond(s ? Result<std::string>("null") : Result<std::string>(fail(s.error())));
  } else if (area == "window") {
    // The comma runs the host's action first and answers the page after it.
    if (op == "show") return host.show(), respond(std::string("null"));
    if (op == "hide") return host.hide(), respond(std::string("null"));
    if (op == "set_focus") return host.show(), respond(std::string("null"));
    if (op == "close") return host.close(), respond(std::string("null"));
    if (op == "title") return respond(dump(std::string(identity::kProductName)));
  } else if (area == "app") {
    if (op == "name") return respond(dump(std::string(identity::kProductName)));
    if (op == "version") return respond(dump(std::string(identity::kVersion)));
    if (op == "identifier") return respond(dump(std::string(identity::kIdentifier)));
    if (op == "quit") return host.quit(), respond(std::string("null"));
    if (op == "has_tray") return respond(std::string(host.has_tray() ? "true" : "false"));
    if (op == "shell_version")
      return respond(dump(
          fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())));
  } else if (area == "fs") {
    // The file-system scope names no path: every request is refused without touching the disk.
    const std::string path = text_arg(args, "path").value_or("");
    return respond(
        fail(fmt::format("{}: access to \"{}\" is not allowed: the file-system scope names no path", key, path)));
  }
  // Granted operations with no branch above end here, such as "window|theme" and everything under
  // "menu".
  respond(fail(not_supported(key)));
}

}  // namespace wavelark::shell
