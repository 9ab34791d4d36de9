#include "kr/app/online/account.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "kr/app/online/token_protector.hpp"
#include "online_fixture.hpp"

namespace kr::app::online {
namespace {

namespace fs = std::filesystem;
using kr::core::json::Value;
using kr::testing::slurp;
using testing::OnlineTest;
using testing::parse_json;
using testing::reply_json;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Creates missing parent directories, so a test can plant a file before anything has been saved.
// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next read, and binary mode keeps sealed data unchanged.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ExpiryArithmetic, SaturatesAndDefaults) {
  EXPECT_EQ(expiry_after(1000, 900), 1900u);
  // Plain unsigned addition would wrap here: u64_max - 10 + 900 comes out as 889, which would make
  // a long-lived token look expired since 1970. The sum has to stop at u64_max instead.
  EXPECT_EQ(expiry_after(u64_max - 10, 900), u64_max);
  EXPECT_EQ(expiry_after(u64_max, u64_max), u64_max);
  struct Case {
    const char* reply;
    std::uint64_t lifetime;
  } cases[] = {
      {R"({"expires_in":3600})", 3600},
      {R"({"expires_in":0})", 0},
      {R"({})", 900},
      {R"({"expires_in":-5})", 900},
      {R"({"expires_in":60.5})", 900},
      {R"({"expires_in":"3600"})", 900},
      {R"({"expires_in":1e3})", 900},
      {R"({"expires_in":18446744073709551615})", u64_max},
  };
  // Only a non-negative number written as an integer counts as a lifetime. Zero is kept as zero,
  // while a missing, negative, fractional or quoted value gives 900. The form matters as well as
  // the value: 1e3 equals 1000 but still falls back to 900.
  for (const auto& c : cases) EXPECT_EQ(token_lifetime(parse_json(c.reply)), c.lifetime) << c.reply;
}

TEST(AccountStatusJson, KeysInOrderAndEmptyWhenSignedOut) {
  StoredAccount a{"s", "n", "e", "ADMIN", "token", "", 0};  // expired long ago: still shown as signed in
  EXPECT_EQ(kr::core::json::write_compact(account_status_json(account_status_from_stored(a))),
            R"({"loggedIn":true,"sub":"s","name":"n","email":"e","role":"ADMIN"})");
  // The access token alone decides the signed-in state. The struct still holds "s", "n" and "e",
  // yet the status blanks them, so a signed-out page never shows leftover identity. Having no
  // account at all must give the same object.
  a.access_token.clear();
  EXPECT_EQ(kr::core::json::write_compact(account_status_json(account_status_from_stored(a))),
            R"({"loggedIn":false,"sub":"","name":"","email":"","role":""})");
  EXPECT_EQ(account_status_json(account_status_from_stored(std::nullopt)),
            account_status_json(account_status_from_stored(a)));
}

TEST_F(OnlineTest, SavedAccountRoundTripsThroughOwnerOnlyFiles) {
  const StoredAccount a = signed_in();
  auto loaded = load_stored_account();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->access_token, a.access_token);
  EXPECT_EQ(loaded->refresh_token, a.refresh_token);
  EXPECT_EQ(loaded->expires_at, a.expires_at);
  EXPECT_EQ(loaded->name, "小明");

  const std::string profile = slurp(account_profile_path().string());
  // Compares the exact text, which fixes the key order, the two-space indent, the numeric expiry
  // and the absence of a final newline. No token appears among the keys.
  EXPECT_EQ(profile,
            "{\n  \"sub\": \"sub-1\",\n  \"name\": \"小明\",\n  \"email\": \"xm@example.com\",\n"
            "  \"role\": \"USER\",\n  \"expiresAt\": " +
                std::to_string(a.expires_at) + "\n}");
  const std::string vault = slurp(account_vault_path().string());
  // The tokens must not be readable in the vault's raw bytes.
  EXPECT_EQ(vault.find("access-1"), std::string::npos);
  EXPECT_EQ(vault.find("refresh-1"), std::string::npos);
  for (const fs::path& p : {account_profile_path(), account_vault_path(), data_dir() / "qova_account.key"}) {
    // Masking with perms::all drops the set-id and sticky bits. The equality then demands exactly
    // read and write for the owner, so one extra group bit fails.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << p;
  }
  EXPECT_EQ(get_qova_account(), parse_json(R"({"loggedIn":true,"sub":"sub-1","name":"小明",
                                              "email":"xm@example.com","role":"USER"})"));
  // Logging out removes both files and returns JSON null. It can be repeated: the second call
  // below finds no files and still must not fail.
  EXPECT_EQ(logout_qova_account(), Value(nullptr));
  EXPECT_FALSE(fs::exists(account_profile_path()));
  EXPECT_FALSE(fs::exists(account_vault_path()));
  logout_qova_account();  // nothing there: nothing to report
  EXPECT_EQ(*get_qova_account().find("loggedIn"), Value(false));
}

