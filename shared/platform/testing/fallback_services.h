// Test helper: keeps every service install of the test and of the programs it starts in
// record files under their own folders, never in systemd's unit folder, so tests that
// install services run the same on a machine that runs systemd as in a container.
//
// Interface: UseFallbackServices(); sets QZV_SERVICE_BACKEND=fallback for this process and
// every child it starts from then on.
#ifndef SHARED_PLATFORM_TESTING_FALLBACK_SERVICES_H
#define SHARED_PLATFORM_TESTING_FALLBACK_SERVICES_H

#include <cstdlib>

#include "shared/platform/service_manager.h"

inline void UseFallbackServices() { setenv(kServiceBackendVariable, "fallback", 1); }

#endif  // SHARED_PLATFORM_TESTING_FALLBACK_SERVICES_H
