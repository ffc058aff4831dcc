#include "tasks.h"

#include "closure.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Worker threads live for the whole process, as the GUI loop does; they are detached on purpose.
TaskPool& workers() {
  static TaskPool* p = new TaskPool(std::max(2u, std::thread::hardware_concurrency()));
  return *p;
}

TaskPool& blocking() {
  static TaskPool* p = new TaskPool(0);
  return *p;
}

using Closure = std::function<void()>;

gboolean run_closure_cb(gpointer data) {
  handed<Closure>(data)();
  return G_SOURCE_REMOVE;
}

// The GUI thread: the one that called adopt_main_thread (init_gui does).
std::atomic<std::thread::id>& main_thread() {
  static std::atomic<std::thread::id> id{};
  return id;
}

}  // namespace

TaskPool::TaskPool(unsigned max_threads) : max_threads_(max_threads) {}

void TaskPool::submit(std::function<void()> job) {
  std::lock_guard<std::mutex> g(lock_);
  jobs_.push_back(std::move(job));
  // Counted against the jobs waiting, not only against idle workers: a burst submitted before
  // an idle worker wakes would otherwise queue behind that one worker, and so behind its job.
  if (jobs_.size() > idle_ && (max_threads_ == 0 || threads_ < max_threads_)) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }
  ready_.notify_one();
}

void TaskPool::wait_until_idle(unsigned workers) {
  std::unique_lock<std::mutex> g(lock_);
  changed_.wait(g, [&] { return idle_ >= workers && jobs_.empty(); });
}

unsigned TaskPool::threads() {
  std::lock_guard<std::mutex> g(lock_);
  return threads_;
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> g(lock_);
      ++idle_;
      changed_.notify_all();
      ready_.wait(g, [&] { return !jobs_.empty(); });
      --idle_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void post_to_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // Queued, never run here: g_main_context_invoke would run it on this thread whenever the
  // context has no owner, as after the loop has returned.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_closure_cb, hand_off<Closure>(std::move(fn)),
                        free_handed_cb<Closure>);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void spawn_task(std::function<void()> fn) { workers().submit(std::move(fn)); }

void spawn_blocking(std::function<void()> fn) { blocking().submit(std::move(fn)); }

void adopt_main_thread() { main_thread() = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread().load() == std::this_thread::get_id(); }

void assert_main_thread(const char* where) {
  if (on_main_thread()) return;
  // Kept in every build: a GTK or WebKit call off the GUI thread corrupts silently and late.
  std::fprintf(stderr, "%s called off the main thread\n", where);
  std::abort();
}

}  // namespace platform
