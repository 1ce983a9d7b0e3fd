// Registering the Exchange transport-sink plug-in, a COM in-process server DLL that an
// installation may place in the program folder under a name beginning with "sinkbridge".
// The service installation calls it; the DLL itself is not part of this system.
//
// Interface:
//   RegisterTransportSinkPlugin(registerFlag, suffix): picks "sinkbridge<suffix>.dll",
//     else "sinkbridge.dll", else the first "sinkbridge*.dll" (in listing order) of the
//     current folder, the program folder, and registers it
//     (registerFlag nonzero) or removes its registration through CallDllRegisterServer.
//     A failure's text goes to the application's error report (CApplication::ShowError).
//     No DLL is not an error: nothing happens and nothing is reported.
//   FindTransportSinkPlugin(suffix, folder) -> the DLL chosen in folder (default the
//     current folder), empty when there is none.
//
// On Linux there is no COM, so a DLL found always ends in CallDllRegisterServer's own
// failure text, which is reported: nothing claims a registration that did not happen.
// Security: the suffix is the program's version text, not outside input; a suffix that
// holds a path separator is not used to form a name.
#ifndef MAILSERVER_EXCHANGE_TRANSPORT_SINK_PLUGIN_H
#define MAILSERVER_EXCHANGE_TRANSPORT_SINK_PLUGIN_H

#include <cstdint>
#include <string>

std::string FindTransportSinkPlugin(const char* suffix, const char* folder = "./");
void RegisterTransportSinkPlugin(int32_t registerFlag, const char* suffix);

#endif  // MAILSERVER_EXCHANGE_TRANSPORT_SINK_PLUGIN_H
