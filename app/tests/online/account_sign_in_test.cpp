/*
 * Checks account sign-in, registration and deletion against a scripted HTTP server, and the small
 * helpers beneath them on their own. A sign-in makes three requests: authorize hands out a CSRF
 * cookie, the credentials step returns a redirect with a code, and the token step trades that code
 * for tokens that are then stored. The fixture remembers the challenge and state from the first
 * request, so the later handlers can echo the state and verify the PKCE proof. Tests alter an
 * AuthScript between calls and then look at the returned value, the recorded requests and the
 * account files. The base address is shared by the process, so tests that set it without the
 * fixture also reset it.
 */
#include "kr/app/online/account_sign_in.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "online_fixture.hpp"

namespace kr::app::online {
namespace {

namespace fs = std::filesystem;
using kr::core::json::Value;
using testing::OnlineTest;
using testing::parse_json;
using testing::reply_json;

// The challenge is a SHA-256 digest in unpadded base64url: 32 bytes are 256 bits, and at 6 bits a
// character that takes 43 characters. The verifier's 52 characters lie within the 43 to 128 that
// PKCE allows.
TEST(Pkce, ValuesHaveTheirFormAndAreFreshEachTime) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Verifiers and states go into one set, so a repeat in any of the 20 rounds makes insert report
  // false.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const PkceValues v = make_pkce_values();
    EXPECT_EQ(v.verifier.size(), 52u);
    EXPECT_EQ(v.state.size(), 32u);
    EXPECT_EQ(v.challenge.size(), 43u);
    EXPECT_EQ(v.verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(v.state[12], '4');  // a version-4 UUID
    // Without hyphens, the UUID's variant digit is at index 16, and its two fixed top bits leave
    // 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(v.state[16]), std::string::npos);
    EXPECT_EQ(v.challenge, pkce_challenge(v.verifier));
    EXPECT_TRUE(seen.insert(v.verifier).second);
    EXPECT_TRUE(seen.insert(v.state).second);
  }
}

TEST(Pkce, AuthorizeAddressHasItsParametersInOrder) {
  use_maker_web_base_for_tests("https://maker.test");
  const PkceValues v{"verifier", "CHALLENGE", "STATE"};
  // Comparing the whole string fixes both order and escaping: spaces in the scope become plus
  // signs, while the colons and slashes of the redirect address become %3A and %2F.
  EXPECT_EQ(authorize_url(v),
            "https://maker.test/auth/authorize?client_id=korvendal-desktop"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A41888%2Fcallback&response_type=code"
            "&scope=openid+profile+email+offline_access&code_challenge=CHALLENGE"
            "&code_challenge_method=S256&state=STATE&prompt=login");
  use_maker_web_base_for_tests(std::nullopt);
}

TEST(CsrfCookie, FirstHeaderThatGivesATokenWins) {
  // The header name matches in any case, the cookie name exactly. In the second row the first
  // header's value is empty, so the search goes on to the next header and trims " second " to
  // "second". Within one header the first piece with the right name decides, even if it is empty.
  struct Case {
    Headers headers;
    std::optional<std::string> token;
  } cases[] = {
      {{{"Set-Cookie", "qova_auth_csrf=abc; Path=/; HttpOnly"}}, "abc"},
      {{{"set-cookie", "qova_auth_csrf=; Path=/"}, {"SET-COOKIE", "qova_auth_csrf= second ; Secure"}}, "second"},
      {{{"Set-Cookie", "other=1; qova_auth_csrf=inner"}}, "inner"},
      {{{"Set-Cookie", "qova_auth_csrf=; qova_auth_csrf=later"}}, std::nullopt},  // one piece per header
      {{{"Set-Cookie", "qova_auth_csrfx=abc"}}, std::nullopt},
      {{{"Set-Cookie", "QOVA_AUTH_CSRF=abc"}}, std::nullopt},
      {{{"Cookie", "qova_auth_csrf=abc"}}, std::nullopt},
      {{}, std::nullopt},
  };
  // The last row has no headers, so its failure text must not read headers[0].
  for (const auto& c : cases) {
    EXPECT_EQ(csrf_token_from_headers(c.headers), c.token) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(CallbackAddress, CodeAndStateAreTakenAsWritten) {
  // Values are not decoded, so a%2Bb+c keeps both its escape and its plus sign. An empty value is
  // passed over for a later one, a name without an equals sign does not count, names must match
  // whole, and what follows # is not part of the query.
  struct Case {
    const char* address;
    std::optional<std::string> code;
  } cases[] = {
      {"http://127.0.0.1:41888/callback?code=abc&state=s", "abc"},
      {"http://x/cb?code=&code=later", "later"},
      {"http://x/cb?state=s#code=frag", std::nullopt},
      {"http://x/cb?state=s&code=a%2Bb+c#x", "a%2Bb+c"},
      {"http://x/cb?code", std::nullopt},
      {"http://x/cb?xcode=1&code=2", "2"},
      {"http://x/cb", std::nullopt},
      {"?code=q", "q"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_code_param(c.address), c.code) << c.address;
  EXPECT_EQ(extract_query_param("http://x/cb?code=1&state=st", "state"), "st");
}

// What the scripted auth centre answers.
struct AuthScript {
  // The defaults play a complete, successful sign-in, so a test sets just the fields it is about.
  // The 302 is sent without a Location; the client goes on with the cookie it carries.
  int authorize_status = 302;
  std::string csrf_cookie = "qova_auth_csrf=csrf-1; Path=/auth; HttpOnly";
  std::string credentials_reply;  // empty: accepted with a code for the right state
  int credentials_status = 200;
  std::string redirect_state;  // empty: the state that was sent
  int token_status = 200;
  std::string token_reply = R"({"access_token":"at","refresh_token":"rt","expires_in":3600,
      "user":{"sub":"u-1","name":"小红","email":"xh@example.com","role":"ADMIN"}})";
  int delete_status = 200;
  std::string delete_reply = R"({"code":0})";
};

// A scripted auth centre that checks the PKCE exchange the way a real one
// would: the challenge of /authorize must be the digest of the verifier.
class SignInTest : public OnlineTest {
 protected:
  // The handlers read `script` when a request arrives, not when they are registered, so a test can
  // change the answers after the server has started. Change it between calls: the mutex covers the
  // challenge and the state, not the script.
  void SetUp() override {
    OnlineTest::SetUp();
    server_.get("/auth/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's own threads, so what one request leaves for the next is
      // passed on under the lock.
      std::lock_guard lock(mutex_);
      challenge_ = req.get_param_value("code_challenge");
      state_ = req.get_param_value("state");
      res.status = script.authorize_status;
      if (!script.csrf_cookie.empty()) res.set_header("Set-Cookie", script.csrf_cookie);
    });
    const auto credentials = [this](const httplib::Request& req, httplib::Response& res) {
      const Value body = parse_json(req.body);
      std::string state;
      {
        std::lock_guard lock(mutex_);
        state = state_;
      }
      const std::string redirect = script.redirect_state.empty()
                                       ? "http://127.0.0.1:41888/callback?code=the-code&state=" + state
                                       : "http://127.0.0.1:41888/callback?code=the-code&state=" + script.redirect_state;
      // With an empty reply the status is 200 whatever credentials_status says. A test that wants
      // another status has to set credentials_reply as well.
      if (script.credentials_reply.empty()) {
        reply_json(res, 200, R"({"code":0,"redirect_to":")" + redirect + "\"}");
      } else {
        reply_json(res, script.credentials_status, script.credentials_reply);
      }
      (void)body;
    };
    server_.post("/auth/login", credentials);
    server_.post("/auth/register", credentials);
    server_.post("/auth/token", [this](const httplib::Request& req, httplib::Response& res) {
      const Value body = parse_json(req.body);
      std::string challenge;
      {
        std::lock_guard lock(mutex_);
        challenge = challenge_;
      }
      // A missing verifier and one that is not text both end as null here and are refused like a
      // wrong one.
      const std::string* verifier = body.find("code_verifier") ? body.find("code_verifier")->if_string() : nullptr;
      // This ties the token request to the authorize request: hashing the verifier sent now must
      // give the challenge sent then, so a client that made new values halfway would get a 400.
      if (!verifier || pkce_challenge(*verifier) != challenge) {
        reply_json(res, 400, R"({"error_description":"PKCE verification failed"})");
        return;
      }
      reply_json(res, script.token_status, script.token_reply);
    });
    server_.post("/auth/delete-account", [this](const httplib::Request&, httplib::Response& res) {
      reply_json(res, script.delete_status, script.delete_reply);
    });
  }

