/*
 * Checks how per-application rules are cleaned up. A process name is reduced to a bare lower-case
 * key, and the rule list is then filtered with that key: blank rules and duplicates go, missing
 * ids are filled in, long names are cut and the list is capped. The key serves only for comparison
 * and for new ids, while the stored process keeps the user's spelling apart from trimming and
 * cutting. The last test covers the text helpers for trimming and for counting characters.
 */
#include "kr/core/model/app_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr/core/model/settings.hpp"
#include "kr/core/model/text.hpp"

namespace kr::core {
namespace {

// The order of steps matters: trim, strip outer quotes, keep what follows the last slash of either
// kind, trim, cut one .exe in any case, then lower the case. A path ending in a slash leaves
// nothing, and a.exe.exe loses only its last extension.
TEST(NormalizeProcessName, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  \"C:\\Program Files\\Game\\GAME.EXE\"  ", "game"},
      {"/usr/bin/Steam.Exe", "steam"},
      {"obs64", "obs64"},
      {".exe", ""},
      {".EXE", ""},
      {"tools\\", ""},
      {"tools/", ""},
      {"\"\"\"", ""},
      {"   ", ""},
      {"", ""},
      {"a.exe.exe", "a.exe"},
      {"x\"y.exe", "x\"y"},               // inner quotes stay
      {"\"dir\\ name .exe \"", "name "},  // trimmed before, not after, the extension cut
      {"　Foo.exe　", "foo"},             // ideographic space is white space
      {"ÉDITEUR.EXE", "éditeur"},         // full lower-case mapping
      {"İX.exe", "i̇x"},                   // U+0130 lowers to two characters
      {"ΣΟΣ", "σος"},                     // final sigma
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_process_name(c.in), c.out) << c.in;
}

TEST(NormalizeProcessName, InvalidUtf8IsKeptNotCrashed) {
  // 0xFF and 0xFE never occur in UTF-8, and 0xC3 lacks its second byte. Such bytes pass through
  // while the letters between them are still lowered.
  const std::string bad =
      "\xFF\xFE"
      "Game\xC3"
      ".EXE";
  const std::string out = normalize_process_name(bad);
  EXPECT_EQ(out.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(out.find("game"), std::string::npos);
}

// The defaults make a plain enabled pause rule, so a test spells out only what it varies.
AppRule rule(std::string id, std::string process, AppRuleAction action = AppRuleAction::pause, bool enabled = true) {
  AppRule r;
  r.id = std::move(id);
  r.process = std::move(process);
  r.action = action;
  r.enabled = enabled;
  return r;
}

// Two rules are duplicates when key and action agree. d and e both reduce to game with pause, so e
// goes although it is disabled; f has the same key but mutes, so it stays.
TEST(NormalizeAppRules, DropsEmptyAndDuplicatesFirstWins) {
  Settings s;
  s.app_rules = {
      rule("a", ""),
      rule("b", "   "),
      rule("c", "\"\""),
      rule("d", "C:\\Games\\Game.EXE"),
      rule("e", "game", AppRuleAction::pause, false),  // same key, enabled differs: dropped
      rule("f", "GAME.exe", AppRuleAction::mute),      // other action: kept
      rule("g", "tools\\"),
      AppRule{},  // read from {}: empty process, dropped
  };
  normalize_app_rules(s);
  ASSERT_EQ(s.app_rules.size(), 2u);
  EXPECT_EQ(s.app_rules[0].id, "d");
  EXPECT_EQ(s.app_rules[0].process, "C:\\Games\\Game.EXE");  // user's form kept
  EXPECT_EQ(s.app_rules[1].id, "f");
  EXPECT_EQ(s.app_rules[1].action, AppRuleAction::mute);
}

TEST(NormalizeAppRules, ConditionTakesPartInDuplicateTest) {
  Settings s;
  AppRule running = rule("r", "game.exe");
  running.condition = AppRuleCondition::running;
  // The two rules differ only in id and condition, and both must survive.
  s.app_rules = {rule("f", "game.exe"), running};
  normalize_app_rules(s);
  EXPECT_EQ(s.app_rules.size(), 2u);
}

// The number in a new id is the rule's index before anything is dropped: Game.exe came second and
// gets 1 although it ends up first. An id of only spaces counts as missing, but one with other
// text is kept as it is, spaces included.
TEST(NormalizeAppRules, IdsFilledFromIncomingPosition) {
  Settings s;
  s.app_rules = {rule("x", ""), rule("", "Game.exe"), rule("   ", "  Other  "), rule(" keep me ", "third")};
  normalize_app_rules(s);
  ASSERT_EQ(s.app_rules.size(), 3u);
  EXPECT_EQ(s.app_rules[0].id, "app-rule-1-game");
  EXPECT_EQ(s.app_rules[1].id, "app-rule-2-other");
  EXPECT_EQ(s.app_rules[1].process, "Other");  // trimmed
  EXPECT_EQ(s.app_rules[2].id, " keep me ");
}

TEST(NormalizeAppRules, KeepsAtMost64InOrder) {
  Settings s;
  // Ids and names are all different, so only the limit can remove rules, and it takes them from
  // the end.
  for (int i = 0; i < 70; ++i) s.app_rules.push_back(rule("id" + std::to_string(i), "p" + std::to_string(i)));
  normalize_app_rules(s);
  ASSERT_EQ(s.app_rules.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(s.app_rules[static_cast<size_t>(i)].id, "id" + std::to_string(i));
}

TEST(NormalizeAppRules, CutsProcessTo260Characters) {
  // 300 two-byte characters: the cut counts characters, not bytes.
  std::string longname;
  for (int i = 0; i < 300; ++i) longname += "é";
  Settings s;
  s.app_rules = {rule("", longname)};
  normalize_app_rules(s);
  ASSERT_EQ(s.app_rules.size(), 1u);
  // 260 characters of two bytes each make 520 bytes.
  EXPECT_EQ(s.app_rules[0].process.size(), 520u);
  // The new id is built from the name after the cut, so it is bounded too.
  EXPECT_EQ(s.app_rules[0].id, "app-rule-0-" + s.app_rules[0].process);

  // Two names equal in their first 260 characters are one rule.
  std::string a(300, 'a');
  std::string b = std::string(260, 'a') + "bbbb";
  // Both names become 260 times a, so the cut must happen before duplicates are looked for.
  // Compared at full length, they would leave two identical rules.
  s.app_rules = {rule("1", a), rule("2", b)};
  normalize_app_rules(s);
  ASSERT_EQ(s.app_rules.size(), 1u);
  EXPECT_EQ(s.app_rules[0].process, std::string(260, 'a'));
}

TEST(Text, TrimAndPrefix) {
  // The trailing no-break space and line separator are white space outside ASCII, so trimming has
  // to decode characters instead of testing single bytes. The space between a and b stays.
  EXPECT_EQ(trim_white_space("\t\n a b \u00a0\u2028"), "a b");
  EXPECT_EQ(trim_white_space("\u00a0"), "");
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // zero-width space is not White_Space
  EXPECT_TRUE(is_blank(" \u3000 "));
  EXPECT_FALSE(is_blank(" . "));
  // Two characters are four bytes here, one for a and three for the next; counting bytes would cut
  // that character apart.
  EXPECT_EQ(utf8_prefix("a北京b", 2), "a北");
  EXPECT_EQ(utf8_prefix("\xE5\x8C", 1), "\xE5");  // truncated sequence: one byte per unit
}

}  // namespace
}  // namespace kr::core
