#include "kr/core/store/config_store.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/builtin_wallpapers.hpp"
#include "support/fault_files.hpp"
#include "support/scratch.hpp"

namespace kr::core {
namespace {

namespace fs = std::filesystem;
using test::FaultFiles;
using test::list_names;
using test::read_text;
using test::ScratchHome;
using test::write_text;

Config with_builtins(Config c) {
  merge_builtin_wallpapers(c);
  return c;
}

Config defaults() { return with_builtins(default_config()); }

std::string pretty(const Config& c) { return json::to_json_pretty(c).value(); }

// Runs `body` in a child process as the unprivileged user and returns its
// exit code; the files it needs must be reachable by that user.
int as_nobody(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Runs `body` in a child process and gives its exit code, or -1 when it had
// not ended within `limit` (it is killed then): for loads that would hang, or
// take the machine's memory, if the loader read what it must not.
int in_child_within(std::chrono::seconds limit, const std::function<int()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return -2;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
#ifndef __SANITIZE_ADDRESS__
    // A runaway read fails here rather than growing without end.
    const rlimit cap{4ull << 30, 4ull << 30};
    ::setrlimit(RLIMIT_AS, &cap);
#endif
    int code = 101;
    try {
      code = body();
    } catch (...) {  // never back into the test runner's copy
    }
    ::_exit(code);
  }
  ::close(ends[1]);
  // The pipe reads as ended once the child's copy of its write end is gone.
  pollfd p{ends[0], POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
  } while (ready < 0 && errno == EINTR);
  ::close(ends[0]);
  if (ready == 0) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (ready == 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// The permission bits, as a number that reads well in octal.
int mode_of(const fs::path& p) { return static_cast<int>(fs::status(p).permissions() & fs::perms::mask); }

// Opens the scratch tree to other users, as a real home's parents are.
void open_to_all(const ScratchHome& home) {
  fs::permissions(home.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(home.data());
  fs::permissions(home.root() / "xdg", fs::perms::all);
}

TEST(ConfigStore, NoFilesGivesDefaultsAndOnlyTheLockFile) {
  ScratchHome home;
  const Config c = load_config_locked();
  EXPECT_EQ(c, defaults());
  EXPECT_EQ(c.wallpapers.size(), builtin_wallpapers().size());
  EXPECT_EQ(list_names(home.data()), "config.json.lock");
  EXPECT_EQ(fs::file_size(home.data() / "config.json.lock"), 0u);
  EXPECT_EQ(config_path(), home.data() / "config.json");
}

TEST(ConfigStore, LoadNormalises) {
  struct Case {
    const char* what;
    const char* json;
    std::uint32_t version;
    float volume, opacity;
  };
  const Case cases[] = {
      {"no version", R"({})", 3, 0.5f, 0.65f},
      {"version 1", R"({"version": 1})", 3, 0.5f, 0.65f},
      {"version 7", R"({"version": 7})", 7, 0.5f, 0.65f},
      {"clamped", R"({"settings": {"volume": 1.7, "taskbarOpacity": -0.2}})", 3, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchHome home;
    write_text(home.data() / "config.json", c.json);
    const Config got = load_config_locked();
    EXPECT_EQ(got.version, c.version);
    EXPECT_EQ(got.settings.volume, c.volume);
    EXPECT_EQ(got.settings.taskbar_opacity, c.opacity);
    EXPECT_EQ(got.wallpapers.size(), builtin_wallpapers().size());
  }
}

TEST(ConfigStore, DamagedFileIsSetAsideAndLastGoodServed) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {{"invalid JSON", "{\"version\": "},
                        {"byte-order mark", "\xEF\xBB\xBF{}"},
                        {"wrong type", R"({"version": "3"})"},
                        {"duplicate key", R"({"version": 3, "version": 3})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchHome home;
    Config first = defaults();
    first.settings.fps_limit = 30;
    Config second = first;
    second.settings.fps_limit = 45;
    ASSERT_TRUE(persist_config_locked(first));
    ASSERT_TRUE(persist_config_locked(second));
    const fs::path config = home.data() / "config.json";
    const std::string last_good = read_text(config.string() + ".lastgood");
    EXPECT_EQ(last_good, pretty(first));
    write_text(config.string() + ".bak", "older bak");
    write_text(config, c.bytes);

    EXPECT_EQ(load_config_locked(), first);
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(read_text(config.string() + ".bak"), c.bytes);
    ASSERT_TRUE(persist_config_locked(second));
    EXPECT_EQ(read_text(config), pretty(second));
    EXPECT_EQ(read_text(config.string() + ".lastgood"), last_good);
  }
}

TEST(ConfigStore, DamagedFileWithoutLastGoodGivesDefaults) {
  ScratchHome home;
  write_text(home.data() / "config.json", "[1, 2");
  EXPECT_EQ(load_config_locked(), defaults());
  EXPECT_EQ(list_names(home.data()), "config.json.bak config.json.lock");
}

TEST(ConfigStore, TransactionChangesOrDiscards) {
  ScratchHome home;
  auto r = update_config_locked([](Config& c) { c.settings.fps_limit = 24; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings.fps_limit, 24u);
  EXPECT_EQ(load_config_locked().settings.fps_limit, 24u);
  const std::string before = read_text(home.data() / "config.json");

  auto discarded = update_config_locked([](Config& c) {
    c.settings.fps_limit = 1;
    return ConfigChange::discard;
  });
  ASSERT_TRUE(discarded);
  EXPECT_EQ(read_text(home.data() / "config.json"), before);
  EXPECT_FALSE(fs::exists(home.data() / "config.json.lastgood"));
}

// A process keeps the document it read or saved last, so that reading the
// same bytes again does not parse them: what it answers must always be what
// parsing config.json as it is now would give.
TEST(ConfigStore, LoadsAnswerWhatTheFileHoldsNow) {
  ScratchHome home;
  const fs::path file = home.data() / "config.json";
  const auto parsed_file = [&] { return parse_config(read_text(file)).value(); };

  // Saved un-normalised, by a save and by a transaction: read back normalised.
  Config raw;
  raw.version = 1;
  raw.settings.volume = 1.7f;
  raw.settings.fps_limit = 24;
  ASSERT_TRUE(persist_config_locked(raw));
  EXPECT_EQ(load_config_locked(), parsed_file());
  EXPECT_EQ(load_config_locked().version, 3u);
  ASSERT_TRUE(update_config_locked([](Config& c) {
    c.settings.taskbar_opacity = -1.0f;
    c.wallpapers.clear();
  }));
  EXPECT_EQ(load_config_locked(), parsed_file());
  EXPECT_EQ(load_config_locked().wallpapers.size(), builtin_wallpapers().size());

  // Another program rewrites the file in place with bytes of the same length.
  std::string bytes = read_text(file);
  const auto at = bytes.find("\"fpsLimit\": 24");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 14, "\"fpsLimit\": 48");
  write_text(file, bytes);
  EXPECT_EQ(load_config_locked().settings.fps_limit, 48u);
  auto r = update_config_locked([](Config& c) { ++c.settings.fps_limit; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings.fps_limit, 49u);

  // The ".lastgood" copy is the document the transaction replaced.
  EXPECT_EQ(parse_config(read_text(home.data() / "config.json.lastgood")).value().settings.fps_limit, 48u);
  EXPECT_EQ(load_config_locked(), parsed_file());
}

// A transaction changes the document it loaded in place; when that change
// is not saved (discarded, or refused by the writer) what the process keeps
// must still be what config.json holds.
TEST(ConfigStore, UnsavedChangesAreNotKept) {
  ScratchHome home;
  const fs::path file = home.data() / "config.json";
  ASSERT_TRUE(update_config_locked([](Config& c) { c.settings.fps_limit = 24; }));
  const std::string saved = read_text(file);

  ASSERT_TRUE(update_config_locked([](Config& c) {
    c.settings.fps_limit = 1;
    return ConfigChange::discard;
  }));
  EXPECT_EQ(load_config_locked().settings.fps_limit, 24u);

  auto refused = update_config_locked([](Config& c) {
    c.settings.fps_limit = 2;
    c.wallpapers.front().path = fs::path(std::string("\xff.mp4"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ConfigStoreError::Kind::json);
  EXPECT_EQ(read_text(file), saved);
  EXPECT_EQ(load_config_locked().settings.fps_limit, 24u);
  auto r = update_config_locked([](Config& c) { ++c.settings.fps_limit; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings.fps_limit, 25u);
  EXPECT_EQ(load_config_locked(), parse_config(read_text(file)).value());
}

// A library large enough that its text crosses the writer's pieces many
// times, inside escapes and multi-byte characters too.
Config large_library() {
  Config c = defaults();
  for (int i = 0; i < 6000; ++i) {
    WallpaperItem item;
    item.id = "item-" + std::to_string(i);
    item.title = std::string(i % 13, 'x') + "壁纸 \"" + std::to_string(i) + "\"\n\t\\ 海";
    item.path = "/home/user/壁纸/" + std::to_string(i) + ".mp4";
    item.tags = {"nature", "4k"};
    c.wallpapers.push_back(item);
  }
  return c;
}

// The engine keeps the document shared with the store: a transaction on it
// changes it in place, and the next load answers the same document without
// parsing or copying it. What is written is byte for byte the pretty text.
TEST(ConfigStore, HeldDocumentIsChangedInPlaceAndShared) {
  ScratchHome home;
  const fs::path file = home.data() / "config.json";
  ASSERT_TRUE(persist_config_locked(large_library()));
  EXPECT_EQ(read_text(file), pretty(large_library()));
  SharedConfig held = load_shared_config_locked();
  const Config* const at = held.get();
  EXPECT_EQ(load_shared_config_locked().get(), at);

  for (std::uint32_t fps = 24; fps < 27; ++fps) {
    auto saved = update_shared_config_locked(
        [&](Config& c) {
          c.settings.fps_limit = fps;
          c.wallpapers[fps].title += "，改";
          return ConfigChange::save;
        },
        held);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->get(), at);
    EXPECT_EQ(held.get(), at);
    EXPECT_EQ(held->settings.fps_limit, fps);
    EXPECT_EQ(read_text(file), pretty(*held));
    EXPECT_EQ(*held, parse_config(read_text(file)).value());
    EXPECT_EQ(load_shared_config_locked().get(), at);
  }
  // The value form hands out a copy and keeps the store's document.
  auto copy = update_config_locked([](Config& c) { c.settings.fps_limit = 60; });
  ASSERT_TRUE(copy);
  EXPECT_EQ(held->settings.fps_limit, 26u);
  EXPECT_EQ(*load_shared_config_locked(), *copy);
}

// Whoever else holds the document keeps it as it was: the change goes to a
// copy when another reader has it, or to what the file holds when another
// program saved in between.
TEST(ConfigStore, HeldDocumentOthersReadIsLeftAlone) {
  ScratchHome home;
  const fs::path file = home.data() / "config.json";
  ASSERT_TRUE(persist_config_locked(defaults()));
  SharedConfig held = load_shared_config_locked();
  const SharedConfig reader = held;
  auto saved = update_shared_config_locked(
      [](Config& c) {
        c.settings.fps_limit = 30;
        return ConfigChange::save;
      },
      held);
  ASSERT_TRUE(saved);
  EXPECT_EQ(held, reader);
  EXPECT_EQ(reader->settings.fps_limit, defaults().settings.fps_limit);
  EXPECT_EQ((*saved)->settings.fps_limit, 30u);
  EXPECT_EQ(load_shared_config_locked(), *saved);

  held = *saved;
  saved->reset();
  Config other = defaults();
  other.settings.fps_limit = 50;
  write_text(file, pretty(other));
  auto changed = update_shared_config_locked(
      [](Config& c) {
        ++c.settings.fps_limit;
        return ConfigChange::save;
      },
      held);
  ASSERT_TRUE(changed);
  EXPECT_EQ(held->settings.fps_limit, 30u);
  EXPECT_EQ((*changed)->settings.fps_limit, 51u);
  EXPECT_EQ(*load_shared_config_locked(), parse_config(read_text(file)).value());
}

// A change made in place that is not saved leaves the holder with the
// document as it was, which config.json still holds, and nothing behind.
TEST(ConfigStore, HeldDocumentComesBackWholeWhenNotSaved) {
  struct Case {
    const char* what;
    ConfigStoreError::Kind kind;  // json, io; discarded when neither fails
    bool discard;
  };
  for (const Case c :
       {Case{"refused by the writer", ConfigStoreError::Kind::json, false},
        Case{"write fails", ConfigStoreError::Kind::io, false}, Case{"discarded", ConfigStoreError::Kind::io, true}}) {
    SCOPED_TRACE(c.what);
    ScratchHome home;
    const fs::path file = home.data() / "config.json";
    ASSERT_TRUE(persist_config_locked(large_library()));
    const std::string before = read_text(file);
    SharedConfig held = load_shared_config_locked();
    FaultFiles io;
    if (c.kind == ConfigStoreError::Kind::io && !c.discard) {
      io.on_write = [](const fs::path&) -> std::optional<Error> { return Error("no space"); };
    }
    auto r = update_shared_config_locked(
        [&](Config& doc) {
          doc.settings.fps_limit = 1;
          doc.wallpapers.clear();
          if (c.kind == ConfigStoreError::Kind::json) {
            doc.wallpapers.push_back(WallpaperItem{});
            doc.wallpapers.back().path = fs::path(std::string("\xff.mp4"));
          }
          return c.discard ? ConfigChange::discard : ConfigChange::save;
        },
        held);
    EXPECT_EQ(r.has_value(), c.discard);
    if (!r) {
      EXPECT_EQ(r.error().kind, c.kind);
    }
    EXPECT_EQ(*held, parse_config(before).value());
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(list_names(home.data()), "config.json config.json.lock");
    EXPECT_EQ(*load_shared_config_locked(), *held);
  }
}

// A change the engine keeps in memory only never reaches what the store
// answers for the file.
TEST(ConfigStore, OwnedDocumentIsTheCallersAlone) {
  ScratchHome home;
  ASSERT_TRUE(persist_config_locked(defaults()));
  SharedConfig held = load_shared_config_locked();
  const Config* const at = held.get();
  own_config(held).settings.fps_limit = 7;
  EXPECT_EQ(held.get(), at) << "nobody else held it: changed in place";
  EXPECT_EQ(load_shared_config_locked()->settings.fps_limit, defaults().settings.fps_limit);

  const SharedConfig reader = held;
  own_config(held).settings.fps_limit = 8;
  EXPECT_NE(held, reader);
  EXPECT_EQ(reader->settings.fps_limit, 7u);
}

TEST(ConfigStore, DiscardedTransactionOnNoFileWritesNoDocument) {
  ScratchHome home;
  ASSERT_TRUE(update_config_locked([](Config&) { return ConfigChange::discard; }));
  EXPECT_EQ(list_names(home.data()), "config.json.lock");
}

TEST(ConfigStore, SaveWithoutLockFileFailsAndWritesNothing) {
  ScratchHome home;
  fs::create_directories(home.data() / "config.json.lock");  // cannot be opened as a file
  write_text(home.data() / "config.json", pretty(defaults()));
  auto r = persist_config_locked(defaults());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ConfigStoreError::Kind::io);
  EXPECT_TRUE(config_error_display(r.error()).starts_with("IO error: "));
  EXPECT_FALSE(update_config_locked([](Config&) {}));
  EXPECT_EQ(list_names(home.data()), "config.json config.json.lock");
  EXPECT_EQ(load_config_locked(), defaults());  // a load goes on without the lock
}

TEST(ConfigStore, UnreadableFileFailsTheTransactionAndStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user cannot read";
  ScratchHome home;
  open_to_all(home);
  Config mine = defaults();
  mine.settings.fps_limit = 144;
  const fs::path config = home.data() / "config.json";
  write_text(config, pretty(mine));
  fs::permissions(home.data(), fs::perms::all);
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);  // root's alone
  write_text(config.string() + ".lock", "");
  fs::permissions(config.string() + ".lock", fs::perms::all);
  const int code = as_nobody([] {
    if (load_config_locked() != defaults()) return 1;
    auto r = update_config_locked([](Config& c) { c.settings.fps_limit = 1; });
    if (r || r.error().kind != ConfigStoreError::Kind::io) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_text(config), pretty(mine));
  EXPECT_EQ(list_names(home.data()), "config.json config.json.lock");
}

TEST(ConfigStore, UnreadableFolderLoadsDefaultsAndRefusesSaves) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user cannot read";
  ScratchHome home;
  open_to_all(home);
  write_text(home.data() / "config.json", pretty(defaults()));
  fs::permissions(home.data(), fs::perms::owner_all);  // root's alone
  const int code = as_nobody([] {
    if (load_config_locked() != defaults()) return 1;
    auto r = persist_config_locked(defaults());
    if (r || r.error().kind != ConfigStoreError::Kind::io) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Files are read straight into room made for the size the file system
// gives: every byte comes back, around that room's edges, and also where the
// size given is 0 (files of /proc).
TEST(ConfigStore, ReadsEveryByteWhateverTheSize) {
  ScratchHome home;
  for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 70001u}) {
    SCOPED_TRACE(size);
    std::string bytes(size, 'x');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const fs::path file = home.data() / "sized";
    fs::create_directories(home.data());
    write_text(file, bytes);
    auto read = read_file_retrying(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);
  }
  auto cmdline = read_file_retrying("/proc/self/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_EQ(*cmdline, read_text("/proc/self/cmdline"));
  EXPECT_FALSE(cmdline->empty());
}

TEST(ConfigStore, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a file past the size cap",
       [](const fs::path& p) {
         write_text(p, "{}");
         fs::resize_file(p, config_max_bytes + 1);  // sparse: no disk used
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchHome home;
    Config mine = defaults();
    mine.settings.fps_limit = 77;
    write_text(home.data() / "config.json.lastgood", pretty(mine));
    const fs::path config = home.data() / "config.json";
    c.make(config);
    const fs::file_type type = fs::symlink_status(config).type();
    const int code = in_child_within(std::chrono::seconds(60), [&] {
      if (load_config_locked() != mine) return 1;
      // Nobody has seen what is there: a transaction must not replace it.
      auto r = update_config_locked([](Config& doc) { doc.settings.fps_limit = 1; });
      if (r || r.error().kind != ConfigStoreError::Kind::io) return 2;
      return 0;
    });
    EXPECT_EQ(code, 0) << "-1: the load did not end";
    // Not taken for a damaged document either: nothing was set aside.
    EXPECT_EQ(list_names(home.data()), "config.json config.json.lastgood config.json.lock");
    EXPECT_EQ(fs::symlink_status(config).type(), type);
  }
}

TEST(ConfigStore, SavesKeepTheModeOfTheReplacedFile) {
  for (const int mode : {0600, 0640, 0666}) {
    SCOPED_TRACE(fmt::format("{:o}", mode));
    ScratchHome home;
    const fs::path config = home.data() / "config.json";
    ASSERT_TRUE(persist_config_locked(defaults()));
    fs::permissions(config, fs::perms(mode));
    Config next = defaults();
    next.settings.fps_limit = 50;
    ASSERT_TRUE(persist_config_locked(next));
    EXPECT_EQ(read_text(config), pretty(next));
    EXPECT_EQ(mode_of(config), mode);
    // The copy of the same document is no easier to read.
    EXPECT_EQ(mode_of(config.string() + ".lastgood"), mode);
  }
}

TEST(ConfigStore, FirstLockedUseClearsTempFilesOfSaversThatDied) {
  ScratchHome home;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const pid_t alive = ::getppid();
  const fs::path data = home.data();
  const std::vector<std::pair<std::string, bool>> files = {
      {fmt::format("config.json.{}.7.tmp", dead), false},
      {fmt::format("config.json.lastgood.{}.3.tmp", dead), false},
      {fmt::format("config.json.{}.2.tmp", alive), true},  // its process may still save
      {fmt::format("config.json.{}.x.tmp", dead), true},   // not a temporary name
      {fmt::format("config.json.{}.7.tmp.old", dead), true},
      {fmt::format("other.json.{}.1.tmp", dead), true},
  };
  for (const auto& [name, kept] : files) write_text(data / name, "half a docu");
  write_text(data / "config.json", pretty(defaults()));

  EXPECT_EQ(load_config_locked(), defaults());
  for (const auto& [name, kept] : files) EXPECT_EQ(fs::exists(data / name), kept) << name;
  // Only the first use clears; later ones leave the folder alone.
  write_text(data / fmt::format("config.json.{}.8.tmp", dead), "x");
  ASSERT_TRUE(persist_config_locked(defaults()));
  EXPECT_TRUE(fs::exists(data / fmt::format("config.json.{}.8.tmp", dead)));
}

// Moves the scratch folders to memory where there is such a file system:
// a killed process loses nothing the kernel already has, and locking does not
// depend on the disk, so flushing to one adds time and no strength.
class InMemoryTemp {
 public:
  InMemoryTemp() {
    if (const char* t = std::getenv("TMPDIR")) saved_ = t;
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  ~InMemoryTemp() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ConfigStore, KilledSaverNeverLeavesATornFile) {
  InMemoryTemp in_memory;
  ScratchHome home;
  Config base = defaults();
  for (int i = 0; i < 40; ++i) {
    WallpaperItem item;
    item.id = "item-" + std::to_string(i);
    item.title = std::string(200, 'x');
    base.wallpapers.push_back(item);
  }
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(persist_config_locked(base));
  // Kill moments spread over about three saves after the first one.
  const auto save_us = std::max<long>(
      100, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
  std::mt19937 rng(12345);
  const fs::path config = home.data() / "config.json";
  for (int round = 0; round < 1000; ++round) {
    // The child reports the number of each save that returned; the parent
    // kills it only after the first, so every round has something to lose.
    int saved[2];
    ASSERT_EQ(::pipe(saved), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(saved[0]);
      Config c = base;
      for (std::uint32_t n = 1;; ++n) {
        c.settings.fps_limit = n;
        c.wallpapers[n % c.wallpapers.size()].title.resize(100 + n % 200, 'y');
        if (!persist_config_locked(c)) ::_exit(1);
        (void)!::write(saved[1], &n, sizeof n);
      }
    }
    ::close(saved[1]);
    std::uint32_t done = 0;
    ASSERT_EQ(::read(saved[0], &done, sizeof done), static_cast<ssize_t>(sizeof done)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (3 * save_us)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (std::uint32_t n = 0; ::read(saved[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n);) done = n;
    ::close(saved[0]);

    const std::string bytes = read_text(config);
    auto doc = json::from_json_text<Config>(bytes);
    ASSERT_TRUE(doc) << "round " << round << ": " << doc.error().message;
    // Every save that returned is there; at most the one in flight beyond it.
    ASSERT_GE(doc->settings.fps_limit, done) << "round " << round;
    ASSERT_LE(doc->settings.fps_limit, done + 1) << "round " << round;
    const Config loaded = load_config_locked();
    ASSERT_EQ(loaded.settings.fps_limit, doc->settings.fps_limit);
    ASSERT_FALSE(fs::exists(config.string() + ".bak")) << "round " << round;
  }
}

TEST(ConfigStore, TwoProcessesNeverLoseAnIncrement) {
  InMemoryTemp in_memory;
  ScratchHome home;
  ASSERT_TRUE(persist_config_locked(defaults()));
  auto run = [] {
    // Two threads per process: the mutex inside, the file lock between.
    auto work = [] {
      for (int i = 0; i < 500; ++i) {
        if (!update_config_locked([](Config& c) { ++c.settings.fps_limit; })) return false;
      }
      return true;
    };
    std::thread other([&] { (void)work(); });
    const bool ok = work();
    other.join();
    return ok;
  };
  const std::uint32_t start = load_config_locked().settings.fps_limit;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(run() ? 0 : 1);
  EXPECT_TRUE(run());
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(load_config_locked().settings.fps_limit, start + 2000);
}

}  // namespace
}  // namespace kr::core
