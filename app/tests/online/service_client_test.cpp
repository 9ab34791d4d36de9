/*
 * Covers the layer that the online calls share: choosing base URLs, writing request bodies,
 * attaching headers and the bearer, and turning replies into JSON or error texts. A request takes
 * its base from the environment or the maker's address, gains a token if an account is stored, and
 * its reply passes through a reader that keeps the status beside the body. The plain tests change
 * process-wide settings and must restore them themselves; the fixture tests get this from SetUp
 * and TearDown.
 */
#include "kr/app/online/service_client.hpp"

#include <gtest/gtest.h>

#include "kr/core/model/version.hpp"
#include "online_fixture.hpp"

namespace kr::app::online {
namespace {

using kr::core::json::Value;
using testing::OnlineTest;
using testing::parse_json;
using testing::reply_json;

TEST(ServiceApiBase, EnvironmentRules) {
  use_maker_web_base_for_tests("https://maker.test");
  const std::string fallback = "https://maker.test/korvendal-api";
  struct Case {
    const char* value;  // nullptr: unset
    std::string base;
  } cases[] = {
      {nullptr, fallback},
      {"", fallback},
      {"   ", fallback},
      {"//", fallback},
      {" \t https://api.test/v2// ", "https://api.test/v2"},
      {"https://api.test/api", "https://api.test/api"},
      {"\xE3\x80\x80https://api.test/\xE3\x80\x80", "https://api.test"},  // ideographic spaces
      {"https://api.test/\xFF", fallback},                                // not UTF-8
  };
  for (const auto& c : cases) {
    if (c.value) {
      setenv("KORVENDAL_SERVICE_API_URL", c.value, 1);
    } else {
      unsetenv("KORVENDAL_SERVICE_API_URL");
    }
    EXPECT_EQ(service_api_base_url(), c.base) << (c.value ? c.value : "(unset)");
  }
  // The variable and the maker base outlive this test, and no fixture cleans up after it.
  unsetenv("KORVENDAL_SERVICE_API_URL");
  EXPECT_EQ(auth_base_url(), "https://maker.test/auth");
  EXPECT_EQ(feedback_base_url(), "https://maker.test/api/v1/inquiry/feedback");
  use_maker_web_base_for_tests(std::nullopt);
}

// "error" is looked up before "message", and the first one present settles the result even if its
// value is unusable. Arrays, strings and objects with neither key give the fallback.
TEST(ServiceErrorMessage, FirstKeyPresentDecides) {
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {R"({"error":"bad","message":"m"})", "bad"},
      {R"({"error":7,"message":"m"})", "fallback"},  // "error" decides although it is no string
      {R"({"message":"only message"})", "only message"},
      {R"({"message":null})", "fallback"},
      {R"(["error","message"])", "fallback"},
      {R"({"raw":"<html>"})", "fallback"},
      {R"("error")", "fallback"},
  };
  for (const auto& c : cases) EXPECT_EQ(service_error_message(parse_json(c.body), "fallback"), c.expected) << c.body;
}

// Keys go in as version, event, Platform and come out in byte order, where capitals sort before
// small letters.
TEST(RequestBody, CompactWithSortedKeys) {
  Value body = Value::object();
  body["version"] = "3.0.7";
  body["event"] = "app_launch";
  body["Platform"] = "windows";
  EXPECT_EQ(write_request_body(body), R"({"Platform":"windows","event":"app_launch","version":"3.0.7"})");
}

// An HTTP error status is still a successful call here; the caller reads `status` itself.
// Unparsable text is kept under "raw", but a body that is not UTF-8 or is too large leaves "raw"
// empty.
TEST_F(OnlineTest, RepliesThatAreNotJsonComeAsRaw) {
  server_.get("/korvendal-api/html", [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content("<html>Bad Gateway</html>", "text/html");
  });
  server_.get("/korvendal-api/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server_.get("/korvendal-api/latin1", [](const httplib::Request&, httplib::Response& res) {
    // A lone 0xE9 byte before the quote is not valid UTF-8.
    res.set_content("{\"a\":\"\xE9\"}", "application/json");
  });
  server_.get("/korvendal-api/huge", [](const httplib::Request&, httplib::Response& res) {
    // Valid JSON apart from its size of just over 11 MiB, so size is the one reason to drop it.
    res.set_content("[" + std::string(11u * 1024u * 1024u, ' ') + "]", "application/json");
  });
  server_.get("/korvendal-api/json", [](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 404, R"({"error":"no such item"})");
  });
  start();
  struct Case {
    const char* path;
    std::uint16_t status;
    const char* body;
  } cases[] = {
      {"/html", 502, R"({"raw":"<html>Bad Gateway</html>"})"},
      {"/empty", 204, R"({"raw":""})"},
      {"/latin1", 200, R"({"raw":""})"},
      {"/huge", 200, R"({"raw":""})"},
      {"/json", 404, R"({"error":"no such item"})"},
  };
  for (const auto& c : cases) {
    auto reply = service_get_json(c.path);
    ASSERT_TRUE(reply) << c.path << ": " << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, parse_json(c.body)) << c.path;
  }
}

