/*
 * Shows a tray icon and its menu to the desktop by answering D-Bus calls on two objects, the item
 * and the menu. add() takes a bus name and registers it with the watcher; dispatch() then reads
 * messages, answers them and turns clicks into engine events. show_menu() flattens the menu into a
 * list of nodes, from which the menu answers are built. A read of the menu's root is held back
 * until show_menu() runs or the next dispatch() begins, so the desktop gets the menu the engine
 * has just built.
 */
#include "platform/linux/dbus/tray_item.hpp"

#include <png.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>

#include "kr/engine/runtime/log.hpp"
#include "platform/linux/dbus/session_bus.hpp"

namespace kr::engine::linux_dbus {

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
// Hosts learn this path from the item's Menu property, and the same path receives the menu calls
// and sends LayoutUpdated, so the three must agree.
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_iface = "org.kde.StatusNotifierItem";
constexpr const char* menu_iface = "com.canonical.dbusmenu";
constexpr const char* props_iface = "org.freedesktop.DBus.Properties";
constexpr const char* introspect_iface = "org.freedesktop.DBus.Introspectable";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Ids of the nodes that choose nothing (the submenu, separators) start here.
constexpr std::int32_t first_structural_id = 100'000;

// Describes what handle_item_call() answers. A property added here also belongs in item_properties
// and put_item_property(), or callers would be told of one they cannot read.
constexpr std::string_view item_xml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/><property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/><property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
 </interface>
</node>)xml";
// Describes what handle_menu_call() answers; argument types here must match what is read and
// written there.
constexpr std::string_view menu_xml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/><property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/><property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
   <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/>
   <arg type="a(ia{sv})" direction="out"/></method>
  <method name="GetProperty"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
   <arg type="u" direction="in"/></method>
  <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="AboutToShowGroup"><arg type="ai" direction="in"/><arg type="ai" direction="out"/>
   <arg type="ai" direction="out"/></method>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
 </interface>
</node>)xml";

// dbusmenu reads an underscore as the mark of the access key that follows
// and two as one underscore; every other character is shown as it is.
std::string menu_label(std::string_view text) {
  // "save_all" is sent as "save__all", which the desktop shows as "save_all"; a single underscore
  // would vanish and underline the "a".
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// ---- writing D-Bus values ----
using Writer = std::function<void(DBusMessageIter*)>;

// libdbus wants the address of the char pointer, not the pointer itself, and copies the text into
// the message.
void put_string(DBusMessageIter* it, const std::string& s) {
  const char* c = s.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &c);
}
// Opens a container, lets `body` fill it and closes it, so the outer iterator is not used while
// the inner one is open. For an array or variant the signature describes the contents; for a
// struct or dictionary entry libdbus requires null. The body must write values that fit it.
void put_container(DBusMessageIter* it, int type, const char* signature, const Writer& body) {
  DBusMessageIter inner;
  dbus_message_iter_open_container(it, type, signature, &inner);
  body(&inner);
  dbus_message_iter_close_container(it, &inner);
}
void put_variant_string(DBusMessageIter* it, const std::string& s) {
  put_container(it, DBUS_TYPE_VARIANT, "s", [&](DBusMessageIter* v) { put_string(v, s); });
}
// libdbus reads as many bytes as the D-Bus type has, so T must have that exact size. This is why a
// bool goes through dbus_bool_t, which is four bytes wide.
template <class T>
void put_variant_basic(DBusMessageIter* it, int type, const char* signature, T value) {
  put_container(it, DBUS_TYPE_VARIANT, signature,
                [&](DBusMessageIter* v) { dbus_message_iter_append_basic(v, type, &value); });
}
void put_variant_bool(DBusMessageIter* it, bool b) { put_variant_basic<dbus_bool_t>(it, DBUS_TYPE_BOOLEAN, "b", b); }
// One "{sv}" entry of a dictionary.
void put_entry(DBusMessageIter* dict, const std::string& key, const Writer& variant) {
  // `variant` must append exactly one variant after the key; an entry without its value would make
  // the message malformed.
  put_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* e) {
    put_string(e, key);
    variant(e);
  });
}

