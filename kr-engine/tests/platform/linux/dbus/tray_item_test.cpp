// The tray item on a private session bus, seen by a small watcher and host.
#include "platform/linux/dbus/tray_item.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "kr/testing/run_program.hpp"
#include "kr/testing/session_bus.hpp"
#include "kr/testing/wait.hpp"
#include "support/log_capture.hpp"
#include "support/platform/linux/silent_bus.hpp"
#include "support/platform/linux/tray_host.hpp"

namespace kr::engine::linux_dbus {
namespace {

using namespace std::chrono_literals;
using Labels = std::vector<std::string>;

// The engine's side: the item served from a thread of its own, the menu
// built from `state` whenever the item asks for it.
class EngineSide {
 public:
  // Returns only after the first add() has run, so a test can ask for name() straight away.
  explicit EngineSide(TrayMenuState state) : state_(std::move(state)) {
    thread_ = std::thread([this] { run(); });
    kr::testing::wait_until([this] { return started_.load(); }, 20s);
  }
  ~EngineSide() {
    // The loop sees the flag on its next turn. The join has to come before the members go, because
    // run() uses them until it returns.
    stop_ = true;
    thread_.join();
  }
  std::string name() {
    std::lock_guard lock(mutex_);
    return name_;
  }
  // The events other than TrayMenu, in order.
  std::vector<EngineEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Changes nothing in a menu already handed out; the next TrayMenu event is answered from the new
  // state.
  void set_state(TrayMenuState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  // Only raises a flag, so that the tray itself is touched by no thread but the one in run().
  void add_again() { add_ = true; }

 private:
  void run() {
    StatusNotifierTray tray(decode_icon_pngs(embedded_tray_pngs()));
    tray.add();
    {
      std::lock_guard lock(mutex_);
      // Stored before started_ is set, which is what the constructor waits for. It is read just
      // this once: a later add() does not refresh it.
      name_ = tray.bus_name();
    }
    started_ = true;
    while (!stop_) {
      // The exchange reads and clears in one step, so a request made while add() is running is
      // kept for the next turn.
      if (add_.exchange(false)) tray.add();
      // Without a connection fd() is -1 and poll gets zero descriptors, which makes it a plain 20
      // ms sleep. The timeout also bounds how long a raised stop_ or add_ waits to be noticed.
      pollfd fd{tray.fd(), POLLIN, 0};
      ::poll(&fd, tray.fd() >= 0 ? 1 : 0, 20);
      std::vector<EngineEvent> out;
      tray.dispatch(out);
      // Taken only after dispatch(), so that name() and events() are not held up by bus work; from
      // here it guards state_ and events_.
      std::lock_guard lock(mutex_);
      for (const EngineEvent& e : out) {
        if (e.kind == EngineEventKind::TrayMenu) {
          tray.show_menu(build_tray_menu(state_));
        } else {
          events_.push_back(e);
        }
      }
    }
  }

  std::mutex mutex_;
  TrayMenuState state_;
  std::string name_;
  std::vector<EngineEvent> events_;
  std::atomic<bool> started_{false}, stop_{false}, add_{false};
  std::thread thread_;
};

struct TrayItemFixture : ::testing::Test {
  TrayItemFixture() {
    // The capture is shared by the whole process, and some tests compare its complete contents.
    test::LogCapture::instance().clear();
    if (bus.ok()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  ~TrayItemFixture() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  static TrayMenuState with_profiles() {
    TrayMenuState s;
    // One name has an underscore and the other has markup characters, to show which of them the
    // menu labels alter.
    s.profiles = {{"w", "工作_日"}, {"r", "<b>休息</b> & 玩"}};
    s.active_profile_id = "r";
    return s;
  }
  // Declared before the bus, which gets its path and is therefore destroyed first.
  kr::testing::TempDir dir;
  kr::testing::SessionBus bus{dir.path()};
};

TEST_F(TrayItemFixture, RegistersWithTheWatcherAndShowsTheIconTipAndMenuPath) {
  ASSERT_TRUE(bus.ok()) << bus.err();
  test::StatusNotifierWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.ok());
  EngineSide engine(with_profiles());
  const std::string name = engine.name();
  EXPECT_EQ(name, "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1");
  ASSERT_TRUE(kr::testing::wait_until([&] { return watcher.registered() == Labels{name}; }, 20s));

  test::TrayHostClient host(bus.address());
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.item_text(name, "Id"), "korvendal");
  EXPECT_EQ(host.item_text(name, "Status"), "Active");
  EXPECT_EQ(host.item_text(name, "Category"), "ApplicationStatus");
  EXPECT_EQ(host.item_text(name, "ToolTip"), "Korvendal 动态壁纸");
  EXPECT_EQ(host.item_text(name, "Menu"), "/MenuBar");
  std::vector<std::uint8_t> pixels;
  EXPECT_EQ(host.icon_sizes(name, &pixels), (std::vector<std::pair<int, int>>{{32, 32}, {128, 128}}));
  // The picture is the program's icon, not an empty square.
  EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b != 0; }));
  // A registration that works logs nothing.
  EXPECT_EQ(test::LogCapture::instance().lines(), Labels{});
}

