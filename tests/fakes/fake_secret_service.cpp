// A Secret Service whose login keyring is locked, for end-to-end runs: it holds one item per account named
// on the command line, all locked, and answers every unlock with a prompt that stays open until told
// otherwise, as a desktop's unlock dialog does while nobody answers it.
//
//   fake_secret_service [--dismiss-at-once] ACCOUNT...
//
// Prints "ready" once it owns org.freedesktop.secrets on the session bus. On SIGUSR1 every open prompt is
// dismissed, and every later one as soon as it is shown (the streamer closes each unlock dialog); with
// --dismiss-at-once that is so from the start.
// It writes "prompt" to stdout each time a prompt is shown.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Serves a small part of the Secret Service API over GDBus, described by this XML, with items that
// never unlock. `main` registers the service and one item per account, then takes the bus name; a
// client's Unlock creates a prompt object, and calling Prompt on it either completes it as
// dismissed or leaves it in `fake.open_prompts` until SIGUSR1. All handlers run from the one main
// loop, so the global `fake` needs no lock. GDBus checks incoming calls against the XML, so
// argument types here must match the format strings in the handlers.
constexpr const char* kXml = R"(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg name="window-id" type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg name="dismissed" type="b"/><arg name="result" type="v"/></signal>
  </interface>
</node>)";

// The only collection there is; item paths are built below it.
constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";

// Global because the GDBus and signal callbacks are plain functions, registered here mostly
// without user data.
struct Fake {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  // The position determines the item's object path, so the list must not change once the items are
  // registered.
  std::vector<std::string> accounts;
  // Paths of prompts that were shown and still wait for their Completed signal.
  std::vector<std::string> open_prompts;
  bool dismiss_at_once = false;
  int next_prompt = 0;
};
Fake fake;

// Numbered from 1: the first account is ".../login/1".
std::string item_path(std::size_t i) { return std::string(kCollection) + "/" + std::to_string(i + 1); }

// Reports the prompt as dismissed with an empty list of unlocked objects, which is the only
// outcome this service has. With no destination given, the signal goes to every subscriber.
void complete(const std::string& prompt) {
  g_dbus_connection_emit_signal(fake.bus, nullptr, prompt.c_str(), "org.freedesktop.Secret.Prompt", "Completed",
                                g_variant_new("(bv)", TRUE, g_variant_new("ao", nullptr)), nullptr);
}

void dismiss_all() {
  for (const auto& p : fake.open_prompts) complete(p);
  // Emptied so that a second SIGUSR1 doesn't complete the same prompts again.
  fake.open_prompts.clear();
}

void register_prompt(const std::string& path);

// Every branch has to answer the invocation exactly once; a client whose call gets no reply waits
// until its timeout.
void service_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                  GDBusMethodInvocation* invocation, gpointer) {
  if (g_str_equal(method, "OpenSession")) {
    // Only the plain transfer: an encrypted session is refused as unsupported, and clients fall back to plain.
    const gchar* algorithm = nullptr;
    // "&s" borrows the string from `params` instead of copying it, so it needs no free; the second
    // argument is skipped.
    g_variant_get(params, "(&sv)", &algorithm, nullptr);
    if (!g_str_equal(algorithm, "plain")) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "only the plain algorithm is offered");
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/1"));
  } else if (g_str_equal(method, "SearchItems")) {
    GVariantIter* it = nullptr;
    g_variant_get(params, "(a{ss})", &it);
    const gchar *key, *value;
    std::string account;
    // Only "account" filters; other attributes are ignored. A search without it returns every
    // item, and an account that isn't listed gives an empty result.
    while (g_variant_iter_next(it, "{&s&s}", &key, &value))
      if (g_str_equal(key, "account")) account = value;
    g_variant_iter_free(it);
    GVariantBuilder locked;
    g_variant_builder_init(&locked, G_VARIANT_TYPE("ao"));
    for (std::size_t i = 0; i < fake.accounts.size(); ++i)
      if (account.empty() || fake.accounts[i] == account) g_variant_builder_add(&locked, "o", item_path(i).c_str());
    // The null builder stands for an empty array: nothing is ever reported as unlocked.
    // `g_variant_new` consumes `locked`, so it isn't cleared here.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(aoao)", static_cast<GVariantBuilder*>(nullptr), &locked));
  } else if (g_str_equal(method, "Unlock")) {
    // The requested objects aren't looked at: each call gets a prompt of its own, p1, p2 and so
    // on, so that a Completed signal can be matched to one unlock.
    const std::string prompt = "/org/freedesktop/secrets/prompt/p" + std::to_string(++fake.next_prompt);
    // Registered before the reply, since the client may call Prompt as soon as it knows the path.
    register_prompt(prompt);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aoo)", nullptr, prompt.c_str()));
  } else if (g_str_equal(method, "ReadAlias")) {
    // Any alias, whatever its name, leads to the login collection.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kCollection));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* service_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer) {
  if (g_str_equal(name, "Collections")) {
    const gchar* one[] = {kCollection};
    return g_variant_new_objv(one, 1);
  }
  return nullptr;
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name, GError**,
                        gpointer) {
  std::size_t index = 0;
  // Finds the account by rebuilding each path. The handler is registered only on paths made by
  // `item_path`, so one of them matches.
  for (std::size_t i = 0; i < fake.accounts.size(); ++i)
    if (item_path(i) == path) index = i;
  // Stays true for the whole run, even after a prompt has completed.
  if (g_str_equal(name, "Locked")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(name, "Label")) return g_variant_new_string(("Wavelark: " + fake.accounts[index]).c_str());
  if (g_str_equal(name, "Created") || g_str_equal(name, "Modified")) return g_variant_new_uint64(1700000000);
  if (g_str_equal(name, "Attributes")) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&b, "{ss}", "service", "Wavelark");
    // The same value SearchItems compares, so an item's attributes agree with the search that
    // found it.
    g_variant_builder_add(&b, "{ss}", "account", fake.accounts[index].c_str());
    return g_variant_builder_end(&b);
  }
  return nullptr;
}