// ---- reading D-Bus values ----
bool read_int(DBusMessageIter* it, std::int32_t& out) {
  // Moves on only after a successful read. On a wrong type both the iterator and `out` stay as
  // they were, so callers can set a default first and ignore the result.
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INT32) return false;
  dbus_message_iter_get_basic(it, &out);
  dbus_message_iter_next(it);
  return true;
}
bool read_string(DBusMessageIter* it, std::string& out) {
  const int t = dbus_message_iter_get_arg_type(it);
  // An object path is accepted as well, since libdbus hands it over as text in the same way.
  if (t != DBUS_TYPE_STRING && t != DBUS_TYPE_OBJECT_PATH) return false;
  const char* c = nullptr;
  dbus_message_iter_get_basic(it, &c);
  out = c ? c : "";
  dbus_message_iter_next(it);
  return true;
}
// Returns the same empty list for an empty array and for a missing argument. Callers use it as a
// filter, where empty means no restriction, so both ask for everything.
std::vector<std::string> read_strings(DBusMessageIter* it) {
  std::vector<std::string> out;
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return out;
  DBusMessageIter a;
  dbus_message_iter_recurse(it, &a);
  std::string s;
  while (read_string(&a, s)) out.push_back(s);
  dbus_message_iter_next(it);
  return out;
}
std::vector<std::int32_t> read_ints(DBusMessageIter* it) {
  std::vector<std::int32_t> out;
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return out;
  DBusMessageIter a;
  dbus_message_iter_recurse(it, &a);
  std::int32_t v = 0;
  while (read_int(&a, v)) out.push_back(v);
  // The inner iterator walked the elements; this steps the outer one past the array, to the next
  // argument.
  dbus_message_iter_next(it);
  return out;
}

// Writes one struct per image: width, height and the pixel bytes, four to a pixel, so 22 by 22
// takes 1936 bytes. An empty list still writes a typed empty array, which the overlay and
// attention icons and the tooltip rely on.
void put_icon_pixmaps(DBusMessageIter* it, const std::vector<IconPixmap>& icons) {
  put_container(it, DBUS_TYPE_ARRAY, "(iiay)", [&](DBusMessageIter* a) {
    for (const IconPixmap& icon : icons) {
      put_container(a, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
        dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &icon.width);
        dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &icon.height);
        put_container(s, DBUS_TYPE_ARRAY, "y", [&](DBusMessageIter* bytes) {
          const std::uint8_t* data = icon.argb.data();
          dbus_message_iter_append_fixed_array(bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(icon.argb.size()));
        });
      });
    }
  });
}

// The item's property `name` as a variant; false for a name it lacks.
bool put_item_property(DBusMessageIter* it, std::string_view name, const std::vector<IconPixmap>& icons) {
  // Accepts more names than item_properties lists: a Get for OverlayIconName is answered, though
  // GetAll leaves it out. An unknown name must return false before anything is written, because
  // properties_reply() then discards the message.
  if (name == "Category") {
    put_variant_string(it, "ApplicationStatus");
  } else if (name == "Id") {
    put_variant_string(it, "korvendal");
  } else if (name == "Title") {
    put_variant_string(it, "Korvendal");
  } else if (name == "Status") {
    put_variant_string(it, "Active");
  } else if (name == "WindowId") {
    put_variant_basic<dbus_int32_t>(it, DBUS_TYPE_INT32, "i", 0);
  } else if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
             name == "AttentionMovieName" || name == "IconThemePath") {
    put_variant_string(it, "");
  } else if (name == "IconPixmap") {
    put_container(it, DBUS_TYPE_VARIANT, "a(iiay)", [&](DBusMessageIter* v) { put_icon_pixmaps(v, icons); });
  } else if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    put_container(it, DBUS_TYPE_VARIANT, "a(iiay)", [&](DBusMessageIter* v) { put_icon_pixmaps(v, {}); });
  } else if (name == "ToolTip") {
    // The tooltip's fields are an icon name, icon images, a title and a text. Just the title is
    // filled; the others must still be written to match the signature.
    put_container(it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", [&](DBusMessageIter* v) {
      put_container(v, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
        put_string(s, "");
        put_icon_pixmaps(s, {});
        put_string(s, truncate_tip(tray_tip_text));
        put_string(s, "");
      });
    });
  } else if (name == "ItemIsMenu") {
    // Tells the host that a plain click should call Activate and not open the menu.
    put_variant_bool(it, false);
  } else if (name == "Menu") {
    put_container(it, DBUS_TYPE_VARIANT, "o", [&](DBusMessageIter* v) {
      const char* path = menu_path;
      dbus_message_iter_append_basic(v, DBUS_TYPE_OBJECT_PATH, &path);
    });
  } else {
    return false;
  }
  return true;
}
// GetAll walks this list, so each name in it must be one put_item_property() knows.
constexpr std::string_view item_properties[] = {"Category", "Id",         "Title",   "Status",     "WindowId",
                                                "IconName", "IconPixmap", "ToolTip", "ItemIsMenu", "Menu"};

