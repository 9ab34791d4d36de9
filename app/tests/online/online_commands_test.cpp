// The online rows of the command table, called the way the page calls them.
#include "kr/app/commands/online_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kr/app/online/lan_push.hpp"
#include "kr/core/model/version.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/update/sha256.hpp"
#include "online/update_stand_in.hpp"
#include "online_fixture.hpp"
#include "support/command_calls.hpp"
#include "support/fake_ui.hpp"

namespace kr::app::online {
namespace {

using testing::OnlineTest;
using testing::parse_json;
using testing::reply_json;

// Drives the table through a dispatcher with the default services, so a call passes through name
// lookup and argument reading before it reaches a body.
class OnlineCommandsTest : public OnlineTest {
 protected:
  kr::app::testing::Answer call(const std::string& name, const std::string& args = "{}") {
    return kr::app::testing::call(dispatcher_, name, args);
  }
  Dispatcher dispatcher_{build_command_table(default_command_services())};
};

// Each row has an argument that is missing, of the wrong type or out of range, and the error names
// that argument and the command. For feedback it names the outer `input`, not a member inside it.
// The row with a null `expectedSha256` lacks `launchAfter` too, yet the error names the former.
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
        "contact":"","includeDiagnostics":false}})",
       "invalid args `input` for command `submit_app_feedback`"},
      {"mark_feedback_read", R"({"feedbackId":-1,"all":false})",
       "invalid args `feedbackId` for command `mark_feedback_read`"},
      {"send_optin_telemetry", "{}", "invalid args `event` for command `send_optin_telemetry`"},
      {"check_for_update", R"({"channel":5})", "invalid args `channel` for command `check_for_update`"},
      {"download_and_verify_update",
       R"({"assetUrl":"https://download.qova.example/a.exe","expectedSha256":"","assetName":"a.exe","signedManifest":null})",
       "invalid args `launchAfter` for command `download_and_verify_update`"},
      {"download_and_verify_update", R"({"assetUrl":"https://download.qova.example/a.exe","expectedSha256":null})",
       "invalid args `expectedSha256` for command `download_and_verify_update`"},
      {"start_lan_push", R"({"wallpaperId":7})", "invalid args `wallpaperId` for command `start_lan_push`"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_TRUE(answer.payload.starts_with(c.error_start)) << answer.payload;
  }
  EXPECT_TRUE(server_.requests().empty());
}

// Walks one session in order: signed out, a catalog fetch that needs no account, signed in,
// marking feedback as read, then logout. The steps share the stored account, so their order
// matters.
TEST_F(OnlineCommandsTest, RowsAnswerTheBodiesReplies) {
  // Echoes the decoded category, so "a b" in the reply shows that the space survived escaping on
  // the way out.
  server_.get("/korvendal-api/api/v1/catalog", [](const httplib::Request& req, httplib::Response& res) {
    reply_json(res, 200, R"({"items":[],"query":")" + req.get_param_value("category") + "\"}");
  });
  server_.post("/api/v1/inquiry/feedback/mark-read",
               [](const httplib::Request&, httplib::Response& res) { reply_json(res, 500, "{}"); });
  start();
  EXPECT_EQ(call("get_qova_account").payload, R"({"loggedIn":false,"sub":"","name":"","email":"","role":""})");
  auto signed_out = call("list_my_feedbacks");
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.payload, "请先登录 QOVA 通行证账号");

  auto catalog = call("fetch_online_catalog", R"({"category":"a b"})");
  ASSERT_TRUE(catalog.ok) << catalog.payload;
  EXPECT_EQ(catalog.payload, R"({"items":[],"query":"a b"})");
  EXPECT_TRUE(call("fetch_online_catalog", R"({"category":null})").ok);

  // Writes the account straight to the store without a login call. The same dispatcher reports it
  // on the next call, so the rows look at the store each time they are called.
  signed_in();
  EXPECT_EQ(call("get_qova_account").payload,
            R"({"loggedIn":true,"sub":"sub-1","name":"小明","email":"xm@example.com","role":"USER"})");
  // The route answers 500, yet the command still replies null. The omitted `feedbackId` is sent as
  // "id":null.
  const auto marked = call("mark_feedback_read", R"({"all":true})");
  ASSERT_TRUE(marked.ok) << marked.payload;
  EXPECT_EQ(marked.payload, "null");
  EXPECT_EQ(server_.requests().back().body, R"({"all":true,"id":null})");
  EXPECT_EQ(call("logout_qova_account").payload, "null");
  EXPECT_FALSE(load_stored_account());
}

