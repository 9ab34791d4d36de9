/*
 * These tests run the HTTP client against a local HTTPS server and check what counts as a reply
 * and what counts as a failure. Any status the server sends is a reply, even 502, while a refused
 * connection, a failed certificate check, a timeout or too many redirects is an error with a
 * message. Bodies are either collected up to a cap or handed piece by piece to a sink. The client
 * trusts the test authority only while a test has set it, so the trust setting must be put back
 * afterwards. Routes are registered before the server starts.
 */
#include "kr/app/online/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "kr/testing/https_stand_in.hpp"

namespace kr::app::online {
namespace {

using namespace std::chrono_literals;
using kr::testing::HttpsStandIn;

// Five seconds is ample for a local server, yet still ends a stuck test. With redirects left at 0,
// a redirect is returned as the reply and not followed.
AgentProfile quick_profile(std::uint32_t redirects = 0) {
  AgentProfile p;
  p.connect_timeout = p.read_timeout = p.write_timeout = 5s;
  p.max_redirects = redirects;
  p.user_agent = "Korvendal/test";
  return p;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { trust_only_ca_file_for_tests(HttpsStandIn::ca_file()); }
  // The trust setting lives outside the fixture, so it is cleared here, or later tests would
  // inherit it.
  void TearDown() override { trust_only_ca_file_for_tests(std::nullopt); }
  HttpsStandIn server_;
};

TEST_F(HttpClientTest, EveryStatusIsAReplyWithItsBodyAndHeaders) {
  server_.get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_header("X-Trace", "7");
    res.set_content("<html>bad gateway</html>", "text/html");
  });
  server_.start();
  HttpAgent agent(quick_profile());
  auto reply = agent.send(get_request(server_.url("/page"), {{"Accept", "text/html"}}));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body, "<html>bad gateway</html>");
  EXPECT_EQ(reply->body_state, BodyState::complete);
  // The server sent "X-Trace", so this lookup also shows that header names are matched without
  // regard to case.
  EXPECT_EQ(find_header(reply->headers, "x-trace"), "7");
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("User-Agent"), "Korvendal/test");
  EXPECT_EQ(seen[0].header("Accept"), "text/html");
}

TEST_F(HttpClientTest, PostSendsTheBodyAsGiven) {
  server_.post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
  });
  server_.start();
  HttpAgent agent(quick_profile());
  auto reply = agent.send(post_request(server_.url("/echo"), R"({"a":1})", {{"Content-Type", "application/json"}}));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, R"(application/json|{"a":1})");
  // With an Expect header, a client may hold the body back until the server sends an interim
  // reply, which would delay the request.
  EXPECT_FALSE(server_.requests()[0].has_header("Expect"));
}

TEST_F(HttpClientTest, ABodyOverTheCapIsNotKept) {
  const std::string big(11u * 1024u * 1024u, 'x');
  server_.get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  server_.get("/fits", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(default_body_cap, 'y'), "text/plain");
  });
  server_.start();
  HttpAgent agent(quick_profile());
  auto over = agent.send(get_request(server_.url("/big")));
  ASSERT_TRUE(over) << over.error().message;
  EXPECT_EQ(over->status, 200);
  // Going over the cap is not an error: the status still arrives, but the body is dropped
  // completely, so a caller must look at body_state before using it.
  EXPECT_EQ(over->body_state, BodyState::too_large);
  EXPECT_TRUE(over->body.empty());
  auto exact = agent.send(get_request(server_.url("/fits")));
  ASSERT_TRUE(exact) << exact.error().message;
  // The cap is inclusive: a body of exactly default_body_cap bytes is kept whole.
  EXPECT_EQ(exact->body_state, BodyState::complete);
  EXPECT_EQ(exact->body.size(), default_body_cap);
}

// A chain /r/N -> /r/N-1 -> ... -> /r/0, which answers with what it was sent.
void serve_redirect_chain(HttpsStandIn& server, int status = 302) {
  // The number in the path is the count of hops left, so /r/3 redirects three times before /r/0
  // answers. The handler serves one step at a time and keeps no state.
  server.get(R"(/r/(\d+))", [status](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("end auth=" + req.get_header_value("Authorization"), "text/plain");
      return;
    }
    res.status = status;
    // The Location is relative, so the client has to resolve it against the address it just asked.
    res.set_header("Location", "/r/" + std::to_string(n - 1));
  });
}

