// CNtlmHttpAuth: the order of its messages, the challenges it refuses and why, the
// authenticate message's fields, and its responses against python3-ntlm-auth for a
// table of users, passwords, target names, challenges and server flags.
#include "shared/web/client/ntlm_http_auth.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/ciphers/hex_bytes.h"
#include "shared/base/strings/str.h"
#include "shared/net/ntlm/ntlm_message.h"
#include "shared/net/ntlm/testing/python_ntlm_auth.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// A std::string built from a null pointer is undefined even with length 0, so an empty text stands
// in for one. The explicit length keeps zero bytes, which NTLM messages are full of.
std::string Bytes(const CStr& text) { return std::string(text.GetData() != nullptr ? text.GetData() : "", static_cast<size_t>(text.GetLength())); }

std::string Hex(const std::string& bytes) {
  std::string text(2 * bytes.size(), '0');
  HexEncodeLower(static_cast<int32_t>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), text.data());
  return text;
}

// Puts a zero byte after each character, which is UTF-16LE only for ASCII: "Corp" becomes the 8
// bytes 43 00 6f 00 72 00 70 00.
std::string Wide(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string(1, c) + '\0';
  return out;
}

// A challenge message: flags, target name field and the 8-byte server challenge.
std::string Challenge(uint32_t flags, const std::string& target, const std::string& serverChallenge) {
  // The fixed part fills offsets 0 to 47: signature 0, type 8, target name reference 12, flags 20,
  // server challenge 24, eight zero bytes 32, an empty reference 40. The target name therefore
  // starts at 48, the offset given in both references; a field added before it has to move that
  // number too.
  CStr message;
  message.AppendBytes(8, kNtlmSignature);
  AppendNtlmLe(message, kNtlmChallengeMessage, 4);
  AppendNtlmReference(message, static_cast<int32_t>(target.size()), 48);
  AppendNtlmLe(message, flags, 4);
  message.AppendBytes(8, serverChallenge.data());
  AppendNtlmLe(message, 0, 4);
  AppendNtlmLe(message, 0, 4);
  AppendNtlmReference(message, 0, 48);
  message.AppendBytes(static_cast<int32_t>(target.size()), target.data());
  return Bytes(message);
}

// header carries everything up to the base64 text, including the space after NTLM, so a test can
// vary its case.
std::string ReplyHead(const std::string& challenge, const char* header = "WWW-Authenticate: NTLM ") {
  CStr encoded;
  encoded.AppendBytes(static_cast<int32_t>(challenge.size()), challenge.data());
  encoded.Base64Encode(false);
  return std::string("HTTP/1.1 401 Unauthorized\r\nServer: t\r\n") + header + encoded.GetTextOrEmpty() +
         "\r\nContent-Length: 0\r\n\r\n";
}

CStr Decoded(const CStr& output) {
  CStr bytes(output);
  bytes.FromBase64();
  return bytes;
}

// reference is the offset of the field's length and position entry, not of its data. In the
// authenticate message these are 12 LM response, 20 NT response, 28 domain, 36 user, 44
// workstation and 52 session key. EXPECT is used because gtest's ASSERT macros cannot return from
// a function with a result.
std::string Field(const CStr& message, int32_t reference) {
  CStr field;
  EXPECT_TRUE(ReadNtlmField(message, reference, field)) << reference;
  return Bytes(field);
}

struct Exchange {
  int32_t result = 0;
  CStr message;  // the authenticate message, decoded
  std::string status;
};

// The first two steps, then the answer to the reply head.
Exchange Answer(CNtlmHttpAuth& auth, const std::string& head) {
  CStr output;
  CStr status;
  EXPECT_EQ(auth.Step(nullptr, output, status), -2);
  // This step makes the negotiate message and must give -2 even when head holds a challenge that
  // the next step refuses.
  EXPECT_EQ(auth.Step(head.c_str(), output, status), -2);
  // Step appends, so without this the authenticate message would follow the negotiate message's
  // base64 and the two would be decoded as one.
  output.Empty();
  Exchange exchange;
  exchange.result = auth.Step(head.c_str(), output, status);
  exchange.message = Decoded(output);
  exchange.status = status.GetTextOrEmpty();
  return exchange;
}

