// Stand-ins for what a desktop session gives the program, for the desktop
// test under a virtual display:
//   desktop_helper watcher        a tray host's StatusNotifierWatcher on the
//                                 session bus; prints "item <bus name> <path>"
//                                 for each icon that registers
//   desktop_helper close <window> asks the window to close, as a window
//                                 manager does (WM_DELETE_WINDOW)
//   desktop_helper keys           prints "ready", then "press <key>" and
//                                 "release <key>" for every key event the
//                                 display handles, a held key's repeats
//                                 included, whoever grabbed the key

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// GDBus checks each incoming call against this description before a handler runs, so on_call and
// on_get can rely on the argument types and property names given here.
const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The latest registration only, bus name and path joined with nothing between: ":1.42" and
// "/StatusNotifierItem" give ":1.42/StatusNotifierItem". Empty until an icon registers.
std::string items;

// Every declared method gets an empty reply, a host's registration included; a call left
// unanswered would keep its sender waiting until its timeout.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* path = nullptr;
    // "&s" borrows the string from params, so it is not freed, and it is printed and copied before
    // the reply gives up the invocation.
    g_variant_get(params, "(&s)", &path);
    std::printf("item %s %s\n", sender, path);
    std::fflush(stdout);
    items = std::string(sender) + path;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                 GError**, gpointer) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The remaining declared property is the item list. With no item, a null array of length 0 makes
  // an empty string array.
  const gchar* list[] = {items.c_str(), nullptr};
  return g_variant_new_strv(items.empty() ? nullptr : list, items.empty() ? 0 : 1);
}

// Nothing quits the loop, so the process runs until it is killed or exits with 2 because the name,
// or the bus itself, could not be had or was lost.
int watcher() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Static, so that the lambda below can use it without a capture; a capturing lambda does not
  // convert to a C callback.
  static GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        // Done once the bus is reached but before the name is requested, so whoever sees the name
        // finds the object already there.
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable,
                                          nullptr, nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        // Tells the reader of stdout that icons can register from now on; the flush matters
        // because a pipe is buffered in blocks.
        std::puts("owned");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(2); }, info, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

int close_window(const char* id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  // Base 0 takes decimal or prefixed hex: "0x1400003" and "20971523" name the same window. Text
  // that is no number gives 0.
  Window window = std::strtoul(id, nullptr, 0);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers to the client that created the window, whatever
  // events it selected.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}

// The control connection, for key lookups in on_key_record, as the data connection is busy
// delivering records while the callback runs.
Display* keys_display = nullptr;

void on_key_record(XPointer, XRecordInterceptData* data) {
  if (data->category == XRecordStartOfData) {
    std::puts("ready");
    std::fflush(stdout);
  } else if (data->category == XRecordFromServer && data->data_len > 0) {
    const unsigned char* wire = data->data;
    // The top bit only marks an event sent by another client: 0x82 becomes 2, KeyPress.
    const int type = wire[0] & 0x7f;
    // Group 0, level 0 ignores modifiers, so a key has the same name on press and release even if
    // Shift changed between.
    const KeySym sym = XkbKeycodeToKeysym(keys_display, wire[1], 0, 0);
    const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
    if (type == KeyPress || type == KeyRelease) {
      std::printf("%s %s\n", type == KeyPress ? "press" : "release", name ? name : "?");
      std::fflush(stdout);
    }
  }
  // The callback owns each record, whatever its category, and must free it.
  XRecordFreeData(data);
}

// Records what the display does with the keyboard; a key grabbed by the
// program is seen too, its repeats included.
int watch_keys() {
  Display* control = XOpenDisplay(nullptr);
  Display* data = XOpenDisplay(nullptr);
  keys_display = control;
  int major = 0, minor = 0;
  if (!control || !data || !XRecordQueryVersion(control, &major, &minor)) return 2;
  XRecordRange* range = XRecordAllocRange();
  range->device_events.first = KeyPress;
  range->device_events.last = KeyRelease;
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  if (!context) return 2;
  // The server must know the context before the other connection names it; requests on two
  // connections have no order between them.
  XSync(control, False);
  // Blocks here, calling on_key_record for each record, while the context stays enabled.
  XRecordEnableContext(data, context, on_key_record, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "keys") == 0) return watch_keys();
  if (argc == 2 && std::strcmp(argv[1], "watcher") == 0) return watcher();
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(argv[2]);
  std::fputs("usage: desktop_helper watcher | close <window> | keys\n", stderr);
  return 64;
}