TEST_F(OnlineTest, ProfileReadingRules) {
  signed_in();
  const std::string vault = slurp(account_vault_path().string());
  struct Case {
    const char* profile;
    bool readable;
  } cases[] = {
      {R"({"sub":"s","name":"n","email":"e","role":"r","expiresAt":5})", true},
      {R"({"sub":"s","name":"n","email":"e","role":"r","expiresAt":5,"mine":[1]})", true},
      {" {\"sub\":\"s\",\"name\":\"n\",\"email\":\"e\",\"role\":\"r\",\"expiresAt\":5}\n\t", true},
      {R"({"sub":"s","name":"n","email":"e","role":"r","expiresAt":"5"})", false},
      {R"({"sub":"s","name":"n","email":"e","role":"r","expiresAt":-1})", false},
      {R"({"sub":"s","name":"n","email":"e","role":"r","expiresAt":5.5})", false},
      {R"({"sub":"s","name":"n","email":"e","role":"r","expiresAt":18446744073709551616})", false},
      {R"({"sub":"s","name":"n","email":"e","expiresAt":5})", false},
      {R"({"sub":null,"name":"n","email":"e","role":"r","expiresAt":5})", false},
      {R"({"sub":"s","sub":"t","name":"n","email":"e","role":"r","expiresAt":5})", false},
      {R"({"sub":"s","name":"n","email":"e","role":"r","expiresAt":5} x)", false},
      {"", false},
  };
  // The vault is rewritten along with the profile for each case, so a refusal can only come from
  // the profile text. Unknown keys and surrounding whitespace are accepted. A duplicate key, a
  // missing or null field, trailing text and an expiry of 18446744073709551616, one more than 64
  // bits hold, are refused.
  for (const auto& c : cases) {
    write_text(account_profile_path(), c.profile);
    write_text(account_vault_path(), vault);
    EXPECT_EQ(load_stored_account().has_value(), c.readable) << c.profile;
  }
}

// A profile that still carries its tokens in plain text is converted by the first load: the tokens
// go into a new vault and the profile is rewritten without them.
TEST_F(OnlineTest, LegacyProfileMovesItsTokensIntoTheVault) {
  write_text(account_profile_path(), R"({"sub":"s","name":"n","email":"e","role":"USER",
    "accessToken":"old-access","refreshToken":"old-refresh","expiresAt":99})");
  auto loaded = load_stored_account();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->access_token, "old-access");
  EXPECT_EQ(loaded->refresh_token, "old-refresh");
  ASSERT_TRUE(fs::exists(account_vault_path()));
  const Value profile = parse_json(slurp(account_profile_path().string()));
  ASSERT_TRUE(profile.if_object());
  // The five keys left are sub, name, email, role and expiresAt, so the refresh token is gone too.
  EXPECT_EQ(profile.if_object()->size(), 5u);
  EXPECT_EQ(profile.find("accessToken"), nullptr);
  auto again = load_stored_account();  // now from the vault
  ASSERT_TRUE(again);
  EXPECT_EQ(again->refresh_token, "old-refresh");

  // An empty access token is not legacy: it is a new-form profile and needs a vault.
  fs::remove(account_vault_path());
  // The non-empty refresh token is not enough to start the move. With the vault removed the load
  // fails, and it must not create a vault from half a set of tokens.
  write_text(account_profile_path(), R"({"sub":"s","name":"n","email":"e","role":"USER",
    "accessToken":"","refreshToken":"r","expiresAt":99})");
  EXPECT_FALSE(load_stored_account());
  EXPECT_FALSE(fs::exists(account_vault_path()));
}

