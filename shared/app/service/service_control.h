// CServiceControl: one installed service, opened through CServiceManager::OpenService:
// its state, and the start, continue, stop and pause requests, with the back-end's
// failures turned into service result codes.
//
// Interface:
//   GetState(refresh, &result) -> kServiceQuery* (0 start or continue pending, 1 stop or
//     pause pending, 2 paused, 3 running, 4 stopped, 5 anything else). With refresh the
//     status is read again and result set (0, or the mapped failure, when the last status
//     stays in use); without it the last status read is used and result left alone;
//   StartOrContinue(&result) -> 1 when the request was sent (result 0): asks the state
//     again while a stop or pause is pending (kServicePendingPollMs apart, at most
//     kServicePendingLimitMs, after which result is 23, time-out), then starts a stopped
//     service or continues a paused one; 0 with the mapped failure, or in any other
//     state 0 with the result of the last query;
//   Stop(&result), Pause(&result) -> 1 when the control was taken (result 0), else 0 with
//     the mapped failure;
//   GetFolder() -> the folder of the service's program (ReadServiceFolder), kept here;
//   GetStartType() -> 2 automatic, 3 on demand (also when it cannot be read);
//   ErrorToResult(error) -> the service result code of a back-end failure: program
//     missing 10, access denied 16, bad parameter 7, control not accepted now 24,
//     time-out 23, disabled 21, any other 17.
#ifndef SHARED_APP_SERVICE_SERVICE_CONTROL_H
#define SHARED_APP_SERVICE_SERVICE_CONTROL_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/platform/service_manager.h"

inline constexpr int32_t kServiceQueryStartPending = 0;
inline constexpr int32_t kServiceQueryStopPending = 1;
inline constexpr int32_t kServiceQueryPaused = 2;
inline constexpr int32_t kServiceQueryRunning = 3;
inline constexpr int32_t kServiceQueryStopped = 4;
inline constexpr int32_t kServiceQueryOther = 5;

inline constexpr int32_t kServiceStartAutomatic = 2;
inline constexpr int32_t kServiceStartOnDemand = 3;

// A stop or pause that is under way is asked about this often, and waited for this long.
inline constexpr int32_t kServicePendingPollMs = 10;
inline constexpr int32_t kServicePendingLimitMs = 120000;

class CServiceControl {
 public:
  CServiceControl(std::unique_ptr<ServiceBackend> backend, const char* name);
  ~CServiceControl();
  CServiceControl(const CServiceControl&) = delete;
  CServiceControl& operator=(const CServiceControl&) = delete;

  int32_t GetState(int32_t refresh, int32_t* result);
  int32_t StartOrContinue(int32_t* result);
  int32_t Stop(int32_t* result);
  int32_t Pause(int32_t* result);
  const char* GetFolder();
  int32_t GetStartType();
  const char* GetName() const { return name.GetTextOrEmpty(); }
  const ServiceStatus& GetLastStatus() const { return status; }

  static int32_t ErrorToResult(ServiceError error);

 private:
  int32_t SendControl(ServiceControlRequest control, int32_t* result);

  CStr name;
  std::unique_ptr<ServiceBackend> backend;
  ServiceStatus status;
  bool haveStatus = false;  // no status read yet: the state is "other"
  CStr folder;
};

#endif  // SHARED_APP_SERVICE_SERVICE_CONTROL_H
