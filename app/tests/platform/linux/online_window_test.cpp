// The main window of the real program with the maker's web service played by
// a loopback HTTPS stand-in: a user signs in from the account dialog, sends
// feedback and finds it listed; the settings' update card finds a signed
// release, downloads and verifies its installer, and refuses the same
// installer once its bytes were changed on the site.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "kr/core/json/json.hpp"
#include "kr/core/update/sha256.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/https_stand_in.hpp"
#include "kr/testing/release_signer.hpp"
#include "support/platform/linux/desktop_session.hpp"
#include "support/platform/linux/page_reports.hpp"

namespace {

namespace fs = std::filesystem;
using kr::app::testing::DesktopSession;
using kr::app::testing::has;
using kr::app::testing::report_of;
using kr::app::testing::wait_until;
using kr::testing::ChildProgram;
using namespace std::chrono_literals;

// Run by the probe every 700 ms: one step of the user's way per run, each
// reported once it is seen. Inputs are filled the way typing fills them.
const char* kPageScript = R"JS(
(() => {
  const b = __KR_BRIDGE__;
  const rep = (kind, v) => b.invoke('report', {kind, v});
  const s = window.__e2e || (window.__e2e = {step: 0, progress: [], errors: 0});
  const q = (sel) => document.querySelector(sel);
  const type = (el, value) => {
    const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', {bubbles: true}));
  };
  if (!s.observer) {
    // what the download reports while it runs, as the card hears it
    b.listen('kr://update-progress', (p) => s.progress.push(p));
    s.observer = new MutationObserver(() => {
      const alert = q('.account-error');
      if (alert && alert.dataset.seen !== '1') {
        alert.dataset.seen = '1';
        rep('account-error-' + (++s.errors), {text: alert.textContent});
      }
    });
    s.observer.observe(document.body, {childList: true, subtree: true});
  }
  // each step reached is reported once, so a failure shows where the way stopped
  if (s.reportedStep !== s.step) {
    s.reportedStep = s.step;
    rep('step-' + s.step, {dialog: !!q('[role=dialog]')});
  }
  switch (s.step) {
    case 0: {
      // the page follows the system's language: the texts checked are Chinese
      const language = q("[aria-label='Toggle language']");
      if (language && language.textContent.includes('中文')) { language.click(); return; }
      const open = q("[aria-label='打开账号与意见反馈中心']");
      if (!open) return;
      open.click();
      s.step = 1;
      return;
    }
    case 1: {
      const id = q("[aria-label='通行证账号']");
      if (!id) return;
      type(id, 'xh@example.com');
      type(q("[aria-label='登录密码']"), 'pass word 1');
      q('.account-form').requestSubmit();
      s.step = 2;
      return;
    }
    case 2: {
      const content = q("[aria-label='反馈详细内容']");
      if (!content) return;
      rep('signed-in', {tabs: [...document.querySelectorAll('.account-tabs .btn')].map((x) => x.textContent)});
      type(content, '切换壁纸时偶尔会卡顿一下');
      setTimeout(() => q('.account-form').requestSubmit(), 100);
      s.step = 3;
      return;
    }
    case 3: {
      const cards = [...document.querySelectorAll('.ticket-card')];
      if (cards.length === 0) return;
      rep('listed', {count: q('.account-list-head span').textContent, tickets: cards.map((c) => c.textContent)});
      q("[aria-label='关闭弹窗']").click();
      s.step = 4;
      return;
    }
    case 4: {
      const nav = [...document.querySelectorAll('.nav-item')].pop();
      nav.click();
      s.step = 5;
      return;
    }
    case 5: {
      const check = q('.kr-update-actions .btn');
      if (!check) return;
      check.click();
      s.step = 6;
      return;
    }
    case 6: {
      const found = q('.kr-update-new');
      const error = q('.kr-update-msg.is-error');
      if (error && !found) { rep('check-failed', {text: error.textContent}); s.step = 99; return; }
      if (!found || q('.kr-update-actions .btn').disabled) return;
      rep('found', {text: found.textContent});
      q('.kr-update-buttons .btn.primary').click();
      s.step = 7;
      return;
    }
    case 7: {
      const ok = q('.kr-update-msg.is-ok');
      const error = q('.kr-update-msg.is-error');
      if (error) { rep('download-failed', {text: error.textContent}); s.step = 99; return; }
      if (!ok || q('.kr-update-buttons .btn.primary').disabled) return;
      rep('verified', {text: ok.textContent, progress: s.progress});
      // the site now serves changed bytes under the same name
      q('.kr-update-buttons .btn.primary').click();
      s.step = 8;
      return;
    }
    case 8: {
      const error = q('.kr-update-msg.is-error');
      if (!error || q('.kr-update-buttons .btn.primary').disabled) return;
      rep('refused', {text: error.textContent});
      s.step = 99;
      return;
    }
  }
})();
)JS";