TEST_F(HttpClientTest, RedirectsFollowUpToTheLimitAndNeverCarryTheBearer) {
  serve_redirect_chain(server_);
  server_.start();
  const Headers bearer = {{"Authorization", "Bearer secret-token"}};

  HttpAgent none(quick_profile(0));
  auto kept = none.send(get_request(server_.url("/r/1"), bearer));
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->status, 302);  // limit 0: the redirect is the reply
  EXPECT_EQ(find_header(kept->headers, "Location"), "/r/0");

  HttpAgent three(quick_profile(3));
  auto followed = three.send(get_request(server_.url("/r/3"), bearer));
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "end auth=");
  // The reply carries the address that finally answered, not the one first asked for.
  EXPECT_EQ(followed->url, server_.url("/r/0"));
  const auto seen = server_.requests();
  // One request came from the agent without redirects and four from /r/3 down to /r/0. That puts
  // the first request of the chain at index 1 and its later hops from index 2 on.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer secret-token");  // the address it was given to
  for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_FALSE(seen[i].has_header("Authorization")) << i;

  // /r/4 needs four hops and the limit is three. Unlike limit 0, which returns the redirect
  // itself, running out of hops is an error.
  auto too_many = three.send(get_request(server_.url("/r/4")));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "Maximum (3) redirects followed");
}

TEST_F(HttpClientTest, RedirectMethodsFollowTheStatus) {
  server_.post("/moved-307", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/target");
  });
  server_.post("/moved-303", [](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/target");
  });
  // Reports the method and body it received, and is registered for both verbs so that either
  // outcome reaches it.
  const auto target = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  };
  server_.post("/target", target);
  server_.get("/target", target);
  server_.start();
  HttpAgent agent(quick_profile(3));
  auto kept = agent.send(post_request(server_.url("/moved-307"), "data"));
  ASSERT_TRUE(kept) << kept.error().message;
  // A 307 keeps the method and the body, while the 303 below turns the request into a GET with
  // nothing in it.
  EXPECT_EQ(kept->body, "POST:data");
  auto changed = agent.send(post_request(server_.url("/moved-303"), "data"));
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(changed->body, "GET:");
}

TEST_F(HttpClientTest, OnlyHttpsCarriesCredentialsOrRedirectTargets) {
  server_.get("/to-http", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:1/plain");
  });
  server_.start();
  HttpAgent agent(quick_profile(3));
  auto redirected = agent.send(get_request(server_.url("/to-http")));
  ASSERT_FALSE(redirected);
  // The wording matters: a connection error would mean that the client had tried the plain address
  // before refusing it.
  EXPECT_NE(redirected.error().message.find("not https"), std::string::npos);

  // Nothing listens on this port, so the same reasoning applies to the first address: "not https"
  // shows that the scheme was judged before any connection. The error text must not repeat the
  // bearer token.
  auto plain = agent.send(get_request("http://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port()),
                                      {{"Authorization", "Bearer secret-token"}}));
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message.find("not https"), std::string::npos);
  EXPECT_EQ(plain.error().message.find("secret-token"), std::string::npos);
}