TEST_F(TrayItemFixture, TheMenuReadsTheStateWhenItOpensAndAClickedItemBecomesTheChoice) {
  ASSERT_TRUE(bus.ok()) << bus.err();
  // Must stand before the engine: a watcher that starts later brings a TaskbarCreated event, which
  // would shift the event list checked at the end.
  test::StatusNotifierWatcher watcher(bus.address());
  EngineSide engine(with_profiles());
  test::TrayHostClient host(bus.address());
  const std::string name = engine.name();

  const auto menu = host.open_menu(name);
  ASSERT_TRUE(menu);
  // Underscores are doubled so that none marks an access key.
  EXPECT_EQ(test::flat_labels(*menu),
            (Labels{"打开 Korvendal", "下一张壁纸", "随机换一张", "暂停壁纸", "暂停一段时间", "  15 分钟", "  30 分钟",
                    "  1 小时", "  2 小时", "静音壁纸", "隐藏桌面图标", "---", "方案: 工作__日",
                    "✓ 方案: <b>休息</b> & 玩", "---", "退出 Korvendal"}));
  // Indexes count top-level entries, separators included. Pause lengths have the id 3000 plus the
  // minutes: the third child, one hour, is 3060, and 15 minutes is 3015.
  EXPECT_EQ((*menu)[1].id, 1002);
  EXPECT_EQ((*menu)[4].children[2].id, 3060);

  // Opened again after the state changed: the new labels.
  TrayMenuState paused;
  paused.paused = true;
  paused.muted = true;
  engine.set_state(paused);
  const auto again = host.open_menu(name);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[3].label, "继续播放");
  EXPECT_EQ((*again)[5].label, "开启壁纸声音");
  // Seven commands, a separator and the exit item. The earlier menu had twelve entries: two
  // profiles and a separator more.
  EXPECT_EQ(again->size(), 9u) << "no profile block without profiles";

  // Clicks on items choose them; the submenu, a separator and ids the menu
  // does not have (a profile item of the earlier menu) choose nothing.
  EXPECT_TRUE(host.click(name, 1002));
  EXPECT_TRUE(host.click(name, (*again)[4].children[0].id));
  // The call succeeds for entries that choose nothing too, so only the event list tells the
  // difference.
  EXPECT_TRUE(host.click(name, (*again)[4].id));
  EXPECT_TRUE(host.click(name, (*again)[7].id));
  EXPECT_TRUE(host.click(name, 2000));
  // Comes last, so its event closes the list: clicks that wrongly chose something would make more
  // than three.
  EXPECT_TRUE(host.call_item(name, "Activate"));
  ASSERT_TRUE(kr::testing::wait_until([&] { return engine.events().size() >= 3; }, 20s));
  const auto events = engine.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, EngineEventKind::TrayChoice);
  EXPECT_EQ(events[0].choice, 1002u);
  EXPECT_EQ(events[1].choice, 3015u);
  EXPECT_EQ(events[2].kind, EngineEventKind::TrayDoubleClick);
}

TEST_F(TrayItemFixture, WithoutAWatcherItWarnsAndRegistersWhenOneStarts) {
  ASSERT_TRUE(bus.ok()) << bus.err();
  EngineSide engine({});
  ASSERT_TRUE(kr::testing::wait_until(
      [] {
        return test::LogCapture::instance().count("[WARN] [kr_engine::platform::windows::tray] 注册托盘图标失败") == 1;
      },
      20s));

  // The tray host starts: the engine hears of it as of a restarted shell
  // and adds the icon again.
  test::StatusNotifierWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.ok());
  ASSERT_TRUE(kr::testing::wait_until([&] { return !engine.events().empty(); }, 20s));
  EXPECT_EQ(engine.events().front().kind, EngineEventKind::TaskbarCreated);
  // The test acts as the receiver of the event, whose part is to have the icon added again.
  engine.add_again();
  EXPECT_TRUE(kr::testing::wait_until([&] { return watcher.registered() == Labels{engine.name()}; }, 20s));
  // Still the one warning from the start, so the second add() did not fail.
  EXPECT_EQ(test::LogCapture::instance().count("注册托盘图标失败"), 1u);
}

TEST(TrayItemBus, ABusThatTakesTheConnectionAndNeverAnswersIsGivenUpSoon) {
  test::LogCapture::instance().clear();
  kr::testing::TempDir dir;
  const test::SilentBus silent(dir.path() + "/bus");
  ASSERT_TRUE(silent.ok());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", silent.address().c_str(), 1);
  // Used without EngineSide, so that add() runs on this thread and can be timed alone, after the
  // icons are decoded.
  StatusNotifierTray tray(decode_icon_pngs(embedded_tray_pngs()));
  const auto start = std::chrono::steady_clock::now();
  tray.add();
  // libdbus on its own waits 25 s for each call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, bus_time_limit + 2s);
  // A failed add() leaves neither descriptor nor name behind.
  EXPECT_EQ(tray.fd(), -1);
  EXPECT_EQ(tray.bus_name(), "");
  EXPECT_EQ(test::LogCapture::instance().lines(),
            Labels{"[WARN] [kr_engine::platform::windows::tray] 注册托盘图标失败"});
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace kr::engine::linux_dbus
