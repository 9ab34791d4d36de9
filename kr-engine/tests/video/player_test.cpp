/*
 * Tests the video player against a scripted media engine, from creation to the choice of the next
 * frame. Reports reach the player through a notify object that merely stores them;
 * handle_player_events then turns them into an error text, the native size or a late start. Tests
 * therefore report through media.notify, call handle_player_events, and only then look at the
 * player. The fake's control object holds the engine's scripted answers and the calls it received.
 * The remaining tests cover error texts, texture sizes and reports from several threads at once.
 */
#include "kr/engine/video/player.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_media_engine.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace platform;

// The log capture is shared by the whole process, so it is emptied for each test and counts start
// at zero. The control object is a member and so outlives the players that tests create as locals.
class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest() { test::LogCapture::instance().clear(); }

  kr::core::Result<VideoPlayer> create(std::string_view path = "/v/clip.mp4", bool sound = false, float volume = 0.5f,
                                       float rate = 1.0f, std::optional<std::string> codec = std::nullopt) {
    // The factory hands the player's notify object on to the fake engine, which is how
    // media.notify comes to reach the player under test.
    return create_media_player([this](auto n) { return test::make_fake_media_engine(media, std::move(n)); }, path,
                               std::move(codec), sound, volume, rate);
  }
  // Forgets the calls made during creation, so a test sees just what happens afterwards.
  VideoPlayer created(bool sound = false, std::optional<std::string> codec = std::nullopt) {
    auto p = create("/v/clip.mp4", sound, 0.5f, 1.0f, std::move(codec));
    EXPECT_TRUE(p) << p.error().message;
    media.calls.clear();
    return std::move(*p);
  }
  static bool logged(std::string_view text) { return logged_count(text) > 0; }
  static std::size_t logged_count(std::string_view text) { return test::LogCapture::instance().count(text); }

  test::FakeMediaControl media;
};

TEST_F(PlayerTest, CreationSetsUpTheEngineWithClampedRateAndVolume) {
  // Rates are kept within 0.25 to 2 and volumes within 0 to 1: 0.1 becomes 0.25, 3 becomes 2, 1.5
  // becomes 1 and -1 becomes 0. The third case lies inside both ranges and passes unchanged. Muted
  // is the opposite of sound.
  const struct {
    float rate, volume;
    bool sound;
    std::string_view rate_set, volume_set, muted;
  } cases[] = {
      {0.1f, 1.5f, true, "rate 0.25", "volume 1", "muted 0"},
      {3.0f, -1.0f, false, "rate 2", "volume 0", "muted 1"},
      {1.5f, 0.25f, true, "rate 1.5", "volume 0.25", "muted 0"},
  };
  for (const auto& c : cases) {
    media.calls.clear();
    auto p = create(R"(\\?\C:\Videos\clip.mp4)", c.sound, c.volume, c.rate);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(media.calls,
              (std::vector<std::string>{"loop 1", "autoplay 1", "default " + std::string(c.rate_set),
                                        std::string(c.rate_set), std::string(c.muted), std::string(c.volume_set),
                                        R"(source C:\Videos\clip.mp4)", "load", "play"}));
    EXPECT_EQ(p->source_path, R"(C:\Videos\clip.mp4)");
    EXPECT_EQ(p->sound_on, c.sound);
    EXPECT_FALSE(p->error);
    // The size stays 0 until the metadata has arrived.
    EXPECT_EQ(p->native_width, 0u);
    EXPECT_FALSE(p->paused_by_policy);
  }
  EXPECT_TRUE(logged(R"([INFO] [kr_engine::platform::windows::player] 已启动视频播放器: C:\Videos\clip.mp4)"));
}

TEST_F(PlayerTest, CreationFailuresAndAnEarlyPlayFailure) {
  media.fail_create = true;
  auto p = create();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message,
            R"(创建 IMFMediaEngine 失败: Error { code: HRESULT(0x80004005), message: "没有注册类" })");
  media.fail_create = false;
  media.fail_source = true;
  p = create("/v/gone.mp4");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message,
            R"(SetSource 失败 (/v/gone.mp4): Error { code: HRESULT(0x80004005), message: "系统找不到指定的文件。" })");
  // Creation failed twice by now, but the first time no engine existed, so there was one to shut
  // down.
  EXPECT_EQ(media.shutdowns, 1);  // the half-made engine is shut down
  media.fail_source = false;
  // A refused first play isn't a creation failure: the player is returned and a warning is logged.
  media.fail_play = true;
  p = create();
  ASSERT_TRUE(p);
  EXPECT_TRUE(logged(
      R"([WARN] [kr_engine::platform::windows::player] 初始 Play() 返回 Error { code: HRESULT(0x80004005), message: "not ready" }，等待 CANPLAY 事件)"));
}