bool put_menu_object_property(DBusMessageIter* it, std::string_view name) {
  if (name == "Version") {
    put_variant_basic<dbus_uint32_t>(it, DBUS_TYPE_UINT32, "u", 3);
  } else if (name == "TextDirection") {
    put_variant_string(it, "ltr");
  } else if (name == "Status") {
    put_variant_string(it, "normal");
  } else if (name == "IconThemePath") {
    // An empty string array still has to be opened and closed with its element type, or the
    // variant would hold no value.
    put_container(it, DBUS_TYPE_VARIANT, "as",
                  [](DBusMessageIter* v) { put_container(v, DBUS_TYPE_ARRAY, "s", [](DBusMessageIter*) {}); });
  } else {
    return false;
  }
  return true;
}
constexpr std::string_view menu_object_properties[] = {"Version", "TextDirection", "Status", "IconThemePath"};

}  // namespace

// ---- the connection ----

bool StatusNotifierTray::connect() {
  // May be called again at any time: an open connection is kept as it is. Members are set at the
  // very end, so a failure at any step leaves the tray unconnected, and the local connection
  // closes itself.
  if (conn_) return true;
  const auto deadline = Clock::now() + bus_time_limit;
  Connection c = open_bus(session_bus_address(), deadline);
  if (!c) return false;
  // The process id keeps two running instances apart: process 4321 takes
  // "org.kde.StatusNotifierItem-4321-1".
  std::string name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  Message request(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "RequestName"));
  const char* wanted = name.c_str();
  // If the name is taken, the bus answers at once instead of putting this connection in a queue
  // for it. Any answer but primary owner is then a failure, because the watcher would be sent to
  // somebody else's name.
  const dbus_uint32_t flags = DBUS_NAME_FLAG_DO_NOT_QUEUE;
  if (!request || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &wanted, DBUS_TYPE_UINT32, &flags,
                                            DBUS_TYPE_INVALID)) {
    return false;
  }
  const Message owned = call(c.get(), std::move(request), deadline);
  dbus_uint32_t answer = 0;
  DBusError err;
  dbus_error_init(&err);
  const bool read = owned && dbus_message_get_args(owned.get(), &err, DBUS_TYPE_UINT32, &answer, DBUS_TYPE_INVALID);
  dbus_error_free(&err);
  if (!read || answer != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return false;
  // A watcher that starts later (the tray host restarted) is told again.
  add_match(c.get(),
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
            deadline);
  int fd = -1;
  if (!dbus_connection_get_unix_fd(c.get(), &fd)) fd = -1;
  // Ownership moves to the member here, after the last step that can fail.
  conn_.reset(c.release());
  name_ = std::move(name);
  fd_ = fd;
  return true;
}

// With the connection already open this just registers again, which is what a newly started
// watcher needs.
void StatusNotifierTray::add() {
  if (!connect()) {
    log_warn(log_target::tray, "注册托盘图标失败");
    return;
  }
  register_with_watcher();
}

