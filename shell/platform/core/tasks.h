#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// Runs `fn` on the thread that owns the default main context (the GUI thread). From that
// thread itself it runs at once, so never post while holding a lock the posted code takes.
void post_to_main(std::function<void()> fn);

// Runs `fn` as a task on one of the runtime's worker threads. Tasks must not block for long;
// waits belong on the blocking pool.
void spawn_task(std::function<void()> fn);

// Runs `fn` on the blocking pool, which grows as needed so that long waits never starve tasks.
void spawn_blocking(std::function<void()> fn);

// True on the thread that owns the default main context.
bool on_main_thread();

// An unbounded channel with any number of senders and one receiver. recv() returns nothing once
// every sender is gone and the queue is empty, so a wait always has a way out.
template <class T>
class Channel {
  struct Shared {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<T> queue;
    int senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) {
      std::lock_guard<std::mutex> g(s_->lock);
      ++s_->senders;
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender& operator=(const Sender&) = delete;
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    ~Sender() {
      if (!s_) return;
      std::lock_guard<std::mutex> g(s_->lock);
      if (--s_->senders == 0) s_->ready.notify_all();
    }
    // Never blocks. Returns false when nothing can receive any more.
    bool send(T value) {
      std::lock_guard<std::mutex> g(s_->lock);
      if (s_.use_count() <= s_->senders) return false;  // receiver gone
      s_->queue.push_back(std::move(value));
      s_->ready.notify_one();
      return true;
    }

   private:
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    std::optional<T> recv() {
      std::unique_lock<std::mutex> g(s_->lock);
      s_->ready.wait(g, [&] { return !s_->queue.empty() || s_->senders == 0; });
      if (s_->queue.empty()) return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      return v;
    }

   private:
    std::shared_ptr<Shared> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<Shared>();
    return {Sender(s), Receiver(s)};
  }
};

// Runs `fn` on the GUI thread and waits for its result. Must not be called from the GUI thread.
template <class T>
T run_on_main(std::function<T()> fn) {
  auto [tx, rx] = Channel<T>::make();
  post_to_main([fn = std::move(fn), tx = std::move(tx)]() mutable { tx.send(fn()); });
  return *rx.recv();
}

}  // namespace platform