const std::string kServerChallenge("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);

TEST(NtlmHttpAuthTest, NegotiatesThenAnswersTheChallengeOnce) {
  CNtlmHttpAuth auth("User", "Password", 1);
  CStr output;
  CStr status;
  EXPECT_EQ(auth.Step(nullptr, output, status), -2);
  EXPECT_EQ(output.GetLength(), 0);
  EXPECT_EQ(auth.Step(nullptr, output, status), -2);
  // The numbers are little-endian: type 1, then flags 0x202, which is OEM (0x2) and NTLM (0x200).
  // Two empty references and a zero version complete the 40 bytes.
  EXPECT_EQ(Hex(Bytes(Decoded(output))),
            "4e544c4d53535000" "01000000" "02020000" "0000000000000000" "0000000000000000" "0000000000000000");
  // The header and the word NTLM are found in any case.
  const std::string head = ReplyHead(Challenge(kNtlmFlagOem | kNtlmFlagNtlm, "Domain", kServerChallenge),
                                     "www-authenticate: ntlm ");
  output.Empty();
  ASSERT_EQ(auth.Step(head.c_str(), output, status), -2);
  EXPECT_EQ(status.GetTextOrEmpty(), std::string("calculating LMv2 response"));
  const CStr message = Decoded(output);
  ASSERT_TRUE(IsNtlmMessage(message, kNtlmAuthenticateMessage, 64));
  EXPECT_EQ(Field(message, 12).size(), 24U);  // LMv2: the HMAC and the client nonce
  EXPECT_EQ(Field(message, 20), "");          // no NT response
  // The target name "Domain" comes back in upper case, while the user keeps the case given to the
  // constructor.
  EXPECT_EQ(Field(message, 28), "DOMAIN");
  EXPECT_EQ(Field(message, 36), "User");
  EXPECT_EQ(Field(message, 44), "");
  EXPECT_EQ(Field(message, 52), "");
  EXPECT_EQ(ReadNtlmLe32(message, 60), kNtlmFlagOem | kNtlmFlagNtlm);
  // The exchange is over: nothing more is appended.
  output.Empty();
  EXPECT_EQ(auth.Step(head.c_str(), output, status), -1);
  EXPECT_EQ(output.GetLength(), 0);
}

TEST(NtlmHttpAuthTest, UnicodeChallengeGetsUnicodeNamesAndTheLowFlags) {
  CNtlmHttpAuth auth("alice", "secret", 0);
  // The low half, 0x8235, has Unicode (0x1) and NTLM (0x200) set. The extended security bit
  // (0x80000) lies in the high half; the answer is still the plain NT response and returns only
  // the low half.
  const uint32_t flags = 0xe2898235;  // Unicode, NTLM, extended security, 128/56-bit ...
  const Exchange exchange = Answer(auth, ReplyHead(Challenge(flags, Wide("Corp"), kServerChallenge)));
  ASSERT_EQ(exchange.result, -2) << exchange.status;
  EXPECT_EQ(exchange.status, "calculating NT response");
  EXPECT_EQ(Field(exchange.message, 28), Wide("CORP"));
  EXPECT_EQ(Field(exchange.message, 36), Wide("alice"));
  EXPECT_EQ(Field(exchange.message, 12), "");
  EXPECT_EQ(Field(exchange.message, 20).size(), 24U);
  EXPECT_EQ(ReadNtlmLe32(exchange.message, 60), flags & 0xffff);
}

TEST(NtlmHttpAuthTest, RefusedChallengesEndTheExchange) {
  const std::string good = Challenge(kNtlmFlagNtlm, "Domain", kServerChallenge);
  std::string typeThree = good;
  // Byte 8 is the low byte of the little-endian type, so 2 becomes 3 and the rest of the message
  // stays valid.
  typeThree[8] = 3;
  std::string beyond = good;
  // Byte 12 is the low byte of the name's length. The message has 48 + 6 = 54 bytes, but the name
  // would now end at 48 + 100 = 148.
  beyond[12] = 100;  // the target name's length reaches past the message
  // The server challenge ends at offset 32, so the 31-byte case lacks just its last byte. Each
  // other case likewise breaks one thing, so that its result code has a single cause.
  const struct {
    const char* name;
    std::string head;
    const char* password;
    int32_t result;
    const char* status;
  } cases[] = {
      {"31 bytes", ReplyHead(good.substr(0, 31)), "pw", -7, "server didn't issue valid NTLM challenge"},
      {"type 3", ReplyHead(typeThree), "pw", -7, "server didn't issue valid NTLM challenge"},
      {"no NTLM header", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n", "pw", -7,
       "server didn't issue valid NTLM challenge"},
      {"empty password", ReplyHead(good), "", -4, "Missing username/password in request"},
      {"target beyond the message", ReplyHead(beyond), "pw", -1, "Error unloading domain from server buffer"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    CNtlmHttpAuth auth("User", entry.password, 1);
    const Exchange exchange = Answer(auth, entry.head);
    EXPECT_EQ(exchange.result, entry.result);
    EXPECT_EQ(exchange.status, entry.status);
    EXPECT_EQ(exchange.message.GetLength(), 0);
    CStr output;
    CStr status;
    // Even a good challenge is refused now, which shows that the failure itself ended the
    // exchange.
    EXPECT_EQ(auth.Step(ReplyHead(good).c_str(), output, status), -1);
    EXPECT_EQ(output.GetLength(), 0);
  }
}

// python3-ntlm-auth computes the LM, NTLMv1 and LMv2 responses.
constexpr char kOracle[] =
    "import sys, binascii\n"
    "from ntlm_auth.compute_hash import _lmowfv1, _ntowfv1\n"
    "from ntlm_auth.compute_response import ComputeResponse as R\n"
    "user, password, domain, server, nonce = sys.argv[1:6]\n"
    "server = binascii.unhexlify(server); nonce = binascii.unhexlify(nonce)\n"
    "print(R._calc_resp(_lmowfv1(password), server).hex())\n"
    "print(R._calc_resp(_ntowfv1(password), server).hex())\n"
    "print(R._get_LMv2_response(user, password, domain, server, nonce).hex())\n";

TEST(NtlmHttpAuthTest, ResponsesMatchPythonNtlmAuth) {
  ScopedTestFolder folder;
  const PythonNtlmAuth python(folder);
  // The challenges are strings with a stated length because some hold zero bytes. The passwords
  // lie below, at and above 14 characters, the most that the LM hash uses.
  const struct {
    const char* user;
    const char* password;
    const char* target;
    std::string challenge;
  } cases[] = {
      {"User", "Password", "Domain", kServerChallenge},
      {"alice", "correct horse battery staple", "corp.example", std::string("\xff\x00\x10\x7f\x80\x01\xfe\x02", 8)},
      {"Bob.Smith", "Sh0rt!", "", std::string("\0\0\0\0\0\0\0\0", 8)},
      {"x", "fourteen chars", "W", std::string("\x5a\xa5\x5a\xa5\x5a\xa5\x5a\xa5", 8)},
  };
  for (const auto& entry : cases) {
    for (const bool unicode : {false, true}) {
      SCOPED_TRACE(std::string(entry.user) + (unicode ? " unicode" : " oem"));
      const std::string target = unicode ? Wide(entry.target) : entry.target;
      const uint32_t unicodeFlag = unicode ? kNtlmFlagUnicode : kNtlmFlagOem;
      // LMv2; NTLMv1 where the server offers NTLM; LM where it does not.
      CNtlmHttpAuth lmV2(entry.user, entry.password, 1);
      CNtlmHttpAuth ntlm(entry.user, entry.password, 0);
      // Built just like ntlm; only the missing NTLM flag in its challenge makes it answer with LM.
      // Each object serves one exchange, so the three answers need three objects.
      CNtlmHttpAuth lm(entry.user, entry.password, 0);
      const Exchange v2 = Answer(lmV2, ReplyHead(Challenge(unicodeFlag | kNtlmFlagNtlm, target, entry.challenge)));
      const Exchange v1 = Answer(ntlm, ReplyHead(Challenge(unicodeFlag | kNtlmFlagNtlm, target, entry.challenge)));
      const Exchange old = Answer(lm, ReplyHead(Challenge(unicodeFlag, target, entry.challenge)));
      ASSERT_EQ(v2.result, -2) << v2.status;
      ASSERT_EQ(v1.result, -2) << v1.status;
      ASSERT_EQ(old.result, -2) << old.status;
      // Bytes 0 to 15 are the HMAC and 16 to 23 the random client nonce. The oracle is given that
      // nonce, since otherwise its LMv2 response could not match. The size check also keeps
      // substr(16) within the string.
      const std::string lmV2Response = Field(v2.message, 12);
      ASSERT_EQ(lmV2Response.size(), 24U);
      // The domain is part of the LMv2 key, so the oracle needs it in the upper case that the
      // client uses. It gets the same narrow text for both encodings, as the flag changes how
      // names are sent and not the hashes.
      std::string upperTarget(entry.target);
      for (char& c : upperTarget) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      const ProgramRun oracle = python.Run(kOracle, {entry.user, entry.password, upperTarget,
                                                     Hex(entry.challenge), Hex(lmV2Response.substr(16))});
      ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
      // The order follows the script's three prints: LM, NTLMv1, LMv2. The LM response is read at
      // reference 12 and the NT response at 20.
      EXPECT_EQ(oracle.output,
                Hex(Field(old.message, 12)) + "\n" + Hex(Field(v1.message, 20)) + "\n" + Hex(lmV2Response) + "\n");
    }
  }
}

}  // namespace
