// The tray menu as the user reads it, what each id does, the hotkeys and the tip.
#include "kr/engine/tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kr::engine {
namespace {

using Kind = TrayMenuItem::Kind;

// "id label" per line, submenu entries indented, separators as "---".
std::vector<std::string> lines(const std::vector<TrayMenuItem>& items, const std::string& indent = "") {
  // Separators carry no id in the text, and the kind of an item isn't shown at all, so a test that
  // cares about a submenu has to check the kind itself.
  std::vector<std::string> out;
  for (const TrayMenuItem& i : items) {
    if (i.kind == Kind::Separator) {
      out.push_back(indent + "---");
      continue;
    }
    out.push_back(indent + std::to_string(i.id) + " " + i.label);
    // Each level adds two spaces to the indent it was given, so the children follow their parent
    // directly in one flat list. That shifts the index of every later line compared with
    // menu.items.
    for (const std::string& child : lines(i.children, indent + "  ")) out.push_back(child);
  }
  return out;
}

// Numbering starts at 1 while menu ids count from 2000, so entry 0 is "p1" / "方案1" and shows up
// under id 2000.
std::vector<ProfileMenuEntry> profiles(int n) {
  std::vector<ProfileMenuEntry> out;
  for (int i = 1; i <= n; ++i) out.push_back({"p" + std::to_string(i), "方案" + std::to_string(i)});
  return out;
}

TEST(TrayMenu, ListsEveryItemInOrderWithTheSubmenuAndNoProfileBlockWithoutProfiles) {
  const MenuModel menu = build_tray_menu({});
  EXPECT_EQ(lines(menu.items), (std::vector<std::string>{
                                   "1001 打开 Korvendal",
                                   "1002 下一张壁纸",
                                   "1006 随机换一张",
                                   "1003 暂停壁纸",
                                   "0 暂停一段时间",
                                   "  3015 15 分钟",
                                   "  3030 30 分钟",
                                   "  3060 1 小时",
                                   "  3120 2 小时",
                                   "1004 静音壁纸",
                                   "1007 隐藏桌面图标",
                                   "---",
                                   "1005 退出 Korvendal",
                               }));
  // The text form gives only id 0 and the label here. The kind is what makes the entry open its
  // children.
  EXPECT_EQ(menu.items[4].kind, Kind::Submenu);
}

TEST(TrayMenu, LabelsFollowThePauseSoundAndIconState) {
  const std::uint64_t now = 1'700'000'000'000;
  struct Case {
    bool paused;
    // Signed, so that a case can put the end before now.
    std::optional<std::int64_t> end_in_ms;  // a timed pause ends this long from now
    std::string label;
  };
  const Case cases[] = {
      {false, std::nullopt, "暂停壁纸"},
      {true, std::nullopt, "继续播放"},
      {true, 90'000, "继续播放（2 分钟后自动恢复）"},
      {true, 60'000, "继续播放（1 分钟后自动恢复）"},
      {true, 60'001, "继续播放（2 分钟后自动恢复）"},
      {true, 59'000, "继续播放（1 分钟后自动恢复）"},
      {true, -5'000, "继续播放（1 分钟后自动恢复）"},  // passed, not yet expired
      {true, 7'200'000, "继续播放（120 分钟后自动恢复）"},
      {false, 90'000, "暂停壁纸"},  // an end without the pause is no pause
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TrayMenuState s;
    s.paused = c.paused;
    // Mirrors the rule that an end time counts only while paused: the last case has an end but
    // leaves timed false.
    s.timed = c.paused && c.end_in_ms.has_value();
    // A negative offset wraps in the unsigned sum and gives the earlier time, here now - 5'000.
    // Minutes round up and never fall below 1: 60'000 ms gives 1, 60'001 gives 2, and an end
    // already passed gives 1.
    if (s.timed) s.remaining_minutes = remaining_pause_minutes(now + *c.end_in_ms, now);
    // Index 3 is the pause item, after open, next and random.
    EXPECT_EQ(build_tray_menu(s).items[3].label, c.label);
  }

  TrayMenuState s;
  s.muted = true;
  s.icons_hidden = true;
  const MenuModel menu = build_tray_menu(s);
  EXPECT_EQ(menu.items[5].label, "开启壁纸声音");
  EXPECT_EQ(menu.items[6].label, "显示桌面图标");
}

TEST(TrayMenu, ListsAtMostTwelveProfilesAndTicksOnlyTheExactActiveId) {
  TrayMenuState s;
  // Two more than the menu lists, so 方案13 and 方案14 must be missing below.
  s.profiles = profiles(14);
  s.profiles[2].id = "P3";
  // The leading underscore, the ampersand and the tags have to come through in the label
  // unchanged.
  s.profiles[4].name = "_Work & <b>play</b>";
  s.active_profile_id = "P3";
  const std::vector<std::string> got = lines(build_tray_menu(s).items);
  const std::vector<std::string> profile_lines(got.begin() + 12, got.end() - 2);
  EXPECT_EQ(got[11], "---");
  EXPECT_EQ(profile_lines,
            (std::vector<std::string>{"2000 方案: 方案1", "2001 方案: 方案2", "2002 ✓ 方案: 方案3", "2003 方案: 方案4",
                                      "2004 方案: _Work & <b>play</b>", "2005 方案: 方案6", "2006 方案: 方案7",
                                      "2007 方案: 方案8", "2008 方案: 方案9", "2009 方案: 方案10", "2010 方案: 方案11",
                                      "2011 方案: 方案12"}));
  EXPECT_EQ(got.back(), "1005 退出 Korvendal");

  // No profile has the lower-case id, since the third one was renamed to "P3" above. An active id
  // that matches nothing leaves the whole menu without a tick.
  s.active_profile_id = "p3";  // ids compare exactly
  for (const std::string& l : lines(build_tray_menu(s).items)) EXPECT_EQ(l.find("✓"), std::string::npos) << l;
}

TEST(TrayMenu, ProfileEntriesCopyIdAndNameInListOrder) {
  // The ids are deliberately not in alphabetical order, so sorting the entries would fail the
  // comparison.
  std::vector<kr::core::WallpaperProfile> saved(2);
  saved[0].id = "b";
  saved[0].name = "夜";
  saved[1].id = "a";
  saved[1].name = "昼";
  EXPECT_EQ(profile_menu_entries(saved), (std::vector<ProfileMenuEntry>{{"b", "夜"}, {"a", "昼"}}));
}

TEST(TrayChoice, EachIdHasItsActionAndEveryOtherIdNone) {
  using A = TrayAction::Kind;
  struct Case {
    std::uint32_t id;
    std::size_t profiles;
    TrayAction action;
  };
  // A profile id is 2000 plus the position, valid below both the number of profiles and the menu's
  // limit of twelve: 2003 with three profiles does nothing, and neither does 2012 with fourteen. A
  // pause id is 3000 plus the minutes, but just the four listed lengths count, so 3045 and 3000 do
  // nothing. Id 0 belongs to the submenu entry.
  const Case cases[] = {
      {1001, 0, {A::LaunchUi}},
      {1002, 0, {A::Hotkey, Hotkey::NextWallpaper}},
      {1003, 0, {A::Hotkey, Hotkey::TogglePause}},
      {1004, 0, {A::Hotkey, Hotkey::ToggleMute}},
      {1005, 0, {A::Quit}},
      {1006, 0, {A::Hotkey, Hotkey::RandomWallpaper}},
      {1007, 0, {A::Hotkey, Hotkey::ToggleDesktopIcons}},
      {2000, 3, {A::ApplyProfile, {}, 0}},
      {2002, 3, {A::ApplyProfile, {}, 2}},
      {2003, 3, {}},
      {2000, 0, {}},
      {2011, 14, {A::ApplyProfile, {}, 11}},
      {2012, 14, {}},
      {3015, 0, {A::PauseFor, {}, 0, 15}},
      {3030, 0, {A::PauseFor, {}, 0, 30}},
      {3060, 0, {A::PauseFor, {}, 0, 60}},
      {3120, 0, {A::PauseFor, {}, 0, 120}},
      {3045, 0, {}},
      {3000, 0, {}},
      {0, 0, {}},
      {1008, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(tray_choice_action(c.id, c.profiles), c.action);
  }
}

TEST(TrayChoice, ATimedPauseEndsItsMinutesAfterTheChoiceAtMostADay) {
  // 60 minutes are 3'600'000 ms, added to the 1'000 of the choice. The 5'000 minutes further down
  // would be 300'000'000 ms and are cut to one day, 86'400'000.
  EXPECT_EQ(timed_pause_end_ms(1'000, 60), 3'601'000u);
  EXPECT_EQ(timed_pause_end_ms(0, 15), 900'000u);
  EXPECT_EQ(timed_pause_end_ms(0, 5'000), 86'400'000u);
  // Only whole hours are written as hours: 180 divides evenly into 3, while 90 stays in minutes.
  EXPECT_EQ(pause_duration_label(90), "90 分钟");
  EXPECT_EQ(pause_duration_label(180), "3 小时");
}

TEST(Hotkeys, FiveCtrlAltLettersInIdOrder) {
  std::string letters;
  std::uint32_t id = 0;
  for (const HotkeyBinding& h : hotkey_table()) {
    // The ids must run from 1 without a gap. The loop alone would accept a table of any length;
    // the string compared after it fixes the number of entries at five.
    EXPECT_EQ(static_cast<std::uint32_t>(h.id), ++id);
    letters += h.letter;
  }
  EXPECT_EQ(letters, "NRPMD");
}

TEST(TrayTip, KeepsAtMost127Utf16UnitsWithoutSplittingACharacter) {
  EXPECT_EQ(truncate_tip(tray_tip_text), "Korvendal 动态壁纸");
  const std::string a126(126, 'a');
  struct Case {
    std::string text;
    std::string kept;
  };
  // Lengths count UTF-16 units, not bytes. The emoji takes two units, so after 126 letters it
  // would reach 128 and is dropped whole, while after 125 it ends exactly at 127. The last case
  // ends in two bytes of a three-byte character, which are dropped although the text is far below
  // the limit.
  const Case cases[] = {
      {std::string(200, 'a'), std::string(127, 'a')},
      {a126 + "\xF0\x9F\x8E\xA8", a126},  // a surrogate pair would pass the limit
      {a126.substr(1) + "\xF0\x9F\x8E\xA8", a126.substr(1) + "\xF0\x9F\x8E\xA8"},  // exactly 127 units
      {a126 + "壁纸", a126 + "壁"},                                                // one unit per CJK character
      {"abc\xE5\xA3", "abc"},                                                      // a cut-off character at the end
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_tip(c.text), c.kept) << c.text.size();
}

}  // namespace
}  // namespace kr::engine
