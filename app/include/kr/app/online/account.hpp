#pragma once
// The signed-in account of the maker's account service (the QOVA pass), kept
// in two files of the data folder: the readable profile "qova_account.json"
// and the token vault "qova_account.vault" sealed for the current user.
// Nothing is cached: every read goes to the files, so every thread sees a
// change at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kr/core/json/json.hpp"
#include "kr/core/model/error.hpp"

namespace kr::app::online {

struct StoredAccount {
  std::string sub;
  std::string name;
  std::string email;
  std::string role;
  std::string access_token;
  std::string refresh_token;     // empty when the auth centre gave none
  std::uint64_t expires_at = 0;  // seconds since 1970-01-01 UTC
};

struct AccountStatus {
  bool logged_in = false;
  std::string sub, name, email, role;  // empty unless logged in
};

// The label every vault is sealed under; a vault opens only with it.
inline constexpr std::string_view vault_entropy_label = "Korvendal.Vemto.SealCoffer.v2";
inline constexpr std::string_view qova_client_id = "korvendal-desktop";

// Each first makes the data folders (a failure is ignored).
std::filesystem::path account_profile_path();
std::filesystem::path account_vault_path();

// The stored account, or none when either file is missing or unreadable or
// the vault does not open. A legacy profile that holds the tokens in the
// clear is moved into the vault on the way.
std::optional<StoredAccount> load_stored_account();
// Writes the vault, then the profile; both readable by their owner only.
kr::core::Result<void> save_stored_account(const StoredAccount& account);
// Deletes both files; never fails.
void clear_stored_account();

AccountStatus account_status_from_stored(const std::optional<StoredAccount>& account);
// {"loggedIn", "sub", "name", "email", "role"} in that order.
kr::core::json::Value account_status_json(const AccountStatus& status);

// The account when its access token may be sent: refreshed at the auth centre
// when it expires within 60 s. A refusal of the refresh (400, 401, 403)
// signs the user out; an unreachable or failing auth centre (5xx, 429, any
// other status) keeps the files. Refreshes are made one at a time.
kr::core::Result<StoredAccount> get_valid_access_token();

std::uint64_t unix_now_secs();
// now + lifetime, held at the largest value instead of wrapping.
std::uint64_t expiry_after(std::uint64_t now, std::uint64_t lifetime);
// "expires_in" when it is a non-negative integer, else 900 s.
std::uint64_t token_lifetime(const kr::core::json::Value& reply);

// The two commands that only touch the files.
kr::core::json::Value get_qova_account();
kr::core::json::Value logout_qova_account();

}  // namespace kr::app::online
