// The real shell on a private desktop: window, page, bridge, single instance,
// screensaver mode and the asset protocol, watched from outside with X tools
// and through a probe program whose page reports over the bridge.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kr/core/json/json.hpp"
#include "kr/core/model/version.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "support/platform/linux/desktop_session.hpp"

namespace {

namespace fs = std::filesystem;
using kr::app::testing::DesktopSession;
using kr::app::testing::wait_until;
using kr::testing::ChildProgram;
using namespace std::chrono_literals;

std::string probe() { return kr::testing::bin_path("kr_ui_probe"); }

// Reports the page's address and the outcome of `expression` (a promise).
std::string report_script(const std::string& kind, const std::string& expression) {
  return "Promise.resolve().then(() => " + expression +
         ").then(v => ({ok: true, v}), e => ({ok: false, e: String(e)}))"
         ".then(r => __KR_BRIDGE__.invoke('report', {kind: '" +
         kind + "', href: location.href, r}))";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The reports of `kind` in the order they came (members come in no fixed order).
std::vector<std::string> reports_of(const std::string& out, const std::string& kind) {
  std::vector<std::string> found;
  const std::string needle = "\"kind\":\"" + kind + "\"";
  for (auto at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) {
    const auto start = out.rfind('\n', at);
    const auto end = out.find('\n', at);
    found.push_back(
        out.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start - 1));
  }
  return found;
}

// The first report of `kind`.
std::string report_of(const std::string& out, const std::string& kind) {
  const auto found = reports_of(out, kind);
  return found.empty() ? std::string() : found.front();
}

// The first report of `kind` that holds `part` (a script run every 700 ms may
// report before the page is ready).
std::string report_with(const std::string& out, const std::string& kind, const std::string& part) {
  for (const std::string& r : reports_of(out, kind)) {
    if (r.find(part) != std::string::npos) return r;
  }
  return {};
}

class UiShell : public ::testing::Test {
 protected:
  DesktopSession desktop;

  std::unique_ptr<ChildProgram> start(std::vector<std::string> args) {
    args.insert(args.begin(), probe());
    return std::make_unique<ChildProgram>(args, desktop.env());
  }

  std::string main_window_id() {
    std::string id;
    wait_until(
        [&] {
          auto ids = desktop.windows("Korvendal");
          if (ids.size() == 1) id = ids.front();
          return !id.empty();
        },
        30s);
    return id;
  }

  std::string prop(const std::string& id, const std::string& name) {
    return desktop.tool({"/usr/bin/xprop", "-id", id, name});
  }

  // Waits until the page has reported every one of `kinds`.
  static bool reported(const ChildProgram& ui, std::initializer_list<const char*> kinds,
                       std::chrono::milliseconds timeout = 40s) {
    return wait_until(
        [&] {
          const std::string out = ui.out();
          for (const char* k : kinds) {
            if (report_of(out, k).empty()) return false;
          }
          return true;
        },
        timeout);
  }

