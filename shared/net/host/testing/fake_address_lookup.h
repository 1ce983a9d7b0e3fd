// Test helper: a stand-in for the system's resolver and clock, so that lookup slots and
// the host-information object can be driven through every outcome without asking a
// name server.
//
// Interface: FakeAddressLookup::Reset() forgets answers and calls; Answer(name, code,
// addresses) sets what a name gives (names are matched as asked; an unknown name gives
// WSAHOST_NOT_FOUND); Calls(name) counts lookups of a name; Lookup is the function to
// hand to SetAddressLookup. FakeClock::Now is the clock to hand to SetClock, moved by
// FakeClock::Set and FakeClock::Advance. Both are process-wide (the slots' threads call
// them), so tests that use them must not run in parallel with each other.
#ifndef SHARED_NET_HOST_TESTING_FAKE_ADDRESS_LOOKUP_H
#define SHARED_NET_HOST_TESTING_FAKE_ADDRESS_LOOKUP_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/base/time/time_value.h"
#include "shared/platform/host_address_lookup.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/winsock_errors.h"

inline uint32_t TestAddress(const char* dotted) {
  uint32_t address = 0;
  ParseDottedIPv4(dotted, &address);
  return address;
}

class FakeAddressLookup {
 public:
  static void Reset() {
    std::lock_guard<std::mutex> hold(Lock());
    Answers().clear();
    CallCounts().clear();
  }
  static void Answer(const std::string& name, int32_t code, std::vector<uint32_t> addresses) {
    std::lock_guard<std::mutex> hold(Lock());
    Answers()[name] = {code, std::move(addresses)};
  }
  static int Calls(const std::string& name) {
    std::lock_guard<std::mutex> hold(Lock());
    auto found = CallCounts().find(name);
    return found != CallCounts().end() ? found->second : 0;
  }
  static int32_t Lookup(const char* name, const char* /*service*/, HostLookupHints /*hints*/,
                        std::vector<uint32_t>* addresses) {
    std::lock_guard<std::mutex> hold(Lock());
    addresses->clear();
    CallCounts()[name]++;
    auto found = Answers().find(name);
    if (found == Answers().end()) return WSAHOST_NOT_FOUND;
    *addresses = found->second.second;
    return found->second.first;
  }

 private:
  using AnswerMap = std::map<std::string, std::pair<int32_t, std::vector<uint32_t>>>;
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static AnswerMap& Answers() {
    static AnswerMap answers;
    return answers;
  }
  static std::map<std::string, int>& CallCounts() {
    static std::map<std::string, int> calls;
    return calls;
  }
};

class FakeClock {
 public:
  static TimeValue Now() { return Value().load(); }
  static void Set(TimeValue now) { Value().store(now); }
  static void Advance(TimeValue seconds) { Value().fetch_add(seconds); }

 private:
  static std::atomic<TimeValue>& Value() {
    static std::atomic<TimeValue> now{1700000000};
    return now;
  }
};

// Polls answer() every few milliseconds while it gives pending (-3), up to five seconds;
// the last answer.
template <class Answer>
int32_t PollWhilePending(Answer answer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int32_t result = answer();
  while (result == -3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    result = answer();
  }
  return result;
}

#endif  // SHARED_NET_HOST_TESTING_FAKE_ADDRESS_LOOKUP_H
