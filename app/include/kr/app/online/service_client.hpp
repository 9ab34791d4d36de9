#pragma once
// The requests every online service of the UI process makes: the two agent
// profiles, JSON requests with the signed-in user's bearer token, and the
// reading of a reply into a status and a JSON value.
//
// Every call blocks its thread until the exchange ends; the callers are
// command bodies on the blocking-work pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kr/app/online/http_client.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/model/error.hpp"

namespace kr::app::online {

// A request that received an HTTP reply, whatever its status.
struct JsonReply {
  std::uint16_t status = 0;
  // The body as JSON; a body that is not JSON (empty, not UTF-8, too long or
  // broken off included) is {"raw": the text as read}.
  kr::core::json::Value body;
};

// The maker's web service (a build setting), without a trailing "/".
std::string maker_web_base();
// Tests only: the maker's web service at another address (none: the built one).
void use_maker_web_base_for_tests(std::optional<std::string> base);

// KORVENDAL_SERVICE_API_URL when usable (trimmed, every trailing "/"
// removed, not empty), else the maker's web service + "/korvendal-api".
// Read afresh on every call.
std::string service_api_base_url();
std::string auth_base_url();      // maker's web service + "/auth"
std::string feedback_base_url();  // maker's web service + "/api/v1/inquiry/feedback"

HttpAgent service_http_agent();
HttpAgent auth_http_agent(std::uint32_t redirect_limit);

// Adds "Authorization: Bearer …" when a usable access token exists (which
// may refresh it first); otherwise, or for an address that is not https,
// the request goes on unchanged. Never fails.
HttpRequest attach_bearer_if_signed_in(HttpRequest request);

kr::core::Result<JsonReply> service_get_json(std::string_view path);
kr::core::Result<JsonReply> service_post_json(std::string_view path, const kr::core::json::Value& body);
// POSTs the body (compact, keys sorted) as JSON with the caller's agent,
// address and extra headers.
kr::core::Result<JsonReply> auth_post_json(HttpAgent& agent, HttpRequest request, const kr::core::json::Value& body);

// A transport failure becomes "无法连接授权服务器：{}" / "网络连接失败: {}";
// any HTTP reply becomes a JsonReply.
kr::core::Result<JsonReply> read_service_reply(kr::core::Result<HttpResponse> outcome);
kr::core::Result<JsonReply> read_auth_reply(kr::core::Result<HttpResponse> outcome);

// The text under "error", else under "message", when that key holds a
// string; the first of the two keys present decides. Else `fallback`.
std::string service_error_message(const kr::core::json::Value& body, std::string_view fallback);

// A request body as sent: compact, keys in ascending byte order.
std::string write_request_body(const kr::core::json::Value& body);

}  // namespace kr::app::online
