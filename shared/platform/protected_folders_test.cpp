// Tests of the protected-folder list: whole trees at any depth, names that only look
// alike, and the exception for the program's own folder.
#include "shared/platform/protected_folders.h"

#include <gtest/gtest.h>

namespace {

// Runs two tables of paths through the protected-folder rules, which work on text alone, so none
// of the folders has to exist. The first table covers the plain list, the second adds an own
// folder that may lift the protection. Each failure prints its path, so one wrong row does not
// hide the others.
TEST(ProtectedFolders, TheLinuxListAtAnyDepth) {
  // Only "lib" matches as a prefix, which covers "/lib32/x"; other names must match the whole
  // first part, so "/etcetera" is not taken for "/etc".
  struct Case {
    const char* path;
    bool isProtected;
  } cases[] = {
      {"/", true},           {"/etc", true},           {"/etc/ssl/certs", true},
      {"/usr", true},        {"/usr/local/bin", true}, {"/lib", true},
      {"/lib64", true},      {"/lib32/x", true},       {"/bin", true},
      {"/sbin", true},       {"/boot", true},          {"/dev", true},
      {"/proc/1", true},     {"/sys/kernel", true},    {"/var", true},
      {"/var/lib", true},    {"/var/www", true},       {"/var/lib/dpkg", true},
      {"/var/lib/dpkg/info", true}, {"/run", true},    {"/run/user/0", true},
      {"/root", true},       {"/root/mail/x", true},   {"/home", false},
      {"/home/user", false}, {"/srv/data", false},     {"/tmp", false},
      {"/etcetera", false},  {"/usrlocal", false},     {"/variable/x", false},
      {"relative/etc", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsProtectedSystemFolder(c.path), c.isProtected) << c.path;
  }
  EXPECT_FALSE(IsProtectedSystemFolder(nullptr));
}

// Below /var, /root and /run an own folder needs two parts: "/root/apps/x/" has them, "/var/lib/"
// has one, as its trailing slash adds none. A sibling that merely starts with the own folder's
// name stays protected, because a '/' must follow the matched text.
TEST(ProtectedFolders, OnlyADeepOwnFolderExemptsWhatLiesBelowIt) {
  struct Case {
    const char* path;
    const char* ownFolder;
    bool isProtected;
  } cases[] = {
      {"/var/lib/brindlow/temp", "/var/lib/brindlow/", false},
      {"/var/lib/brindlow/temp/x", "/var/lib/brindlow", false},
      {"/var/lib/brindlow", "/var/lib/brindlow/", true},   // the folder itself
      {"/var/lib/brindlowX/temp", "/var/lib/brindlow/", true},
      {"/var/lib/dpkg", "/var/lib/brindlow/", true},
      {"/var/lib/dpkg", "/var/lib/", true},                // too shallow to exempt
      {"/var/lib/dpkg", "/var/", true},
      {"/usr/bin/ls", "/usr/bin/", true},                  // system trees never
      {"/usr/local/brindlow/data", "/usr/local/brindlow/", true},
      {"/etc/passwd", "/", true},
      {"/root/apps/brindlow/logs", "/root/apps/brindlow/", false},
      {"/root/brindlow/logs", "/root/brindlow/", true},
      {"/srv/brindlow/data", "/srv/brindlow/", false},     // not protected anyway
      {"/var/lib/dpkg", nullptr, true},
      {"/var/lib/dpkg", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsProtectedSystemFolderFor(c.path, c.ownFolder), c.isProtected)
        << c.path << " own " << (c.ownFolder != nullptr ? c.ownFolder : "(null)");
  }
}

}  // namespace
