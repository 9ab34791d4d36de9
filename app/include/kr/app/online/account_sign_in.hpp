#pragma once
// Signing in to and registering at the QOVA auth centre with one OAuth 2.0
// authorization-code flow with PKCE (S256), run entirely inside the program:
// the credentials go to the auth centre's own endpoint, whose JSON reply
// carries the code. No browser opens and nothing listens on the redirect
// address. And deleting the account for good.
#include <optional>
#include <string>
#include <string_view>

#include "kr/app/online/http_client.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/model/error.hpp"

namespace kr::app::online {

inline constexpr std::string_view qova_redirect_uri = "http://127.0.0.1:41888/callback";
inline constexpr std::string_view qova_scope = "openid profile email offline_access";
inline constexpr std::string_view qova_csrf_cookie = "qova_auth_csrf";

// Fresh for every sign-in, from the system's secure random source.
struct PkceValues {
  std::string verifier;   // 52 lower-case hexadecimal digits
  std::string challenge;  // base64url(SHA-256(verifier)), no padding
  std::string state;      // 32 lower-case hexadecimal digits
};
PkceValues make_pkce_values();
std::string pkce_challenge(std::string_view verifier);
// A random version-4 UUID as 32 lower-case hexadecimal digits.
std::string random_uuid_hex();

// The auth centre's authorize address for one sign-in.
std::string authorize_url(const PkceValues& values);
// The CSRF token from the first "set-cookie" header that gives one.
std::optional<std::string> csrf_token_from_headers(const Headers& headers);
// The first non-empty value of the query parameter `name` of an address,
// exactly as written (no percent-decoding); the fragment is not looked at.
std::optional<std::string> extract_query_param(std::string_view address, std::string_view name);
inline std::optional<std::string> extract_code_param(std::string_view address) {
  return extract_query_param(address, "code");
}

enum class SignInMode { login, register_account };
// The account status of the new account, or the user-facing error text.
kr::core::Result<kr::core::json::Value> run_pkce_sign_in(SignInMode mode, kr::core::json::Value body);

// The command bodies.
kr::core::Result<kr::core::json::Value> login_qova_account(std::string_view account_id, std::string_view password);
kr::core::Result<kr::core::json::Value> register_qova_account(std::string_view username, std::string_view password,
                                                              std::string_view email);
kr::core::Result<kr::core::json::Value> delete_qova_account(std::string_view password);

}  // namespace kr::app::online