TEST(HttpClientFailures, ARefusedPortIsATransportFailureNamingThePort) {
  const int port = kr::testing::closed_loopback_port();
  HttpAgent agent(quick_profile());
  // No test authority is needed here, because the connection is refused before TLS begins.
  auto reply = agent.send(get_request("https://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message.find("port " + std::to_string(port)), std::string::npos) << reply.error().message;
}

TEST_F(HttpClientTest, ProxyVariablesAreNotRead) {
  server_.get("/direct", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server_.start();
  // A proxy on a closed port makes the check sharp: if one of these variables were used for the
  // request, it would fail and not return "ok".
  const std::string dead = "http://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(name, dead.c_str(), 1);
  }
  HttpAgent agent(quick_profile());
  auto reply = agent.send(get_request(server_.url("/direct")));
  // The variables are removed before the assertions, because a failed ASSERT leaves the function
  // at once and would pass the dead proxy on to later tests.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "ok");
}

TEST(HttpClientTls, ACertificateForAnotherNameOrAnUntrustedIssuerFails) {
  HttpsStandIn::Options names;
  // This certificate comes from the test authority but names another host, so only the name check
  // can reject it.
  names.certificate_names = {"service.invalid"};
  HttpsStandIn other(names);
  other.get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("no", "text/plain"); });
  other.start();
  HttpsStandIn right;
  right.get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("yes", "text/plain"); });
  right.start();
  HttpAgent agent(quick_profile());

  trust_only_ca_file_for_tests(HttpsStandIn::ca_file());
  auto wrong_name = agent.send(get_request(other.url("/x")));
  auto trusted = agent.send(get_request(right.url("/x")));
  trust_only_ca_file_for_tests(std::nullopt);  // the system's authorities do not know the test one
  // Same server and same agent as the successful call, with only the trust changed, so a
  // connection left over from that call must not be used to get round the new setting.
  auto untrusted = agent.send(get_request(right.url("/x")));

  ASSERT_FALSE(wrong_name);
  EXPECT_NE(wrong_name.error().message.find("certificate"), std::string::npos) << wrong_name.error().message;
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->body, "yes");
  ASSERT_FALSE(untrusted);
  // The one request is the trusted one. Both failures happened during the handshake, before a path
  // or header could be sent.
  EXPECT_EQ(other.count("/x") + right.count("/x"), 1u);  // no request went over a failed handshake
}

TEST_F(HttpClientTest, APeerThatGoesQuietTimesOut) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_.get("/silent", [released](const httplib::Request&, httplib::Response& res) {
    released.wait_for(10s);
    res.set_content("late", "text/plain");
  });
  server_.start();
  AgentProfile profile = quick_profile();
  // Far shorter than the ten seconds the handler may wait, so the client gives up first.
  profile.read_timeout = 300ms;
  HttpAgent agent(profile);
  auto reply = agent.send(get_request(server_.url("/silent")));
  // Lets the handler finish before the assertions. Otherwise shutting the server down could wait
  // for the rest of the ten seconds.
  release.set_value();
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message.find("timed out"), std::string::npos) << reply.error().message;
}

TEST_F(HttpClientTest, ASinkGetsTheFinalReplyOnly) {
  serve_redirect_chain(server_, 301);
  server_.get("/stream", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(300'000, 'z'), "application/octet-stream");
  });
  server_.start();
  HttpAgent agent(quick_profile(2));

  std::uint16_t started_with = 0;
  std::size_t bytes = 0;
  int starts = 0;
  BodySink sink;
  sink.on_start = [&](std::uint16_t status, const Headers&) {
    started_with = status;
    ++starts;
    return true;
  };
  // The sink may be called many times with pieces of any size, so the test adds up lengths and
  // does not count calls.
  sink.on_data = [&](std::string_view piece) {
    bytes += piece.size();
    return true;
  };
  auto streamed = agent.send(get_request(server_.url("/stream")), sink);
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(bytes, 300'000u);
  // With a sink the body is not also collected in the reply.
  EXPECT_TRUE(streamed->body.empty());

  bytes = 0;
  starts = 0;
  auto via_redirects = agent.send(get_request(server_.url("/r/2")), sink);
  ASSERT_TRUE(via_redirects) << via_redirects.error().message;
  // The two 301 replies on the way are kept from the sink. It starts once, with status 200, so it
  // never mixes a redirect page into the data.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(started_with, 200);

  BodySink refusing;
  // Returning false stops the transfer. The call still gives a reply, and body_state is broken to
  // show that the body is incomplete.
  refusing.on_data = [](std::string_view) { return false; };
  auto stopped = agent.send(get_request(server_.url("/stream")), refusing);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->body_state, BodyState::broken);
}

}  // namespace
}  // namespace kr::app::online
