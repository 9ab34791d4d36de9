// The file protocol of config.json with a stand-in document type: a text
// counts as a document when it is wrapped in braces.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kr/core/store/config_store.hpp"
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

// The size is tested first because front() and back() of an empty view are undefined. An empty
// file therefore counts as damaged, not as missing.
bool is_doc(std::string_view b) { return b.size() >= 2 && b.front() == '{' && b.back() == '}'; }

struct Loaded {
  DocumentLoad load;
  std::string doc;
};

Loaded load(const fs::path& config) {
  Loaded l;
  // The callback is both check and parser: returning false rejects the text. doc is filled only
  // with accepted text, so it stays empty when no file gives a document.
  l.load = load_document(config, [&](std::string_view b) {
    if (!is_doc(b)) return false;
    l.doc = b;
    return true;
  });
  return l;
}

StoreResult<void> save(const fs::path& config, std::string_view bytes) {
  return persist_document(config, bytes, is_doc);
}

TEST(ConfigFiles, LoadFallbackChain) {
  struct Case {
    const char* what;
    // An empty optional means the file is not created at all, while "" creates a file of zero
    // bytes; the two take different paths through the load.
    std::optional<std::string> config, last_good, bak;
    LoadedFrom from;
    std::string doc;
    std::string files_after;
  };
  // In the third case "{1" lacks its closing brace, so it replaces "{old bak}" in config.json.bak
  // and "{0}" is served. config.json is then gone from the listing: the load does not copy the
  // last good text back.
  const Case cases[] = {
      {"nothing at all", {}, {}, {}, LoadedFrom::nothing, "", ""},
      {"good file", "{1}", "{0}", {}, LoadedFrom::config, "{1}", "config.json config.json.lastgood"},
      {"damaged file: set aside, last good served", "{1", "{0}", "{old bak}", LoadedFrom::last_good, "{0}",
       "config.json.bak config.json.lastgood"},
      {"damaged file, no last good", "", {}, {}, LoadedFrom::nothing, "", "config.json.bak"},
      {"missing file, last good", {}, "{0}", {}, LoadedFrom::last_good, "{0}", "config.json.lastgood"},
      {"both damaged", "x", "y", {}, LoadedFrom::nothing, "", "config.json.bak config.json.lastgood"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchHome home;
    const fs::path dir = home.root() / "data";
    fs::create_directories(dir);
    if (c.config) write_text(dir / "config.json", *c.config);
    if (c.last_good) write_text(dir / "config.json.lastgood", *c.last_good);
    if (c.bak) write_text(dir / "config.json.bak", *c.bak);
    const Loaded l = load(dir / "config.json");
    EXPECT_EQ(l.load.from, c.from);
    EXPECT_EQ(l.doc, c.doc);
    // Damaged is not unreadable: the bytes were read and then rejected. unreadable is for a file
    // that is there but whose bytes could not be had.
    EXPECT_FALSE(l.load.unreadable.has_value());
    EXPECT_EQ(list_names(dir), c.files_after);
    if (c.config && !is_doc(*c.config)) {
      EXPECT_EQ(read_text(dir / "config.json.bak"), *c.config);
    }
  }
}

TEST(ConfigFiles, UnreadableFileIsReportedAndKept) {
  ScratchHome home;
  const fs::path config = home.root() / "config.json";
  write_text(home.root() / "config.json.lastgood", "{0}");
  {
    SCOPED_TRACE("a folder where the file belongs");
    fs::create_directories(config);
    const Loaded l = load(config);
    EXPECT_EQ(l.load.from, LoadedFrom::last_good);
    EXPECT_TRUE(l.load.unreadable.has_value());
    // What could not be read was never judged, so it must stay in place instead of being set aside
    // as damaged.
    EXPECT_TRUE(fs::is_directory(config));
    // Frees the name, as the next block writes a regular file there.
    fs::remove(config);
  }
  {
    SCOPED_TRACE("access denied: 5 reads 15 ms apart, then the last good copy");
    write_text(config, "{1}");
    // io is not handed to load; its hooks act while it is alive, so each block has its own and
    // starts with fresh counts.
    FaultFiles io;
    int reads = 0;
    io.on_read = [&](const fs::path& p) -> std::optional<Error> {
      // Only config.json is denied; the last good copy must stay readable for the fallback to
      // serve it.
      if (p != config) return std::nullopt;
      return ++reads, FaultFiles::denied();
    };
    const Loaded l = load(config);
    EXPECT_EQ(reads, 5);
    // The waits lie between the reads, with none after the last: 5 reads give 4 waits, 60 ms in
    // all.
    EXPECT_EQ(io.sleeps, std::vector<std::uint32_t>(4, 15));
    EXPECT_EQ(l.load.from, LoadedFrom::last_good);
    ASSERT_TRUE(l.load.unreadable.has_value());
    EXPECT_TRUE(io.is_access_denied(*l.load.unreadable));
    EXPECT_EQ(read_text(config), "{1}");
  }
  {
    SCOPED_TRACE("denied twice, then read");
    FaultFiles io;
    int reads = 0;
    io.on_read = [&](const fs::path& p) -> std::optional<Error> {
      // The path is compared first, so reads of other files are not counted. Reads 1 and 2 are
      // denied and read 3 goes through to the "{1}" the block above left, hence two waits.
      return p == config && ++reads <= 2 ? std::optional(FaultFiles::denied()) : std::nullopt;
    };
    const Loaded l = load(config);
    EXPECT_EQ(l.load.from, LoadedFrom::config);
    EXPECT_EQ(l.doc, "{1}");
    EXPECT_EQ(io.sleeps.size(), 2u);
  }
}

TEST(ConfigFiles, SavesKeepTheNewestEarlierGoodCopy) {
  ScratchHome home;
  const fs::path config = home.root() / "d" / "config.json";
  ASSERT_TRUE(save(config, "{first}"));
  // The save makes the missing folder itself, and with no earlier file there is nothing to keep as
  // last good.
  EXPECT_EQ(list_names(config.parent_path()), "config.json");
  ASSERT_TRUE(save(config, "{second}"));
  EXPECT_EQ(read_text(config), "{second}");
  EXPECT_EQ(read_text(config.string() + ".lastgood"), "{first}");
  // A damaged file is never copied to the last good copy.
  write_text(config, "{dama");
  ASSERT_TRUE(save(config, "{third}"));
  EXPECT_EQ(read_text(config.string() + ".lastgood"), "{first}");
  // Saving over a damaged file leaves no config.json.bak; in these tests only a load sets one
  // aside.
  EXPECT_EQ(list_names(config.parent_path()), "config.json config.json.lastgood");
}

// The last good copy is a second name of the old file, which is on the disk
// already; where the file system has no such names it is written out, and
// then flushed too.
TEST(ConfigFiles, BothCopiesAreOnTheDiskBeforeTheyAreRenamed) {
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "with links" : "without links");
    ScratchHome home;
    const fs::path config = home.root() / "config.json";
    write_text(config, "{old}");
    FaultFiles io;
    if (!links) io.on_link = [](const fs::path&) -> std::optional<Error> { return Error{"not supported"}; };
    std::vector<std::string> order;
    io.on_flush = [&](const fs::path& p) -> std::optional<Error> {
      // Cuts a temporary name down to the file it is for, as the rest varies by run. In
      // "config.json.12.7.tmp" ".json" is found at 6, so the first 11 characters, "config.json",
      // are kept; ".lastgood" is put back if the path has it.
      order.push_back("flush " + p.filename().string().substr(0, p.filename().string().find(".json") + 5) +
                      (p.string().find(".lastgood") != std::string::npos ? ".lastgood" : ""));
      return std::nullopt;
    };
    io.on_rename = [&](const fs::path& to) -> std::optional<Error> {
      order.push_back("rename " + to.filename().string());
      return std::nullopt;
    };
    ASSERT_TRUE(save(config, "{new}"));
    // The new text is flushed before any rename, and the old one has its second name before
    // config.json is replaced, so a stop at any step leaves a whole document.
    std::vector<std::string> expected{"flush config.json", "rename config.json.lastgood", "rename config.json"};
    if (!links) expected.insert(expected.begin() + 1, "flush config.json.lastgood");
    EXPECT_EQ(order, expected);
    EXPECT_EQ(read_text(config.string() + ".lastgood"), "{old}");
    EXPECT_EQ(read_text(config), "{new}");
  }
}

