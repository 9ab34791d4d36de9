#pragma once
// The program's HTTP client: one configured agent per call (or per flow of
// calls), over libcurl with OpenSSL.
//
//   AgentProfile profile;  profile.connect_timeout = 8s; ...  profile.max_redirects = 5;
//   HttpAgent agent(profile);
//   auto reply = agent.send(get_request(base + "/api/v1/catalog", {{"Accept", "application/json"}}));
//   if (!reply) return fail("无法连接授权服务器：" + reply.error().message);
//   reply->status; reply->body;   // every HTTP status is a reply, not an error
//
// Fixed for every agent: peer and host verification against the system's
// certificates, TLS 1.2 or newer, no proxy (the proxy environment variables
// are not read), no cookies kept, no compression asked for. Redirects are
// followed here, not by libcurl, so that an "Authorization" header never goes
// on to a redirect target and only https targets are followed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kr/core/model/error.hpp"

namespace kr::app::online {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b);
// The value of the first header named `name` (compared without regard to
// ASCII case), or none.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct AgentProfile {
  std::chrono::milliseconds connect_timeout{10'000};
  // Longest wait for the next byte from the peer once the request is sent.
  std::chrono::milliseconds read_timeout{20'000};
  // Longest wait for the peer to take the next bytes of the request body.
  std::chrono::milliseconds write_timeout{15'000};
  // Limit on one whole exchange (one request of a redirect chain); none when empty.
  std::optional<std::chrono::milliseconds> total_timeout;
  // 0: a redirect reply is handed back as it is. Above 0: redirects are
  // followed, and one more than this in a row is an error.
  std::uint32_t max_redirects = 0;
  std::string user_agent;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent for every method but GET and HEAD (an empty body too).
  std::string body;
};

inline HttpRequest get_request(std::string url, Headers headers = {}) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}
inline HttpRequest post_request(std::string url, std::string body, Headers headers = {}) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

enum class BodyState : std::uint8_t {
  complete,
  too_large,  // longer than the cap: reading stopped there, `body` is empty
  broken,     // the connection failed or timed out within the body
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string url;  // the address that gave this reply (after redirects)
  Headers headers;  // of this reply, in the order received
  std::string body;
  BodyState body_state = BodyState::complete;
  std::string body_error;  // the client's text when the body is broken
};

// Receives the body of the final reply as it arrives, instead of keeping it.
struct BodySink {
  // Called once, when the final reply's headers are in and before any of its
  // body; false stops the exchange there (the reply is still returned).
  std::function<bool(std::uint16_t status, const Headers& headers)> on_start;
  // Each piece of the body in order; false stops the exchange (the reply is
  // returned with a broken body).
  std::function<bool(std::string_view bytes)> on_data;
};

inline constexpr std::size_t default_body_cap = 10u * 1024u * 1024u;

// A configured connection factory. It keeps its connections open between
// the requests of one flow; nothing is shared between agents. One thread at
// a time.
class HttpAgent {
 public:
  explicit HttpAgent(AgentProfile profile);
  ~HttpAgent();
  HttpAgent(HttpAgent&&) noexcept;
  HttpAgent& operator=(HttpAgent&&) noexcept;

  const AgentProfile& profile() const { return profile_; }

  // One exchange, redirects handled as the profile says. Fails only when no
  // HTTP reply came (name resolution, connection, TLS, a time-out before the
  // reply, a refused or one-too-many redirect); the text is the client's.
  // A body longer than `body_cap` bytes is not kept (BodyState::too_large).
  kr::core::Result<HttpResponse> send(const HttpRequest& request, std::size_t body_cap = default_body_cap);
  // The same, with the final reply's body handed to `sink` (`body` stays empty).
  kr::core::Result<HttpResponse> send(const HttpRequest& request, BodySink& sink);

 private:
  struct Handle;
  kr::core::Result<HttpResponse> exchange(HttpRequest request, BodySink* sink, std::size_t body_cap);
  AgentProfile profile_;
  std::unique_ptr<Handle> handle_;
};

// Tests only: the certificate authority file the client trusts in place of
// the system's, for the loopback stand-ins (none: the system's again).
// Verification itself can never be turned off.
void trust_only_ca_file_for_tests(std::optional<std::filesystem::path> ca_file);

}  // namespace kr::app::online
