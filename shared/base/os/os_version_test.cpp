// Tests of the operating-system services without a Linux counterpart and of the version
// code: names of codes, the WOW64 answers, COM registration failing honestly, and the
// last error's text.
#include "shared/base/os/os_version.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shared/base/os/com_registration.h"
#include "shared/base/os/last_error.h"
#include "shared/base/os/wow64.h"
#include "shared/base/strings/xstr.h"

namespace {

TEST(OSVersion, CodesAndNames) {
  int32_t code = 99;
  EXPECT_EQ(GetOSVersionCode(&code), 1);
  EXPECT_EQ(code, kOSCodeLinux);
  EXPECT_STREQ(OSNameOf(code), "Linux");
  struct Case {
    int32_t code;
    const char* name;
  } cases[] = {{1, "Other"},         {6, "Apple OSX"},     {11, "FreeBSD"},
               {12, "Unknown"},      {19, "Unknown"},      {20, "Windows CE"},
               {29, "Windows 2003"}, {30, "Windows .net"}, {35, "Windows Server 2008 R2"},
               {36, "Unknown"},      {-1, "Unknown"}};
  for (const Case& c : cases) EXPECT_STREQ(OSNameOf(c.code), c.name) << c.code;
}

TEST(OSVersion, NoWow64AndNoComRegistration) {
  int32_t flag = 7;
  EXPECT_EQ(IsWow64(&flag), 0);
  EXPECT_EQ(flag, 0);
  void* old = &flag;
  EXPECT_EQ(DisableWow64Redirection(&old), 0);
  EXPECT_EQ(old, nullptr);
  EXPECT_EQ(RevertWow64Redirection(old), 0);

  char* errorText = nullptr;
  int32_t result = CallDllRegisterServer("plugin.dll", true, &errorText);
  EXPECT_LT(result, 0);  // a failure HRESULT, never the success of the regsvr32 fall-back
  EXPECT_EQ(result, kComRegistrationNotAvailable);
  ASSERT_NE(errorText, nullptr);
  EXPECT_STREQ(errorText, kComRegistrationNotAvailableText);
  free(errorText);
}

TEST(OSVersion, FormatLastError) {
  CXStr text("unchanged");
  errno = 0;
  EXPECT_EQ(FormatLastError(&text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "unchanged");
  errno = ENOENT;
  EXPECT_EQ(FormatLastError(&text), ENOENT);
  EXPECT_STREQ(text.GetTextOrEmpty(), strerror(ENOENT));
  errno = EACCES;
  EXPECT_EQ(FormatLastError(nullptr), EACCES);
}

}  // namespace