// The name serves as the asset in both release texts, as the last part of the download address and
// as the file looked for on disk. The version inside it is repeated by hand in the release JSON
// and in the expected texts, so a new number has to be changed in all of them.
constexpr std::string_view kInstaller = "Korvendal-99.0.0-x64-setup.exe";

// The maker's web service: the auth centre, the feedback service and the
// download site with one signed release.
class OnlineWindow : public ::testing::Test {
 protected:
  // Builds the installer first and registers every route before the site starts, so no request can
  // meet a half-filled installer or an unknown path. The handlers call site_.url() only when a
  // request arrives, after start().
  void SetUp() override {
    // Grows past 3 MiB (3145728 bytes) by less than one block, so the page shows it as 3.0 MB.
    // Each block carries its own offset, which keeps the content from being one repeated pattern.
    installer_ = "MZ";
    while (installer_.size() < 3u * 1024 * 1024) installer_ += fmt::format("installer block {} ", installer_.size());

    // Keeps the state the client sent, since /auth/login has to hand the same value back in its
    // callback address.
    site_.get("/auth/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      state_ = req.get_param_value("state");
      res.status = 302;
      res.set_header("Set-Cookie", "qova_auth_csrf=csrf-1; Path=/auth; HttpOnly");
    });
    site_.post("/auth/login", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // The state is spliced in between two literals: with state "abc" the address ends in
      // "code=the-code&state=abc". The login request itself is not looked at, so any account and
      // password are accepted here.
      res.set_content(
          R"({"code":0,"redirect_to":"http://127.0.0.1:41888/callback?code=the-code&state=)" + state_ + "\"}",
          "application/json");
    });
    // Two values return later in the test: at-1 must come back as the bearer token of the feedback
    // request, and the user's name must show in the account tabs.
    site_.post("/auth/token", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600,)"
                      R"("user":{"sub":"u-1","name":"小红","email":"xh@example.com","role":"USER"}})",
                      "application/json");
    });
    site_.post("/api/v1/inquiry/feedback/submit", [this](const httplib::Request& req, httplib::Response& res) {
      // A body that does not parse, or whose content is missing or not a string, is stored as
      // empty text. The list then stays empty, the page never reports "listed", and the test fails
      // there.
      auto body = kr::core::json::parse(req.body);
      const auto* content = body ? body->find("content") : nullptr;
      {
        // The lock covers just the two fields shared with the list handler and the test body; the
        // reply is fixed and needs none.
        std::lock_guard lock(mutex_);
        submitted_ = content && content->if_string() ? *content->if_string() : "";
        submit_auth_ = req.get_header_value("Authorization");
      }
      res.set_content(R"({"code":"00000","data":{"id":7},"message":"工单 FB-7 已受理"})", "application/json");
    });
    // Lists what was really submitted, so a ticket on the page proves that the text went to the
    // service and came back.
    site_.get("/api/v1/inquiry/feedback/mine", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Doubled braces are fmt's escape for one brace. The content has no quotes around its
      // placeholder because write_compact supplies them together with the escaping.
      const std::string items =
          submitted_.empty()
              ? ""
              : fmt::format(R"({{"id":7,"ticket_no":"FB-7","created_at":"2026-12-26 10:00","status":"PENDING",)"
                            R"("title":"","content":{},"admin_reply":null}})",
                            kr::core::json::write_compact(kr::core::json::Value(submitted_)));
      // This text does not go through fmt, so its two closing braces are real: one ends data, the
      // other the whole reply.
      res.set_content(R"({"code":"00000","data":{"items":[)" + items + R"(],"unread_count":0}})", "application/json");
    });
    // Size and digest are stated twice, in the signed manifest and in the plain release entry.
    // Both are computed from the unchanged installer_, so they agree with each other and with the
    // first download only.
    site_.get("/downloads/korvendal/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      const std::string manifest =
          signer_.envelope(fmt::format(R"({{"v":1,"version":"99.0.0","publishedAt":"2026-12-20","assets":[)"
                                       R"({{"name":"{}","size":{},"sha256":"{}"}}]}})",
                                       kInstaller, installer_.size(), kr::core::sha256_hex(installer_)));
      // The signed envelope travels as a JSON string inside the release: write_compact quotes and
      // escapes it, which keeps its text exactly as it was signed.
      res.set_content(
          fmt::format(
              R"({{"tag_name":"v99.0.0","body":"更快的启动","published_at":"2026-12-20T08:00:00Z",)"
              R"("html_url":"{}","assets":[{{"name":"{}","browser_download_url":"{}","size":{},"sha256":"{}"}}],)"
              R"("signedManifest":{}}})",
              site_.url("/releases/99.0.0"), kInstaller, site_.url("/downloads/korvendal/" + std::string(kInstaller)),
              installer_.size(), kr::core::sha256_hex(installer_),
              kr::core::json::write_compact(kr::core::json::Value(manifest))),
          "application/json");
    });
    // The first download gets the release's bytes, every later one changed bytes.
    site_.get("/downloads/korvendal/" + std::string(kInstaller),
              [this](const httplib::Request&, httplib::Response& res) {
                // Works on a copy: installer_ has to stay as it was signed, because the manifest
                // and the test's expected digest are computed from it again later.
                std::string bytes = installer_;
                // The counter is read before it is raised: the first request sees 0 and skips the
                // change, the second sees 1 and flips one bit of the middle byte. The length stays
                // the same, so the size cannot give the change away and only the digest can.
                if (downloads_++ > 0) bytes[bytes.size() / 2] ^= 0x20;
                res.set_content(bytes, "application/octet-stream");
              });
    site_.start();
  }

  // Lies in the test session's own runtime directory, so the shutdown request reaches this
  // session's engine and not one of the developer's desktop.
  fs::path socket() const {
    return fs::path(desktop_.env().at("XDG_RUNTIME_DIR")) / "korvendal" / "korvendal-engine.sock";
  }

  // Ties the program to this fixture: the site's address and CA file, the signer's public key, and
  // a temp directory under the test's home where the downloaded installer is later looked for. The
  // environment is a copy, so the update address does not leak into desktop_.
  std::unique_ptr<ChildProgram> start_window() {
    auto env = desktop_.env();
    env["KORVENDAL_UPDATE_URL"] = site_.url("/downloads/korvendal/latest.json");
    const std::string temp = desktop_.home() + "/tmp";
    fs::create_directories(temp);
    return std::make_unique<ChildProgram>(
        std::vector<std::string>{kr::testing::bin_path("kr_ui_probe"), "--script", kPageScript, "--online",
                                 site_.base_url(), kr::testing::HttpsStandIn::ca_file(), "--update-site",
                                 fmt::format("127.0.0.1:{}", site_.port()), signer_.public_key_hex(), temp,
                                 "--dispatch", kr::testing::bin_path("korvendal")},
        env);
  }

  // Polls the whole output so far, so a report printed before the call is found too. It returns
  // false when the time runs out, and callers then print the program's output.
  bool reported(const ChildProgram& ui, const std::string& kind, std::chrono::seconds timeout = 90s) {
    return wait_until([&] { return !report_of(ui.out(), kind).empty(); }, timeout);
  }

  DesktopSession desktop_;
  kr::testing::HttpsStandIn site_;
  kr::testing::ReleaseSigner signer_;
  // Written in SetUp before the site starts and only read afterwards, which is why handlers use it
  // without the lock.
  std::string installer_;
  // Atomic because the download handler counts without taking mutex_.
  std::atomic<int> downloads_{0};
  // Guards state_, submitted_ and submit_auth_, which the site's handlers and the test body share.
  std::mutex mutex_;
  std::string state_, submitted_, submit_auth_;
};

