// The online rows of the command table, called the way the page calls them.
#include "kr/app/commands/online_commands.hpp"

#include <gtest/gtest.h>

#include "online_fixture.hpp"
#include "support/command_calls.hpp"

namespace kr::app::online {
namespace {

using testing::OnlineTest;
using testing::parse_json;
using testing::reply_json;

class OnlineCommandsTest : public OnlineTest {
 protected:
  kr::app::testing::Answer call(const std::string& name, const std::string& args = "{}") {
    return kr::app::testing::call(dispatcher_, name, args);
  }
  Dispatcher dispatcher_{build_command_table(default_command_services())};
};

TEST_F(OnlineCommandsTest, ArgumentsAreReadBeforeAnyBodyRuns) {
  start();
  struct Case {
    const char* name;
    const char* args;
    const char* error_start;
  } cases[] = {
      {"login_qova_account", R"({"accountId":"a"})", "invalid args `password` for command `login_qova_account`"},
      {"register_qova_account", R"({"username":"abc","password":"123456","email":null})",
       "invalid args `email` for command `register_qova_account`"},
      {"submit_app_feedback", R"({"input":{"category":"bug","rating":300,"title":"t","content":"long enough",
        "contact":"","includeDiagnostics":false}})", "invalid args `input` for command `submit_app_feedback`"},
      {"mark_feedback_read", R"({"feedbackId":-1,"all":false})", "invalid args `feedbackId` for command `mark_feedback_read`"},
      {"send_optin_telemetry", "{}", "invalid args `event` for command `send_optin_telemetry`"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_TRUE(answer.payload.starts_with(c.error_start)) << answer.payload;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OnlineCommandsTest, RowsAnswerTheBodiesReplies) {
  server_.get("/korvendal-api/api/v1/catalog", [](const httplib::Request& req, httplib::Response& res) {
    reply_json(res, 200, R"({"items":[],"query":")" + req.get_param_value("category") + "\"}");
  });
  server_.post("/api/v1/inquiry/feedback/mark-read", [](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 500, "{}");
  });
  start();
  EXPECT_EQ(call("get_qova_account").payload, R"({"loggedIn":false,"sub":"","name":"","email":"","role":""})");
  auto signed_out = call("list_my_feedbacks");
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.payload, "请先登录 QOVA 通行证账号");

  auto catalog = call("fetch_online_catalog", R"({"category":"a b"})");
  ASSERT_TRUE(catalog.ok) << catalog.payload;
  EXPECT_EQ(catalog.payload, R"({"items":[],"query":"a b"})");
  EXPECT_TRUE(call("fetch_online_catalog", R"({"category":null})").ok);

  signed_in();
  EXPECT_EQ(call("get_qova_account").payload,
            R"({"loggedIn":true,"sub":"sub-1","name":"小明","email":"xm@example.com","role":"USER"})");
  const auto marked = call("mark_feedback_read", R"({"all":true})");
  ASSERT_TRUE(marked.ok) << marked.payload;
  EXPECT_EQ(marked.payload, "null");
  EXPECT_EQ(server_.requests().back().body, R"({"all":true,"id":null})");
  EXPECT_EQ(call("logout_qova_account").payload, "null");
  EXPECT_FALSE(load_stored_account());
}

TEST_F(OnlineCommandsTest, TelemetryAnswersNullWhateverHappens) {
  use_maker_web_base_for_tests("https://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port()));
  const auto answer = call("send_optin_telemetry", R"({"event":"app_launch"})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
}

}  // namespace
}  // namespace kr::app::online
