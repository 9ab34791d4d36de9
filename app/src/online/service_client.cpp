/*
 * Builds and sends JSON requests to the maker's web service and turns the replies into a status
 * plus a JSON body. The GET and POST helpers resolve the base address, attach a bearer token when
 * one is available over https, send, and pass the outcome to a shared reader. An HTTP error status
 * still counts as a successful Result, so callers must look at the status themselves. The base
 * address can be replaced at run time under a mutex.
 */
#include "kr/app/online/service_client.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "kr/app/online/account.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/model/version.hpp"

#ifndef KR_MAKER_WEB_BASE
#error "KR_MAKER_WEB_BASE (the maker's web service) is a build setting"
#endif

namespace kr::app::online {

using kr::core::Result;
using kr::core::json::Value;
using namespace std::chrono_literals;

namespace {

std::mutex g_base_mutex;
std::optional<std::string> g_test_base;

std::string user_agent() { return "Korvendal/" + std::string(kr::core::program_version); }

bool is_https(std::string_view url) { return url.starts_with("https://"); }

// A body that is not JSON travels on as {"raw": text}.
Value raw_body(std::string text) {
  Value v = Value::object();
  v["raw"] = std::move(text);
  return v;
}

// Fails when the transport failed, putting the caller's prefix before the message. Otherwise the
// status is kept whatever the body holds.
Result<JsonReply> read_reply(Result<HttpResponse> outcome, std::string_view failure_prefix) {
  if (!outcome) return kr::core::fail(std::string(failure_prefix) + outcome.error().message);
  JsonReply reply;
  reply.status = outcome->status;
  std::string text;
  // A cut-off or non-UTF-8 body is treated as empty text, so a partial document is not parsed as
  // if it were whole.
  if (outcome->body_state == BodyState::complete && kr::core::is_valid_utf8(outcome->body)) {
    text = std::move(outcome->body);
  }
  auto parsed = kr::core::json::parse(text);
  reply.body = parsed ? std::move(*parsed) : raw_body(std::move(text));
  return reply;
}

}  // namespace

std::string maker_web_base() {
  std::lock_guard lock(g_base_mutex);
  // Returns a copy made under the lock, so a later replacement cannot change the string a caller
  // holds.
  return g_test_base ? *g_test_base : std::string(KR_MAKER_WEB_BASE);
}

void use_maker_web_base_for_tests(std::optional<std::string> base) {
  std::lock_guard lock(g_base_mutex);
  g_test_base = std::move(base);
}

// The environment value wins when it is valid UTF-8 and something remains after trimming. Trailing
// slashes go because the paths appended start with one: "base//" gives "base", while "/" alone
// gives the fallback.
std::string service_api_base_url() {
  const std::string fallback = maker_web_base() + "/korvendal-api";
  const char* raw = std::getenv("KORVENDAL_SERVICE_API_URL");
  if (raw == nullptr || !kr::core::is_valid_utf8(raw)) return fallback;
  std::string_view value = kr::core::trim_white_space(raw);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return value.empty() ? fallback : std::string(value);
}

std::string auth_base_url() { return maker_web_base() + "/auth"; }
std::string feedback_base_url() { return maker_web_base() + "/api/v1/inquiry/feedback"; }

HttpAgent service_http_agent() {
  AgentProfile p;
  p.connect_timeout = 8s;
  p.read_timeout = 18s;
  p.write_timeout = 12s;
  p.max_redirects = 5;
  p.user_agent = user_agent();
  return HttpAgent(std::move(p));
}

HttpAgent auth_http_agent(std::uint32_t redirect_limit) {
  AgentProfile p;
  p.connect_timeout = 10s;
  p.read_timeout = 20s;
  p.write_timeout = 15s;
  p.max_redirects = redirect_limit;
  p.user_agent = user_agent();
  return HttpAgent(std::move(p));
}

HttpRequest attach_bearer_if_signed_in(HttpRequest request) {
  // A token only ever travels encrypted; over plain http there is no lookup
  // (and so no refresh) at all.
  if (!is_https(request.url)) return request;
  auto account = get_valid_access_token();
  // When no valid token can be had, the request goes out without the header rather than failing.
  if (account) request.headers.emplace_back("Authorization", "Bearer " + account->access_token);
  return request;
}

std::string write_request_body(const Value& body) {
  return kr::core::json::write_compact(body, kr::core::json::KeyOrder::sorted);
}

Result<JsonReply> service_get_json(std::string_view path) {
  HttpAgent agent = service_http_agent();
  HttpRequest request = attach_bearer_if_signed_in(get_request(service_api_base_url() + std::string(path)));
  request.headers.emplace_back("Accept", "application/json");
  return read_service_reply(agent.send(request));
}

Result<JsonReply> service_post_json(std::string_view path, const Value& body) {
  HttpAgent agent = service_http_agent();
  HttpRequest request =
      attach_bearer_if_signed_in(post_request(service_api_base_url() + std::string(path), write_request_body(body)));
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "application/json");
  return read_service_reply(agent.send(request));
}

// Overwrites the request's method and body but keeps its address and headers. No bearer token is
// added here.
Result<JsonReply> auth_post_json(HttpAgent& agent, HttpRequest request, const Value& body) {
  request.method = "POST";
  request.body = write_request_body(body);
  request.headers.emplace_back("Content-Type", "application/json");
  return read_auth_reply(agent.send(request));
}

Result<JsonReply> read_service_reply(Result<HttpResponse> outcome) {
  return read_reply(std::move(outcome), "无法连接授权服务器：");
}

Result<JsonReply> read_auth_reply(Result<HttpResponse> outcome) {
  return read_reply(std::move(outcome), "网络连接失败: ");
}

// The first key present decides: if "error" exists but is not a string, the fallback is returned
// and "message" is not consulted.
std::string service_error_message(const Value& body, std::string_view fallback) {
  for (const char* key : {"error", "message"}) {
    if (const Value* v = body.find(key)) {
      const std::string* text = v->if_string();
      return text ? *text : std::string(fallback);
    }
  }
  return std::string(fallback);
}

}  // namespace kr::app::online
