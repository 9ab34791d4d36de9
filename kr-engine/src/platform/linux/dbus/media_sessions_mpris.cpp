// Media sessions are the MPRIS players on the session bus: every name
// "org.mpris.MediaPlayer2.*" with its Player interface's PlaybackStatus and
// Metadata. A private connection per query, and every call bounded by what
// is left of the query's time.
#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kr/engine/platform/media_sessions.hpp"
#include "platform/linux/dbus/session_bus.hpp"

namespace kr::engine {

namespace {

using linux_dbus::call;
using linux_dbus::Clock;
using linux_dbus::Message;
using linux_dbus::session_bus_address;

// The prefix is 23 characters long. player_names() lets through just the names that start with it,
// so read_player() can cut it off without checking the length again.
constexpr std::string_view mpris_prefix = "org.mpris.MediaPlayer2.";

// Gives an empty string for a value of another type, since libdbus must not be asked to read a
// basic value out of a container. The iterator is not moved.
std::string string_of(DBusMessageIter* it) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return {};
  const char* s = nullptr;
  dbus_message_iter_get_basic(it, &s);
  return s != nullptr ? s : "";
}

// A string, or the strings of an array of them joined with ", " (artists).
std::string text_of(DBusMessageIter* it) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return string_of(it);
  DBusMessageIter items;
  dbus_message_iter_recurse(it, &items);
  std::string joined;
  for (; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING; dbus_message_iter_next(&items)) {
    // The artists "A" and "B" become "A, B". The separator depends on the text so far, so an empty
    // first string adds none: "" and "B" give just "B".
    if (!joined.empty()) joined += ", ";
    joined += string_of(&items);
  }
  return joined;
}

// Calls `visit(key, variant contents)` for each entry of an a{sv} at `it`.
template <class F>
void for_each_entry(DBusMessageIter* it, F&& visit) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return;
  DBusMessageIter entries;
  dbus_message_iter_recurse(it, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    const std::string key = string_of(&entry);
    // Moves from the key to its value. An entry without a variant is skipped, and the outer loop
    // still goes on to the next one.
    if (!dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
    DBusMessageIter value;
    dbus_message_iter_recurse(&entry, &value);
    visit(key, &value);
  }
}

// Names come back sorted, so the sessions keep a steady order whatever order the bus lists them
// in. A failed call gives an empty list, the same as no players.
std::vector<std::string> player_names(DBusConnection* c, Clock::time_point deadline) {
  Message reply = call(c,
                       Message(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "ListNames")),
                       deadline);
  std::vector<std::string> names;
  DBusMessageIter it;
  if (!reply || !dbus_message_iter_init(reply.get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) {
    return names;
  }
  DBusMessageIter items;
  dbus_message_iter_recurse(&it, &items);
  for (; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING; dbus_message_iter_next(&items)) {
    std::string name = string_of(&items);
    if (name.starts_with(mpris_prefix)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct UnrefPending {
  void operator()(DBusPendingCall* p) const { dbus_pending_call_unref(p); }
};
using Pending = std::unique_ptr<DBusPendingCall, UnrefPending>;

// Asks for the player's properties without waiting: every player is asked
// at once, so one that never answers costs the others nothing.
Pending ask_player(DBusConnection* c, const std::string& name, Clock::time_point deadline) {
  // What is left of the shared deadline becomes this call's own time-out. With 500 ms in all and
  // 20 ms spent, each player gets about 480 ms from now, and two silent ones both end near 500 ms
  // instead of adding up.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  Message request(dbus_message_new_method_call(name.c_str(), "/org/mpris/MediaPlayer2",
                                               "org.freedesktop.DBus.Properties", "GetAll"));
  const char* interface = "org.mpris.MediaPlayer2.Player";
  if (left <= 0 || !request ||
      !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  DBusPendingCall* pending = nullptr;
  // The call can succeed and still leave the pending call null when the connection is already
  // lost; read_player() treats that like a request that was never sent.
  if (!dbus_connection_send_with_reply(c, request.get(), &pending, static_cast<int>(left))) return nullptr;
  return Pending(pending);
}

// Gives nothing for a player that could not be asked, answered with an error or ran out of time:
// libdbus turns a time-out into an error message, which the type test rejects.
std::optional<MediaSession> read_player(const std::string& name, DBusPendingCall* pending) {
  if (pending == nullptr) return std::nullopt;
  dbus_pending_call_block(pending);  // until the answer or the call's own time-out
  Message reply(dbus_pending_call_steal_reply(pending));
  DBusMessageIter it;
  if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      !dbus_message_iter_init(reply.get(), &it)) {
    return std::nullopt;
  }
  MediaSession session;
  std::string status;
  // The bus name after the prefix names the program ("vlc", "firefox.instance_1_2").
  session.source_app = name.substr(mpris_prefix.size());
  // The properties come as a dictionary, and Metadata is a second dictionary inside its variant.
  // The visitor gets the inside of the variant, so the same walk works for both levels.
  for_each_entry(&it, [&](const std::string& key, DBusMessageIter* value) {
    if (key == "PlaybackStatus") status = string_of(value);
    if (key != "Metadata") return;
    for_each_entry(value, [&](const std::string& field, DBusMessageIter* v) {
      if (field == "xesam:title") session.title = text_of(v);
      if (field == "xesam:artist") session.artist = text_of(v);
      if (field == "xesam:album") session.album = text_of(v);
    });
  });
  // Any other status, such as "Stopped" or a missing one, leaves both flags false.
  session.playing = status == "Playing";
  session.paused = status == "Paused";
  return session;
}

}  // namespace

std::vector<MediaSession> media_sessions(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const linux_dbus::Connection c = linux_dbus::open_bus(session_bus_address(), deadline);
  if (!c) return {};

  const std::vector<std::string> names = player_names(c.get(), deadline);
  // Runs beside names: a failed request still adds a null entry, so index i means the same player
  // in both. Being declared after the connection, the pending calls are released before it closes.
  std::vector<Pending> asked;
  for (const std::string& name : names) asked.push_back(ask_player(c.get(), name, deadline));
  std::vector<MediaSession> sessions;
  // All requests are out by now. While waiting for one answer libdbus also takes in the others, so
  // a later player may already be done when its turn comes.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto session = read_player(names[i], asked[i].get())) sessions.push_back(std::move(*session));
  }
  return sessions;
}

}  // namespace kr::engine
