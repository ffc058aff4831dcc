#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// Runs `fn` on the GUI thread, from the default main context's loop. On the GUI thread itself
// it runs at once, so never post while holding a lock the posted code takes. Any thread.
void post_to_main(std::function<void()> fn);

// A pool of detached worker threads, started as jobs arrive: one more whenever the jobs
// waiting outnumber the idle workers, up to `max_threads` (0: no limit). A pool must outlive
// its threads, so the runtime's two pools are never destroyed. Any thread.
class TaskPool {
 public:
  explicit TaskPool(unsigned max_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> job);
  // Blocks until at least `workers` threads wait for work and no job is queued; for tests.
  void wait_until_idle(unsigned workers);
  unsigned threads();

 private:
  void work();

  std::mutex lock_;
  std::condition_variable ready_;    // a job was queued
  std::condition_variable changed_;  // a worker became idle
  std::deque<std::function<void()>> jobs_;
  unsigned idle_ = 0;
  unsigned threads_ = 0;
  const unsigned max_threads_;
};

// Runs `fn` as a task on one of the runtime's worker threads. Tasks must not block for long;
// waits belong on the blocking pool.
void spawn_task(std::function<void()> fn);

// Runs `fn` on the blocking pool, which grows as needed so that long waits never starve tasks.
void spawn_blocking(std::function<void()> fn);

// Marks the calling thread as the GUI thread; init_gui does it, tests that stand in for the GUI
// thread call it themselves.
void adopt_main_thread();
bool on_main_thread();
// Aborts with `where` in the message when called off the GUI thread. GTK and WebKit entry
// points and the places that release WebKit objects start with it.
void assert_main_thread(const char* where);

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