TEST_F(PlayerTest, ErrorTextsByCodeWithTheHintOfTheExactCodecText) {
  const std::string generic = "可能缺少对应的系统视频扩展（如 HEVC / AV1）或文件已损坏";
  // The codec hint appears for codes 3 and 4 alone, and only when the codec text matches exactly,
  // so "hevc" gets the general hint. An unknown code is printed as a number. The HRESULT is shown
  // as eight upper-case hex digits of its bit pattern, so -1 becomes FFFFFFFF and 0xABC is padded
  // with zeros.
  const struct {
    std::uint32_t code;
    std::int32_t hr;
    std::optional<std::string> codec;
    std::string text;
  } cases[] = {
      {1, static_cast<std::int32_t>(0x80004004u), std::nullopt, "播放被中断 (0x80004004)"},
      {2, static_cast<std::int32_t>(0x80070002u), "HEVC", "读取媒体文件失败 (0x80070002)"},
      {3, 0x00000ABC, "HEVC", "无法解码：可能缺少 HEVC 视频扩展（请在 Microsoft Store 安装） (0x00000ABC)"},
      {3, static_cast<std::int32_t>(0xC00D36B4u), "hevc", "无法解码：" + generic + " (0xC00D36B4)"},
      {4, static_cast<std::int32_t>(0xC00D5212u), "AV1",
       "格式不受支持：可能缺少 AV1 视频扩展（请在 Microsoft Store 安装） (0xC00D5212)"},
      {4, 0, std::nullopt, "格式不受支持：" + generic + " (0x00000000)"},
      {9, -1, "H264", "播放器错误 code=9 (0xFFFFFFFF)"},
  };
  for (const auto& c : cases) EXPECT_EQ(player_error_text(c.code, c.hr, c.codec), c.text);
}

TEST_F(PlayerTest, AnErrorBecomesTheTextOnceAndReadinessAfterItChangesNothing) {
  auto p = created(false, "AV1");
  // Before readiness; the engine's own error detail replaces the event's.
  media.notify->event_notify(media_event_error, media_err_network, 0x80004005u);
  // The network error reported above would read as a failure to load the file; the decode error
  // set here decides both the text and the code shown.
  media.error = MediaError{media_err_decode, static_cast<std::int32_t>(0xC00D36B4u)};
  handle_player_events(p);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(*p.error, "无法解码：可能缺少 AV1 视频扩展（请在 Microsoft Store 安装） (0xC00D36B4)");
  // Metadata arriving after the error must not lead to a size query, and the repeated calls must
  // not log the error again.
  media.ready(640, 360, 0);
  for (int i = 0; i < 3; ++i) handle_player_events(p);
  EXPECT_EQ(p.native_width, 0u);
  EXPECT_EQ(media.size_queries, 0);
  EXPECT_EQ(logged_count("视频播放出错 (/v/clip.mp4): 无法解码"), 1u);
}

TEST_F(PlayerTest, TheEventsCodeAndHrStandWhenTheEngineKnowsNoBetter) {
  auto p = created();
  // The high bit makes this HRESULT a failure, while the engine's own 0 means success and so can't
  // replace it.
  media.notify->event_notify(media_event_error, media_err_src_not_supported, 0xC00D36C4u);
  media.error = MediaError{media_err_src_not_supported, 0};  // not a failure code: the event's stays
  handle_player_events(p);
  ASSERT_TRUE(p.error);
  EXPECT_TRUE(p.error->ends_with("(0xC00D36C4)")) << *p.error;

  // Of several reports before the next frame the latest stands; once the
  // text is made, later reports change nothing.
  auto q = created();
  // Without an error detail from the engine, the event's own values decide the text.
  media.error.reset();
  media.notify->event_notify(media_event_error, media_err_network, 0x80070002u);
  media.notify->event_notify(media_event_error, media_err_aborted, 0x80004004u);
  handle_player_events(q);
  ASSERT_TRUE(q.error);
  EXPECT_EQ(*q.error, "播放被中断 (0x80004004)");
  media.notify->event_notify(media_event_error, media_err_network, 0x80070002u);
  handle_player_events(q);
  EXPECT_EQ(*q.error, "播放被中断 (0x80004004)");
}

TEST_F(PlayerTest, ReadinessGivesTheSizeOnceAndStartsOnlyAPlayerThatShouldPlay) {
  for (const bool by_policy : {false, true}) {
    // Starts each pass with a fresh fake, since the query count and the size would otherwise carry
    // over.
    media = {};
    auto p = created();
    media.paused = true;  // auto-play did not start it
    if (by_policy) p.paused_by_policy = true;
    media.calls.clear();
    handle_player_events(p);  // not ready yet
    EXPECT_EQ(media.size_queries, 0);
    media.notify->event_notify(media_event_loaded_metadata, 0, 0);
    handle_player_events(p);  // ready, size unknown: asked again next time
    EXPECT_EQ(p.native_width, 0u);
    media.size = NativeVideoSize{1920, 1080};
    for (int i = 0; i < 3; ++i) handle_player_events(p);
    EXPECT_EQ(p.native_width, 1920u);
    EXPECT_EQ(p.native_height, 1080u);
    // One query came back without a size and the next one got it; the two later calls ask no more.
    EXPECT_EQ(media.size_queries, 2);
    // A player held back by the policy stays paused when it becomes ready; the other one gets
    // exactly one late play.
    EXPECT_EQ(media.count("play"), by_policy ? 0u : 1u);
  }
  // One line for each pass of the loop, as the log is emptied only when the fixture is built.
  EXPECT_EQ(logged_count("[INFO] [kr_engine::platform::windows::player] 视频原始分辨率 (/v/clip.mp4): 1920x1080"), 2u);
}

