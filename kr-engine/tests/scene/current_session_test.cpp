// Which media session is the current one when several programs report one:
// a sequence of listings, as successive queries see them, and the session
// each pick must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr/engine/scene/now_playing.hpp"

namespace kr::engine {
namespace {

// A status other than Playing or Paused leaves both flags false, which is how a stopped session
// looks here. The title is built from the app so that the test can tell that a pick is one whole
// session.
MediaSession session(const std::string& app, const char* status) {
  MediaSession s;
  s.title = app + " track";
  s.source_app = app;
  s.playing = std::string(status) == "Playing";
  s.paused = std::string(status) == "Paused";
  return s;
}

struct Step {
  std::vector<std::pair<std::string, const char*>> listed;  // in the system's order
  std::string current;                                      // empty: none
};

// A change shows only against the listing before. In the case of the one paused last, a is paused
// in step 2 and wins there; b then plays and pauses again, so in step 4 it has changed later than
// a and wins although a is listed first.
TEST(CurrentSessionChooser, PrefersPlayingThenTheLastChangedThenTheFirstListed) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing listed", {{{}, ""}}},
      {"playing beats paused and stopped, whatever the order",
       {{{{"a", "Stopped"}, {"b", "Paused"}, {"c", "Playing"}}, "c"}, {{{"a", "Stopped"}, {"b", "Paused"}}, "b"}}},
      {"first seen together: the first listed",
       {{{{"a", "Playing"}, {"b", "Playing"}}, "a"}, {{{"a", "Paused"}, {"b", "Paused"}}, "a"}}},
      {"the one started last wins among playing ones",
       {{{{"a", "Playing"}, {"b", "Paused"}}, "a"},
        {{{"a", "Playing"}, {"b", "Playing"}}, "b"},
        {{{"a", "Playing"}, {"b", "Playing"}}, "b"}}},
      {"the one paused last wins among paused ones",
       {{{{"a", "Playing"}, {"b", "Playing"}}, "a"},
        {{{"a", "Playing"}, {"b", "Paused"}}, "a"},
        {{{"a", "Paused"}, {"b", "Paused"}}, "a"},
        {{{"a", "Paused"}, {"b", "Playing"}}, "b"},
        {{{"a", "Paused"}, {"b", "Paused"}}, "b"}}},
      {"a program that comes back counts as new",
       {{{{"a", "Playing"}, {"b", "Playing"}}, "a"},
        {{{"b", "Playing"}}, "b"},
        {{{"a", "Playing"}, {"b", "Playing"}}, "a"}}},
  };
  for (const auto& c : cases) {
    // The chooser remembers earlier listings, so one object serves all the steps of a case, and
    // the next case starts with a new one.
    CurrentSessionChooser chooser;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      std::vector<MediaSession> sessions;
      for (const auto& [app, status] : c.steps[i].listed) sessions.push_back(session(app, status));
      const auto picked = chooser.pick(sessions);
      EXPECT_EQ(picked ? picked->source_app : "", c.steps[i].current) << c.name << ", step " << i;
      if (picked) {
        EXPECT_EQ(picked->title, picked->source_app + " track") << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace kr::engine
