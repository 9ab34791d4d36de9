#pragma once
// A service that a test plays on a private D-Bus bus: one object with one
// interface, served from a thread of its own, under a well-known name.
#include <gio/gio.h>

#include <atomic>
#include <string>
#include <thread>

namespace kr::app::testing {

class BusService {
 public:
  // `xml` holds one interface; `vtable` and `user_data` serve it. A `silent`
  // service owns its name and takes calls but never answers them.
  BusService(const std::string& address, const std::string& bus_name, const std::string& object_path, const char* xml,
             const GDBusInterfaceVTable* vtable, void* user_data, bool silent = false);
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

 private:
  GMainContext* context_ = g_main_context_new();
  GMainContext* silent_ = g_main_context_new();  // never iterated
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace kr::app::testing
