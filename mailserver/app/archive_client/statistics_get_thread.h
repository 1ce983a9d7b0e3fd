// CStatisticsGetThread: fetches the archive index service's statistics page once, on a
// thread of its own, so that the admin request that wants it does not block the main
// loop.
//
// Interface: SetURL(url) stores the URL and starts the thread; IsDone() -> true once the
//   request ended; GetResult(out) -> 1 with the body of a 200 reply in out, else 0.
#ifndef MAILSERVER_APP_ARCHIVE_CLIENT_STATISTICS_GET_THREAD_H
#define MAILSERVER_APP_ARCHIVE_CLIENT_STATISTICS_GET_THREAD_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/threads/thread.h"

class CStatisticsGetThread : public CThread {
 public:
  static constexpr int32_t kTimeoutSeconds = 60;

  CStatisticsGetThread();
  ~CStatisticsGetThread() override;

  int32_t SetURL(const char* newUrl);
  int32_t RunOnce() override;
  bool IsDone();
  int32_t GetResult(CStr& out);

 private:
  CStr url;         // written before the thread starts
  CStr body;        // under the object lock once done
  CStr head;
  bool done = false;
};

#endif  // MAILSERVER_APP_ARCHIVE_CLIENT_STATISTICS_GET_THREAD_H