TEST_F(PlayerTest, ThePolicysCallsReachTheMediaEngine) {
  auto p = created(true);
  ASSERT_TRUE(p.control);
  EXPECT_TRUE(p.control->pause());
  EXPECT_TRUE(p.control->set_muted(true));
  EXPECT_TRUE(p.control->play());
  EXPECT_TRUE(p.control->set_muted(false));
  EXPECT_EQ(media.calls, (std::vector<std::string>{"pause", "muted 1", "play", "muted 0"}));
}

TEST_F(PlayerTest, ANewFrameNeedsDataASizeAndAnotherTime) {
  auto p = created();
  EXPECT_FALSE(player_new_frame(p));  // nothing known
  media.ready(320, 240, 0);
  handle_player_events(p);
  // The result is an optional time, so a frame at time 0 is a value and differs from having no
  // frame.
  EXPECT_EQ(player_new_frame(p), 0);  // the first frame, whatever its time
  // The test records the presented frame itself here; player_new_frame compares against these two
  // fields.
  p.last_presented_pts = 0;
  p.frames_presented = 1;
  EXPECT_FALSE(player_new_frame(p));  // the same time again
  media.pts = 333'333;
  EXPECT_EQ(player_new_frame(p), 333'333);
  // The time 333'333 still differs from the last one presented, so it is the lack of frame data
  // that gives none.
  media.ready_state = media_ready_have_metadata;
  EXPECT_FALSE(player_new_frame(p));
}

TEST_F(PlayerTest, TheFrameTextureIsSizedForTheLargestShareAndNeverUpscaled) {
  using kr::core::Placement;
  // The first four numbers are the edges of the visible part of the frame and the last two its
  // size on screen. The texture is the screen size divided by that share, capped at the video's
  // size: half the width on 1920 pixels needs 3840, and 405 rows showing 0.75 of the height need
  // 540. An empty placement still gives 1x1.
  const struct {
    std::uint32_t w, h;
    Placement place;
    FrameSize size;
  } cases[] = {
      {3840, 2160, {0, 0, 1, 1, 0, 0, 1920, 1080}, {1920, 1080}},     // 4K on 1080p
      {1280, 720, {0, 0, 1, 1, 0, 0, 1920, 1080}, {1280, 720}},       // never larger than the video
      {3840, 2160, {0, 0, 0.5f, 1, 0, 0, 1920, 2160}, {3840, 2160}},  // half the frame on one monitor
      {1920, 1080, {0, 0.125f, 1, 0.875f, 0, 0, 960, 405}, {960, 540}}, {100, 100, {0, 0, 1, 1, 0, 0, 0, 0}, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_size_for(c.w, c.h, c.place), c.size) << c.w << "x" << c.h;
  EXPECT_EQ(larger_frame_size({640, 360}, {1280, 720}), (FrameSize{1280, 720}));
}

// Media engines report from their own threads while the engine thread reads.
TEST_F(PlayerTest, NotifyCallsFromOtherThreads) {
  auto p = created();
  // Set before any thread starts, so the first ready report already finds a size.
  media.size = NativeVideoSize{64, 48};
  // Holds the threads until all are started, so that their reports overlap with each other and
  // with the reading loop.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const std::uint32_t event :
       {media_event_loaded_metadata, media_event_can_play, media_event_playing, media_event_can_play_through}) {
    threads.emplace_back([&, event] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) media.notify->event_notify(event, 0, 0);
    });
  }
  go = true;
  while (p.native_width == 0) handle_player_events(p);
  // The flags are checked only after every report has been delivered.
  for (auto& t : threads) t.join();
  EXPECT_EQ(p.native_width, 64u);
  {
    // The block ends the lock before the next thread reports. Held any longer, it could block a
    // report that needs it, and join() would never return.
    std::lock_guard guard(p.notify->lock);
    EXPECT_TRUE(p.notify->ready);
    EXPECT_TRUE(p.notify->playing);
    EXPECT_FALSE(p.notify->error);
  }
  std::thread failing([&] { media.notify->event_notify(media_event_error, media_err_decode, 0x80004005u); });
  failing.join();
  handle_player_events(p);
  EXPECT_TRUE(p.error);
}

}  // namespace
}  // namespace kr::engine
