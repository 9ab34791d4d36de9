/*
 * Plays the desktop's side of a status notifier tray over D-Bus. The watcher owns the well-known
 * name and, on its own thread, collects the items that register; the client then calls those items
 * by service name to read properties and icons, fetch the menu and send clicks. Client requests go
 * through call(), which consumes the request and hands back an owned reply or null, so each method
 * only has to unpack its answer. The menu arrives as nested nodes that read_node turns into a
 * tree.
 */
#include "support/platform/linux/tray_host.hpp"

#include <chrono>

namespace kr::engine::test {

namespace {

// Serves both as the bus name to own and as the interface that incoming calls must carry.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

struct MessageUnref {
  void operator()(DBusMessage* m) const {
    if (m) dbus_message_unref(m);
  }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

std::string string_at(DBusMessageIter* it) {
  // Checked first because get_basic copies whatever basic type is there, and a number written into
  // a char pointer would be a wild address. Other types give an empty string; the iterator is not
  // moved.
  const int t = dbus_message_iter_get_arg_type(it);
  if (t != DBUS_TYPE_STRING && t != DBUS_TYPE_OBJECT_PATH) return {};
  const char* c = nullptr;
  dbus_message_iter_get_basic(it, &c);
  return c ? c : "";
}

// One "(ia{sv}av)" node.
HostMenuEntry read_node(DBusMessageIter* node) {
  HostMenuEntry entry;
  DBusMessageIter s;
  // The fields are read strictly in order: id, properties, children. Each next() below depends on
  // the one before.
  dbus_message_iter_recurse(node, &s);
  if (dbus_message_iter_get_arg_type(&s) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&s, &entry.id);
  dbus_message_iter_next(&s);
  DBusMessageIter props;
  dbus_message_iter_recurse(&s, &props);
  for (; dbus_message_iter_get_arg_type(&props) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&props)) {
    DBusMessageIter kv, value;
    dbus_message_iter_recurse(&props, &kv);
    const std::string key = string_at(&kv);
    dbus_message_iter_next(&kv);
    // The value is wrapped in a variant, so it needs one more step inward than the key.
    dbus_message_iter_recurse(&kv, &value);
    if (key == "label") entry.label = string_at(&value);
    // Separators get a visible mark, so they show up in a list of labels.
    if (key == "type" && string_at(&value) == "separator") entry.label = "---";
  }
  dbus_message_iter_next(&s);
  DBusMessageIter children;
  dbus_message_iter_recurse(&s, &children);
  // Each child is a node inside a variant. Recursion follows the nesting, so a submenu's entries
  // end up in its own entry's `children`.
  for (; dbus_message_iter_get_arg_type(&children) == DBUS_TYPE_VARIANT; dbus_message_iter_next(&children)) {
    DBusMessageIter child;
    dbus_message_iter_recurse(&children, &child);
    entry.children.push_back(read_node(&child));
  }
  return entry;
}

}  // namespace

DBusConnectionPtr connect_bus(const std::string& address) {
  DBusError err;
  dbus_error_init(&err);
  // A private connection is not shared with other users of libdbus in the process, so a test can
  // hold several on one bus, each with its own name.
  DBusConnectionPtr c(dbus_connection_open_private(address.c_str(), &err));
  dbus_error_free(&err);
  if (!c) return nullptr;
  // With this off, losing the bus does not end the test process.
  dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
  dbus_error_init(&err);
  // A connection opened by address must say hello to the bus before it can send anything else.
  const bool registered = dbus_bus_register(c.get(), &err);
  dbus_error_free(&err);
  return registered ? std::move(c) : nullptr;
}

StatusNotifierWatcher::StatusNotifierWatcher(const std::string& address) : conn_(connect_bus(address)) {
  if (!conn_) return;
  DBusError err;
  dbus_error_init(&err);
  // Without queueing, a name that is already taken fails at once instead of being granted later.
  // Only the primary owner counts as ok.
  ok_ = dbus_bus_request_name(conn_.get(), watcher_name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
  dbus_error_free(&err);
  // Starts only once the name is owned; otherwise the destructor finds no thread to join.
  if (ok_) thread_ = std::thread([this] { serve(); });
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> StatusNotifierWatcher::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

void StatusNotifierWatcher::serve() {
  // Waits at most 50 ms for traffic, so the destructor's stop is noticed soon. A lost connection
  // returns false and ends the loop.
  while (!stop_ && dbus_connection_read_write(conn_.get(), 50)) {
    while (DBusMessage* raw = dbus_connection_pop_message(conn_.get())) {
      Message msg(raw);
      // Signals and replies expect no answer, so they are just released.
      if (dbus_message_get_type(raw) != DBUS_MESSAGE_TYPE_METHOD_CALL) continue;
      Message reply;
      if (dbus_message_is_method_call(raw, watcher_name, "RegisterStatusNotifierItem")) {
        DBusMessageIter args;
        dbus_message_iter_init(raw, &args);
        {
          // registered() reads the list from the test's thread.
          std::lock_guard lock(mutex_);
          registered_.push_back(string_at(&args));
        }
        reply.reset(dbus_message_new_method_return(raw));
      } else {
        reply.reset(dbus_message_new_error(raw, DBUS_ERROR_UNKNOWN_METHOD, "not in this watcher"));
      }
      // Only queues the reply, taking a reference of its own, so `reply` may go out of scope here.
      // The flush after the inner loop pushes the queued ones out.
      dbus_connection_send(conn_.get(), reply.get(), nullptr);
    }
    dbus_connection_flush(conn_.get());
  }
}

// Takes over the caller's reference to `msg` and releases it whether or not a reply comes, so
// callers must not touch it afterwards. A non-null reply is theirs to release. Errors and timeouts
// both give null.
DBusMessage* TrayHostClient::call(DBusMessage* msg) {
  DBusError err;
  dbus_error_init(&err);
  // A loaded machine may take a while to schedule the engine's turn.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_.get(), msg, 20'000, &err);
  dbus_error_free(&err);
  dbus_message_unref(msg);
  if (reply && dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    dbus_message_unref(reply);
    return nullptr;
  }
  return reply;
}

std::optional<std::string> TrayHostClient::item_text(const std::string& service, const std::string& property) {
  DBusMessage* msg =
      dbus_message_new_method_call(service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
  const char* iface = "org.kde.StatusNotifierItem";
  const char* name = property.c_str();
  dbus_message_append_args(msg, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  Message reply(call(msg));
  DBusMessageIter args, value;
  if (!reply || !dbus_message_iter_init(reply.get(), &args)) return std::nullopt;
  // Get wraps the property in a variant, so `value` points at what is inside it.
  dbus_message_iter_recurse(&args, &value);
  if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRUCT) {
    // The tool tip: (icon name, pictures, title, text); its title.
    DBusMessageIter s;
    dbus_message_iter_recurse(&value, &s);
    // Two steps pass the icon name and the pictures and land on the title.
    dbus_message_iter_next(&s);
    dbus_message_iter_next(&s);
    return string_at(&s);
  }
  // A value that is neither a string nor an object path gives an empty string, while a failed call
  // gives nullopt.
  return string_at(&value);
}

std::vector<std::pair<int, int>> TrayHostClient::icon_sizes(const std::string& service,
                                                            std::vector<std::uint8_t>* first_pixels) {
  std::vector<std::pair<int, int>> sizes;
  DBusMessage* msg =
      dbus_message_new_method_call(service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
  const char* iface = "org.kde.StatusNotifierItem";
  const char* name = "IconPixmap";
  dbus_message_append_args(msg, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  Message reply(call(msg));
  DBusMessageIter args, value, list;
  if (!reply || !dbus_message_iter_init(reply.get(), &args)) return sizes;
  dbus_message_iter_recurse(&args, &value);
  // Two levels down: the variant first, then the array of (width, height, bytes).
  dbus_message_iter_recurse(&value, &list);
  for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&list)) {
    DBusMessageIter s, bytes;
    dbus_message_iter_recurse(&list, &s);
    std::int32_t w = 0, h = 0;
    dbus_message_iter_get_basic(&s, &w);
    dbus_message_iter_next(&s);
    dbus_message_iter_get_basic(&s, &h);
    dbus_message_iter_next(&s);
    dbus_message_iter_recurse(&s, &bytes);
    const std::uint8_t* data = nullptr;
    int n = 0;
    dbus_message_iter_get_fixed_array(&bytes, &data, &n);
    // `sizes` is still empty only for the first picture. The bytes are copied because `data`
    // points into the reply, which is released on return.
    if (first_pixels && sizes.empty()) first_pixels->assign(data, data + n);
    // Four bytes a pixel: 22 x 22 needs 1936. Any other length is reported as (-1, -1), so the
    // picture still has its place in the list.
    if (n != w * h * 4) w = h = -1;  // the pictures must be whole
    sizes.emplace_back(w, h);
  }
  return sizes;
}

std::optional<std::vector<HostMenuEntry>> TrayHostClient::open_menu(const std::string& service) {
  DBusMessage* about =
      dbus_message_new_method_call(service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "AboutToShow");
  std::int32_t root = 0;
  dbus_message_append_args(about, DBUS_TYPE_INT32, &root, DBUS_TYPE_INVALID);
  // Announces the opening before asking for the layout, as a real host does, so the program can
  // refresh its menu. The temporary Message releases the reply straight away.
  if (!Message(call(about))) return std::nullopt;

  DBusMessage* msg = dbus_message_new_method_call(service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
  // -1 asks for all levels, and the empty name list below for all properties.
  std::int32_t depth = -1;
  DBusMessageIter it, names;
  dbus_message_iter_init_append(msg, &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &root);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &depth);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &names);
  dbus_message_iter_close_container(&it, &names);
  Message reply(call(msg));
  DBusMessageIter args;
  if (!reply || !dbus_message_iter_init(reply.get(), &args)) return std::nullopt;
  dbus_message_iter_next(&args);  // the revision
  // The root node only holds the menu together, so its children are the top-level entries.
  return read_node(&args).children;
}

bool TrayHostClient::click(const std::string& service, std::int32_t id) {
  DBusMessage* msg = dbus_message_new_method_call(service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event");
  const char* event = "clicked";
  const dbus_uint32_t time = 0;
  DBusMessageIter it, data;
  dbus_message_iter_init_append(msg, &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &id);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &event);
  // The event's data must be a variant even though a click has none to give, so it carries an
  // empty string.
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &data);
  const char* empty = "";
  dbus_message_iter_append_basic(&data, DBUS_TYPE_STRING, &empty);
  dbus_message_iter_close_container(&it, &data);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &time);
  Message reply(call(msg));
  // True means the call was answered without an error; it does not show what the click did.
  return reply != nullptr;
}

bool TrayHostClient::call_item(const std::string& service, const std::string& method) {
  DBusMessage* msg = dbus_message_new_method_call(service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                  method.c_str());
  // Two integers are sent whatever the method, so `method` has to be one that takes a screen
  // position.
  std::int32_t x = 10, y = 10;
  dbus_message_append_args(msg, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
  Message reply(call(msg));
  return reply != nullptr;
}

// Lists each entry before its children. Every level of recursion adds two spaces, so an entry two
// levels down is indented by four.
std::vector<std::string> flat_labels(const std::vector<HostMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const HostMenuEntry& e : entries) {
    out.push_back(e.label);
    for (const std::string& child : flat_labels(e.children)) out.push_back("  " + child);
  }
  return out;
}

}  // namespace kr::engine::test
