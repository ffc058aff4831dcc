#pragma once

#include <cstdint>

namespace platform {

// What a window does when the web process of its page dies: the page is loaded again, at the
// address the window was opened with, at most once a minute; a page that keeps dying soon after
// each load is given up after three deaths in a row, and the window says so instead.

// A page that lived this long after its last load ends a row of deaths.
constexpr int64_t kSteadyPageUs = 60LL * 1000 * 1000;
// Loads after a death come at most this often.
constexpr int64_t kReloadSpacingUs = 60LL * 1000 * 1000;
// This many deaths in a row, and the page is not loaded again.
constexpr int kDeathsInARow = 3;

struct PageDeaths {
  int in_a_row = 0;         // deaths since a page last lived kSteadyPageUs
  int64_t last_load = 0;    // monotonic time (µs) of the last load after a death, 0 before any
};

struct AfterDeath {
  bool give_up = false;  // say so instead of loading again
  int64_t wait = 0;      // µs to wait before loading again
};

// Counts the death at monotonic time `now` (µs) and says what to do.
AfterDeath after_page_death(PageDeaths& deaths, int64_t now);

}  // namespace platform