void StatusNotifierTray::register_with_watcher() {
  Message call(dbus_message_new_method_call(watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem"));
  if (!call) return;
  const char* service = name_.c_str();
  dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID);
  // The answer is read with the other messages: the watcher may ask the item
  // for its properties before it answers.
  dbus_uint32_t serial = 0;
  if (!dbus_connection_send(conn_.get(), call.get(), &serial)) {
    log_warn(log_target::tray, "注册托盘图标失败");
    return;
  }
  register_serial_ = serial;
  // Sending merely queues the message; the flush writes it out now instead of at the next
  // dispatch.
  dbus_connection_flush(conn_.get());
}

// Closing the connection also gives the bus name back. Calls still waiting are dropped unanswered.
// The menu, its nodes and the revision are kept, so a later connection serves the same menu with a
// revision that does not go backwards.
void StatusNotifierTray::remove() {
  waiting_.clear();
  conn_.reset();
  fd_ = -1;
  name_.clear();
  register_serial_ = 0;
}

// Takes ownership and frees the message after queuing it; libdbus holds its own reference. Nothing
// is flushed here: dispatch() and show_menu() do that once for a whole batch.
void StatusNotifierTray::send(Message reply) {
  if (reply && conn_) dbus_connection_send(conn_.get(), reply.get(), nullptr);
}

void StatusNotifierTray::dispatch(std::vector<EngineEvent>& out) {
  if (!conn_) return;
  // Reads left waiting by an earlier turn get the menu as it is.
  answer_waiting();
  // Cleared after the old reads are answered and before new ones are taken, so each turn can ask
  // the engine for the menu once more.
  menu_asked_ = false;
  dbus_connection_read_write(conn_.get(), 0);
  while (DBusMessage* raw = dbus_connection_pop_message(conn_.get())) {
    // Frees the message after handling. A call that must wait gets a reference of its own in
    // handle_menu_call().
    Message msg(raw);
    handle(msg.get(), out);
  }
  if (!dbus_connection_get_is_connected(conn_.get())) {
    // The bus went away; a closed socket must not wake every wait.
    remove();
    return;
  }
  dbus_connection_flush(conn_.get());
}

void StatusNotifierTray::handle(DBusMessage* msg, std::vector<EngineEvent>& out) {
  const int type = dbus_message_get_type(msg);
  if (type == DBUS_MESSAGE_TYPE_ERROR || type == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    // Zero means no registration is outstanding, and libdbus gives no message that serial. Other
    // replies are ignored.
    if (register_serial_ != 0 && dbus_message_get_reply_serial(msg) == register_serial_) {
      register_serial_ = 0;
      if (type == DBUS_MESSAGE_TYPE_ERROR) log_warn(log_target::tray, "注册托盘图标失败");
    }
    return;
  }
  if (dbus_message_is_signal(msg, "org.freedesktop.DBus", "NameOwnerChanged")) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    DBusError err;
    dbus_error_init(&err);
    // The new owner is empty when the watcher leaves. From ":1.5" to "" adds no event, while from
    // "" to ":1.9" reports a new tray to register with.
    if (dbus_message_get_args(msg, &err, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner, DBUS_TYPE_STRING,
                              &new_owner, DBUS_TYPE_INVALID) &&
        std::string_view(name) == watcher_name && new_owner[0] != '\0') {
      out.push_back({EngineEventKind::TaskbarCreated});
    }
    dbus_error_free(&err);
    return;
  }
  if (type != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  const char* path = dbus_message_get_path(msg);
  const std::string_view p = path ? path : "";
  if (p == item_path) {
    handle_item_call(msg, out);
  } else if (p == menu_path) {
    handle_menu_call(msg, out);
  } else if (!dbus_message_get_no_reply(msg)) {
    // Callers may mark a call as wanting no reply, and then even an error must not be sent. The
    // item and menu handlers make the same test at their ends.
    send(Message(dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_OBJECT, "no such object")));
  }
}

// Properties.Get and GetAll over `put`, the given interface's properties.
template <class Put>
DBusMessage* properties_reply(DBusMessage* msg, const char* iface, std::span<const std::string_view> names,
                              const Put& put) {
  DBusMessageIter args;
  std::string asked_iface, name;
  dbus_message_iter_init(msg, &args);
  const bool has_iface = read_string(&args, asked_iface);
  // D-Bus lets a caller pass an empty interface name for a property, so that is taken as the
  // interface of this object. The result of this function is owned by the caller.
  if (!has_iface || (asked_iface != iface && !asked_iface.empty())) {
    return dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
  }
  DBusMessage* reply = dbus_message_new_method_return(msg);
  DBusMessageIter it;
  dbus_message_iter_init_append(reply, &it);
  if (dbus_message_is_method_call(msg, props_iface, "GetAll")) {
    // The result of `put` is not looked at here, so `names` must hold only names it accepts; a
    // refused one would leave a key without a value.
    put_container(&it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* dict) {
      for (std::string_view n : names) put_entry(dict, std::string(n), [&](DBusMessageIter* e) { put(e, n); });
    });
    return reply;
  }
  // The value is written straight into the reply. If the name is missing or unknown, that reply
  // lacks its value, so it is freed and an error takes its place.
  if (!read_string(&args, name) || !put(&it, name)) {
    dbus_message_unref(reply);
    return dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
  }
  return reply;
}

DBusMessage* introspect_reply(DBusMessage* msg, std::string_view xml) {
  DBusMessage* reply = dbus_message_new_method_return(msg);
  // A string_view need not end in a zero byte, which libdbus needs, so the text is copied into a
  // string first.
  const std::string text(xml);
  const char* c = text.c_str();
  dbus_message_append_args(reply, DBUS_TYPE_STRING, &c, DBUS_TYPE_INVALID);
  return reply;
}

