/*
 * Reads a window property through Xlib and returns its items as a vector of the caller's type;
 * cardinal builds on this to take the first item of a CARDINAL property. A failed call, a missing
 * property and a property of another type come out as an empty result.
 */
#pragma once
// Reading window properties: the items of one property, converted.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

namespace kr::engine::linux_x11 {

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

// A property's items of `format` bits (32-bit items arrive as longs).
template <class T>
std::vector<T> property_items(Display* d, Window w, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  // The length counts 32-bit units, so at most 262144 bytes are read and the rest of a longer
  // property is left out.
  if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actual, &format, &count, &after, &raw) != Success) {
    return {};
  }
  std::unique_ptr<unsigned char, XFreeDeleter> owned(raw);
  if (!raw || actual == None || count == 0) return {};
  std::vector<T> out;
  if (format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(raw);
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(items[i]));
  } else if (format == 8) {
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(raw[i]));
  }
  return out;
}

inline std::optional<unsigned long> cardinal(Display* d, Window w, Atom name) {
  const auto v = property_items<unsigned long>(d, w, name, XA_CARDINAL);
  if (v.empty()) return std::nullopt;
  return v[0];
}

}  // namespace kr::engine::linux_x11