void prompt_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
  // Answered first, so the client sees its call return before the Completed signal that may follow
  // at once.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_str_equal(method, "Prompt")) {
    std::printf("prompt\n");
    // Stdout is buffered in blocks when it is a pipe; without the flush a test waiting for the
    // line wouldn't see it.
    std::fflush(stdout);
    if (fake.dismiss_at_once)
      complete(path);
    else
      fake.open_prompts.emplace_back(path);
  } else {
    complete(path);
  }
}

// The interface has no properties, so only the method handler is set. All prompts share it and are
// told apart by their object path.
void register_prompt(const std::string& path) {
  static const GDBusInterfaceVTable vtable = {prompt_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(fake.bus, path.c_str(),
                                    g_dbus_node_info_lookup_interface(fake.info, "org.freedesktop.Secret.Prompt"),
                                    &vtable, nullptr, nullptr, nullptr);
}

}  // namespace

// The order matters: the objects and signal handlers are in place before the name is requested, so
// a client that reacts to the name or to "ready" finds the service complete.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dismiss-at-once") == 0)
      fake.dismiss_at_once = true;
    else
      fake.accounts.emplace_back(argv[i]);
  }
  GError* error = nullptr;
  fake.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!fake.bus) {
    std::fprintf(stderr, "fake_secret_service: no session bus: %s\n", error ? error->message : "");
    return 1;
  }
  // Kept for the whole run, because the interface lookups return pointers into it and new prompts
  // need them later.
  fake.info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable service = {service_call, service_property, nullptr, {}};
  static const GDBusInterfaceVTable item = {nullptr, item_property, nullptr, {}};
  g_dbus_connection_register_object(fake.bus, "/org/freedesktop/secrets",
                                    g_dbus_node_info_lookup_interface(fake.info, "org.freedesktop.Secret.Service"),
                                    &service, nullptr, nullptr, nullptr);
  for (std::size_t i = 0; i < fake.accounts.size(); ++i)
    g_dbus_connection_register_object(fake.bus, item_path(i).c_str(),
                                      g_dbus_node_info_lookup_interface(fake.info, "org.freedesktop.Secret.Item"),
                                      &item, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // GLib calls this from the main loop, not from the signal context, so it may change the vectors
  // and emit D-Bus signals. It stays installed for further signals.
  g_unix_signal_add(
      SIGUSR1,
      +[](gpointer) -> gboolean {
        fake.dismiss_at_once = true;
        dismiss_all();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  // Quitting the loop lets `main` return 0, so a test can end the process with SIGTERM and still
  // see a normal exit.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  // The second callback runs when the name can't be acquired and also if it is lost later. Without
  // the exit the process would stay queued for a name another service owns and "ready" might never
  // come.
  g_bus_own_name_on_connection(
      fake.bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "fake_secret_service: org.freedesktop.secrets is taken\n");
        std::exit(1);
      },
      nullptr, nullptr);
  g_main_loop_run(loop);
  return 0;
}