// Each branch builds a reply, and the last line sends it or, when the caller wants none, lets it
// go. Clicks are just added to `out`, so the engine acts after the messages have been read.
void StatusNotifierTray::handle_item_call(DBusMessage* msg, std::vector<EngineEvent>& out) {
  Message reply;
  if (dbus_message_is_method_call(msg, props_iface, "Get") || dbus_message_is_method_call(msg, props_iface, "GetAll")) {
    reply.reset(properties_reply(msg, item_iface, item_properties, [this](DBusMessageIter* it, std::string_view n) {
      return put_item_property(it, n, icons_);
    }));
  } else if (dbus_message_is_method_call(msg, introspect_iface, "Introspect")) {
    reply.reset(introspect_reply(msg, item_xml));
  } else if (dbus_message_is_method_call(msg, item_iface, "Activate")) {
    // A click on the icon opens the program, as a double-click does elsewhere.
    out.push_back({EngineEventKind::TrayDoubleClick});
    reply.reset(dbus_message_new_method_return(msg));
  } else if (dbus_message_is_method_call(msg, item_iface, "ContextMenu")) {
    // Unlike a root read on the menu object, this call is answered at once, since its answer
    // carries no menu.
    ask_for_menu(out);
    reply.reset(dbus_message_new_method_return(msg));
  } else if (dbus_message_is_method_call(msg, item_iface, "SecondaryActivate") ||
             dbus_message_is_method_call(msg, item_iface, "Scroll")) {
    // Accepted without any effect, so the host does not get an error for a middle click or a turn
    // of the wheel.
    reply.reset(dbus_message_new_method_return(msg));
  } else {
    reply.reset(dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_METHOD, "no such method"));
  }
  if (!dbus_message_get_no_reply(msg)) send(std::move(reply));
}

void StatusNotifierTray::ask_for_menu(std::vector<EngineEvent>& out) {
  // A host that opens the menu often sends AboutToShow and GetLayout together. Both wait, but the
  // engine is asked to build the menu once in the turn.
  if (menu_asked_) return;
  menu_asked_ = true;
  out.push_back({EngineEventKind::TrayMenu});
}

// The pointer goes into nodes_, which show_menu() rebuilds when the menu changes, so it must not
// be kept past the current call. An unknown id gives null.
const StatusNotifierTray::Node* StatusNotifierTray::node(std::int32_t id) const {
  for (const Node& n : nodes_) {
    if (n.id == id) return &n;
  }
  return nullptr;
}

namespace {

using Node = StatusNotifierTray::Node;

std::vector<const char*> node_property_names(const Node& n) {
  // Id 0 is the invisible root. It has no label or state of its own and just says that it has
  // children.
  if (n.id == 0) return {"children-display"};
  switch (n.kind) {
    case TrayMenuItem::Kind::Separator:
      return {"type", "visible"};
    case TrayMenuItem::Kind::Submenu:
      return {"label", "enabled", "visible", "children-display"};
    case TrayMenuItem::Kind::Item:
      break;
  }
  return {"label", "enabled", "visible"};
}

// The node's property `name` as a variant; false for one it lacks.
bool put_node_property(DBusMessageIter* it, const Node& n, std::string_view name) {
  const auto names = node_property_names(n);
  // The list decides what a node has, and the branches below decide its value. A property newly
  // added to the list needs its own branch, or it falls to the last one and is sent as true.
  if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  if (name == "children-display") {
    put_variant_string(it, "submenu");
  } else if (name == "type") {
    put_variant_string(it, "separator");
  } else if (name == "label") {
    put_variant_string(it, menu_label(n.label));
  } else {
    put_variant_bool(it, true);  // enabled, visible
  }
  return true;
}

// The node's properties as "a{sv}", only those in `filter` unless it is empty.
void put_node_properties(DBusMessageIter* it, const Node& n, const std::vector<std::string>& filter) {
  put_container(it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* dict) {
    for (const char* name : node_property_names(n)) {
      // Names the node lacks are passed over silently: a filter of "label" on a separator gives an
      // empty dictionary, not an error.
      if (!filter.empty() && std::find(filter.begin(), filter.end(), name) == filter.end()) continue;
      put_entry(dict, name, [&](DBusMessageIter* e) { put_node_property(e, n, name); });
    }
  });
}

