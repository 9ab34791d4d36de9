/*
 * Serves one D-Bus object from a thread that does its own connecting, registering and closing. The
 * constructor returns once that thread has asked the bus for the name; the thread then iterates
 * its context until the destructor stops and joins it.
 */
#include "support/platform/linux/bus_service.hpp"

#include <future>

namespace kr::app::testing {

BusService::BusService(const std::string& address, const std::string& bus_name, const std::string& object_path,
                       const char* xml, const GDBusInterfaceVTable* vtable, void* user_data, bool silent) {
  std::promise<void> ready;
  // The strings are copied, but xml, vtable, user_data, silent and ready are references to the
  // constructor's own variables, so the thread must not use them after ready is set.
  thread_ = std::thread([&, address, bus_name, object_path] {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Calls go to the context that is the thread's default at registration.
    if (silent) g_main_context_push_thread_default(silent_);
    g_dbus_connection_register_object(bus, object_path.c_str(), node->interfaces[0], vtable, user_data, nullptr,
                                      nullptr);
    if (silent) g_main_context_pop_thread_default(silent_);
    // The name is requested after the object is registered, so a client that sees the name finds
    // the object behind it.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    ready.set_value();
    while (!stop_) g_main_context_iteration(context_, TRUE);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
}

BusService::~BusService() {
  stop_ = true;
  // The loop blocks inside the iteration. The flag has to be set before this wakeup, or the loop
  // could read false again and block for good.
  g_main_context_wakeup(context_);
  thread_.join();
  g_main_context_unref(context_);
  g_main_context_unref(silent_);
}

}  // namespace kr::app::testing
