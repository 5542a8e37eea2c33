/*
 * Tests the event engine that gRPC creates after UseCompactEventEngine: where closures run, the
 * order of timers, cancelling, and destruction with work pending. Tests that wait do so on a
 * promise with a limit of five seconds, so a closure that is never run fails the test instead of
 * hanging it.
 */
#include "plugin/event_engine.h"

#include <grpc/event_engine/event_engine.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace plugin {
namespace {

using grpc_event_engine::experimental::EventEngine;
using namespace std::chrono_literals;

std::unique_ptr<EventEngine> NewEngine() {
  // This must come before the engine is created, or the choice has no effect on it.
  UseCompactEventEngine();
  return grpc_event_engine::experimental::CreateEventEngine();
}

TEST(CompactEventEngine, RunsAClosureOnAWorkerOfItsOwn) {
  auto engine = NewEngine();
  EXPECT_FALSE(engine->IsWorkerThread());
  std::promise<bool> ran;
  engine->Run([&] { ran.set_value(engine->IsWorkerThread()); });
  auto done = ran.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "the first closure starts the workers";
  EXPECT_TRUE(done.get());
}

TEST(CompactEventEngine, RunsTimersInTheOrderTheyAreDueAndNotACancelledOne) {
  auto engine = NewEngine();
  std::mutex mu;
  std::vector<int> order;
  std::promise<void> last;
  auto note = [&](int n) {
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(n);
  };
  // Started out of order on purpose: due at 60, 1, 30 and 40 ms, with the 30 ms one cancelled,
  // they must note 1, 2, 3. The latest timer releases the test.
  engine->RunAfter(60ms, [&] {
    note(3);
    last.set_value();
  });
  engine->RunAfter(1ms, [&] { note(1); });
  const EventEngine::TaskHandle cancelled = engine->RunAfter(30ms, [&] { note(0); });
  engine->RunAfter(40ms, [&] { note(2); });
  EXPECT_TRUE(engine->Cancel(cancelled));
  EXPECT_FALSE(engine->Cancel(cancelled)) << "gone already";
  ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(CompactEventEngine, EndsWithTimersStillPendingOrNeverUsed) {
  NewEngine().reset();
  auto engine = NewEngine();
  bool ran = false;
  // Destroying the engine must neither wait out the hour nor run the closure.
  engine->RunAfter(1h, [&] { ran = true; });
  engine.reset();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace plugin