// The engine a page command may start is detached from the UI: stopped on every path.
struct StopEngine {
  fs::path socket;
  // The result is dropped on purpose: on an early failure there may be no engine to answer.
  ~StopEngine() { (void)kr::engine::send_engine_request("shutdown", {}, 2s, socket); }
};

// The page script walks on by itself; the test only waits for its reports, in the order of the
// steps. Waits are ASSERTs, since a step that never came leaves nothing for the later checks to
// read.
TEST_F(OnlineWindow, SignsInSendsFeedbackSeesItListedAndVerifiesAnUpdateButRefusesAChangedInstaller) {
  auto ui = start_window();
  // Declared after ui and so destroyed before it, also when a failed ASSERT returns early.
  StopEngine stop{socket()};

  ASSERT_TRUE(reported(*ui, "signed-in")) << ui->out() << ui->err();
  EXPECT_TRUE(has(report_of(ui->out(), "signed-in"), "通行证 (小红)")) << ui->out();
  ASSERT_TRUE(reported(*ui, "listed")) << ui->out() << ui->err();
  const std::string listed = report_of(ui->out(), "listed");
  EXPECT_TRUE(has(listed, "共 1 条记录")) << listed;
  EXPECT_TRUE(has(listed, "FB-7 · 2026-12-26 10:00")) << listed;
  EXPECT_TRUE(has(listed, "切换壁纸时偶尔会卡顿一下")) << listed;
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(submitted_, "切换壁纸时偶尔会卡顿一下");
    EXPECT_EQ(submit_auth_, "Bearer at-1");
  }
  // Alerts are numbered from 1, so a missing first one means none was seen during sign-in and
  // feedback.
  EXPECT_TRUE(report_of(ui->out(), "account-error-1").empty()) << ui->out();

  ASSERT_TRUE(reported(*ui, "found")) << ui->out() << ui->err();
  const std::string found = report_of(ui->out(), "found");
  EXPECT_TRUE(has(found, "发现新版本 v99.0.0")) << found;
  EXPECT_TRUE(has(found, "Ed25519 官方签名已验真")) << found;
  EXPECT_TRUE(has(found, "安全校验并安装（3.0 MB）")) << found;

  ASSERT_TRUE(reported(*ui, "verified", 120s)) << ui->out() << ui->err();
  const std::string verified = report_of(ui->out(), "verified");
  // The page shows the first 12 of the digest's 64 hex digits.
  EXPECT_TRUE(has(verified, "SHA-256 校验通过（" + kr::core::sha256_hex(installer_).substr(0, 12) + "…）")) << verified;
  EXPECT_TRUE(has(verified, std::string(kInstaller))) << verified;
  // the download was reported from its start to its last byte, of a known total
  const std::string size = std::to_string(installer_.size());
  EXPECT_TRUE(has(verified, R"("bytesDone":0)")) << verified;
  EXPECT_TRUE(has(verified, R"("bytesDone":)" + size)) << verified;
  EXPECT_TRUE(has(verified, R"("bytesTotal":)" + size)) << verified;
  EXPECT_TRUE(fs::exists(fs::path(desktop_.home()) / "tmp" / "KorvendalUpdate" / kInstaller));

  ASSERT_TRUE(reported(*ui, "refused", 120s)) << ui->out() << ui->err();
  const std::string refused = report_of(ui->out(), "refused");
  EXPECT_TRUE(has(refused, "SHA-256")) << refused;
  // The success text names SHA-256 too, so the check above alone could not tell a refusal from a
  // pass.
  EXPECT_FALSE(has(refused, "校验通过")) << refused;
  // One download per click: the second click fetched the file again instead of judging the one
  // already on disk.
  EXPECT_EQ(downloads_.load(), 2);
}

}  // namespace
