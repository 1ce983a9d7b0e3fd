// Test of the "-requestcert" self test: its progress lines and result.
#include "shared/net/certs/certificate_request_self_test.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

// Runs the self test against a temporary file, then rewinds and reads it back, so the return value
// and the exact output, trailing blanks included, are both checked.
TEST(CertificateRequestSelfTest, PrintsEveryStepAndSucceeds) {
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(RunCertificateRequestSelfTest(out), 0);
  std::string text(4096, '\0');
  rewind(out);
  // Cuts the zero padding off, leaving only the bytes read.
  text.resize(fread(text.data(), 1, text.size(), out));
  fclose(out);
  EXPECT_EQ(text,
            "The first call to CryptEncodeObject succeeded. \n"
            "The object is encoded. \n"
            "The size of the encoded certificate is set. \n"
            "The message is encoded and signed. \n"
            "\nMemory freed. Program ran without error. \n");
}