// One node as "(ia{sv}av)" with its children down to `depth` (-1: all).
void put_layout(DBusMessageIter* it, const std::vector<Node>& nodes, std::size_t index, std::int32_t depth,
                const std::vector<std::string>& filter) {
  const Node& n = nodes[index];
  put_container(it, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
    dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &n.id);
    put_node_properties(s, n, filter);
    // Each child is wrapped in a variant because a D-Bus signature cannot refer to itself, so the
    // type of a tree of unknown depth could not be written otherwise.
    put_container(s, DBUS_TYPE_ARRAY, "v", [&](DBusMessageIter* children) {
      // The children array is still written, but empty. A depth of 1 on the root gives the root
      // and its direct items, each with no children; -1 is passed down unchanged and so never
      // reaches 0.
      if (depth == 0) return;
      for (std::size_t child : n.children) {
        put_container(children, DBUS_TYPE_VARIANT, "(ia{sv}av)",
                      [&](DBusMessageIter* v) { put_layout(v, nodes, child, depth < 0 ? depth : depth - 1, filter); });
      }
    });
  });
}

}  // namespace

void StatusNotifierTray::handle_menu_call(DBusMessage* msg, std::vector<EngineEvent>& out) {
  DBusMessageIter args;
  dbus_message_iter_init(msg, &args);
  Message reply;
  // Builds a reply with one integer array per list, in the order given, which must match the
  // method's output arguments.
  const auto ints_reply = [&](std::initializer_list<const std::vector<std::int32_t>*> lists) {
    reply.reset(dbus_message_new_method_return(msg));
    DBusMessageIter it;
    dbus_message_iter_init_append(reply.get(), &it);
    for (const auto* list : lists) {
      put_container(&it, DBUS_TYPE_ARRAY, "i", [&](DBusMessageIter* a) {
        for (std::int32_t id : *list) dbus_message_iter_append_basic(a, DBUS_TYPE_INT32, &id);
      });
    }
  };

  if (dbus_message_is_method_call(msg, menu_iface, "GetLayout") ||
      dbus_message_is_method_call(msg, menu_iface, "AboutToShow")) {
    // Zero is also what remains if the argument is missing or of another type, so such a call is
    // treated as a read of the root.
    std::int32_t id = 0;
    read_int(&args, id);
    if (id == 0) {
      // The root is read when the menu opens: the engine builds it first,
      // in this turn, and the answer waits for it.
      waiting_.emplace_back(dbus_message_ref(msg));
      ask_for_menu(out);
      // Leaves without a reply on purpose: show_menu() sends it later from the stored message.
      return;
    }
    if (dbus_message_is_method_call(msg, menu_iface, "GetLayout")) {
      // Anything below the root was already built with it, so it is answered straight from the
      // nodes. For the same reason AboutToShow on a submenu says that no update is needed.
      reply = layout_reply(msg);
    } else {
      reply.reset(dbus_message_new_method_return(msg));
      dbus_bool_t update = FALSE;
      dbus_message_append_args(reply.get(), DBUS_TYPE_BOOLEAN, &update, DBUS_TYPE_INVALID);
    }
  } else if (dbus_message_is_method_call(msg, menu_iface, "AboutToShowGroup")) {
    const std::vector<std::int32_t> ids = read_ints(&args);
    // The group form does not wait for the engine. It answers from the nodes that exist now.
    if (std::find(ids.begin(), ids.end(), 0) != ids.end()) ask_for_menu(out);
    std::vector<std::int32_t> unknown;
    for (std::int32_t id : ids) {
      if (!node(id)) unknown.push_back(id);
    }
    // The menu is sent anew with LayoutUpdated when it changes.
    const std::vector<std::int32_t> none;
    // The first list holds the ids whose menus need reading again, the second those that do not
    // exist.
    ints_reply({&none, &unknown});
  } else if (dbus_message_is_method_call(msg, menu_iface, "Event") ||
             dbus_message_is_method_call(msg, menu_iface, "EventGroup")) {
    const bool group = dbus_message_is_method_call(msg, menu_iface, "EventGroup");
    std::vector<std::pair<std::int32_t, std::string>> events;
    const auto read_event = [&](DBusMessageIter* it) {
      std::int32_t id = 0;
      std::string event;
      // Reads the id and the event name and leaves the data and time that follow unread. An event
      // with either part missing or of the wrong type is skipped.
      if (read_int(it, id) && read_string(it, event)) events.emplace_back(id, event);
    };
    if (!group) {
      read_event(&args);
    } else if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
      DBusMessageIter list;
      dbus_message_iter_recurse(&args, &list);
      for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&list)) {
        DBusMessageIter one;
        dbus_message_iter_recurse(&list, &one);
        read_event(&one);
      }
    }
    std::vector<std::int32_t> unknown;
    // Events are handled in the order sent. "hovered", "opened" and the like are known but do
    // nothing, and so does a click on a submenu or separator; only an id without a node is
    // reported as unknown.
    for (const auto& [id, event] : events) {
      const Node* n = node(id);
      if (!n) {
        unknown.push_back(id);
      } else if (event == "clicked" && n->kind == TrayMenuItem::Kind::Item) {
        // Only the items of the menu as shown choose anything.
        EngineEvent e{EngineEventKind::TrayChoice};
        // An item's node id is the id the engine gave it, so the choice needs no lookup: a click
        // on node 12 reports choice 12.
        e.choice = static_cast<std::uint32_t>(id);
        out.push_back(e);
      }
    }
    if (group) {
      // Only the group form has room to name unknown ids. A single Event gets an empty reply even
      // when its id was not found.
      ints_reply({&unknown});
    } else {
      reply.reset(dbus_message_new_method_return(msg));
    }
  } else if (dbus_message_is_method_call(msg, menu_iface, "GetGroupProperties")) {
    const std::vector<std::int32_t> ids = read_ints(&args);
    const std::vector<std::string> filter = read_strings(&args);
    reply.reset(dbus_message_new_method_return(msg));
    DBusMessageIter it;
    dbus_message_iter_init_append(reply.get(), &it);
    put_container(&it, DBUS_TYPE_ARRAY, "(ia{sv})", [&](DBusMessageIter* a) {
      // Walks the nodes and not the requested ids, so unknown ids are left out, a repeated id is
      // answered once, and the answers follow the order of the menu.
      for (const Node& n : nodes_) {
        if (!ids.empty() && std::find(ids.begin(), ids.end(), n.id) == ids.end()) continue;
        put_container(a, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* one) {
          dbus_message_iter_append_basic(one, DBUS_TYPE_INT32, &n.id);
          put_node_properties(one, n, filter);
        });
      }
    });
  } else if (dbus_message_is_method_call(msg, menu_iface, "GetProperty")) {
    std::int32_t id = 0;
    std::string name;
    read_int(&args, id);
    read_string(&args, name);
    const Node* n = node(id);
    reply.reset(dbus_message_new_method_return(msg));
    DBusMessageIter it;
    dbus_message_iter_init_append(reply.get(), &it);
    // The reply was already begun, so on a failure it is replaced as a whole by the error; reset()
    // frees the first one.
    if (!n || !put_node_property(&it, *n, name)) {
      reply.reset(dbus_message_new_error(msg, DBUS_ERROR_INVALID_ARGS, "no such item or property"));
    }
  } else if (dbus_message_is_method_call(msg, props_iface, "Get") ||
             dbus_message_is_method_call(msg, props_iface, "GetAll")) {
    reply.reset(properties_reply(msg, menu_iface, menu_object_properties, put_menu_object_property));
  } else if (dbus_message_is_method_call(msg, introspect_iface, "Introspect")) {
    reply.reset(introspect_reply(msg, menu_xml));
  } else {
    reply.reset(dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_METHOD, "no such method"));
  }
  if (!dbus_message_get_no_reply(msg)) send(std::move(reply));
}

