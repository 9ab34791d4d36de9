/*
 * Turns the command line into one of four roles and runs the entry for that role, whose outcome
 * becomes the exit code. Arguments are decoded from UTF-8, lower-cased and encoded again before
 * they are compared with the flags, so /S and /s mean the same. The argc/argv overload of
 * choose_role marks the calling thread, copies the arguments and supplies the default entries; the
 * other overload takes the entries from its caller, so the same choice can drive different ones.
 */
#include "kr/app/roles.hpp"

#include <cstdio>
#include <cwctype>
#include <locale>

#include "kr/app/crash_report.hpp"
#include "kr/core/platform/threads.hpp"
#include "kr/engine/engine.hpp"

namespace kr::app {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 strictly; each invalid sequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xE2 starts with the bits 1110, so 3 bytes. Length 0 marks a
    // byte that cannot start a sequence, such as a stray continuation byte 0x80.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = len != 0 && i + static_cast<std::size_t>(len) <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    ok = ok && !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
         !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    out.push_back(ok ? cp : kReplacement);
    // After a failure only one byte is skipped, so a good character behind a broken one survives:
    // E2 41 gives U+FFFD and then A. The overlong slash C0 AF gives two U+FFFD and so cannot match
    // a flag.
    i += ok ? static_cast<std::size_t>(len) : 1;
  }
  return out;
}

// Does not check its input, so the value must be a valid code point, as decode_utf8 ensures.
// U+03C2 takes the two-byte branch and becomes CF 82.
void encode_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

const std::locale& unicode_locale() {
  // Constructing a named locale throws when the system lacks it; the classic locale then stands
  // in. The choice is made once, on first use.
  static const std::locale loc = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return loc;
}

bool is_cased_letter(char32_t cp) {
  const auto& loc = unicode_locale();
  const auto w = static_cast<wchar_t>(cp);
  return std::isupper(w, loc) || std::islower(w, loc);
}

}  // namespace

std::string lowercase_argument(std::string_view argument) {
  const std::u32string text = decode_utf8(argument);
  const auto& loc = unicode_locale();
  std::string out;
  out.reserve(argument.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    if (cp == 0x130) {  // İ lower-cases to i and a combining dot above
      encode_utf8(U'i', out);
      encode_utf8(0x307, out);
    } else if (cp == 0x3A3) {  // Σ: final sigma at the end of a word
      // The direct neighbours in the original text decide: ΟΔΟΣ ends in ς, while a lone Σ has no
      // letter before it and becomes σ.
      const bool after_letter = i > 0 && is_cased_letter(text[i - 1]);
      const bool before_letter = i + 1 < text.size() && is_cased_letter(text[i + 1]);
      encode_utf8(after_letter && !before_letter ? 0x3C2 : 0x3C3, out);
    } else {
      encode_utf8(static_cast<char32_t>(std::tolower(static_cast<wchar_t>(cp), loc)), out);
    }
  }
  return out;
}

// The order of the tests sets the priority, not the order of the arguments: "--engine /p" is still
// a preview. No match at all means the normal UI.
Role role_for_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> lowered;
  lowered.reserve(arguments.size());
  for (const auto& a : arguments) lowered.push_back(lowercase_argument(a));
  // Each test scans every argument before the next test starts.
  for (const auto& a : lowered) {
    if (a == "/p" || (a.size() > 2 && a.starts_with("/p:"))) return Role::Preview;
  }
  for (const auto& a : lowered) {
    if (a == "/s" || a == "-s" || a == "--screensaver") return Role::Screensaver;
  }
  for (const auto& a : lowered) {
    if (a == "--engine" || a == "--minimized") return Role::Engine;
  }
  return Role::Ui;
}

int choose_role(const std::vector<std::string>& arguments, const RoleEntries& entries) {
  switch (role_for_arguments(arguments)) {
    case Role::Preview:
      // A preview ends at once with success, before a crash hook is installed or an entry is run.
      return 0;
    case Role::Screensaver:
      entries.install_crash_hook("screensaver");
      return entries.run_ui(true);
    case Role::Engine: {
      entries.install_crash_hook("engine");
      const auto result = entries.run_engine();
      if (!result) {
        std::fprintf(stderr, "Korvendal engine error: %s\n", result.error().message.c_str());
        return 1;
      }
      return 0;
    }
    case Role::Ui:
      entries.install_crash_hook("ui");
      return entries.run_ui(false);
  }
  return 0;
}

namespace {
// Stands in for the UI entry in both UI roles; exit code 2 keeps this apart from an engine
// failure, which gives 1.
int run_ui_not_built(bool screensaver) {
  std::fprintf(stderr, "Korvendal: the %s is not built yet\n", screensaver ? "screensaver" : "UI");
  return 2;
}
}  // namespace

RoleEntries default_role_entries() {
  return RoleEntries{install_crash_hook, run_ui_not_built, kr::engine::run_engine};
}

int choose_role(int argc, char** argv) {
  kr::core::platform::mark_main_thread();
  // The copy includes argv[0], so the program's own name goes through the same tests as the rest.
  std::vector<std::string> arguments(argv, argv + argc);
  return choose_role(arguments, default_role_entries());
}

}  // namespace kr::app
