/*
 * Keeps the subscriptions in one vector in the order they were added, so removal and lookup scan
 * it linearly and targets come out in that order.
 */
#include "subscriptions.h"

#include <algorithm>

namespace platform::bridge {

uint64_t Subscriptions::add(const std::string& label, const std::string& event) {
  // Ids only grow from 1, so a removed id is not handed out again.
  const uint64_t id = next_id_++;
  entries_.push_back({id, label, event});
  return id;
}

void Subscriptions::remove(const std::string& label, uint64_t id) {
  // An unknown id, or one made by another window, leaves the list unchanged.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.id == id && e.label == label; }),
                 entries_.end());
}

void Subscriptions::drop_window(const std::string& label) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.label == label; }),
                 entries_.end());
}

std::vector<uint64_t> Subscriptions::targets(const std::string& label,
                                             const std::string& event) const {
  std::vector<uint64_t> ids;
  for (const Entry& e : entries_) {
    if (e.label == label && e.event == event) ids.push_back(e.id);
  }
  return ids;
}

}  // namespace platform::bridge
