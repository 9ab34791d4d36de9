/*
 * Sends user feedback to the feedback service, lists what the user has sent and marks answers as
 * read. Each of the three requests first gets a valid access token, which may trigger a refresh,
 * and returns that error if there is none. Submitting and listing accept a reply only if the HTTP
 * status is 200 and the body carries the service's success code; marking as read looks only at
 * whether a reply arrived. The request body for a submission is built by a separate function that
 * needs no network.
 */
#include "kr/app/online/feedback.hpp"

#include <algorithm>

#include "kr/app/online/account.hpp"
#include "kr/app/online/service_client.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/model/version.hpp"

template <>
struct kr::core::json::Describe<kr::app::online::FeedbackSubmitInput> {
  using T = kr::app::online::FeedbackSubmitInput;
  static constexpr std::string_view name = "FeedbackSubmitInput";
  // Only diagnosticsSummary may be absent. feedback_submit_body uses that absence to choose its
  // built-in summary.
  static constexpr auto fields = std::tuple{
      field("category", &T::category).required(),
      field("rating", &T::rating).required(),
      field("title", &T::title).required(),
      field("content", &T::content).required(),
      field("contact", &T::contact).required(),
      field("includeDiagnostics", &T::include_diagnostics).required(),
      field("diagnosticsSummary", &T::diagnostics_summary),
  };
};

namespace kr::app::online {

using kr::core::fail;
using kr::core::Result;
using kr::core::json::Value;

namespace {

// Counts code points, not bytes, by skipping UTF-8 continuation bytes, which have the form
// 10xxxxxx. Two Chinese characters take six bytes but count as 2, so the minimum length is fair to
// every script.
std::size_t count_characters(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// This service reports success as the string "00000", unlike the sign-in replies, whose code is
// the integer 0. A numeric zero is not accepted here.
bool code_is_success(const Value& body) {
  const Value* code = body.find("code");
  return code && code->if_string() && *code->if_string() == "00000";
}

// Prefers the service's own message and falls back to the given text when it is missing or not a
// string.
std::string message_or(const Value& body, std::string_view fallback) {
  const Value* m = body.find("message");
  return m && m->if_string() ? *m->if_string() : std::string(fallback);
}

Headers bearer(const StoredAccount& account) { return {{"Authorization", "Bearer " + account.access_token}}; }

}  // namespace

Result<FeedbackSubmitInput> read_feedback_input(const Value& input) {
  return kr::core::json::from_json_value<FeedbackSubmitInput>(input);
}

// Builds the whole submission without sending it. Text fields are trimmed here, so the stored text
// matches what submit_app_feedback measured.
Value feedback_submit_body(const FeedbackSubmitInput& input) {
  Value body = Value::object();
  body["app_key"] = "korvendal";
  body["app_name"] = "柯文达尔 Korvendal";
  body["category"] = input.category;
  // Forces the rating into 1 to 5 instead of refusing it: 0 is sent as 1 and 9 as 5.
  body["rating"] = static_cast<unsigned>(std::clamp<unsigned>(input.rating, 1, 5));
  body["title"] = kr::core::trim_white_space(input.title);
  body["content"] = kr::core::trim_white_space(input.content);
  body["contact"] = kr::core::trim_white_space(input.contact);
  body["app_version"] = kr::core::program_version;
  body["os"] = kr::core::program_os;
  body["arch"] = kr::core::program_arch;
  body["channel"] = "desktop";
  // Without the user's consent an empty text is sent, even if the input holds a summary. This test
  // must stay ahead of the one for the summary.
  if (!input.include_diagnostics) {
    body["diagnostics"] = "";
  } else if (input.diagnostics_summary) {
    body["diagnostics"] = *input.diagnostics_summary;
  } else {
    // The user agreed but gave no summary, so a small object with app, version and platform is
    // sent. The field is therefore an object in this case and a string in the other two.
    Value built_in = Value::object();
    built_in["app"] = "Korvendal";
    built_in["version"] = kr::core::program_version;
    built_in["os"] = kr::core::program_os;
    built_in["arch"] = kr::core::program_arch;
    body["diagnostics"] = std::move(built_in);
  }
  return body;
}

Result<Value> submit_app_feedback(const FeedbackSubmitInput& input) {
  auto account = get_valid_access_token();
  if (!account) return std::unexpected(account.error());
  // Measured after trimming, so padding does not help: "  abc " counts as 3 and is refused. The
  // check comes before the feedback request is made.
  if (count_characters(kr::core::trim_white_space(input.content)) < 4) return fail("反馈内容请至少填写 4 个字");
  HttpAgent agent = auth_http_agent(3);
  auto reply = auth_post_json(agent, post_request(feedback_base_url() + "/submit", {}, bearer(*account)),
                              feedback_submit_body(input));
  if (!reply) return std::unexpected(reply.error());
  // Returns the service's complete reply, including its code and message, whereas
  // list_my_feedbacks returns only the "data" part.
  if (reply->status == 200 && code_is_success(reply->body)) return std::move(reply->body);
  return fail(message_or(reply->body, "提交反馈失败，请检查登录状态后重试"));
}

Result<Value> list_my_feedbacks() {
  auto account = get_valid_access_token();
  if (!account) return std::unexpected(account.error());
  HttpAgent agent = auth_http_agent(3);
  HttpRequest request = get_request(feedback_base_url() + "/mine?app_key=korvendal", bearer(*account));
  request.headers.emplace_back("Accept", "application/json");
  // A GET has no JSON body, so it is sent directly and its answer goes through read_auth_reply,
  // which yields the same kind of status and body the other calls check.
  auto reply = read_auth_reply(agent.send(request));
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200 || !code_is_success(reply->body)) return fail(message_or(reply->body, "查询反馈列表失败"));
  if (const Value* data = reply->body.find("data")) return *data;
  // A successful reply without "data" becomes an empty list with an unread count of 0, so callers
  // can read both fields without a special case.
  Value empty = Value::object();
  empty["items"] = Value::array();
  empty["unread_count"] = 0;
  return empty;
}

// Marks one entry or all of them as read. Both fields are sent every time, with a null id when
// none is given, and the choice between them is left to the service.
Result<Value> mark_feedback_read(std::optional<std::uint64_t> feedback_id, bool all) {
  auto account = get_valid_access_token();
  if (!account) return std::unexpected(account.error());
  HttpAgent agent = auth_http_agent(3);
  Value body = Value::object();
  body["id"] = feedback_id ? Value(*feedback_id) : Value(nullptr);
  body["all"] = all;
  auto reply = auth_post_json(agent, post_request(feedback_base_url() + "/mark-read", {}, bearer(*account)), body);
  // Only a failure to get a reply is an error here. The status and code are not examined.
  if (!reply) return std::unexpected(reply.error());
  return Value(nullptr);  // whatever the service answered
}

}  // namespace kr::app::online