  AuthScript script;

  std::mutex mutex_;
  std::string challenge_, state_;
};

TEST_F(SignInTest, LoginRunsTheWholeFlowAndStoresTheAccount) {
  start();
  // The blanks around both inputs show the difference in treatment: the account is trimmed, the
  // password is sent unchanged.
  auto status = login_qova_account("  xh@example.com ", " pass word ");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status,
            parse_json(R"({"loggedIn":true,"sub":"u-1","name":"小红","email":"xh@example.com","role":"ADMIN"})"));

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/auth/authorize");
  EXPECT_FALSE(seen[0].has_header("Cookie"));
  EXPECT_EQ(seen[1].path, "/auth/login");
  // The name and value are sent back without Path and HttpOnly, which are instructions to the
  // client and not part of a Cookie header.
  EXPECT_EQ(seen[1].header("Cookie"), "qova_auth_csrf=csrf-1");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  const Value login = parse_json(seen[1].body);
  EXPECT_EQ(*login.find("account"), Value("xh@example.com"));
  EXPECT_EQ(*login.find("password"), Value(" pass word "));  // as typed
  EXPECT_EQ(*login.find("csrf_token"), Value("csrf-1"));
  EXPECT_EQ(*login.find("redirect_uri"), Value("http://127.0.0.1:41888/callback"));
  EXPECT_EQ(*login.find("scope"), Value("openid profile email offline_access"));
  // Writing the parsed body again, compact and with sorted keys, must give the same bytes, so the
  // key order and the lack of spaces are checked without spelling out the random verifier and
  // state.
  EXPECT_EQ(seen[1].body, kr::core::json::write_compact(login, kr::core::json::KeyOrder::sorted));
  EXPECT_EQ(seen[2].path, "/auth/token");
  EXPECT_FALSE(seen[2].has_header("Cookie"));
  EXPECT_EQ(*parse_json(seen[2].body).find("code"), Value("the-code"));

  auto stored = load_stored_account();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "at");
  EXPECT_EQ(stored->refresh_token, "rt");
  // The expiry was worked out before this line reads the clock, so one second is allowed for a
  // tick in between: 3600 - 1 = 3599.
  EXPECT_GE(stored->expires_at, unix_now_secs() + 3599);
}

