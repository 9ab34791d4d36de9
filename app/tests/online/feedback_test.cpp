#include "kr/app/online/feedback.hpp"

#include <gtest/gtest.h>

#include "kr/core/model/version.hpp"
#include "online_fixture.hpp"

namespace kr::app::online {
namespace {

using kr::core::json::Value;
using testing::OnlineTest;
using testing::parse_json;
using testing::reply_json;

// Goes through the real reader, so the padded category, title and contact reach the code under
// test untrimmed. The content is written as a JSON string to escape quotes or control characters.
// ASSERT cannot be used in a function that returns a value, so a failed read is reported and an
// empty input is returned.
FeedbackSubmitInput input_with(std::string content, unsigned rating = 3) {
  auto input = read_feedback_input(
      parse_json(R"({"category":" bug ","rating":)" + std::to_string(rating) + R"(,"title":" 标题 ","content":)" +
                 kr::core::json::write_compact(Value(content)) + R"(,"contact":" qq ","includeDiagnostics":false})"));
  EXPECT_TRUE(input) << input.error().message;
  return input ? *input : FeedbackSubmitInput{};
}

TEST(FeedbackInput, ReadingRules) {
  const std::string base = R"("category":"bug","title":"t","content":"c","contact":"","includeDiagnostics":true)";
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {"{" + base + R"(,"rating":5})", true},
      {"{" + base + R"(,"rating":255,"diagnosticsSummary":null,"extra":1})", true},
      {"{" + base + R"(,"rating":300})", false},
      {"{" + base + R"(,"rating":-1})", false},
      {"{" + base + R"(,"rating":2.5})", false},
      {"{" + base + R"(,"rating":null})", false},
      {"{" + base + R"(})", false},
      {"{" + base + R"(,"rating":1,"title":"again"})", false},
      {R"({"category":"bug","rating":1,"title":"t","content":"c","contact":null,"includeDiagnostics":true})", false},
  };
  // Reading checks form and leaves the 1 to 5 scale to the body builder: 255 is readable, while
  // 300, -1, 2.5 and null are not. A null diagnosticsSummary and unknown keys are accepted, but a
  // null contact or a repeated title is refused.
  for (const auto& c : cases) EXPECT_EQ(read_feedback_input(parse_json(c.text)).has_value(), c.readable) << c.text;
}

TEST(FeedbackBody, ClampsTrimsAndChoosesTheDiagnostics) {
  struct Case {
    unsigned rating;
    unsigned sent;
  } ratings[] = {{0, 1}, {1, 1}, {3, 3}, {5, 5}, {9, 5}, {255, 5}};
  for (const auto& r : ratings) {
    // Ratings outside the scale move to the nearest end, so 0 is sent as 1 and both 9 and 255 as
    // 5.
    EXPECT_EQ(*feedback_submit_body(input_with("内容足够", r.rating)).find("rating"), Value(r.sent)) << r.rating;
  }

  const std::string version(kr::core::program_version);
  FeedbackSubmitInput input = input_with("  some text  ");
  input.diagnostics_summary = parse_json(R"({"gpu":"x"})");
  Value body = feedback_submit_body(input);
  // Sorted keys make the comparison independent of insertion order. Title, content and contact are
  // trimmed, but the category keeps its spaces. Diagnostics is an empty string although a summary
  // was set, because the user did not agree to include it.
  EXPECT_EQ(kr::core::json::write_compact(body, kr::core::json::KeyOrder::sorted),
            R"({"app_key":"korvendal","app_name":"柯文达尔 Korvendal","app_version":")" + version +
                R"(","arch":"x86_64","category":" bug ","channel":"desktop","contact":"qq","content":"some text",)"
                R"("diagnostics":"","os":"windows","rating":3,"title":"标题"})");
  input.include_diagnostics = true;
  EXPECT_EQ(*feedback_submit_body(input).find("diagnostics"), parse_json(R"({"gpu":"x"})"));
  // With consent but no summary, a small default object with the app, version and platform is sent
  // in its place.
  input.diagnostics_summary.reset();
  EXPECT_EQ(*feedback_submit_body(input).find("diagnostics"),
            parse_json(R"({"app":"Korvendal","version":")" + version + R"(","os":"windows","arch":"x86_64"})"));
}

class FeedbackTest : public OnlineTest {
 protected:
  // Answers both POST and GET on the path with the same reply. It does not start the server, so
  // the test must call start() afterwards.
  void serve(const std::string& path, int status, std::string body) {
    const auto handler = [status, body](const httplib::Request&, httplib::Response& res) {
      reply_json(res, status, body);
    };
    server_.post("/api/v1/inquiry/feedback" + path, handler);
    server_.get("/api/v1/inquiry/feedback" + path, handler);
  }
};

