#include "kr/app/commands/online_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "kr/app/online/account.hpp"
#include "kr/app/online/account_sign_in.hpp"
#include "kr/app/online/feedback.hpp"
#include "kr/app/online/online_catalog.hpp"

namespace kr::app {

using namespace kr::app::online;

namespace {

// Members in the order they are held: the account status has its own key
// order, and the services' replies pass on as they came.
CommandReply as_held(const kr::core::json::Value& value) { return kr::core::json::write_compact(value); }

CommandReply value_reply(kr::core::Result<kr::core::json::Value> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return as_held(*result);
}

const std::string& text(const CommandContext& c, std::string_view key) { return c.args.get<std::string>(key); }

}  // namespace

void register_online_commands(CommandTable& table, const CommandServices&) {
  table.add({"login_qova_account", CommandMode::async, {text_arg("accountId"), text_arg("password")},
             [](CommandContext& c) { return value_reply(login_qova_account(text(c, "accountId"), text(c, "password"))); },
             "登录线程异常: {}"});
  table.add({"register_qova_account", CommandMode::async,
             {text_arg("username"), text_arg("password"), text_arg("email")},
             [](CommandContext& c) {
               return value_reply(register_qova_account(text(c, "username"), text(c, "password"), text(c, "email")));
             },
             "注册线程异常: {}"});
  table.add({"delete_qova_account", CommandMode::async, {text_arg("password")},
             [](CommandContext& c) { return value_reply(delete_qova_account(text(c, "password"))); },
             "注销线程异常: {}"});
  table.add({"get_qova_account", CommandMode::sync, {}, [](CommandContext&) { return as_held(get_qova_account()); }});
  table.add({"logout_qova_account", CommandMode::sync, {},
             [](CommandContext&) { return as_held(logout_qova_account()); }});

  table.add({"submit_app_feedback", CommandMode::async,
             {object_arg<FeedbackSubmitInput, read_feedback_input>("input")},
             [](CommandContext& c) { return value_reply(submit_app_feedback(c.args.get<FeedbackSubmitInput>("input"))); },
             "反馈提交线程异常: {}"});
  table.add({"list_my_feedbacks", CommandMode::async, {}, [](CommandContext&) { return value_reply(list_my_feedbacks()); },
             "反馈查询线程异常: {}"});
  table.add({"mark_feedback_read", CommandMode::async, {optional_u64_arg("feedbackId"), bool_arg("all")},
             [](CommandContext& c) {
               const std::uint64_t* id = c.args.find<std::uint64_t>("feedbackId");
               return value_reply(mark_feedback_read(id ? std::optional(*id) : std::nullopt, c.args.get<bool>("all")));
             },
             "标记已读线程异常: {}"});

  table.add({"fetch_online_catalog", CommandMode::async, {optional_text_arg("category")},
             [](CommandContext& c) {
               const std::string* category = c.args.find<std::string>("category");
               return value_reply(fetch_online_catalog(category ? std::optional(*category) : std::nullopt));
             },
             "获取云端精选库线程异常: {}"});
  // A usage event never fails, not even when its worker does.
  table.add({"send_optin_telemetry", CommandMode::async, {text_arg("event")},
             [](CommandContext& c) { return as_held(send_optin_telemetry(text(c, "event"))); },
             {}, [](std::string_view) { return reply_null(); }});
}

}  // namespace kr::app
