#include "tasks.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace platform {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// A pool's detached workers use it until the process ends, so a test's pool is never freed.
TaskPool& new_pool(unsigned max_threads) { return *new TaskPool(max_threads); }

// A job that blocks its worker until released, as a save dialog used to.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(TaskPool, ABurstDoesNotQueueBehindABusyWorker) {
  TaskPool& pool = new_pool(4);
  // One worker, idle: the state in which a burst used to land on it alone.
  std::promise<void> warmed;
  pool.submit([&] { warmed.set_value(); });
  warmed.get_future().wait();
  pool.wait_until_idle(1);

  Gate gate;
  std::promise<void> second_ran;
  pool.submit([opened = gate.opened] { opened.wait(); });
  pool.submit([&] { second_ran.set_value(); });
  const bool ran = second_ran.get_future().wait_for(kPatience) == std::future_status::ready;
  gate.open.set_value();
  EXPECT_TRUE(ran) << "the second job waited for the first to finish";
}

TEST(TaskPool, StaysWithinItsLimit) {
  TaskPool& pool = new_pool(2);
  Gate gate;
  std::promise<void> third_ran;
  pool.submit([opened = gate.opened] { opened.wait(); });
  pool.submit([opened = gate.opened] { opened.wait(); });
  pool.submit([&] { third_ran.set_value(); });
  EXPECT_EQ(pool.threads(), 2u);
  gate.open.set_value();
  EXPECT_EQ(third_ran.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(PostToMain, RunsOnTheGuiThreadEvenWhenNoLoopRuns) {
  adopt_main_thread();
  // No loop runs and nobody owns the main context, as after the loop has returned on Quit.
  std::thread::id ran_on{};
  bool ran = false;
  std::thread([&] {
    post_to_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  }).join();
  EXPECT_FALSE(ran) << "the closure ran on the posting thread";
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(PostToMain, RunsAtOnceOnTheGuiThread) {
  adopt_main_thread();
  bool ran = false;
  post_to_main([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(AssertMainThreadDeathTest, AbortsElsewhere) {
  adopt_main_thread();
  EXPECT_DEATH(std::thread([] { assert_main_thread("the window registry"); }).join(),
               "the window registry called off the main thread");
}

}  // namespace
}  // namespace platform
