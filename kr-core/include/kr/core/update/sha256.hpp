#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// SHA-256 (FIPS 180-4) over data that arrives in pieces.
namespace kr::core {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything fed so far; the object starts over afterwards.
  std::array<std::uint8_t, 32> finish();
  // As finish(), as 64 lower-case hexadecimal digits.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 64-digit lower-case digest of one whole byte string.
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal digits of the bytes, two per byte.
std::string to_hex(std::string_view bytes);

}  // namespace kr::core
