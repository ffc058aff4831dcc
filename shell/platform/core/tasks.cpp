#include "tasks.h"

#include <glib.h>

#include <thread>
#include <vector>

namespace platform {
namespace {

struct Pool {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  int idle = 0;
  int threads = 0;
};

void worker_loop(Pool* pool) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> g(pool->lock);
      ++pool->idle;
      pool->ready.wait(g, [&] { return !pool->jobs.empty(); });
      --pool->idle;
      job = std::move(pool->jobs.front());
      pool->jobs.pop_front();
    }
    job();
  }
}

// Worker threads live for the whole process, as the GUI loop does; they are detached on purpose.
void submit(Pool& pool, std::function<void()> fn, int max_threads) {
  std::lock_guard<std::mutex> g(pool.lock);
  pool.jobs.push_back(std::move(fn));
  if (pool.idle == 0 && (max_threads == 0 || pool.threads < max_threads)) {
    ++pool.threads;
    std::thread(worker_loop, &pool).detach();
  }
  pool.ready.notify_one();
}

Pool& workers() {
  static Pool* p = new Pool();  // never destroyed: detached threads use it until exit
  return *p;
}

Pool& blocking() {
  static Pool* p = new Pool();
  return *p;
}

gboolean run_closure_cb(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_closure_cb(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_closure_cb,
                             new std::function<void()>(std::move(fn)), free_closure_cb);
}

void spawn_task(std::function<void()> fn) {
  int n = static_cast<int>(std::thread::hardware_concurrency());
  submit(workers(), std::move(fn), n < 2 ? 2 : n);
}

void spawn_blocking(std::function<void()> fn) { submit(blocking(), std::move(fn), 0); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace platform
