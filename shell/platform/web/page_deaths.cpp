/*
 * Counts one web-process death of a page and chooses: give up, or load again after a wait.
 */
#include "page_deaths.h"

namespace platform {

AfterDeath after_page_death(PageDeaths& deaths, int64_t now) {
  bool lived = deaths.last_load == 0 || now - deaths.last_load >= kSteadyPageUs;
  deaths.in_a_row = lived ? 1 : deaths.in_a_row + 1;
  if (deaths.in_a_row >= kDeathsInARow) return {true, 0};
  int64_t since = now - deaths.last_load;
  // A load 20 s before waits 40 s; with no load yet, no wait.
  int64_t wait = deaths.last_load != 0 && since < kReloadSpacingUs ? kReloadSpacingUs - since : 0;
  return {false, wait};
}

}  // namespace platform
