/*
 * Keeps the signed-in account on disk and hands out access tokens that are still usable. An
 * account is split over two files: a readable profile, and a vault blob in which the tokens are
 * encrypted. Loading joins the two and converts an older profile that still holds the tokens
 * itself. Callers that need a token go through one function, which loads the account, checks the
 * expiry and refreshes under a mutex when needed. Status for the user interface is built from the
 * stored account and leaves the tokens out.
 */
#include "kr/app/online/account.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include "kr/app/online/service_client.hpp"
#include "kr/app/online/token_protector.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::app::online::files {

// The profile as stored in the clear.
struct PublicAccountProfile {
  std::string sub, name, email, role;
  // Seconds since the Unix epoch, compared with unix_now_secs().
  std::uint64_t expires_at = 0;
};

// What only the vault holds.
struct SecretTokenPair {
  std::string access_token, refresh_token;
};

}  // namespace kr::app::online::files

// Every key is required; unknown keys are skipped, repeated ones refused.
template <>
struct kr::core::json::Describe<kr::app::online::files::PublicAccountProfile> {
  using T = kr::app::online::files::PublicAccountProfile;
  static constexpr std::string_view name = "PublicAccountProfile";
  static constexpr auto fields = std::tuple{
      field("sub", &T::sub).required(),
      field("name", &T::name).required(),
      field("email", &T::email).required(),
      field("role", &T::role).required(),
      field("expiresAt", &T::expires_at).required(),
  };
};

template <>
struct kr::core::json::Describe<kr::app::online::files::SecretTokenPair> {
  using T = kr::app::online::files::SecretTokenPair;
  static constexpr std::string_view name = "SecretTokenPair";
  static constexpr auto fields = std::tuple{
      field("accessToken", &T::access_token).required(),
      field("refreshToken", &T::refresh_token).required(),
  };
};

// The legacy profile: the whole account, tokens in the clear.
template <>
struct kr::core::json::Describe<kr::app::online::StoredAccount> {
  using T = kr::app::online::StoredAccount;
  static constexpr std::string_view name = "StoredAccount";
  // Because the token keys are required, a profile in the current split form fails to parse as
  // this type. load_stored_account relies on that to tell the two forms apart.
  static constexpr auto fields = std::tuple{
      field("sub", &T::sub).required(),
      field("name", &T::name).required(),
      field("email", &T::email).required(),
      field("role", &T::role).required(),
      field("accessToken", &T::access_token).required(),
      field("refreshToken", &T::refresh_token).required(),
      field("expiresAt", &T::expires_at).required(),
  };
};

namespace kr::app::online {

using kr::core::fail;
using kr::core::Result;
using kr::core::json::Value;
using kr::core::platform::FileAccess;

namespace {

// Any read error becomes nullopt, so a missing file and an unreadable one both look like "not
// signed in" to the loader.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = kr::core::platform::files().read_all(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// One refresh at a time: a second caller waits and then finds the new token.
std::mutex g_refresh_mutex;

// Treats a token as expired 60 seconds early, so it does not run out while a request is under way.
// With now at 1000, an expiry of 1060 is no longer valid but 1061 is.
bool token_still_valid(const StoredAccount& account, std::uint64_t now) {
  // Saturating: an expiry near the largest value is still in the future.
  const std::uint64_t soon =
      now > std::numeric_limits<std::uint64_t>::max() - 60 ? std::numeric_limits<std::uint64_t>::max() : now + 60;
  return soon < account.expires_at && !account.access_token.empty();
}

// A refusal that ends the session; anything else (a failing or busy auth
// centre) leaves the account for the next attempt.
bool refresh_refused(std::uint16_t status) { return status == 400 || status == 401; }

// Exchanges the refresh token for a new access token and stores the result. The caller must hold
// g_refresh_mutex, since two parallel runs would send the same refresh token twice. The account is
// taken by value and updated in place, so fields the reply does not mention keep their values.
Result<StoredAccount> refresh(StoredAccount account) {
  HttpAgent agent = auth_http_agent(0);
  Value body = Value::object();
  body["grant_type"] = "refresh_token";
  body["client_id"] = qova_client_id;
  body["refresh_token"] = account.refresh_token;
  auto reply = auth_post_json(agent, post_request(auth_base_url() + "/token", {}), body);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) {
    // Only 400 and 401 delete the stored account. A 500 or 429, for instance, returns an error but
    // keeps the files, so a later call can try again.
    if (refresh_refused(reply->status)) {
      clear_stored_account();
      return fail("登录会话已失效，请重新登录 QOVA 账号");
    }
    return fail(fmt::format("QOVA 认证中心暂时无法刷新登录会话（{}），请稍后重试", reply->status));
  }
  if (const Value* v = reply->body.find("access_token"); v && v->if_string()) account.access_token = *v->if_string();
  // The service may or may not issue a new refresh token. Without one in the reply, the old one
  // stays in use.
  if (const Value* v = reply->body.find("refresh_token"); v && v->if_string()) account.refresh_token = *v->if_string();
  account.expires_at = expiry_after(unix_now_secs(), token_lifetime(reply->body));
  // The account is handed out only after it has been saved. A replaced refresh token that was
  // never written would be lost at the next start.
  if (auto saved = save_stored_account(account); !saved) return std::unexpected(saved.error());
  return account;
}

}  // namespace

std::filesystem::path account_profile_path() {
  (void)kr::core::ensure_data_dirs();
  return kr::core::data_dir() / "qova_account.json";
}

std::filesystem::path account_vault_path() {
  (void)kr::core::ensure_data_dirs();
  return kr::core::data_dir() / "qova_account.vault";
}

