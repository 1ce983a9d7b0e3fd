// The TNEF parse helper program "qzvtnefhelper": the programs start it to parse one
// TNEF stream in a confined process of its own (see tnef_parse_helper.h).
#include "shared/email/tnef/tnef_parse_helper.h"

// In sanitizer builds: the helper lives for one stream, so what the TNEF library leaves
// unfreed at its exit is no fault, and a leak report must not turn a good answer into a
// failure status.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) { return RunTnefParseHelper(argc, argv); }