// Answers from the nodes as they are now, so a root read must come through show_menu() or
// answer_waiting() to see the new menu. A missing depth means the whole subtree, and a missing
// filter all properties.
Message StatusNotifierTray::layout_reply(DBusMessage* call) {
  DBusMessageIter args;
  dbus_message_iter_init(call, &args);
  std::int32_t parent = 0, depth = -1;
  read_int(&args, parent);
  read_int(&args, depth);
  const std::vector<std::string> filter = read_strings(&args);
  const auto found = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.id == parent; });
  if (found == nodes_.end()) return Message(dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "no such item"));
  Message reply(dbus_message_new_method_return(call));
  DBusMessageIter it;
  dbus_message_iter_init_append(reply.get(), &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &revision_);
  // put_layout() works with positions, because children are stored that way, so the node found by
  // id is turned into its index.
  put_layout(&it, nodes_, static_cast<std::size_t>(found - nodes_.begin()), depth, filter);
  return reply;
}

void StatusNotifierTray::show_menu(const MenuModel& menu) {
  // Revision 0 means that no menu was ever built, so the first call builds the root even if the
  // menu is empty and equal to the default. Later, an equal menu keeps its nodes and revision and
  // sends no signal, but waiting calls are still answered.
  const bool changed = revision_ == 0 || menu != menu_;
  if (changed) {
    menu_ = menu;
    ++revision_;
    // Starts again with just the root at index 0. Old indexes and node pointers are void from here
    // on.
    nodes_.assign(1, Node{});
    std::int32_t next_structural = first_structural_id;
    // A lambda cannot name itself, so it is held in a std::function, which the recursion for
    // submenus calls.
    const std::function<void(std::size_t, const std::vector<TrayMenuItem>&)> add =
        [&](std::size_t parent, const std::vector<TrayMenuItem>& items) {
          for (const TrayMenuItem& item : items) {
            Node n;
            n.kind = item.kind;
            n.label = item.label;
            // Items keep the engine's id; other nodes get numbers from 100000 up. Item ids must
            // therefore be below that and not 0, which is the root, or node() would find the wrong
            // one.
            n.id = item.kind == TrayMenuItem::Kind::Item ? static_cast<std::int32_t>(item.id) : next_structural++;
            nodes_.push_back(std::move(n));
            const std::size_t index = nodes_.size() - 1;
            // The parent is reached by index because the push above may have moved the whole
            // vector. Children are stored as indexes for the same reason.
            nodes_[parent].children.push_back(index);
            add(index, item.children);
          }
        };
    // An item with id 5, a separator and a submenu holding item 6 give nodes with ids 0, 5,
    // 100000, 100001 and 6. The root's children are then indexes 1, 2 and 3, and index 3 has child
    // 4.
    add(0, menu_.items);
  }
  if (!conn_) return;
  if (changed) {
    Message signal(dbus_message_new_signal(menu_path, menu_iface, "LayoutUpdated"));
    // Parent 0 tells the host that the whole tree changed, so it reads the menu again from the
    // root.
    std::int32_t parent = 0;
    dbus_message_append_args(signal.get(), DBUS_TYPE_UINT32, &revision_, DBUS_TYPE_INT32, &parent, DBUS_TYPE_INVALID);
    send(std::move(signal));
  }
  // Runs after the nodes are rebuilt, so a held GetLayout gets the new tree and its revision. The
  // signal was queued first and reaches the host before these answers.
  for (Message& call : waiting_) {
    if (dbus_message_is_method_call(call.get(), menu_iface, "GetLayout")) {
      send(layout_reply(call.get()));
    } else {
      Message reply(dbus_message_new_method_return(call.get()));
      // Tells a host that asked before opening whether its copy is out of date, so an unchanged
      // menu can open without another read.
      dbus_bool_t update = changed ? TRUE : FALSE;
      dbus_message_append_args(reply.get(), DBUS_TYPE_BOOLEAN, &update, DBUS_TYPE_INVALID);
      send(std::move(reply));
    }
  }
  waiting_.clear();
  dbus_connection_flush(conn_.get());
}