// One GET goes out signed out, then a GET and a POST signed in, so the request log can be checked
// by position.
TEST_F(OnlineTest, ServiceRequestsCarryTheirHeadersAndTheBearerOnlyWhenSignedIn) {
  server_.get("/korvendal-api/who",
              [](const httplib::Request&, httplib::Response& res) { reply_json(res, 200, "{}"); });
  server_.post("/korvendal-api/post",
               [](const httplib::Request&, httplib::Response& res) { reply_json(res, 200, "{}"); });
  start();
  ASSERT_TRUE(service_get_json("/who"));  // signed out: sent all the same
  signed_in();
  ASSERT_TRUE(service_get_json("/who"));
  Value body = Value::object();
  body["b"] = 1;
  body["a"] = 2;
  // The keys were added as b, a; the body check below expects them sorted.
  ASSERT_TRUE(service_post_json("/post", body));

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "Korvendal/" + std::string(kr::core::program_version));
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].body, R"({"a":2,"b":1})");
}

TEST_F(OnlineTest, ThePathFollowsTheBaseAsItIs) {
  // The base ends in "/api" and the path starts with "/api", and both are kept. This doubled route
  // is the only one registered, so a 200 proves that the two were simply joined once the trailing
  // slashes were dropped.
  server_.get("/api/api/v1/catalog",
              [](const httplib::Request&, httplib::Response& res) { reply_json(res, 200, "{}"); });
  start();
  setenv("KORVENDAL_SERVICE_API_URL", (server_.url("/api") + "//").c_str(), 1);
  auto reply = service_get_json("/api/v1/catalog");
  unsetenv("KORVENDAL_SERVICE_API_URL");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
}

// The request is built but not sent. A base without TLS must leave it without the header and must
// not touch the stored account, which therefore still loads afterwards.
TEST_F(OnlineTest, APlainHttpBaseNeverGetsTheToken) {
  signed_in(0);  // expired: a lookup would refresh, so none may happen
  const std::string closed = "http://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port());
  const HttpRequest request = attach_bearer_if_signed_in(get_request(closed + "/x"));
  EXPECT_FALSE(find_header(request.headers, "Authorization"));
  EXPECT_TRUE(load_stored_account());
}

// The same connection failure goes through both readers, which word it differently: the service
// text ends in a full-width colon, the auth text in an ASCII colon and a space.
TEST(ReplyReaders, UnreachableTextsNameTheService) {
  const std::string url = "https://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port()) + "/x";
  HttpAgent agent = auth_http_agent(0);
  auto service = read_service_reply(agent.send(get_request(url)));
  auto auth = read_auth_reply(agent.send(get_request(url)));
  ASSERT_FALSE(service);
  ASSERT_FALSE(auth);
  EXPECT_TRUE(service.error().message.starts_with("无法连接授权服务器：")) << service.error().message;
  EXPECT_TRUE(auth.error().message.starts_with("网络连接失败: ")) << auth.error().message;
  // Something must follow the prefix, so the cause of the failure is passed on.
  EXPECT_GT(auth.error().message.size(), std::string("网络连接失败: ").size());
}

}  // namespace
}  // namespace kr::app::online
