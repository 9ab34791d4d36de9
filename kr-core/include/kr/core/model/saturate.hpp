#pragma once
#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace kr::core {

// Converts to an integer type without undefined behaviour: values beyond the
// target's range end at its bounds, NaN becomes 0, floats are truncated
// toward zero as a plain cast would.
template <std::integral To, class From>
  requires std::is_arithmetic_v<From>
constexpr To saturate_cast(From v) noexcept {
  using Lim = std::numeric_limits<To>;
  if constexpr (std::floating_point<From>) {
    if (std::isnan(v)) return 0;
    // The bounds as long double are exact for every integer type up to 64 bits.
    const long double x = static_cast<long double>(v);
    if (x <= static_cast<long double>(Lim::min())) return Lim::min();
    if (x >= static_cast<long double>(Lim::max())) return Lim::max();
    return static_cast<To>(x);
  } else {
    if (std::cmp_less(v, Lim::min())) return Lim::min();
    if (std::cmp_greater(v, Lim::max())) return Lim::max();
    return static_cast<To>(v);
  }
}

}  // namespace kr::core
