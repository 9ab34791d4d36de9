/*
 * Checks that a reply channel delivers a single answer however many copies and threads compete,
 * that dropping it unanswered rejects the call, and that only web, mail and telephone URLs pass
 * the opener. The channel tests hand over a sink that records deliveries, then inspect the
 * recorded list.
 */
#include "kr/app/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "kr/app/platform/opener.hpp"

namespace {

// The callback from sink captures this, so the object must outlive the channels that use it. The
// mutex covers deliveries from racing threads.
struct Answers {
  std::mutex m;
  std::vector<std::pair<bool, std::string>> got;
  kr::app::ReplyChannel::Deliver sink() {
    return [this](bool ok, std::string payload) {
      std::lock_guard lock(m);
      got.emplace_back(ok, std::move(payload));
    };
  }
};

TEST(ReplyChannel, AnswersExactlyOnceFromAnyThread) {
  Answers answers;
  {
    kr::app::ReplyChannel reply("get_config", answers.sink());
    const kr::app::ReplyChannel copy = reply;  // a task may hold its own copy
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) {
      // Odd i resolves and even i rejects, four threads of each, so either kind may win; only the
      // number of answers is checked.
      racers.emplace_back([&copy, i] { i % 2 ? copy.resolve("{}") : copy.reject("busy"); });
    }
    for (auto& t : racers) t.join();
    EXPECT_TRUE(reply.answered());
    reply.resolve("1");
  }
  // Counted after the inner scope has destroyed both handles, so a late resolve or a rejection on
  // destruction would show up as a second answer.
  EXPECT_EQ(answers.got.size(), 1u);
}

TEST(ReplyChannel, ADroppedChannelRejectsTheCall) {
  Answers answers;
  { kr::app::ReplyChannel reply("engine_status", answers.sink()); }
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_FALSE(answers.got[0].first);
  EXPECT_EQ(answers.got[0].second, "command engine_status gave no answer");
}

TEST(Opener, OpensOnlyWebMailAndTelephoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/", true},
      {"HTTP://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+861234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"korvendal://localhost/", false},
      {"ftp://example.com", false},
      {"https://", false},
      {"", false},
      {"/usr/bin/xterm", false},
      {"smb://host/share", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(kr::app::is_openable_url(url), ok) << url;
  auto opener = kr::app::make_opener();
  EXPECT_FALSE(opener->open_url("file:///etc/passwd"));
  EXPECT_FALSE(opener->open_url("/usr/bin/xterm"));
}

}  // namespace
