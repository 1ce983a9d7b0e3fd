// Test helper: runs a scope under a fixed local time zone (TZ set and tzset called), and
// restores the previous TZ setting when the scope ends.
//
// Interface: ScopedTimeZone zone("America/New_York"); needs the zone files of tzdata.
// Not thread-safe: the C library's zone is process-wide.
#ifndef SHARED_PLATFORM_TESTING_SCOPED_TIME_ZONE_H
#define SHARED_PLATFORM_TESTING_SCOPED_TIME_ZONE_H

#include <cstdlib>
#include <ctime>
#include <string>

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* previous = std::getenv("TZ");
    hadPrevious = previous != nullptr;
    if (hadPrevious) previousValue = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadPrevious) {
      setenv("TZ", previousValue.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadPrevious = false;
  std::string previousValue;
};

#endif  // SHARED_PLATFORM_TESTING_SCOPED_TIME_ZONE_H
