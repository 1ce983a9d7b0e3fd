// Tests of the protected-folder list: whole trees, folders protected one level down, and
// names that only look alike.
#include "shared/platform/protected_folders.h"

#include <gtest/gtest.h>

namespace {

TEST(ProtectedFolders, TheLinuxList) {
  struct Case {
    const char* path;
    bool isProtected;
  } cases[] = {
      {"/", true},           {"/etc", true},           {"/etc/ssl/certs", true},
      {"/usr", true},        {"/usr/local/bin", true}, {"/lib", true},
      {"/lib64", true},      {"/lib32/x", true},       {"/bin", true},
      {"/sbin", true},       {"/boot", true},          {"/dev", true},
      {"/proc/1", true},     {"/sys/kernel", true},    {"/var", true},
      {"/var/lib", true},    {"/var/www", true},       {"/var/lib/brindlow", false},
      {"/var/tmp/x", false}, {"/run", true},           {"/run/user", true},
      {"/run/user/0", false}, {"/root", true},         {"/root/mail", true},
      {"/root/mail/x", false}, {"/home", false},       {"/home/user", false},
      {"/srv/data", false},  {"/tmp", false},          {"/etcetera", false},
      {"/usrlocal", false},  {"relative/etc", false},  {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsProtectedSystemFolder(c.path), c.isProtected) << c.path;
  }
  EXPECT_FALSE(IsProtectedSystemFolder(nullptr));
}

}  // namespace
