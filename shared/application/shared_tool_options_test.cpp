// Tests of the shared file tools against Python's zlib as the outside oracle: a
// compressed file inflates (after its header) to the original, its "-crc" trailer is the
// CRC-32 Python computes with initial 0 and no final inversion, and the round trips
// through "-appendtocompressed" and "-decompressfile" give back the text.
#include "shared/application/shared_tool_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "shared/app/config/config.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

int32_t RunTool(std::initializer_list<std::string> options) {
  CSZList arguments;
  arguments.Add("testprog");
  for (const std::string& option : options) arguments.Add(option.c_str());
  return RunSharedToolOption(arguments);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What Python's checks print for the file ("ok" when every check held).
std::string PythonChecks(const std::string& script, const std::string& path) {
  const char* argv[] = {"python3", "-c", script.c_str(), path.c_str(), nullptr};
  std::string output;
  ChildExit exit;
  int error = 0;
  RunChildCapturing(argv, ChildSpawnOptions(), 20000,
                    [&](ChildStream, const char* bytes, size_t count) {
                      output.append(bytes, count);
                    },
                    &exit, &error);
  EXPECT_TRUE(exit.exited && exit.code == 0) << "python3 is needed for this test: " << output;
  return output;
}

constexpr char kCrcCheck[] = R"py(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
body, trailer = data[:-13], data[-13:]
assert trailer[:5] == b'CRC1x', trailer
assert int(trailer[5:], 16) == zlib.crc32(body, 0xFFFFFFFF) ^ 0xFFFFFFFF, 'crc'
assert body[:8] == b'191605D2' and body[18:19] == b'\0', body[:19]
text = zlib.decompress(body[19:])
assert int(body[8:18]) == len(text)
sys.stdout.buffer.write(text)
)py";

constexpr char kChecksumTrailer[] = R"py(
import sys
data = open(sys.argv[1], 'rb').read()
sys.stdout.write(data[-13:].decode('ascii'))
)py";

TEST(SharedToolOptions, CompressedFilesMeetPythonsZlib) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::string original = "The quick brown fox\r\n";
  for (int i = 0; i < 200; ++i) original += "line " + std::to_string(i) + " \xE9\x92\r\n";
  const std::string path = folder.Join("list.txt");
  std::ofstream(path, std::ios::binary) << original;

  EXPECT_EQ(RunTool({"-compressfile", path, "-crc"}), 0);
  EXPECT_EQ(PythonChecks(kCrcCheck, path), original);

  // "-checksum" on a file compressed already: only the trailer is added, its Crc16 in
  // eight digits like the other.
  const std::string second = folder.Join("second.txt");
  std::ofstream(second, std::ios::binary) << original;
  EXPECT_EQ(RunTool({"-compressfile", second}), 0);
  EXPECT_EQ(RunTool({"-compressfile", second, "-checksum"}), 0);
  const std::string trailer = PythonChecks(kChecksumTrailer, second);
  EXPECT_EQ(trailer.substr(0, 5), "CRC0x");
  EXPECT_EQ(trailer.size(), 13u);
  EXPECT_EQ(trailer.find_first_not_of("0123456789abcdef", 5), std::string::npos) << trailer;

  const std::string third = folder.Join("third.txt");
  std::ofstream(third, std::ios::binary) << original;
  EXPECT_EQ(RunTool({"-compressfile", third}), 0);
  EXPECT_EQ(RunTool({"-appendtocompressed", third, "one more"}), 0);
  EXPECT_EQ(RunTool({"-decompressfile", third}), 0);
  EXPECT_EQ(ReadText(third), original + "one more\r\n");
}

TEST(SharedToolOptions, FailuresAreReportedAndOtherOptionsPassOn) {
  ScopedCipherDataFolder keys;  // -decrypt makes the key pair: never in the working folder
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string plain = folder.Join("plain.txt");
  std::ofstream(plain, std::ios::binary) << "not compressed";
  EXPECT_EQ(RunTool({"-decompressfile", plain}), 1);
  EXPECT_EQ(ReadText(plain), "not compressed");
  EXPECT_EQ(RunTool({"-decompressfile", folder.Join("missing")}), 1);
  EXPECT_EQ(RunTool({"-appendtocompressed", plain}), 1);
  EXPECT_EQ(RunTool({"-compressfile"}), 0);  // nothing to do, still handled
  EXPECT_EQ(RunTool({"-decrypt", "\"499602D2nonsense\""}), 1);
  EXPECT_EQ(RunTool({"-du", folder.Path()}), 0);
  EXPECT_EQ(RunTool({"-du", folder.Join("missing/x")}), 1);
  EXPECT_EQ(RunTool({"-testdate"}), 0);
  EXPECT_EQ(RunTool({"-TESTLCS"}), 0);
  EXPECT_EQ(RunTool({"-teststring"}), 0);
  // The self-tests of the string and list classes run and pass.
  for (const char* option : {"-testshash", "-testxstring", "-testxstr", "-teststringragged"}) {
    EXPECT_EQ(RunTool({option}), 0) << option;
  }
  EXPECT_EQ(RunTool({"-imageresizedir"}), -1);
  EXPECT_EQ(RunTool({"-teststringcounter"}), -1);
  EXPECT_EQ(RunTool({"-install"}), -1);
}

// A value the settings protect decrypts, and its plain text is not printed.
TEST(SharedToolOptions, DecryptChecksAProtectedValueWithoutShowingIt) {
  ScopedCipherDataFolder keys;
  CConfig config;
  ASSERT_EQ(config.WriteEncrypted("SMTP", "password", "Sm7pSecret"), 0);
  CStr stored;
  ASSERT_EQ(config.ReadString("SMTP", "password", stored, ""), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunTool({"-decrypt", stored.GetTextOrEmpty()}), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("to 10 bytes"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Sm7pSecret"), std::string::npos);
}

}  // namespace
