// How this process was started: by systemd as its notify service, by the fallback
// service back-end, or by hand. The stand-in for the answer StartServiceCtrlDispatcher
// gives (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT for a program started by hand).
//
// Interface:
//   ReadServiceLaunch(environment, pid)  the decision for a given environment block and
//       process id:
//         kSystemd   NOTIFY_SOCKET is set and SYSTEMD_EXEC_PID, where systemd sets it,
//                    names this very process (a program started by a service inherits
//                    the variables but has another pid);
//         kFallback  kServiceMarkerVariable holds a valid service name (the fallback
//                    back-end's start sets it, with kServiceFolderVariable naming the
//                    record folder);
//         kNone      otherwise;
//   DetectServiceLaunch()  the decision for this process, made once; the fallback's
//       marker variables are then taken out of the environment, so that programs this
//       one starts (a restart of itself among them) do not take themselves for the
//       service;
//   BuildFallbackServiceEnvironment(name, folder, environment, &storage, &pointers)  the
//       environment a fallback start hands the program: the given one less systemd's
//       notify variables and any old marker, plus the marker for this service. storage
//       keeps the texts and pointers the null-terminated vector the answer points to.
//
// Security: the marker only decides whether the program runs as a service (no question
// is asked, status is reported into the record folder it names); it grants nothing a
// user could not do by starting the program by hand.
#ifndef SHARED_PLATFORM_SERVICE_LAUNCH_H
#define SHARED_PLATFORM_SERVICE_LAUNCH_H

#include <string>
#include <vector>

inline constexpr char kServiceMarkerVariable[] = "BRINDLOW_SERVICE";
inline constexpr char kServiceFolderVariable[] = "BRINDLOW_SERVICE_FOLDER";

enum class ServiceLaunchKind { kNone, kSystemd, kFallback };

struct ServiceLaunch {
  ServiceLaunchKind kind = ServiceLaunchKind::kNone;
  std::string serviceName;   // kFallback: the marker's name
  std::string recordFolder;  // kFallback: the record folder, ending with '/'
};

ServiceLaunch ReadServiceLaunch(const char* const* environment, int pid);

const ServiceLaunch& DetectServiceLaunch();

char* const* BuildFallbackServiceEnvironment(const char* name, const char* folder,
                                             const char* const* environment,
                                             std::vector<std::string>* storage,
                                             std::vector<char*>* pointers);

#endif  // SHARED_PLATFORM_SERVICE_LAUNCH_H
