// TestConfig: the settings-file self-test of the mail server's "-testclasses" option: it
// writes "CConfigTest.cfg" with values of every kind (numbers, texts written twice, a
// flag, a protected value, a list of awkward entries), saves it, reads it back and
// compares.
//
// Interface: TestConfig(folder) -> 1 when every value read back as written, else 0. The
// file is written in folder (the working folder when null or empty) and stays there for
// a person to look at.
#ifndef SHARED_APP_CONFIG_CONFIG_SELF_TEST_H
#define SHARED_APP_CONFIG_CONFIG_SELF_TEST_H

#include <cstdint>

inline constexpr char kConfigTestFileName[] = "CConfigTest.cfg";

int32_t TestConfig(const char* folder = nullptr);

#endif  // SHARED_APP_CONFIG_CONFIG_SELF_TEST_H