TEST_F(FeedbackTest, SignedOutCallsFailBeforeAnyRequest) {
  serve("/submit", 200, R"({"code":"00000"})");
  start();
  // "ab" is also too short to submit, so this message shows that the account is checked before the
  // content.
  EXPECT_EQ(submit_app_feedback(input_with("ab")).error().message, "请先登录 QOVA 通行证账号");
  EXPECT_EQ(list_my_feedbacks().error().message, "请先登录 QOVA 通行证账号");
  EXPECT_EQ(mark_feedback_read(1, false).error().message, "请先登录 QOVA 通行证账号");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FeedbackTest, SubmissionNeedsFourCharactersAndTheStringCode) {
  serve("/submit", 200, R"({"code":"00000","data":{"id":7},"message":"ok"})");
  start();
  signed_in();
  // The length is taken after trimming and in characters. The padded text has 7 characters, and
  // the trimmed one takes 9 bytes in UTF-8, but only 3 characters count, so nothing is sent.
  EXPECT_EQ(submit_app_feedback(input_with("  三个字  ")).error().message, "反馈内容请至少填写 4 个字");
  EXPECT_TRUE(server_.requests().empty());

  auto sent = submit_app_feedback(input_with(" 四个汉字 "));
  ASSERT_TRUE(sent) << sent.error().message;
  // A submission returns the whole reply, with code and message, unlike the list, which returns
  // only its data.
  EXPECT_EQ(*sent, parse_json(R"({"code":"00000","data":{"id":7},"message":"ok"})"));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v1/inquiry/feedback/submit");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-1");
  EXPECT_NE(seen[0].body.find(R"("content":"四个汉字")"), std::string::npos);
}

TEST_F(FeedbackTest, RefusalsGiveTheServiceMessageOrTheirOwnText) {
  server_.post("/api/v1/inquiry/feedback/submit", [](const httplib::Request& req, httplib::Response& res) {
    // The request's own content selects the reply, so one route can serve both refusals.
    if (req.body.find("numeric") != std::string::npos) {
      reply_json(res, 200, R"({"code":0,"message":"编码不对"})");
    } else {
      reply_json(res, 401, R"({"code":"00000"})");
    }
  });
  start();
  signed_in();
  // The number 0 is not the string "00000", so a reply with status 200 is still a refusal, and its
  // message is shown.
  EXPECT_EQ(submit_app_feedback(input_with("numeric code")).error().message, "编码不对");
  // The right code does not make up for status 401. This reply has no message, so the command uses
  // its own text.
  EXPECT_EQ(submit_app_feedback(input_with("wrong status")).error().message, "提交反馈失败，请检查登录状态后重试");
}

TEST_F(FeedbackTest, ListPassesTheDataOnAndDefaultsWhenThereIsNone) {
  struct Case {
    int status;
    const char* reply;
    std::optional<std::string> data;  // none: the command fails with `error`
    const char* error;
  } cases[] = {
      {200, R"({"code":"00000","data":{"items":[{"id":1}],"unread_count":1}})",
       R"({"items":[{"id":1}],"unread_count":1})", ""},
      {200, R"({"code":"00000"})", R"({"items":[],"unread_count":0})", ""},
      {200, R"({"code":"00000","data":null})", "null", ""},
      {200, R"({"code":"A0001","message":"未授权"})", std::nullopt, "未授权"},
      {500, "<html>", std::nullopt, "查询反馈列表失败"},
  };
  std::size_t next = 0;
  server_.get("/api/v1/inquiry/feedback/mine", [&](const httplib::Request&, httplib::Response& res) {
    // The handler reads next by reference, so it answers with the case the loop is on. That works
    // because the command waits for its reply before the loop moves forward.
    reply_json(res, cases[next].status, cases[next].reply);
  });
  start();
  signed_in();
  for (; next < std::size(cases); ++next) {
    const auto& c = cases[next];
    auto list = list_my_feedbacks();
    if (c.data) {
      ASSERT_TRUE(list) << c.reply << ": " << list.error().message;
      // A missing data key gives the empty list with a zero count, but an explicit null is passed
      // on as null.
      EXPECT_EQ(*list, parse_json(*c.data)) << c.reply;
    } else {
      ASSERT_FALSE(list) << c.reply;
      // A reply that is not JSON has no message to show, so the "<html>" case ends in the
      // command's own text.
      EXPECT_EQ(list.error().message, c.error);
    }
  }
  const auto seen = server_.requests();
  EXPECT_EQ(seen[0].target, "/api/v1/inquiry/feedback/mine?app_key=korvendal");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-1");
}

TEST_F(FeedbackTest, MarkingReadIgnoresTheReply) {
  serve("/mark-read", 500, "oops");
  start();
  signed_in();
  auto one = mark_feedback_read(42, false);
  // Status 500 and a body that is not JSON still count as success, and the result is null.
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(*one, Value(nullptr));
  ASSERT_TRUE(mark_feedback_read(std::nullopt, true));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"all":false,"id":42})");
  // When everything is marked, the id is still sent, as an explicit null.
  EXPECT_EQ(seen[1].body, R"({"all":true,"id":null})");
}

TEST_F(FeedbackTest, FeedbackFollowsUpToThreeRedirectsWithoutTheBearer) {
  server_.get("/api/v1/inquiry/feedback/mine", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/moved/mine");
  });
  server_.get("/moved/mine", [](const httplib::Request& req, httplib::Response& res) {
    // Returns the Authorization header it received as the data, so the test can see what crossed
    // the redirect. An absent header reads as an empty string, which is what the check below
    // expects.
    reply_json(res, 200, R"({"code":"00000","data":")" + req.get_header_value("Authorization") + "\"}");
  });
  start();
  signed_in();
  auto list = list_my_feedbacks();
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, Value(""));
}

}  // namespace
}  // namespace kr::app::online
