#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::bridge {

// The pages' event subscriptions, by window label. A subscription belongs to the page that
// made it, so a window's entries are dropped when its main frame starts a new load. Plain
// data; the bridge keeps one on the main thread.
class Subscriptions {
 public:
  uint64_t add(const std::string& label, const std::string& event);
  // Only the window that made a subscription can end it.
  void remove(const std::string& label, uint64_t id);
  void drop_window(const std::string& label);
  // Ids to deliver `event` to in the window, in subscription order.
  std::vector<uint64_t> targets(const std::string& label, const std::string& event) const;

 private:
  struct Entry {
    uint64_t id;
    std::string label;
    std::string event;
  };
  std::vector<Entry> entries_;
  uint64_t next_id_ = 1;
};

}  // namespace platform::bridge