  fs::path data_folder() const { return fs::path(desktop.env().at("XDG_DATA_HOME")) / "Korvendal"; }
};

TEST_F(UiShell, OpensMainAtItsSizeWithTheFirstPageAndCarriesCommandsBothWays) {
  const std::string script =
      report_script("echo", "__KR_BRIDGE__.invoke('echo', {text: '中文 \"q\" \\\\ end', list: [1, null, true]})") +
      ";" + report_script("unknown", "__KR_BRIDGE__.invoke('no_such_command', {})") + ";" +
      report_script("ua", "navigator.userAgent") + ";" +
      report_script("style",
                    "fetch(document.querySelector('link[rel=stylesheet]').href).then(r => ({type: "
                    "r.headers.get('content-type'), rules: [...document.styleSheets].reduce((n, s) => n + "
                    "s.cssRules.length, 0)}))") +
      // Once: listen, then ask a command body on a worker to send the event.
      ";if (!window.__heard) { window.__heard = true;"
      " __KR_BRIDGE__.listen('kr://probe-event', p => __KR_BRIDGE__.invoke('report', {kind: 'event', r: p}));"
      " __KR_BRIDGE__.invoke('emit_event', {event: 'kr://probe-event',"
      " payload: JSON.stringify({bytesDone: 5, bytesTotal: 9, note: '中文'})}); }";
  auto ui = start({"--script", script});
  const std::string id = main_window_id();
  ASSERT_FALSE(id.empty()) << ui->err();

  EXPECT_TRUE(has(desktop.tool({"/usr/bin/xdotool", "getwindowgeometry", id}), "Geometry: 1240x800"));
  EXPECT_TRUE(has(prop(id, "WM_NORMAL_HINTS"), "minimum size: 900 by 620"));
  // The executable's own icon, in each of its sizes.
  const std::string icon = desktop.tool({"/usr/bin/xprop", "-len", "4000000", "-id", id, "_NET_WM_ICON"});
  for (const char* size : {"Icon (32 x 32)", "Icon (128 x 128)", "Icon (256 x 256)"})
    EXPECT_TRUE(has(icon, size)) << size;

  ASSERT_TRUE(reported(*ui, {"echo", "unknown", "ua", "event", "style"})) << ui->out() << ui->err();
  const std::string out = ui->out();
  // The embedded style sheet is served with its type and applies to the page.
  const std::string style = reports_of(out, "style").back();
  EXPECT_TRUE(has(style, R"("type":"text/css; charset=utf-8")")) << style;
  EXPECT_FALSE(has(style, R"("rules":0)")) << style;
  const std::string echo = report_of(out, "echo");
  EXPECT_TRUE(has(echo, R"("ok":true)")) << echo;
  EXPECT_TRUE(has(echo, R"("text":"中文 \"q\" \\ end")")) << echo;
  EXPECT_TRUE(has(echo, R"("list":[1,null,true])")) << echo;
  EXPECT_TRUE(has(echo, R"("href":"korvendal://localhost/index.html")")) << echo;
  // An app event from a worker reaches the page's listener with its payload.
  const std::string event = report_of(out, "event");
  EXPECT_TRUE(has(event, R"("r":{)")) << event;
  for (const char* member : {R"("bytesDone":5)", R"("bytesTotal":9)", R"("note":"中文")"}) {
    EXPECT_TRUE(has(event, member)) << event;
  }
  const std::string unknown = report_of(out, "unknown");
  EXPECT_TRUE(has(unknown, R"("ok":false)")) << unknown;
  EXPECT_TRUE(has(unknown, R"("e":"Command no_such_command not found")")) << unknown;
  // The front end takes its Windows paths: the user agent names no host system.
  const std::string ua = report_of(out, "ua");
  for (const char* word : {"Linux", "X11", "Mac", "Wayland"}) EXPECT_FALSE(has(ua, word)) << ua;

  // The front end's first page is on screen (painting may lag the script).
  const std::string shot = desktop.home() + "/shot.png";
  int colours = 0;
  wait_until(
      [&] {
        desktop.tool({"/usr/bin/import", "-window", id, shot});
        const std::string k = desktop.tool({"/usr/bin/identify", "-format", "%k", shot});
        colours = k.empty() ? 0 : std::stoi(k);
        return colours > 8;
      },
      60s);  // a busy machine's software rasteriser can take long over the first paint
  EXPECT_GT(colours, 8) << "the window looks blank";
}

TEST_F(UiShell, WallpaperPageDrawsAShaderPresetThroughTheStage) {
  // The page's own WebGL2 renderer in the real web view: a surface with a
  // shader wallpaper, answered by the probe as the native command would.
  const std::string surface =
      R"({"monitorId":"DISPLAY-1","fit":"cover","layout":"clone","paused":false,"fpsCap":30,"muted":true,)"
      R"("volume":0.5,"mouseParallax":false,"audioReactive":false,"item":{"id":"sh-1","title":"ocean","path":"",)"
      R"("kind":"shader","width":1920,"height":1080,"addedAt":"2026-12-13T00:00:00Z","tags":[],"favorite":false,)"
      R"("builtin":false,"variants":[],"shader":{"preset":"ocean","speed":1,"intensity":1,"audioReactive":false,)"
      R"("mouseParallax":false,"colorA":"#0ea5e9","colorB":"#22d3ee","colorC":"#020617"}}})";
  const std::string script =
      "if (!location.search.startsWith('?mode=wallpaper')) "
      "location.replace('index.html?mode=wallpaper&monitor=DISPLAY-1');"
      " else " +
      report_script("stage",
                    "(() => { const c = document.querySelector('canvas.kr-stage-canvas');"
                    " if (!c) throw new Error('no stage canvas');"
                    " return {width: c.width, webgl2: c.getContext('webgl2') !== null}; })()");
  auto ui = start({"--script", script, "--reply", "get_wallpaper_surface=" + surface});
  const std::string id = main_window_id();
  ASSERT_FALSE(id.empty()) << ui->err();
  ASSERT_TRUE(wait_until([&] { return !report_with(ui->out(), "stage", R"("ok":true)").empty(); }, 40s))
      << ui->out() << ui->err();
  const std::string stage = report_with(ui->out(), "stage", R"("ok":true)");
  EXPECT_TRUE(has(stage, R"("webgl2":true)")) << stage;
  EXPECT_TRUE(has(stage, "mode=wallpaper")) << stage;

  // A drawn preset has thousands of colours and is far from flat.
  const std::string shot = desktop.home() + "/wallpaper.png";
  int colours = 0;
  double spread = 0;
  wait_until(
      [&] {
        desktop.tool({"/usr/bin/import", "-window", id, shot});
        const std::string k = desktop.tool({"/usr/bin/identify", "-format", "%k %[fx:standard_deviation]", shot});
        if (std::sscanf(k.c_str(), "%d %lf", &colours, &spread) != 2) return false;
        return colours > 2000 && spread > 0.05;
      },
      30s);
  EXPECT_GT(colours, 2000) << "the wallpaper page shows no shader picture";
  EXPECT_GT(spread, 0.05) << "the wallpaper page looks flat";
}

TEST_F(UiShell, SecondStartBringsTheRunningWindowBackAndExitsZero) {
  auto first = start({});
  const std::string id = main_window_id();
  ASSERT_FALSE(id.empty()) << first->err();
  // A window that has only just been mapped may miss the first request.
  ASSERT_TRUE(wait_until(
      [&] {
        desktop.tool({"/usr/bin/xdotool", "windowminimize", id});
        return has(prop(id, "WM_STATE"), "Iconic");
      },
      10s));

  auto second = start({});
  EXPECT_EQ(second->wait_exit(20s), 0) << second->err();
  EXPECT_TRUE(wait_until([&] { return has(first->out(), "SECOND-START"); }, 10s));
  EXPECT_TRUE(wait_until([&] { return has(prop(id, "WM_STATE"), "Normal"); }, 10s));
  EXPECT_TRUE(wait_until([&] { return has(desktop.tool({"/usr/bin/xdotool", "getactivewindow"}), id); }, 10s));
  EXPECT_EQ(desktop.windows("Korvendal").size(), 1u);
}

TEST_F(UiShell, ScreensaverStartWhileTheUiRunsOnlyBringsItToTheFront) {
  auto ui = start({});
  const std::string id = main_window_id();
  ASSERT_FALSE(id.empty()) << ui->err();

  auto saver = start({"/s"});
  EXPECT_EQ(saver->wait_exit(20s), 0) << saver->err();
  EXPECT_TRUE(wait_until([&] { return has(ui->out(), "SECOND-START"); }, 10s));
  EXPECT_EQ(desktop.windows("Korvendal").size(), 1u);
  EXPECT_FALSE(has(prop(id, "_NET_WM_STATE"), "FULLSCREEN"));
}

TEST_F(UiShell, ScreensaverModeIsFullScreenTopmostOnTheScreensaverPage) {
  auto saver = start({"/s", "--script", report_script("where", "location.search")});
  const std::string id = main_window_id();
  ASSERT_FALSE(id.empty()) << saver->err();
  EXPECT_TRUE(wait_until(
      [&] { return has(prop(id, "_NET_WM_STATE"), "FULLSCREEN") && has(prop(id, "_NET_WM_STATE"), "ABOVE"); }, 10s))
      << prop(id, "_NET_WM_STATE");
  EXPECT_TRUE(wait_until([&] { return has(saver->out(), R"("v":"?mode=screensaver")"); }, 30s)) << saver->out();
  EXPECT_TRUE(has(saver->out(), "korvendal://localhost/index.html?mode=screensaver"));
}

TEST_F(UiShell, ScreensaverPageClosesOnAKeyPressAndTheProgramEnds) {
  // Ready once the real screensaver page is up and its input grace is over.
  auto saver = start({"/s", "--script",
                      "if (document.querySelector('.kr-wallpaper-fullscreen') && performance.now() > 1500) " +
                          report_script("ready", "location.search")});
  const std::string id = main_window_id();
  ASSERT_FALSE(id.empty()) << saver->err();
  ASSERT_TRUE(reported(*saver, {"ready"})) << saver->out() << saver->err();
  EXPECT_TRUE(has(report_of(saver->out(), "ready"), R"("v":"?mode=screensaver")"));
  // Typed through the X server into the focused window; a press the window
  // manager swallows while it activates the window is typed again.
  std::optional<int> code;
  wait_until(
      [&] {
        desktop.tool({"/usr/bin/xdotool", "windowactivate", "--sync", id, "key", "space"});
        code = saver->wait_exit(1s);
        return code.has_value();
      },
      20s);
  EXPECT_EQ(code, 0) << saver->err();
  EXPECT_TRUE(has(saver->out(), "EXIT 0")) << saver->out();
  EXPECT_TRUE(desktop.windows("Korvendal").empty());
}

TEST_F(UiShell, ShellOperationsOffTheAccessListAreRefused) {
  const std::string script =
      report_script("resize", "__KR_BRIDGE__.invoke('plugin:window|set_size', {width: 10, height: 10})") + ";" +
      report_script("ask", "__KR_BRIDGE__.invoke('plugin:dialog|ask', {message: 'x'})") + ";" +
      report_script("query", "__KR_BRIDGE__.invoke('plugin:window|is_fullscreen', {})");
  auto ui = start({"--script", script});
  const std::string id = main_window_id();
  ASSERT_FALSE(id.empty()) << ui->err();
  ASSERT_TRUE(reported(*ui, {"resize", "ask", "query"})) << ui->out() << ui->err();
  const std::string out = ui->out();
  EXPECT_TRUE(
      has(report_of(out, "resize"), R"("e":"Command plugin:window|set_size not allowed by the window's access list")"))
      << out;
  EXPECT_TRUE(has(report_of(out, "ask"), R"("e":"Command plugin:dialog|ask not allowed by the window's access list")"))
      << out;
  // Allowed, but this shell has no such operation.
  EXPECT_TRUE(has(report_of(out, "query"), R"("e":"Command plugin:window|is_fullscreen not found")")) << out;
  EXPECT_TRUE(has(desktop.tool({"/usr/bin/xdotool", "getwindowgeometry", id}), "Geometry: 1240x800"));
}

TEST_F(UiShell, AssetProtocolServesLibraryFilesWithRangesAndNothingOutside) {
  fs::create_directories(data_folder() / "thumbs");
  const fs::path media = data_folder() / "thumbs" / "clip 01.bin";
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  std::ofstream(media, std::ios::binary) << bytes;
  const fs::path outside = fs::path(desktop.home()) / "secret.txt";
  std::ofstream(outside) << "secret";
  fs::create_symlink(outside, data_folder() / "thumbs" / "link.txt");

  auto fetch = [](const std::string& kind, const std::string& path, const std::string& range) {
    const std::string headers = range.empty() ? "{}" : "{headers: {Range: '" + range + "'}}";
    return report_script(kind, "fetch(__KR_BRIDGE__.assetUrl('" + path + "'), " + headers +
                                   ").then(async res => ({status: res.status, range: res.headers.get('Content-Range'),"
                                   " body: (await res.text()).slice(0, 40)}))");
  };
  const std::string script =
      fetch("slice", media.string(), "bytes=26-51") + ";" + fetch("whole", media.string(), "") + ";" +
      fetch("outside", outside.string(), "") + ";" +
      fetch("link", (data_folder() / "thumbs" / "link.txt").string(), "") + ";" +
      fetch("folder", (data_folder() / "thumbs").string(), "") + ";" +
      fetch("dotdot", (data_folder() / "thumbs" / ".." / ".." / ".." / "secret.txt").string(), "");
  auto ui = start({"--script", script});
  ASSERT_TRUE(reported(*ui, {"slice", "whole", "outside", "link", "folder", "dotdot"})) << ui->out() << ui->err();
  const std::string out = ui->out();
  const std::string slice = report_of(out, "slice");
  EXPECT_TRUE(has(slice, R"("status":206)")) << slice;
  EXPECT_TRUE(has(slice, R"("range":"bytes 26-51/4096")")) << slice;
  EXPECT_TRUE(has(slice, R"("body":"abcdefghijklmnopqrstuvwxyz")")) << slice;
  const std::string whole = report_of(out, "whole");
  EXPECT_TRUE(has(whole, R"("status":200)")) << whole;
  EXPECT_TRUE(has(whole, R"("body":"abcdefghij)")) << whole;
  for (const char* kind : {"outside", "link", "folder", "dotdot"}) {
    const std::string line = report_of(out, kind);
    EXPECT_TRUE(has(line, R"("status":403)")) << kind << ": " << line;
    EXPECT_FALSE(has(line, "secret")) << kind << ": " << line;
  }
}

// A foreign site on a loopback port that really answers, so that a
// navigation the shell let through would show its page.
struct ForeignSite {
  ForeignSite() {
    server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<p>elsewhere</p>", "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~ForeignSite() {
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/elsewhere"; }
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

TEST_F(UiShell, ForeignFramesAndForeignNavigationNeverReachTheBridge) {
  // A page of another origin (served by the asset protocol) inside the app's
  // page posts straight to the message handler and tells the app's page it
  // has tried; then the app's page tries to leave for a foreign address.
  const ForeignSite elsewhere;
  fs::create_directories(data_folder());
  const fs::path frame = data_folder() / "frame.html";
  std::ofstream(frame) << "<script>window.webkit.messageHandlers.kr.postMessage("
                          "{token: '', id: 'x', cmd: 'report', args: {kind: 'forged'}});"
                          "try { parent.__KR_BRIDGE__.invoke('report', {kind: 'parent'}); } catch (e) {}"
                          "parent.postMessage('tried', '*');</script>";
  const std::string script =
      "if (!window.__framed) { window.__framed = true;"
      " window.addEventListener('message', e => { if (e.data !== 'tried') return; " +
      report_script("tried", "true") + "; location.href = '" + elsewhere.url() +
      "'; });"
      " const f = document.createElement('iframe'); f.src = __KR_BRIDGE__.assetUrl('" +
      frame.string() + "'); document.body.appendChild(f); }" + report_script("alive", "location.href");
  auto ui = start({"--script", script, "--loads"});
  // The page's messages reach the shell in the order they were sent: once the
  // page's report that the frame has tried is in, so would the frame's be.
  ASSERT_TRUE(wait_until([&] { return has(ui->out(), "\"kind\":\"tried\""); }, 30s)) << ui->out() << ui->err();
  // The navigation attempt is over once its load has failed and finished,
  // or has shown the foreign page. It is refused only when the foreign
  // site's answer comes, which on a loaded machine took more than 30 s.
  const std::string refused = "LOAD failed " + elsewhere.url() + "\n";
  const std::string left = "LOAD committed " + elsewhere.url() + "\n";
  std::size_t after = std::string::npos;
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string out = ui->out();
        const auto failed = out.find(refused);
        if (failed != std::string::npos) after = out.find("LOAD finished ", failed);
        return after != std::string::npos || has(out, left);
      },
      90s))
      << ui->out();
  ASSERT_FALSE(has(ui->out(), left)) << "the page left for the foreign site";
  // The page still answers after it: the same page, still on the bridge.
  EXPECT_TRUE(wait_until([&] { return ui->out().find("\"kind\":\"alive\"", after) != std::string::npos; }, 10s))
      << "the page stopped answering";
  const std::string out = ui->out();
  EXPECT_FALSE(has(out, "forged")) << out;
  EXPECT_FALSE(has(out, "\"kind\":\"parent\"")) << out;
  for (const char* kind : {"alive", "tried"}) {
    for (const std::string& r : reports_of(out, kind)) EXPECT_FALSE(has(r, "127.0.0.1")) << r;
  }
}

TEST_F(UiShell, AlertConfirmAndFileDialogsAreNativeAndAnswerThePage) {
  const std::string script =
      "if (!window.__asked) { window.__asked = true;"
      " window.alert('你好'); " +
      report_script("alerted", "true") + ";" + report_script("confirmed", "window.confirm('继续?')") + ";" +
      report_script("opened",
                    "__KR_BRIDGE__.openDialog({title: 'Pick a wallpaper', multiple: true,"
                    " filters: [{name: 'Video', extensions: ['mp4']}]})") +
      "; }";
  auto ui = start({"--script", script});
  ASSERT_FALSE(main_window_id().empty()) << ui->err();

  // alert and confirm block the page's script on a native message box.
  std::set<std::string> answered;
  auto answer = [&](const std::string& title, const std::string& key) {
    std::string dialog;
    wait_until(
        [&] {
          for (const std::string& id : desktop.windows(title)) {
            if (!answered.contains(id) && has(prop(id, "_NET_WM_WINDOW_TYPE"), "DIALOG")) dialog = id;
          }
          return !dialog.empty();
        },
        20s);
    if (dialog.empty()) return false;
    answered.insert(dialog);
    // Typed through the X server: GTK ignores synthetic key events.
    desktop.tool({"/usr/bin/xdotool", "windowactivate", "--sync", dialog, "key", key});
    return true;
  };
  ASSERT_TRUE(answer("Korvendal", "Return")) << "no alert box";
  ASSERT_TRUE(answer("Korvendal", "Escape")) << "no confirm box";
  ASSERT_TRUE(reported(*ui, {"alerted", "confirmed"})) << ui->out();
  EXPECT_TRUE(has(report_of(ui->out(), "confirmed"), R"("v":false)")) << ui->out();

  // The open dialog is GTK's; cancelling it answers null.
  ASSERT_TRUE(answer("Pick a wallpaper", "Escape")) << "no open dialog";
  ASSERT_TRUE(reported(*ui, {"opened"})) << ui->out();
  EXPECT_TRUE(has(report_of(ui->out(), "opened"), R"("v":null)")) << ui->out();
}

// The page's commands reach the real command table: the engine check starts
// the real engine, and "next" changes what it shows.
TEST_F(UiShell, NextWallpaperFromThePageStartsTheEngineAndChangesItsWallpaper) {
  const std::string script =
      "if (!window.__steered) { window.__steered = true;"
      " const b = __KR_BRIDGE__;"
      " const step = (kind, p) => p.then(v => ({ok: true, v}), e => ({ok: false, e: String(e)}))"
      "   .then(r => b.invoke('report', {kind, r}));"
      " const status = () => b.invoke('engine_status', {});"
      // As the front end does: the engine check first, asked again while a
      // busy machine keeps the new engine from answering within its 3 s.
      " const ensure = n => b.invoke('ensure_engine', {}).catch(e => n > 0 ? ensure(n - 1) : Promise.reject(e));"
      " step('first', status())"
      "  .then(() => step('ensure', ensure(5)))"
      "  .then(() => step('next', b.invoke('next_wallpaper', {})))"
      "  .then(() => step('after', status()))"
      "  .then(() => step('again', b.invoke('next_wallpaper', {}).then(status)));"
      " }";
  auto ui = start({"--script", script, "--dispatch", kr::testing::bin_path("korvendal")});
  ASSERT_FALSE(main_window_id().empty()) << ui->err();
  const fs::path socket = fs::path(desktop.env().at("XDG_RUNTIME_DIR")) / "korvendal" / "korvendal-engine.sock";
  struct StopEngine {
    fs::path socket;
    ~StopEngine() { (void)kr::engine::send_engine_request("shutdown", {}, 2s, socket); }
  } stop{socket};
  // Software rendering of the engine's shader and the page share a busy machine: give it time.
  ASSERT_TRUE(reported(*ui, {"first", "ensure", "next", "after", "again"}, 120s)) << ui->out() << ui->err();
  const std::string out = ui->out();

  // engine_status never starts an engine.
  EXPECT_TRUE(has(report_of(out, "first"), R"("e":"无法连接后台引擎: )")) << report_of(out, "first");
  for (const char* kind : {"ensure", "next"}) {
    const std::string line = report_of(out, kind);
    EXPECT_TRUE(has(line, R"("ok":true)") && has(line, R"("v":null)")) << line;
  }
  auto shown = [&](const std::string& kind) -> std::string {
    const std::string line = report_of(out, kind);
    auto v = kr::core::json::parse(line.substr(line.find('{')));
    if (!v) return "<unreadable> " + line;
    const auto* r = v->find("r");
    const auto* status = r ? r->find("v") : nullptr;
    const auto* monitors = status ? status->find("monitors") : nullptr;
    if (!monitors || !monitors->if_array() || monitors->if_array()->empty()) return "<no monitor> " + line;
    const auto* id = monitors->if_array()->front().find("wallpaperId");
    return id && id->if_string() ? *id->if_string() : "<none> " + line;
  };
  const std::string after = shown("after");
  const std::string again = shown("again");
  EXPECT_FALSE(after.starts_with("<")) << after;
  EXPECT_FALSE(again.starts_with("<")) << again;
  EXPECT_NE(after, again) << "a second next_wallpaper shows another wallpaper";
  // The engine that answers is the one ensure_engine started, detached from the UI.
  auto ping = kr::engine::send_engine_request("ping", {}, 2s, socket);
  ASSERT_TRUE(ping) << ping.error().message;
  EXPECT_EQ(*ping->find("version")->if_string(), kr::core::program_version);
}

}  // namespace
