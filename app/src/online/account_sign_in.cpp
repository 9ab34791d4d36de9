/*
 * Signs users in, registers them and deletes accounts at the authentication service. Login and
 * registration only check their input and fill a body; both then run the same PKCE exchange. That
 * exchange opens the authorize page for a CSRF cookie, posts the credentials, takes the code from
 * the returned redirect address and trades it for tokens. The account is saved through the account
 * store before its status is returned. Deletion needs a valid access token and the password, and
 * clears the stored account only once the service confirms.
 */
#include "kr/app/online/account_sign_in.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

#include "kr/app/online/account.hpp"
#include "kr/app/online/service_client.hpp"
#include "kr/app/online/token_protector.hpp"
#include "kr/core/model/text.hpp"

namespace kr::app::online {

using kr::core::fail;
using kr::core::Result;
using kr::core::json::Value;

namespace {

// Writes two digits per byte, high half first, so 0x4A becomes "4a". Looping with unsigned char
// keeps bytes above 0x7F from becoming negative indexes.
std::string hex_lower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::string base64url_no_padding(const unsigned char* data, std::size_t len) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte. For 32 bytes the buffer is 4
  // * 11 + 1 = 45; 44 characters are written, and dropping the one "=" leaves 43.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Gives nullptr both for a missing key and for a value that is not a string. The pointer belongs
// to `body` and must not outlive it.
const std::string* string_at(const Value& body, std::string_view key) {
  const Value* v = body.find(key);
  return v ? v->if_string() : nullptr;
}

std::string string_or(const Value& body, std::string_view key, std::string_view fallback) {
  const std::string* s = string_at(body, key);
  return s ? *s : std::string(fallback);
}

// "code" is the integer 0 (not "0", not 0.0).
bool code_is_integer_zero(const Value& body) {
  const Value* code = body.find("code");
  return code && code->is_integer() && code->as_u64() == 0u;
}

std::string encode_redirect_uri() {
  std::string out;
  for (char c : qova_redirect_uri) {
    if (c == ':') {
      out += "%3A";
    } else if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Returns 32 lower-case hex digits without dashes. The two masks set the version and variant bits
// of a random (version 4) UUID: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
std::string random_uuid_hex() {
  auto bytes = secure_random_bytes(16);
  if (!bytes) std::abort();  // the system's generator failing leaves nothing safe to do
  (*bytes)[6] = static_cast<char>((static_cast<unsigned char>((*bytes)[6]) & 0x0F) | 0x40);
  (*bytes)[8] = static_cast<char>((static_cast<unsigned char>((*bytes)[8]) & 0x3F) | 0x80);
  return hex_lower(*bytes);
}

// Hashes the verifier's characters as they are, without decoding the hex. The service repeats this
// on the verifier it gets in the token request, so both must see the same text.
std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url_no_padding(digest.data(), digest.size());
}

PkceValues make_pkce_values() {
  PkceValues v;
  // Two 32-digit values make 64 characters, cut to 52. That is within the 43 to 128 characters
  // PKCE allows, which a single value would not reach.
  v.verifier = (random_uuid_hex() + random_uuid_hex()).substr(0, 52);
  v.challenge = pkce_challenge(v.verifier);
  v.state = random_uuid_hex();
  return v;
}

// The challenge and state go in unescaped, which works because base64url and hex contain no
// characters special to a query.
std::string authorize_url(const PkceValues& values) {
  return auth_base_url() + "/authorize?client_id=" + std::string(qova_client_id) +
         "&redirect_uri=" + encode_redirect_uri() + "&response_type=code" +
         "&scope=openid+profile+email+offline_access" + "&code_challenge=" + values.challenge +
         "&code_challenge_method=S256" + "&state=" + values.state + "&prompt=login";
}

// Returns the first non-empty value of the CSRF cookie over all Set-Cookie headers, or nullopt.
// For "a=1; Path=/" the pieces are "a=1" and "Path=/", each trimmed before it is compared.
std::optional<std::string> csrf_token_from_headers(const Headers& headers) {
  // The "=" belongs to the prefix, so a cookie whose name merely begins the same way does not
  // match.
  const std::string prefix = std::string(qova_csrf_cookie) + "=";
  for (const auto& [name, value] : headers) {
    if (!same_header_name(name, "set-cookie")) continue;
    std::string_view rest = value;
    while (true) {
      const std::size_t semi = rest.find(';');
      const std::string_view piece = kr::core::trim_white_space(rest.substr(0, semi));
      if (piece.size() >= prefix.size() && piece.starts_with(prefix)) {
        const std::string_view token = kr::core::trim_white_space(piece.substr(prefix.size()));
        if (!token.empty()) return std::string(token);
        break;  // this header's cookie is empty; its other pieces are attributes
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

// Returns the raw value, without percent-decoding. Empty values are passed over: in
// "x?code=&code=ab#f" the fragment is cut off, the first "code" is skipped and the result is "ab".
std::optional<std::string> extract_query_param(std::string_view address, std::string_view name) {
  const std::size_t q = address.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = address.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name && eq + 1 < piece.size()) {
      return std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// `body` arrives with the user's fields and is completed here with the PKCE and client fields.
// Each step needs something from the one before, so the first failure ends the sign-in, and
// nothing is stored until the tokens have arrived.
Result<Value> run_pkce_sign_in(SignInMode mode, Value body) {
  const PkceValues pkce = make_pkce_values();
  HttpAgent agent = auth_http_agent(0);

  auto authorized = agent.send(get_request(authorize_url(pkce)));
  if (!authorized) return fail("无法连接 QOVA 认证中心: " + authorized.error().message);
  if (authorized->status >= 400)
    return fail("无法连接 QOVA 认证中心: status code " + std::to_string(authorized->status));
  const auto csrf = csrf_token_from_headers(authorized->headers);
  if (!csrf) return fail("未能获取认证会话令牌，请稍后重试");

  body["client_id"] = qova_client_id;
  body["redirect_uri"] = qova_redirect_uri;
  body["state"] = pkce.state;
  body["code_challenge"] = pkce.challenge;
  body["scope"] = qova_scope;
  // The CSRF token is sent twice, here in the body and in the Cookie header of the same request,
  // so both must come from the same authorize reply.
  body["csrf_token"] = *csrf;
  const std::string endpoint = mode == SignInMode::login ? "/login" : "/register";
  auto credentials = auth_post_json(
      agent, post_request(auth_base_url() + endpoint, {}, {{"Cookie", std::string(qova_csrf_cookie) + "=" + *csrf}}),
      body);
  if (!credentials) return std::unexpected(credentials.error());
  if (credentials->status != 200 || !code_is_integer_zero(credentials->body)) {
    return fail(string_or(credentials->body, "message", "认证失败，请核对账号信息"));
  }
  const std::string* redirect_to = string_at(credentials->body, "redirect_to");
  if (!redirect_to) return fail("认证服务未返回授权码");
  const auto code = extract_code_param(*redirect_to);
  // The returned state must equal the one made for this run, which ties the code to this sign-in.
  // A missing state also compares unequal and gives the same message as a missing code.
  if (!code || extract_query_param(*redirect_to, "state") != pkce.state) return fail("回调地址缺少授权码");

  Value token_body = Value::object();
  token_body["grant_type"] = "authorization_code";
  token_body["code"] = *code;
  token_body["client_id"] = qova_client_id;
  token_body["redirect_uri"] = qova_redirect_uri;
  // The verifier itself is sent only now; the earlier requests carried just its hash. This proves
  // that the code is redeemed by whoever started the sign-in.
  token_body["code_verifier"] = pkce.verifier;
  auto token = auth_post_json(agent, post_request(auth_base_url() + "/token", {}), token_body);
  if (!token) return std::unexpected(token.error());
  if (token->status != 200) {
    for (const char* key : {"error_description", "message"}) {
      // The first key present decides, even if its value is not a string; the general text is used
      // then.
      if (token->body.find(key)) return fail(string_or(token->body, key, "签发登录令牌失败"));
    }
    return fail("签发登录令牌失败");
  }

  StoredAccount account;
  account.access_token = string_or(token->body, "access_token", "");
  account.refresh_token = string_or(token->body, "refresh_token", "");
  const std::uint64_t lifetime = token_lifetime(token->body);
  const Value* user = token->body.find("user");
  // A named object, because `u` refers to it when the reply has no user. It has to live as long as
  // `u` is read.
  const Value no_user = Value::object();
  const Value& u = user ? *user : no_user;
  account.sub = string_or(u, "sub", "");
  account.name = string_or(u, "name", "");
  account.email = string_or(u, "email", "");
  account.role = string_or(u, "role", "USER");
  account.expires_at = expiry_after(unix_now_secs(), lifetime);
  if (auto saved = save_stored_account(account); !saved) return std::unexpected(saved.error());
  // The caller gets the status object only, so the tokens stay in this function and the vault.
  return account_status_json(account_status_from_stored(account));
}

Result<Value> login_qova_account(std::string_view account_id, std::string_view password) {
  // The account name is trimmed, but the password is used exactly as typed, since spaces may be
  // part of it.
  const std::string_view id = kr::core::trim_white_space(account_id);
  if (id.empty() || password.empty()) return fail("请输入账号与密码");
  Value body = Value::object();
  body["account"] = id;
  body["password"] = password;
  return run_pkce_sign_in(SignInMode::login, std::move(body));
}

Result<Value> register_qova_account(std::string_view username, std::string_view password, std::string_view email) {
  const std::string_view name = kr::core::trim_white_space(username);
  if (name.size() < 3 || password.size() < 6) return fail("用户名至少 3 位，密码至少 6 位");
  Value body = Value::object();
  body["username"] = name;
  body["password"] = password;
  body["email"] = kr::core::trim_white_space(email);
  return run_pkce_sign_in(SignInMode::register_account, std::move(body));
}

// The password is asked for again even though a session exists. get_valid_access_token may refresh
// the token first, so an expired session can fail here before the deletion is requested.
Result<Value> delete_qova_account(std::string_view password) {
  if (password.empty()) return fail("请输入当前登录密码以确认注销");
  auto account = get_valid_access_token();
  if (!account) return std::unexpected(account.error());
  HttpAgent agent = auth_http_agent(0);
  Value body = Value::object();
  body["password"] = password;
  body["confirm"] = "DELETE";
  auto reply = auth_post_json(
      agent,
      post_request(auth_base_url() + "/delete-account", {}, {{"Authorization", "Bearer " + account->access_token}}),
      body);
  if (!reply) return std::unexpected(reply.error());
  // Both the HTTP status and the code in the body must report success. On any other answer the
  // local account stays, so the user is still signed in and can try again.
  if (reply->status == 200 && code_is_integer_zero(reply->body)) {
    clear_stored_account();
    return Value(string_or(reply->body, "message", "账号已永久注销"));
  }
  return fail(string_or(reply->body, "message", "注销账号失败，请核对当前密码"));
}

}  // namespace kr::app::online