TEST(ConfigFiles, FailedSaveLeavesConfigAsItWas) {
  struct Case {
    const char* what;
    bool deny_rename;
    // Waits fall between attempts, so 8 renames give 7. A failed write is not retried and gives 0.
    std::size_t sleeps;
  };
  for (const Case c : {Case{"final rename denied: 8 attempts", true, 7}, Case{"write fails", false, 0}}) {
    SCOPED_TRACE(c.what);
    ScratchHome home;
    const fs::path config = home.root() / "config.json";
    write_text(config, "{old}");
    FaultFiles io;
    if (c.deny_rename) {
      io.on_rename = [&](const fs::path& to) -> std::optional<Error> {
        // The rename to the last good copy is let through, which is why that file may be there
        // after the failure.
        if (to == config) return FaultFiles::denied();
        return std::nullopt;
      };
    } else {
      io.on_write = [&](const fs::path&) -> std::optional<Error> { return Error("no space"); };
    }
    auto r = save(config, "{new}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConfigStoreError::Kind::io);
    EXPECT_EQ(io.sleeps.size(), c.sleeps);
    EXPECT_EQ(read_text(config), "{old}");
    const std::string files = list_names(home.root());
    // Either listing is right, depending on how far the save got, but a leftover temporary file
    // would fail here.
    EXPECT_TRUE(files == "config.json" || files == "config.json config.json.lastgood") << files;
  }
}

TEST(ConfigFiles, ErrorTexts) {
  EXPECT_EQ(config_error_display(ConfigStoreError::io(Error("Permission denied"))), "IO error: Permission denied");
  EXPECT_EQ(config_error_display(ConfigStoreError::json(Error("path contains invalid UTF-8 characters"))),
            "JSON serialization error: path contains invalid UTF-8 characters");
}

TEST(ConfigFiles, LockIsExclusiveAcrossProcesses) {
  ScratchHome home;
  const fs::path config = home.root() / "new" / "config.json";
  auto held = lock_config_file(config);
  ASSERT_TRUE(held);
  EXPECT_EQ(list_names(config.parent_path()), "config.json.lock");
  EXPECT_EQ(fs::file_size(config.string() + ".lock"), 0u);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    (void)held->close();  // our copy of the parent's handle would hold the lock too
    // Waits here until the parent lets go, so the byte is written only once the lock is settled.
    auto mine = lock_config_file(config);
    const char byte = mine ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::_exit(0);
  }
  pollfd p{ready[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "the other process got the lock while it was held";
  ASSERT_TRUE(held->close());
  // The parent still has its own write end open, so a child that died silently shows up as a
  // timeout here, not as an ended pipe.
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ConfigFiles, LockFailsWhereNoFolderCanBe) {
  ScratchHome home;
  write_text(home.root() / "file", "x");
  // "file" is a regular file, so no folder can be made under that name; the failure must come back
  // as a result, not as an exception.
  EXPECT_FALSE(lock_config_file(home.root() / "file" / "config.json"));
}

}  // namespace
}  // namespace kr::core