// Returns nullopt unless a complete account can be built. A missing vault, a blob that cannot be
// decrypted or a broken profile all count as signed out, and none of these cases deletes the
// files.
std::optional<StoredAccount> load_stored_account() {
  const auto profile_text = read_file(account_profile_path());
  if (!profile_text) return std::nullopt;
  // The old form is tried first. Saving it writes the vault and then replaces the profile with one
  // without tokens, so this branch is normally taken once.
  if (auto legacy = kr::core::json::from_json_text<StoredAccount>(*profile_text);
      legacy && !legacy->access_token.empty()) {
    (void)save_stored_account(*legacy);  // into the vault; the account stands either way
    return std::move(*legacy);
  }
  auto profile = kr::core::json::from_json_text<files::PublicAccountProfile>(*profile_text);
  if (!profile) return std::nullopt;
  const auto blob = read_file(account_vault_path());
  if (!blob) return std::nullopt;
  // The label must be the same one that save_stored_account passes to protect, or the blob cannot
  // be opened again.
  auto plain = token_protector().unprotect(*blob, vault_entropy_label);
  if (!plain) return std::nullopt;
  auto pair = kr::core::json::from_json_text<files::SecretTokenPair>(*plain);
  if (!pair) return std::nullopt;
  // Positional initialization: the order must follow the members of StoredAccount. All fields but
  // the last are strings, so swapped ones would still compile.
  return StoredAccount{std::move(profile->sub),  std::move(profile->name),      std::move(profile->email),
                       std::move(profile->role), std::move(pair->access_token), std::move(pair->refresh_token),
                       profile->expires_at};
}

// Writes the vault before the profile, and the order matters. An old profile may hold the only
// copy of the tokens, and overwriting it first would lose them if encryption or the vault write
// then failed.
Result<void> save_stored_account(const StoredAccount& account) {
  auto secret = kr::core::json::to_json_compact(files::SecretTokenPair{account.access_token, account.refresh_token});
  auto blob = secret ? token_protector().protect(*secret, vault_entropy_label) : std::unexpected(secret.error());
  // An empty blob counts as a failure too, so a vault without content is never written in place of
  // a good one.
  if (!blob || blob->empty()) return fail("Windows DPAPI 加密保存令牌失败");
  if (auto r = kr::core::write_file_atomic(account_vault_path(), *blob, FileAccess::owner_only); !r) {
    return fail(fmt::format("保存安全凭证失败: {}", r.error().message));
  }
  auto profile = kr::core::json::to_json_pretty(
      files::PublicAccountProfile{account.sub, account.name, account.email, account.role, account.expires_at});
  if (!profile) return fail(fmt::format("保存账号资料失败: {}", profile.error().message));
  if (auto r = kr::core::write_file_atomic(account_profile_path(), *profile, FileAccess::owner_only); !r) {
    return fail(fmt::format("保存账号资料失败: {}", r.error().message));
  }
  return {};
}

// Removing a file that does not exist is not an error, and other errors are ignored, so this can
// be called when nobody is signed in.
void clear_stored_account() {
  std::error_code ec;
  std::filesystem::remove(account_profile_path(), ec);
  std::filesystem::remove(account_vault_path(), ec);
}

// An account without an access token is reported as signed out, with all fields at their defaults.
AccountStatus account_status_from_stored(const std::optional<StoredAccount>& account) {
  if (!account || account->access_token.empty()) return {};
  return AccountStatus{true, account->sub, account->name, account->email, account->role};
}

Value account_status_json(const AccountStatus& status) {
  Value v = Value::object();
  v["loggedIn"] = status.logged_in;
  v["sub"] = status.sub;
  v["name"] = status.name;
  v["email"] = status.email;
  v["role"] = status.role;
  return v;
}

// Checks twice: once without the lock for the common case of a valid token, and again under the
// lock before refreshing. If two callers find an expired token, the second waits, loads the
// account the first one saved and returns it without a request of its own.
Result<StoredAccount> get_valid_access_token() {
  auto account = load_stored_account();
  if (!account) return fail("请先登录 QOVA 通行证账号");
  if (token_still_valid(*account, unix_now_secs())) return std::move(*account);
  std::lock_guard lock(g_refresh_mutex);
  // Another caller may have refreshed (or cleared) while this one waited.
  account = load_stored_account();
  if (!account) return fail("请先登录 QOVA 通行证账号");
  if (token_still_valid(*account, unix_now_secs())) return std::move(*account);
  // Without a refresh token there is nothing to exchange, so the user has to sign in again. The
  // stored account is left in place.
  if (account->refresh_token.empty()) return fail("登录会话已过期，请重新登录 QOVA 账号");
  return refresh(std::move(*account));
}

std::uint64_t unix_now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would become a huge number when cast and
  // make every token look expired.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Saturates instead of wrapping. A very large lifetime gives the largest value, whereas a wrapped
// sum would be a small number and so an expiry in the past.
std::uint64_t expiry_after(std::uint64_t now, std::uint64_t lifetime) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return lifetime > max - now ? max : now + lifetime;
}

// Falls back to 900 seconds when "expires_in" is missing, is not an integer or does not fit an
// unsigned value.
std::uint64_t token_lifetime(const Value& reply) {
  const Value* v = reply.find("expires_in");
  if (v && v->is_integer()) {
    if (auto secs = v->as_u64()) return *secs;
  }
  return 900;
}

// Reads the files only and does not contact the service, so an account whose access token has
// expired still shows as logged in.
Value get_qova_account() { return account_status_json(account_status_from_stored(load_stored_account())); }

Value logout_qova_account() {
  clear_stored_account();
  return nullptr;
}

}  // namespace kr::app::online
