#include "subscriptions.h"

#include <gtest/gtest.h>

namespace platform::bridge {
namespace {

using Ids = std::vector<uint64_t>;

TEST(Subscriptions, ANewLoadDropsOnlyThatWindowsEntries) {
  Subscriptions subs;
  const uint64_t a = subs.add("main", "quick-note");
  const uint64_t b = subs.add("main", "quick-note");
  const uint64_t c = subs.add("main", "quick-list");
  const uint64_t d = subs.add("other", "quick-note");
  EXPECT_EQ(subs.targets("main", "quick-note"), (Ids{a, b}));

  // The page reloads (after sign-in, say) and subscribes again: only the new entry counts.
  subs.drop_window("main");
  const uint64_t e = subs.add("main", "quick-note");
  EXPECT_EQ(subs.targets("main", "quick-note"), (Ids{e}));
  EXPECT_TRUE(subs.targets("main", "quick-list").empty());
  EXPECT_EQ(subs.targets("other", "quick-note"), (Ids{d}));
  EXPECT_NE(e, a);
  EXPECT_NE(e, c);
}

TEST(Subscriptions, OnlyTheSubscribingWindowEndsOne) {
  Subscriptions subs;
  const uint64_t a = subs.add("main", "quick-note");
  subs.remove("other", a);
  EXPECT_EQ(subs.targets("main", "quick-note"), (Ids{a}));
  subs.remove("main", a);
  EXPECT_TRUE(subs.targets("main", "quick-note").empty());
  subs.remove("main", a);  // twice is harmless
}

}  // namespace
}  // namespace platform::bridge