void StatusNotifierTray::answer_waiting() {
  // Passing the stored menu counts as no change once a menu was built, so it just answers the
  // calls. Before the first menu it builds the bare root, so that there is something to answer
  // with.
  if (!waiting_.empty()) show_menu(menu_);
}

// Files that cannot be decoded are left out, so the result can be shorter than the input and its
// positions need not match.
std::vector<IconPixmap> decode_icon_pngs(const PngFiles& pngs) {
  std::vector<IconPixmap> out;
  for (const auto& [data, size] : pngs) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) continue;
    // Alpha first, bytes in memory order: the item's ARGB32 in network order.
    image.format = PNG_FORMAT_ARGB;
    IconPixmap icon;
    icon.width = static_cast<std::int32_t>(image.width);
    icon.height = static_cast<std::int32_t>(image.height);
    // Sized after the format is set, since the size depends on it: a 24 by 24 image takes 24 * 24
    // * 4 = 2304 bytes.
    icon.argb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which is how put_icon_pixmaps() sends
    // them.
    if (!png_image_finish_read(&image, nullptr, icon.argb.data(), 0, nullptr)) {
      png_image_free(&image);
      continue;
    }
    out.push_back(std::move(icon));
  }
  return out;
}

}  // namespace kr::engine::linux_dbus
