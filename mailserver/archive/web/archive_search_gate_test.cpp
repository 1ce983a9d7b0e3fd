// Tests of CArchiveSearchGate: no more run than its places, the rest wait in the order
// they came and enter as places come free, a waiter past its deadline leaves the line
// to the one behind it, and past the waiting bound a newcomer is answered at once.
#include "mailserver/archive/web/archive_search_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

// A caller that takes a place on its own thread and holds it until released.
struct Holder {
  std::promise<void> release;
  std::thread thread;
  ArchiveGateResult result = kArchiveGateTimedOut;
};

TEST(ArchiveSearchGate, PlacesAreHeldToTheirNumberAndWaitersEnterInTurn) {
  CArchiveSearchGate gate(2, 2);
  std::mutex guard;
  std::vector<int> order;  // the callers in the order they entered
  std::vector<std::unique_ptr<Holder>> holders;
  auto start = [&](int number, Clock::time_point deadline) {
    auto holder = std::make_unique<Holder>();
    std::shared_future<void> released = holder->release.get_future().share();
    Holder* self = holder.get();
    holder->thread = std::thread([&gate, &guard, &order, self, number, deadline, released] {
      CArchiveSearchGate::Place place(gate, deadline);
      self->result = place.Result();
      if (place.Result() != kArchiveGateEntered) return;
      {
        std::lock_guard<std::mutex> lock(guard);
        order.push_back(number);
      }
      released.wait();
    });
    holders.push_back(std::move(holder));
  };
  const auto later = Clock::now() + std::chrono::minutes(5);
  start(0, later);
  start(1, later);
  ASSERT_TRUE(WaitUntil([&] { return gate.Running() == 2; }));
  // Two wait, one after the other: the waiting places are taken, a newcomer is answered
  // at once.
  start(2, later);
  ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
  start(4, later);
  ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 2; }));
  {
    CArchiveSearchGate::Place refused(gate, later);
    EXPECT_EQ(refused.Result(), kArchiveGateFull);
  }
  // With more waiting places, one that waits past its deadline leaves the line, and the
  // one behind it keeps its turn.
  gate.SetWaitingMost(4);
  start(3, Clock::now() + std::chrono::milliseconds(200));
  start(5, later);
  holders[4]->thread.join();  // number 3, the fifth started
  EXPECT_EQ(holders[4]->result, kArchiveGateTimedOut);
  ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 3; }));
  EXPECT_EQ(gate.Running(), 2);
  // A place given back goes to the one that waited longest.
  for (size_t index : {0, 1, 2, 3, 5}) {
    holders[index]->release.set_value();
    if (index == 0) {
      ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 2 && gate.Running() == 2; }));
    }
  }
  for (size_t index : {0, 1, 2, 3, 5}) holders[index]->thread.join();
  // The first two entered together, in either order; the waiters in theirs.
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(std::vector<int>(order.begin() + 2, order.end()), (std::vector<int>{2, 4, 5}));
  EXPECT_EQ(gate.Running(), 0);
  // Free again, a caller enters at once.
  CArchiveSearchGate::Place again(gate, Clock::now());
  EXPECT_EQ(again.Result(), kArchiveGateEntered);
}

}  // namespace
