// What the spam filter's update server serves, made for tests: the CRC trailer a
// download must end with, the XOR container of enciphered files, and pattern agent files
// as the agents write them.
//
// Interface: WithTrailer(data) (data and "CRC1x" + its Crc32 in 8 hex digits);
//   Enciphered(plain) (the kind-3 container); AgentText(name, element, entries) (the
//   plain agent text with "wordcounts" or "weights" entries); AgentFile(...) (the same,
//   compressed and enciphered by an agent's own SaveFile).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mailserver/spam/pattern_agent.h"
#include "shared/base/checksum/crc.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/http_file_cache_entry.h"

inline std::string WithTrailer(const std::string& data) {
  char trailer[16];
  snprintf(trailer, sizeof trailer, "%s%08x", kFileCacheCrc32Trailer,
           Crc32(static_cast<int32_t>(data.size()), data.data()));
  return data + trailer;
}

inline std::string Enciphered(const std::string& plain) {
  CXorCipher cipher;
  char* output = nullptr;
  int32_t length = 0;
  EXPECT_EQ(cipher.Encrypt(static_cast<int32_t>(plain.size()), plain.data(), &length, &output, nullptr), kCipherDone);
  std::string text = std::string(HeaderForKind(kCipherKindXor)) + std::string(output, static_cast<size_t>(length));
  free(output);
  return text;
}

inline std::string AgentText(const char* name, const char* element, const char* entries) {
  return std::string("<qzvml><name>") + name + "</name><training dir=\"\"><documents>500</documents><" + element +
         ">" + entries + "</" + element + "></training></qzvml>";
}

inline std::string AgentFile(const char* name, const char* element, const char* entries) {
  ScopedTestFolder scratch;
  const std::string path = scratch.Join("agent.qzml");
  WriteTestFile(path, AgentText(name, element, entries));
  CPatternAgent agent(path.c_str());
  EXPECT_EQ(agent.LoadFile(true, true), 1);
  agent.EnsureWordCounts(-1, -1);
  EXPECT_TRUE(agent.SaveFile(true));
  return ReadTestFile(path);
}