TEST_F(OnlineTest, AVaultThatDoesNotOpenReadsAsSignedOut) {
  signed_in();
  const fs::path key = data_dir() / "qova_account.key";
  const std::string vault = slurp(account_vault_path().string());

  std::string damaged = vault;
  // Flips one bit in the middle byte and leaves the length alone, so the damage has to be noticed
  // from the content.
  damaged[damaged.size() / 2] ^= 0x01;
  write_text(account_vault_path(), damaged);
  EXPECT_FALSE(load_stored_account());

  // Putting the original bytes back makes the account load again, which shows that the failed
  // attempt changed neither the key nor the profile.
  write_text(account_vault_path(), vault);
  ASSERT_TRUE(load_stored_account());
  auto other_key = secure_random_bytes(sealing_key_bytes);  // another user's key
  ASSERT_TRUE(other_key);
  write_text(key, *other_key);
  // Owner-only permissions are set on the replaced key so that the refusal comes from the wrong
  // key and not from the permission check tested further down.
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(load_stored_account());
  EXPECT_TRUE(fs::exists(account_profile_path()));  // signed out, nothing deleted

  // A key file others can read is not trusted.
  signed_in();
  // Confirms that a fresh save opens with the key now in place, so the added group bit is the only
  // thing that can make the next load fail.
  ASSERT_TRUE(load_stored_account());
  fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
  EXPECT_FALSE(load_stored_account());
}

TEST_F(OnlineTest, LabelIsBoundIntoTheVault) {
  auto blob = token_protector().protect("secret", vault_entropy_label);
  ASSERT_TRUE(blob);
  EXPECT_TRUE(token_protector().unprotect(*blob, vault_entropy_label));
  // The blob and the protector are the same as in the successful call, so the label is the only
  // difference that can make opening fail.
  EXPECT_FALSE(token_protector().unprotect(*blob, "Korvendal.Vemto.SealCoffer.v1"));
}

// The auth centre's token endpoint, answering refreshes as the test says.
class RefreshTest : public OnlineTest {
 protected:
  // The handler copies the status and body because it runs after this function has returned. The
  // route is registered before the server starts, so tests call this once and first.
  void serve_token(int status, std::string body) {
    server_.post("/auth/token",
                 [status, body](const httplib::Request&, httplib::Response& res) { reply_json(res, status, body); });
    start();
  }
};

TEST_F(RefreshTest, ValidTokenIsUsedAsItIs) {
  serve_token(200, R"({"access_token":"new"})");
  // 61 s left is still valid. On a slow machine a second can pass before the
  // token is looked at; such a try proves nothing and is made again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::uint64_t before = unix_now_secs();
    // Earlier tries may already have caused a refresh, so the count is compared with its value
    // before this try and not with zero.
    const std::size_t asked = server_.count("/auth/token");
    signed_in(61);
    auto token = get_valid_access_token();
    // If the second changed, the token may have been judged with 60 s left, which counts as
    // expired, so the outcome says nothing.
    if (unix_now_secs() != before) continue;
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->access_token, "access-1");
    EXPECT_EQ(server_.count("/auth/token"), asked);
    return;
  }
  GTEST_SKIP() << "the clock moved during every try";
}

TEST_F(RefreshTest, ExpiringWithinSixtySecondsIsRefreshedAndSaved) {
  serve_token(200, R"({"access_token":"new-access","refresh_token":"new-refresh","expires_in":1200})");
  StoredAccount a = signed_in();
  a.expires_at = unix_now_secs() + 60;  // exactly 60 s left: not valid any more
  ASSERT_TRUE(save_stored_account(a));
  const std::uint64_t before = unix_now_secs();
  auto token = get_valid_access_token();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(token->access_token, "new-access");
  // The expiry is computed from a clock reading taken somewhere between the two readings here, so
  // it must lie between before + 1200 and the present time + 1200.
  EXPECT_GE(token->expires_at, before + 1200);
  EXPECT_LE(token->expires_at, unix_now_secs() + 1200);
  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"client_id":"korvendal-desktop","grant_type":"refresh_token","refresh_token":"refresh-1"})");
  // Reading the account back shows that the new refresh token was saved and not just returned.
  auto stored = load_stored_account();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->refresh_token, "new-refresh");
}

