/*
 * Connects command names to the account, feedback, catalog, update and LAN push services. A
 * handler reads its arguments from the context, calls one service and turns the outcome into reply
 * text or an error; small helpers do this for JSON values and for typed records. The update
 * download does more: it emits progress events while it works and may queue a step for the UI
 * thread. Update and LAN push options are copied into the handlers at registration.
 */
#include "kr/app/commands/online_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "kr/app/online/account.hpp"
#include "kr/app/online/account_sign_in.hpp"
#include "kr/app/online/feedback.hpp"
#include "kr/app/online/lan_push.hpp"
#include "kr/app/online/online_catalog.hpp"
#include "kr/app/online/updater.hpp"
#include "kr/app/platform/shell.hpp"

namespace kr::app {

using namespace kr::app::online;

namespace {

// Members in the order they are held: the account status has its own key
// order, and the services' replies pass on as they came.
CommandReply as_held(const kr::core::json::Value& value) { return kr::core::json::write_compact(value); }

// Taken by value so that the error can be moved out whole. A success is written in the member
// order the service gave it.
CommandReply value_reply(kr::core::Result<kr::core::json::Value> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return as_held(*result);
}

// Gives a reference to the argument instead of a copy, so use it within the handler, while the
// context is alive.
const std::string& text(const CommandContext& c, std::string_view key) { return c.args.get<std::string>(key); }

// An argument that is found is copied even when its text is empty; nullopt stands for one that is
// not found.
std::optional<std::string> optional_text(const CommandContext& c, std::string_view key) {
  const std::string* given = c.args.find<std::string>(key);
  return given ? std::optional(*given) : std::nullopt;
}

// T must be a type that reply_record can write. The result is borrowed as const, so its error is
// copied, unlike in value_reply.
template <class T>
CommandReply record_reply(const kr::core::Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return reply_record(*result);
}

// Runs the whole download before it returns. The progress callback borrows the context by
// reference and is meant for use during that call; keeping it longer would leave it with a
// dangling reference.
CommandReply download_update(CommandContext& c, const UpdateSetup& setup) {
  const DownloadRequest request{text(c, "assetUrl"), text(c, "expectedSha256"), text(c, "assetName"),
                                optional_text(c, "signedManifest"), c.args.get<bool>("launchAfter")};
  const auto progress = [&c](const DownloadProgress& p) {
    // A progress record that cannot be turned into JSON is dropped without stopping the download.
    if (auto payload = kr::core::json::to_json_compact(p)) c.emit(update_progress_event, std::move(*payload));
  };
  auto done = download_and_verify_update(request, progress, setup);
  // A failure leaves here, before the UI step is queued, so no file is shown for a download that
  // did not succeed.
  if (!done) return std::unexpected(std::move(done.error()));
  // The file manager is asked from the UI thread; the reply does not wait.
  if (request.launch_after) {
    // The closure holds its own copy of the result: it may run after this function has returned,
    // and the reply below still needs the original.
    c.on_ui([shown = *done](Shell& app) { show_verified_download(shown, true, app.opener()); });
  }
  return reply_record(*done);
}

}  // namespace

// The names a handler reads must match the argument list declared beside it. Asynchronous entries
// other than the usage event carry a message with {} for the failure detail; the synchronous ones
// give none.
void register_online_commands(CommandTable& table, const CommandServices& services) {
  table.add(
      {"login_qova_account",
       CommandMode::async,
       {text_arg("accountId"), text_arg("password")},
       [](CommandContext& c) { return value_reply(login_qova_account(text(c, "accountId"), text(c, "password"))); },
       "登录线程异常: {}"});
  table.add({"register_qova_account",
             CommandMode::async,
             {text_arg("username"), text_arg("password"), text_arg("email")},
             [](CommandContext& c) {
               return value_reply(register_qova_account(text(c, "username"), text(c, "password"), text(c, "email")));
             },
             "注册线程异常: {}"});
  table.add({"delete_qova_account",
             CommandMode::async,
             {text_arg("password")},
             [](CommandContext& c) { return value_reply(delete_qova_account(text(c, "password"))); },
             "注销线程异常: {}"});
  // The account status is a plain value without an error branch, so it is written directly instead
  // of through value_reply.
  table.add({"get_qova_account", CommandMode::sync, {}, [](CommandContext&) { return as_held(get_qova_account()); }});
  table.add(
      {"logout_qova_account", CommandMode::sync, {}, [](CommandContext&) { return as_held(logout_qova_account()); }});

  table.add(
      {"submit_app_feedback",
       CommandMode::async,
       {object_arg<FeedbackSubmitInput, read_feedback_input>("input")},
       [](CommandContext& c) { return value_reply(submit_app_feedback(c.args.get<FeedbackSubmitInput>("input"))); },
       "反馈提交线程异常: {}"});
  table.add({"list_my_feedbacks",
             CommandMode::async,
             {},
             [](CommandContext&) { return value_reply(list_my_feedbacks()); },
             "反馈查询线程异常: {}"});
  table.add({"mark_feedback_read",
             CommandMode::async,
             {optional_u64_arg("feedbackId"), bool_arg("all")},
             [](CommandContext& c) {
               // The id may be absent. Both the optional id and the "all" flag are passed on, and
               // the service decides how they combine.
               const std::uint64_t* id = c.args.find<std::uint64_t>("feedbackId");
               return value_reply(mark_feedback_read(id ? std::optional(*id) : std::nullopt, c.args.get<bool>("all")));
             },
             "标记已读线程异常: {}"});

  table.add({"fetch_online_catalog",
             CommandMode::async,
             {optional_text_arg("category")},
             [](CommandContext& c) { return value_reply(fetch_online_catalog(optional_text(c, "category"))); },
             "获取云端精选库线程异常: {}"});
  // The capture copies the update setup, since the services parameter is a reference that need not
  // last until the command runs.
  table.add({"check_for_update",
             CommandMode::async,
             {optional_text_arg("channel")},
             [setup = services.update](CommandContext& c) {
               return record_reply(check_for_update(optional_text(c, "channel"), setup));
             },
             "检查更新线程异常: {}"});
  table.add({"download_and_verify_update",
             CommandMode::async,
             {text_arg("assetUrl"), text_arg("expectedSha256"), text_arg("assetName"),
              optional_text_arg("signedManifest"), bool_arg("launchAfter")},
             [setup = services.update](CommandContext& c) { return download_update(c, setup); },
             "更新下载线程异常: {}"});

  // The service builds the finished reply itself, so no helper wraps it here.
  table.add({"start_lan_push",
             CommandMode::async,
             {text_arg("wallpaperId")},
             [options = services.lan_push](CommandContext& c) {
               return start_lan_push_reply(text(c, "wallpaperId"), options);
             },
             "启动局域网推送异常: {}"});
  // The stated return type converts what stop_lan_push gives into a CommandReply.
  table.add({"stop_lan_push", CommandMode::sync, {}, [](CommandContext&) -> CommandReply { return stop_lan_push(); }});

  // A usage event never fails, not even when its worker does.
  table.add({"send_optin_telemetry",
             CommandMode::async,
             {text_arg("event")},
             [](CommandContext& c) { return as_held(send_optin_telemetry(text(c, "event"))); },
             {},
             [](std::string_view) { return reply_null(); }});
}

}  // namespace kr::app