TEST_F(OnlineCommandsTest, TelemetryAnswersNullWhateverHappens) {
  // Nothing listens on this port, so the send fails at the connection. The fixture's TearDown puts
  // the base back.
  use_maker_web_base_for_tests("https://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port()));
  const auto answer = call("send_optin_telemetry", R"({"event":"app_launch"})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The update rows against the download site's loopback stand-in, with a
// UI thread of the test's own for what they hand to the window.
std::optional<std::uint64_t> bytes_of(const kr::app::testing::HeardEvent& heard, std::string_view key) {
  // An absent key gives nullopt, which equals no byte count, so a comparison with a number fails
  // instead of passing on a default of 0.
  const auto payload = parse_json(heard.payload);
  const auto* member = payload.find(key);
  return member ? member->as_u64() : std::nullopt;
}

class UpdateRowsTest : public OnlineTest {
 protected:
  static constexpr std::string_view installer_name = "Korvendal-1.2.0-x64-setup.exe";

  static CommandServices services_for(const test::UpdateStandIn& site) {
    CommandServices services = default_command_services();
    services.update = site.setup();
    return services;
  }
  std::string installer_path() const { return "/downloads/korvendal/" + std::string(installer_name); }
  // The arguments the update card sends for the installer `bytes` signs.
  std::string download_args(const std::string& bytes, bool launch_after) const {
    // Size and digest are computed from `bytes`, so the envelope fits exactly that content. A test
    // makes a mismatch by serving something else at the same path. Doubled braces are literal
    // braces to fmt.
    const std::string envelope = test::UpdateStandIn::signer().envelope(fmt::format(
        R"({{"v":1,"version":"1.2.0","publishedAt":"2025-03-01","assets":[{{"name":"{}","size":{},"sha256":"{}"}}]}})",
        installer_name, bytes.size(), kr::core::sha256_hex(bytes)));
    // write_compact adds the quotes and escapes for the URL and the envelope, which is why their
    // placeholders stand unquoted while the asset name's is quoted. The bool prints as true or
    // false, which is valid JSON.
    return fmt::format(R"({{"assetUrl":{},"expectedSha256":"","assetName":"{}","signedManifest":{},"launchAfter":{}}})",
                       kr::core::json::write_compact(site_.url(installer_path())), installer_name,
                       kr::core::json::write_compact(envelope), launch_after);
  }

  // Must stay declared before `dispatcher_`: members are initialised in declaration order, and the
  // dispatcher's initialiser reads this site. Destruction runs the other way, so the dispatcher
  // goes first.
  test::UpdateStandIn site_;
  Dispatcher dispatcher_{build_command_table(services_for(site_))};
};

// The reply is compared as text, which fixes the key order as well as the values. Along the way "
// BETA " selects beta.json, "v9.1.0" loses its prefix, " AB " becomes "ab", and the asset without
// a URL gets one on the download host. With no envelope, "signatureVerified" is false and
// "signedManifest" is left out.
TEST_F(UpdateRowsTest, CheckReadsTheChannelAndRepliesTheReportInItsKeyOrder) {
  site_.serve_json(
      "/downloads/korvendal/beta.json",
      R"({"tag_name":"v9.1.0","prerelease":true,"assets":[{"name":"K-9.1.0-x64-setup.exe","size":7,"sha256":" AB "}]})");
  site_.serve_json("/downloads/korvendal/latest.json", R"({"tag_name":"1.0.0"})");

  const auto beta = kr::app::testing::call(dispatcher_, "check_for_update", R"({"channel":" BETA "})");
  ASSERT_TRUE(beta.ok) << beta.payload;
  EXPECT_EQ(
      beta.payload,
      fmt::format(R"({{"currentVersion":"{}","latestVersion":"9.1.0","hasUpdate":true,"notes":"","publishedAt":"",)"
                  R"("releaseUrl":"https://www.site.test/korvendal.html#download","assetUrl":"{}",)"
                  R"("assetName":"K-9.1.0-x64-setup.exe","assetSize":7,"assetSha256":"ab","channel":"beta",)"
                  R"("signatureVerified":false}})",
                  kr::core::program_version, site_.url("/downloads/korvendal/K-9.1.0-x64-setup.exe")));

  // A missing, null or unknown channel falls back to stable; "beta1" is not taken as a prefix
  // match for beta.
  for (const char* args : {"{}", R"({"channel":null})", R"({"channel":"beta1"})"}) {
    const auto stable = kr::app::testing::call(dispatcher_, "check_for_update", args);
    ASSERT_TRUE(stable.ok) << stable.payload;
    const auto reply = parse_json(stable.payload);
    EXPECT_EQ(*reply.find("channel")->if_string(), "stable") << args;
    EXPECT_EQ(*reply.find("latestVersion")->if_string(), "1.0.0") << args;
  }
  // One beta call and three stable ones, each of which fetched its own manifest and no other.
  EXPECT_EQ(site_.server().count("/downloads/korvendal/beta.json"), 1u);
  EXPECT_EQ(site_.server().count("/downloads/korvendal/latest.json"), 3u);
}

// Follows one download from the worker to the UI thread, then repeats it without the launch flag
// and with wrong bytes. All three calls share `ui`, so the later checks count on what the first
// one left there.
TEST_F(UpdateRowsTest, DownloadTellsThePageItsProgressAndShowsTheFileFromTheUiThread) {
  const std::string installer(5u << 19, 'k');  // 2.5 MiB: progress at 0, 1 and 2 MiB and at the end
  site_.serve(installer_path(), 200, installer);
  kr::app::testing::FakeUi ui;
  auto started = kr::app::testing::start_call(dispatcher_, "download_and_verify_update", download_args(installer, true),
                                              false, ui.poster());
  ASSERT_TRUE(started.handled);
  const auto answer = started.answer.wait();
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
  // Comes after the answer and before the reads below, so that work posted to the UI thread during
  // the download has run by the time events and shown files are examined.
  ui.drain();
  const auto ui_thread = ui.ui_thread();

  const auto reply = parse_json(answer->payload);
  const std::string file = *reply.find("filePath")->if_string();
  EXPECT_EQ(kr::testing::slurp(file), installer);
  EXPECT_EQ(*reply.find("sha256")->if_string(), kr::core::sha256_hex(installer));

  std::vector<std::uint64_t> done;
  for (const auto& heard : ui.events()) {
    EXPECT_EQ(heard.event, update_progress_event);
    EXPECT_EQ(heard.thread, ui_thread);
    EXPECT_EQ(bytes_of(heard, "bytesTotal"), installer.size()) << heard.payload;
    // A missing count becomes UINT64_MAX, because 0 would pass for the expected first report.
    done.push_back(bytes_of(heard, "bytesDone").value_or(UINT64_MAX));
  }
  // In bytes: 0, 1048576, 2097152 and 2621440. The last is not a whole MiB, so it shows that the
  // end is reported in its own right.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 1u << 20, 2u << 20, installer.size()}));
  ASSERT_EQ(ui.shown().size(), 1u);
  EXPECT_EQ(ui.shown()[0].file, fs::path(file));
  EXPECT_EQ(ui.shown()[0].thread, ui_thread) << "the file manager was asked off the UI thread";

  // Not asked to show it: nothing is shown. A file whose digest does not
  // match is never shown either, and the page hears what arrived.
  auto quiet = kr::app::testing::start_call(dispatcher_, "download_and_verify_update", download_args(installer, false),
                                            false, ui.poster());
  // Waiting here also keeps the two downloads apart, so the served file is not swapped while this
  // one is still reading it.
  ASSERT_TRUE(quiet.answer.wait()->ok);
  // The arguments below still sign the 2.5 MiB installer while the site now sends these 8 bytes,
  // so the digest cannot match. The launch flag is true, which leaves the refusal as the only
  // reason for showing nothing.
  site_.serve(installer_path(), 200, "tampered");
  auto tampered = kr::app::testing::start_call(dispatcher_, "download_and_verify_update",
                                               download_args(installer, true), false, ui.poster());
  const auto refused = tampered.answer.wait();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_TRUE(refused->payload.starts_with("安装包 SHA-256 完整性校验未通过")) << refused->payload;
  ui.drain();
  // The one entry is from the first download; neither later call added to it.
  EXPECT_EQ(ui.shown().size(), 1u);
  EXPECT_EQ(bytes_of(ui.events().back(), "bytesDone"), 8u);
}

// The LAN share rows on 127.0.0.1 (the address probe aims there), over a
// library of the test's own.
class LanRowsTest : public OnlineTest {
 protected:
  // Stops the share, then polls every 5 ms for up to 20 s until its threads are gone. This has to
  // finish before the base TearDown and before the temporary folder is removed with the fixture,
  // since a live thread could still be serving a file from it. A leftover thread would also upset
  // the count in a later test.
  void TearDown() override {
    stop_active_lan_push();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (lan_push_live_threads() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(lan_push_live_threads(), 0u);
    OnlineTest::TearDown();
  }
  // Fixing both probe addresses makes the "lanIp" and the URLs in the reply predictable on any
  // machine.
  static CommandServices loopback_share() {
    CommandServices services = default_command_services();
    services.lan_push.probe.private_ipv4 = "127.0.0.1";
    services.lan_push.probe.public_ipv4 = "127.0.0.1";
    return services;
  }
  Dispatcher dispatcher_{build_command_table(loopback_share())};
};

// Goes through a share's whole life: store a library, refuse an unknown id, start the share, fetch
// the page and the file as a phone would, stop it, and see the port go quiet.
TEST_F(LanRowsTest, StartSharesTheItemOnLoopbackAndStopEndsTheShare) {
  const fs::path media = fs::path(home_.path()) / "极光.mp4";
  std::ofstream(media, std::ios::binary) << "video bytes";
  kr::core::Config config;
  config.settings.wallpaper_dir = (fs::path(home_.path()) / "storage").string();
  kr::core::WallpaperItem item;
  item.id = "v1";
  // The angle brackets tell two encodings apart: the JSON reply keeps them as they are, while the
  // share page must escape them.
  item.title = "极光 <夜>";
  item.path = media;
  config.wallpapers.push_back(item);
  // The command receives just an id and finds the item in the saved config, so the config must be
  // on disk before the first call.
  ASSERT_TRUE(kr::core::persist_config_locked(config));

  EXPECT_EQ(kr::app::testing::call(dispatcher_, "start_lan_push", R"({"wallpaperId":"v2"})").payload,
            "找不到指定的壁纸条目");
  const auto started = kr::app::testing::call(dispatcher_, "start_lan_push", R"({"wallpaperId":"v1"})");
  ASSERT_TRUE(started.ok) << started.payload;
  const auto info = parse_json(started.payload);
  const std::string token = *info.find("token")->if_string();
  const std::string share = *info.find("shareUrl")->if_string();
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_TRUE(share.starts_with(prefix)) << share;
  // stoi stops at the "/" after the digits, which leaves the port. It is not known until the share
  // has started.
  const int port = std::stoi(share.substr(prefix.size()));
  // The port and token differ from run to run, so the expected text is built from the parsed
  // values; numbered placeholders let them repeat. The size 11 is the length of "video bytes".
  EXPECT_EQ(started.payload,
            fmt::format(R"({{"shareUrl":"{0}{1}/share/{2}","fileUrl":"{0}{1}/file/{2}","lanIp":"127.0.0.1",)"
                        R"("token":"{2}","fileName":"极光.mp4","fileSize":11,"title":"极光 <夜>"}})",
                        prefix, port, token));

  {
    // The inner scope closes this client before the share is stopped, so no open connection is
    // left when the wait for the threads begins.
    httplib::Client phone("127.0.0.1", port);
    const auto page = phone.Get("/share/" + token);
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("极光 &lt;夜&gt;"), std::string::npos);
    const auto file = phone.Get("/file/" + token);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "video bytes");
  }

  // The reply does not prove that the threads have ended, so the test polls their count before it
  // tries the port again.
  EXPECT_EQ(kr::app::testing::call(dispatcher_, "stop_lan_push").payload, "null");
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (lan_push_live_threads() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(lan_push_live_threads(), 0u) << "the share still runs";
  // A new client has to open a new connection, so a failure here means that nothing accepts on the
  // port any more.
  httplib::Client late("127.0.0.1", port);
  EXPECT_FALSE(late.Get("/share/" + token)) << "the stopped share still answers";
  // Nothing to stop: still null.
  EXPECT_EQ(kr::app::testing::call(dispatcher_, "stop_lan_push").payload, "null");
}

}  // namespace
}  // namespace kr::app::online