TEST_F(RefreshTest, ReplyWithoutTokensKeepsThemButMovesTheExpiry) {
  serve_token(200, R"({"expires_in":"soon"})");
  StoredAccount a = signed_in();
  a.expires_at = 0;  // always refreshed
  ASSERT_TRUE(save_stored_account(a));
  auto token = get_valid_access_token();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(token->access_token, "access-1");
  EXPECT_EQ(token->refresh_token, "refresh-1");
  // "soon" is not a number, so the lifetime is 900. Checking against 899 leaves room for the clock
  // to move on by one second between the refresh and this line.
  EXPECT_GE(token->expires_at, unix_now_secs() + 899);
  EXPECT_EQ(load_stored_account()->expires_at, token->expires_at);
}

TEST_F(RefreshTest, OnlyADefiniteRefusalSignsOut) {
  struct Case {
    int status;
    bool signs_out;
  } cases[] = {{401, true}, {400, true}, {503, false}, {500, false}, {429, false}};
  for (const auto& c : cases) {
    // Each case gets its own server and points the client at it. The account is signed in again as
    // well, because a refusal in the previous case has deleted it.
    kr::testing::HttpsStandIn auth;
    auth.post("/auth/token",
              [&](const httplib::Request&, httplib::Response& res) { reply_json(res, c.status, R"({"error":"x"})"); });
    auth.start();
    use_maker_web_base_for_tests(auth.base_url());
    StoredAccount a = signed_in();
    a.expires_at = 0;
    ASSERT_TRUE(save_stored_account(a));
    auto token = get_valid_access_token();
    ASSERT_FALSE(token) << c.status;
    // 400 and 401 mean the refresh token is no longer accepted, so both files go. The other
    // statuses may pass, so the account stays for a later try and the message names the status.
    if (c.signs_out) {
      EXPECT_EQ(token.error().message, "登录会话已失效，请重新登录 QOVA 账号") << c.status;
      EXPECT_FALSE(fs::exists(account_profile_path())) << c.status;
      EXPECT_FALSE(fs::exists(account_vault_path())) << c.status;
      EXPECT_EQ(*get_qova_account().find("loggedIn"), Value(false));
    } else {
      EXPECT_NE(token.error().message.find(std::to_string(c.status)), std::string::npos) << token.error().message;
      EXPECT_TRUE(load_stored_account()) << c.status;
    }
    // Holds for both outcomes: the refresh token must not leak into a message the user sees.
    EXPECT_EQ(token.error().message.find("refresh-1"), std::string::npos);
  }
}

TEST_F(RefreshTest, NoRefreshTokenOrNoAccountFailsWithoutARequest) {
  serve_token(200, "{}");
  EXPECT_EQ(get_valid_access_token().error().message, "请先登录 QOVA 通行证账号");
  // Expired and without a refresh token, so there is nothing to send. The message differs from the
  // one for no account, and the account remains stored.
  signed_in(0, "");
  auto token = get_valid_access_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "登录会话已过期，请重新登录 QOVA 账号");
  EXPECT_TRUE(load_stored_account());
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(RefreshTest, UnreachableAuthCentreKeepsTheAccount) {
  use_maker_web_base_for_tests("https://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port()));
  signed_in(0);
  auto token = get_valid_access_token();
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().message.starts_with("网络连接失败: ")) << token.error().message;
  // A network failure says nothing about the token, so the user stays signed in.
  EXPECT_TRUE(load_stored_account());
}

TEST_F(RefreshTest, ConcurrentRefreshesSendOneRequest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> arrived{0};
  server_.post("/auth/token", [&](const httplib::Request&, httplib::Response& res) {
    ++arrived;
    // Holds the first refresh open while the other callers arrive. The ten-second limit keeps a
    // failing run from hanging.
    released.wait_for(std::chrono::seconds(10));
    reply_json(res, 200, R"({"access_token":"fresh","expires_in":3600})");
  });
  start();
  signed_in(0);
  std::vector<std::future<kr::core::Result<StoredAccount>>> callers;
  // The async policy forces real threads. A deferred call would run only inside get(), one after
  // another, and would not test concurrency.
  for (int i = 0; i < 4; ++i) callers.push_back(std::async(std::launch::async, get_valid_access_token));
  while (arrived == 0) std::this_thread::yield();  // the first refresh is on its way
  release.set_value();
  for (auto& c : callers) {
    auto token = c.get();
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->access_token, "fresh");
  }
  // A caller that comes during the refresh or after it must take the saved "fresh" token and send
  // nothing of its own.
  EXPECT_EQ(server_.count("/auth/token"), 1u);
}

}  // namespace
}  // namespace kr::app::online
