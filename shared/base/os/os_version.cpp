// GetOSVersionCode from uname's kernel name; OSNameOf from the table of names.
#include "shared/base/os/os_version.h"

#include <string>

#include "shared/platform/system_info.h"

namespace {

// Maps the kernel name to a numeric code and a code to a display name, through two constant
// tables. GetOSVersionCode uses kKernelCodes, where several kernels may share a code, and OSNameOf
// uses kOSNames; the codes are what ties the two together, so a code added to the first needs a
// row in the second.
struct OSName {
  int32_t code;
  const char* name;
};

// The codes have a gap from 12 to 19, so a code is not an index: code 20 stands at index 12.
constexpr OSName kOSNames[] = {
    {0, "Linux"},
    {1, "Other"},
    {2, "Apple"},
    {3, "Apple IIG"},
    {4, "Apple II SI"},
    {5, "Apple 86"},
    {6, "Apple OSX"},
    {7, "BeOS"},
    {8, "SunOS"},
    {9, "Irix"},
    {10, "Risc OS"},
    {11, "FreeBSD"},
    {20, "Windows CE"},
    {21, "Windows"},
    {22, "Windows 95"},
    {23, "Windows 98"},
    {24, "Windows ME"},
    {25, "Windows NT3.51"},
    {26, "Windows NT4.0"},
    {27, "Windows 2000"},
    {28, "Windows XP"},
    {29, "Windows 2003"},
    {30, "Windows .net"},
    {31, "Windows Vista"},
    {32, "Windows 7"},
    {33, "Windows 8"},
    {34, "Windows Server 2008"},
    {35, "Windows Server 2008 R2"},
};

// Kernel names as uname reports them, and their codes.
struct KernelCode {
  const char* kernel;
  int32_t code;
};

constexpr KernelCode kKernelCodes[] = {
    {"Linux", 0}, {"Darwin", 6}, {"BeOS", 7},   {"Haiku", 7},
    {"SunOS", 8}, {"IRIX", 9},   {"IRIX64", 9}, {"FreeBSD", 11},
};

}  // namespace

int32_t GetOSVersionCode(int32_t* code) {
  if (code == nullptr) return 0;
  *code = kOSCodeUnknown;
  std::string kernel;
  if (!GetOperatingSystemName(&kernel)) return 0;
  for (const KernelCode& entry : kKernelCodes) {
    // The whole name must match, case included, which is why IRIX64 has its own row. Without a
    // match the code stays -1 and the answer is still 1.
    if (kernel == entry.kernel) *code = entry.code;
  }
  return 1;
}

const char* OSNameOf(int32_t code) {
  for (const OSName& entry : kOSNames) {
    if (entry.code == code) return entry.name;
  }
  // The answer is never null, and callers must not free it.
  return "Unknown";
}
