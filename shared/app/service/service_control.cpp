// CServiceControl (see service_control.h).
#include "shared/app/service/service_control.h"

#include <cstdlib>
#include <utility>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/service/service_manager.h"
#include "shared/base/files/process_helpers.h"

namespace {

// Every failure without a code of its own; the number has no name of its own either.
constexpr int32_t kServiceResultOtherFailure = 17;

}  // namespace

// Controls one named service through the backend it owns and turns the backend's errors into
// result numbers. GetState keeps the last status that was read successfully; StartOrContinue polls
// it until a pending stop or pause is over, then starts or continues the service. Stop and Pause
// pass straight through SendControl without looking at the state. A null name becomes an empty
// one, and a null backend yields a bad-parameter result.
CServiceControl::CServiceControl(std::unique_ptr<ServiceBackend> backend, const char* name)
    : name(name != nullptr ? name : ""), backend(std::move(backend)) {}

CServiceControl::~CServiceControl() = default;

int32_t CServiceControl::ErrorToResult(ServiceError error) {
  switch (error) {
    case ServiceError::kNone:
      return kServiceResultSuccess;
    case ServiceError::kProgramNotFound:
      return kServiceResultFileNotFound;
    case ServiceError::kAccessDenied:
      return kServiceResultNotAuthorized;
    case ServiceError::kInvalidParameter:
      return kServiceResultBadParameter;
    case ServiceError::kCannotAcceptControl:
      return kServiceResultIncorrectServiceState;
    case ServiceError::kTimeout:
      return kServiceResultTimeout;
    case ServiceError::kDisabled:
      return kServiceResultDisabled;
    // An error value added later lands here until it gets a case of its own.
    default:
      return kServiceResultOtherFailure;
  }
}

// With refresh 0 the answer comes from the kept status and result is not written. After a failed
// refresh result holds the error, but the returned state is still the last known one.
int32_t CServiceControl::GetState(int32_t refresh, int32_t* result) {
  if (refresh != 0) {
    ServiceStatus fresh;
    ServiceError error = backend != nullptr ? backend->QueryStatus(GetName(), &fresh)
                                            : ServiceError::kInvalidParameter;
    // The status is replaced only after a successful query, so a failed one cannot spoil the kept
    // values.
    if (error == ServiceError::kNone) {
      status = fresh;
      haveStatus = true;
    }
    if (result != nullptr) *result = ErrorToResult(error);
  }
  if (!haveStatus) return kServiceQueryOther;
  switch (status.state) {
    case ServiceRunState::kStartPending:
    case ServiceRunState::kContinuePending:
      return kServiceQueryStartPending;
    // Pausing counts as stopping here, which is why StartOrContinue waits for both.
    case ServiceRunState::kStopPending:
    case ServiceRunState::kPausePending:
      return kServiceQueryStopPending;
    case ServiceRunState::kPaused:
      return kServiceQueryPaused;
    case ServiceRunState::kRunning:
      return kServiceQueryRunning;
    case ServiceRunState::kStopped:
      return kServiceQueryStopped;
  }
  return kServiceQueryOther;
}

// Returns 1 only when a start or continue was accepted. A service that is already running gives 0
// with a success result, so callers need to look at both.
int32_t CServiceControl::StartOrContinue(int32_t* result) {
  int32_t ignored = 0;
  if (result == nullptr) result = &ignored;
  int32_t state = GetState(1, result);
  // A pending stop or pause is waited out; a short pause between the questions keeps the
  // wait from spinning a processor on process starts.
  for (int32_t waited = 0; state == kServiceQueryStopPending; waited += kServicePendingPollMs) {
    // Only the sleeps are counted, not the time the queries take. With a poll of 100 and a limit
    // of 300, it would sleep three times and then give up.
    if (waited >= kServicePendingLimitMs) {
      *result = kServiceResultTimeout;
      return 0;
    }
    SleepMs(kServicePendingPollMs);
    state = GetState(1, result);
  }
  ServiceError error;
  // Without a backend no status is ever read, the state stays kServiceQueryOther and neither
  // branch that uses the backend is reached.
  if (state == kServiceQueryStopped) {
    error = backend->Start(GetName());
  } else if (state == kServiceQueryPaused) {
    error = backend->SendControl(GetName(), ServiceControlRequest::kContinue);
  } else {
    return 0;
  }
  *result = ErrorToResult(error);
  return error == ServiceError::kNone ? 1 : 0;
}

int32_t CServiceControl::SendControl(ServiceControlRequest control, int32_t* result) {
  ServiceError error = backend != nullptr ? backend->SendControl(GetName(), control)
                                          : ServiceError::kInvalidParameter;
  if (result != nullptr) *result = ErrorToResult(error);
  return error == ServiceError::kNone ? 1 : 0;
}

int32_t CServiceControl::Stop(int32_t* result) {
  return SendControl(ServiceControlRequest::kStop, result);
}

int32_t CServiceControl::Pause(int32_t* result) {
  return SendControl(ServiceControlRequest::kPause, result);
}

// The text read is owned here and freed once folder has taken it over. The returned pointer
// belongs to folder, so the next call may invalidate it.
const char* CServiceControl::GetFolder() {
  char* text = ReadServiceFolder(GetName());
  folder.AssignCString(text != nullptr ? text : "");
  std::free(text);
  return folder.GetTextOrEmpty();
}

// A configuration that cannot be read also gives on-demand, so callers cannot tell the two apart.
int32_t CServiceControl::GetStartType() {
  ServiceConfiguration configuration;
  if (backend == nullptr ||
      backend->ReadConfiguration(GetName(), &configuration) != ServiceError::kNone) {
    return kServiceStartOnDemand;
  }
  return configuration.automaticStart ? kServiceStartAutomatic : kServiceStartOnDemand;
}