TEST_F(SignInTest, RegistrationPostsTheTrimmedFields) {
  // A reply with just an access token is enough. The missing user fields become empty text and the
  // role becomes USER.
  script.token_reply = R"({"access_token":"at"})";
  start();
  auto status = register_qova_account(" 李 ", "123456", " li@example.com ");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, parse_json(R"({"loggedIn":true,"sub":"","name":"","email":"","role":"USER"})"));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].path, "/auth/register");
  const Value body = parse_json(seen[1].body);
  EXPECT_EQ(*body.find("username"), Value("李"));
  EXPECT_EQ(*body.find("email"), Value("li@example.com"));
  EXPECT_GE(load_stored_account()->expires_at, unix_now_secs() + 899);  // no lifetime: 900 s
}

TEST(SignInInput, ChecksComeBeforeAnyRequest) {
  // Nothing listens on this port, so input that passes the checks ends in a connection error and
  // not in a checks error. The address must be set before the table, because the calls run while
  // the table is being built.
  use_maker_web_base_for_tests("https://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port()));
  struct Case {
    // The password is not trimmed, so three blanks count as one, whereas an account of blanks is
    // empty. The name length is counted in UTF-8 bytes: " ab " trims to 2 and fails, a single
    // Chinese character has 3 and passes.
    kr::core::Result<Value> result;
    const char* error;  // nullptr: the checks pass and the (unreachable) auth centre is asked
  } cases[] = {
      {login_qova_account(" \t ", "pw"), "请输入账号与密码"},
      {login_qova_account("id", ""), "请输入账号与密码"},
      {login_qova_account("id", "   "), nullptr},
      {register_qova_account(" ab ", "123456", ""), "用户名至少 3 位，密码至少 6 位"},
      {register_qova_account("abc", "12345", ""), "用户名至少 3 位，密码至少 6 位"},
      {register_qova_account("李", "123456", ""), nullptr},  // 3 bytes
      {delete_qova_account(""), "请输入当前登录密码以确认注销"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result);
    if (c.error) {
      EXPECT_EQ(c.result.error().message, c.error);
    } else {
      // The text after the prefix comes from the failed connection and may vary, so it is not
      // compared.
      EXPECT_TRUE(c.result.error().message.starts_with("无法连接 QOVA 认证中心: ")) << c.result.error().message;
    }
  }
  use_maker_web_base_for_tests(std::nullopt);
}

TEST_F(SignInTest, EachStepFailsWithItsOwnText) {
  // The request count shows where the flow stopped: 1 after authorize, 2 after the credentials, 3
  // after the token. A credentials reply is accepted when its code is the whole number 0, so "0"
  // as text and 0.0 are both refusals.
  struct Case {
    const char* name;
    std::function<void(AuthScript&)> edit;
    const char* error;
    std::size_t requests;
  } cases[] = {
      {"authorize 404", [](AuthScript& t) { t.authorize_status = 404; }, "无法连接 QOVA 认证中心: status code 404", 1},
      {"no cookie", [](AuthScript& t) { t.csrf_cookie.clear(); }, "未能获取认证会话令牌，请稍后重试", 1},
      {"code as text", [](AuthScript& t) { t.credentials_reply = R"({"code":"0","message":"账号或密码错误"})"; },
       "账号或密码错误", 2},
      {"code as fraction", [](AuthScript& t) { t.credentials_reply = R"({"code":0.0})"; }, "认证失败，请核对账号信息",
       2},
      {"refused status",
       [](AuthScript& t) {
         // The status is enough to refuse although the body says code 0. The message is the number
         // 7, not text, so the general wording is used.
         t.credentials_status = 403;
         t.credentials_reply = R"({"code":0,"message":7})";
       },
       "认证失败，请核对账号信息", 2},
      {"no redirect", [](AuthScript& t) { t.credentials_reply = R"({"code":0})"; }, "认证服务未返回授权码", 2},
      {"no code", [](AuthScript& t) { t.credentials_reply = R"({"code":0,"redirect_to":"http://x/cb#code=1"})"; },
       "回调地址缺少授权码", 2},
      {"other state", [](AuthScript& t) { t.redirect_state = "forged"; }, "回调地址缺少授权码", 2},
      {"token refused",
       [](AuthScript& t) {
         t.token_status = 400;
         // With both texts present, error_description is preferred to message.
         t.token_reply = R"({"message":"m","error_description":"invalid_grant"})";
       },
       "invalid_grant", 3},
      {"token refused, description no text",
       [](AuthScript& t) {
         t.token_status = 500;
         // A description that is present but null still hides the message, so the result is the
         // general wording and not "m".
         t.token_reply = R"({"error_description":null,"message":"m"})";
       },
       "签发登录令牌失败", 3},
      {"token refused, message",
       [](AuthScript& t) {
         t.token_status = 500;
         t.token_reply = R"({"message":"m"})";
       },
       "m", 3},
      {"token refused, html",
       [](AuthScript& t) {
         t.token_status = 502;
         t.token_reply = "<html>";
       },
       "签发登录令牌失败", 3},
  };
  start();
  for (const auto& c : cases) {
    // Starting from the defaults keeps one row's edits out of the next.
    script = AuthScript{};
    c.edit(script);
    // The server's request list keeps growing through the loop, so each row is measured by the
    // difference.
    const std::size_t before = server_.requests().size();
    auto status = login_qova_account("id", "pw");
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message, c.error) << c.name;
    EXPECT_EQ(server_.requests().size() - before, c.requests) << c.name;
    EXPECT_FALSE(fs::exists(account_profile_path())) << c.name;
  }
}

TEST_F(SignInTest, DeletionClearsTheAccountOnlyWhenConfirmed) {
  start();
  signed_in();
  script.delete_status = 200;
  // The HTTP status is 200 here, so the refusal comes from the non-zero code in the body. The
  // stored account must outlive it.
  script.delete_reply = R"({"code":1,"message":"密码错误"})";
  auto refused = delete_qova_account("wrong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "密码错误");
  EXPECT_TRUE(load_stored_account());

  script.delete_reply = R"({"code":0})";
  auto done = delete_qova_account("right");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, Value("账号已永久注销"));
  EXPECT_FALSE(fs::exists(account_profile_path()));
  EXPECT_FALSE(fs::exists(account_vault_path()));

  const auto seen = server_.requests();
  // The refused and the accepted deletion are the two requests; signed_in() itself sent none.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer access-1");
  // The comparison is byte for byte, so it also fixes the key order and the spacing of the body.
  EXPECT_EQ(seen[1].body, R"({"confirm":"DELETE","password":"right"})");

  // Signed out now: the token lookup fails first, nothing is sent.
  auto again = delete_qova_account("right");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "请先登录 QOVA 通行证账号");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(SignInTest, DeletionRepliesTheServiceMessageEvenWhenEmpty) {
  // An empty message is still a message and is returned as it stands. The default text in the test
  // above appears because that reply has no message at all.
  script.delete_reply = R"({"code":0,"message":""})";
  start();
  signed_in();
  auto done = delete_qova_account("pw");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, Value(""));
}

}  // namespace
}  // namespace kr::app::online
