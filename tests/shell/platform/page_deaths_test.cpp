#include "page_deaths.h"

#include <gtest/gtest.h>

namespace {

using platform::AfterDeath;
using platform::PageDeaths;
using platform::after_page_death;

constexpr int64_t kSecond = 1000 * 1000;

// What a window does at each death, as its loads happen when it asked for them.
struct Window {
  PageDeaths deaths;
  // A death at `at` (µs), then the load it asked for, if any.
  AfterDeath die(int64_t at) {
    AfterDeath next = after_page_death(deaths, at);
    if (!next.give_up) deaths.last_load = at + next.wait;
    return next;
  }
};

TEST(PageDeaths, TheFirstDeathLoadsAtOnce) {
  Window run;
  AfterDeath next = run.die(500 * kSecond);
  EXPECT_FALSE(next.give_up);
  EXPECT_EQ(next.wait, 0);
}

TEST(PageDeaths, ThreeInARowGiveUpAndLoadsComeAMinuteApart) {
  Window run;
  EXPECT_EQ(run.die(100 * kSecond).wait, 0);
  // Five seconds after the load: the next one waits for the minute to pass.
  AfterDeath second = run.die(105 * kSecond);
  EXPECT_FALSE(second.give_up);
  EXPECT_EQ(second.wait, 55 * kSecond);
  AfterDeath third = run.die(161 * kSecond);
  EXPECT_TRUE(third.give_up);
}

TEST(PageDeaths, APageThatLivedAMinuteEndsTheRow) {
  Window run;
  run.die(100 * kSecond);
  run.die(110 * kSecond);  // loads at 160
  // Lived a minute since then: a new row, loaded at once.
  AfterDeath next = run.die(220 * kSecond);
  EXPECT_FALSE(next.give_up);
  EXPECT_EQ(next.wait, 0);
  EXPECT_EQ(run.deaths.in_a_row, 1);
  EXPECT_FALSE(run.die(230 * kSecond).give_up);
  EXPECT_TRUE(run.die(291 * kSecond).give_up);
}

TEST(PageDeaths, DyingForHoursOnceAMinuteIsNeverGivenUp) {
  Window run;
  for (int i = 0; i < 120; i++) {
    AfterDeath next = run.die((100 + 61 * i) * kSecond);
    ASSERT_FALSE(next.give_up) << i;
    EXPECT_EQ(next.wait, 0);
  }
}

TEST(PageDeaths, AFreshRowAfterTryingAgain) {
  Window run;
  run.die(100 * kSecond);
  run.die(101 * kSecond);
  ASSERT_TRUE(run.die(170 * kSecond).give_up);
  // "Try again" starts a new row, with its own load.
  run.deaths = PageDeaths{};
  run.deaths.last_load = 300 * kSecond;
  EXPECT_FALSE(run.die(301 * kSecond).give_up);
  EXPECT_FALSE(run.die(362 * kSecond).give_up);
}

}  // namespace
