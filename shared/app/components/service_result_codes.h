// Service result codes: the answer of every admin action and of every component's
// HandleCommand. The admin endpoint turns them into HTTP statuses and the admin client
// back into codes, so the numbers are part of the admin protocol and never change.
//
// Interface: the constants below. 9 and 17 have no meaning of their own.
#ifndef SHARED_APP_COMPONENTS_SERVICE_RESULT_CODES_H
#define SHARED_APP_COMPONENTS_SERVICE_RESULT_CODES_H

#include <cstdint>

inline constexpr int32_t kServiceResultSuccess = 0;
inline constexpr int32_t kServiceResultManagerNotInitialized = 1;
inline constexpr int32_t kServiceResultDoesNotExist = 2;
inline constexpr int32_t kServiceResultCreateFailed = 3;
inline constexpr int32_t kServiceResultRemoveFailed = 4;
inline constexpr int32_t kServiceResultMissingServiceMain = 5;
inline constexpr int32_t kServiceResultOutOfMemory = 6;
inline constexpr int32_t kServiceResultBadParameter = 7;
inline constexpr int32_t kServiceResultCommunicationsError = 8;
inline constexpr int32_t kServiceResultFileNotFound = 10;
// For a component: the action is not one of its own, so the next component is asked.
inline constexpr int32_t kServiceResultMethodNotFound = 11;
inline constexpr int32_t kServiceResultCouldNotListen = 12;
inline constexpr int32_t kServiceResultThreadError = 13;
inline constexpr int32_t kServiceResultForkError = 14;
inline constexpr int32_t kServiceResultNotModified = 15;
inline constexpr int32_t kServiceResultNotAuthorized = 16;
inline constexpr int32_t kServiceResultAutostart = 18;
inline constexpr int32_t kServiceResultRetry = 19;
inline constexpr int32_t kServiceResultInternal = 20;
inline constexpr int32_t kServiceResultDisabled = 21;
inline constexpr int32_t kServiceResultDependencyMissing = 22;
inline constexpr int32_t kServiceResultTimeout = 23;
inline constexpr int32_t kServiceResultIncorrectServiceState = 24;

#endif  // SHARED_APP_COMPONENTS_SERVICE_RESULT_CODES_H
