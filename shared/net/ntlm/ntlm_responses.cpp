// NTLM hashes and challenge responses (see ntlm_responses.h).
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "shared/net/ntlm/ntlm_responses.h"

#include <cryptopp/des.h>
#include <cryptopp/md4.h>

#include <cstring>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/hmac_md5.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/utf16le_bytes.h"

namespace {

// Turns a password into 16-byte hashes and those into 24-byte responses, all in buffers of the
// caller. One path leads from NtlmNtHash or NtlmLmHash to NtlmDesResponse; the other from
// NtlmNtHash through NtlmV2Hash to NtlmLmV2Response. DesEncrypt serves both the LM hash and the
// DES response.
constexpr unsigned char kLmConstant[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
constexpr size_t kLmPasswordLength = 14;

// A 56-bit key spread over the eight bytes of a DES key (the parity bits are unused).
void DesEncrypt(const unsigned char key7[7], const unsigned char in[8], unsigned char out[8]) {
  unsigned char key[8];
  key[0] = key7[0];
  // Each key byte holds seven key bits at the top, the lowest being the parity position. For i = 1
  // the last bit of key7[0] moves to the top: 0x01 followed by 0x00 gives 0x80.
  for (int i = 1; i < 7; i++) key[i] = static_cast<unsigned char>((key7[i - 1] << (8 - i)) | (key7[i] >> i));
  key[7] = static_cast<unsigned char>(key7[6] << 1);
  CryptoPP::DES::Encryption cipher(key, sizeof key);
  cipher.ProcessBlock(in, out);
  WipeBytes(key, sizeof key);
}

}  // namespace

// On false nothing has been written to out, so the caller must not use it.
bool NtlmNtHash(const CStr& password, unsigned char out[kNtlmHashSize]) {
  CStr wide;
  if (!AppendUtf16LeBytes(password.GetLength(), password.GetData(), wide)) return false;
  CryptoPP::Weak1::MD4 md4;
  md4.CalculateDigest(out, reinterpret_cast<const unsigned char*>(wide.GetData()), static_cast<size_t>(wide.GetLength()));
  // The converted text is the password in another form, so it is wiped before the buffer is
  // released; an empty password leaves nothing to wipe.
  if (wide.GetLength() > 0) WipeBytes(wide.GetData(), static_cast<size_t>(wide.GetLength()));
  return true;
}

void NtlmLmHash(const CStr& password, unsigned char out[kNtlmHashSize]) {
  // The zero fill is the padding: "Password" puts seven letters in the first half, and one letter
  // and six zeros in the second.
  unsigned char upper[kLmPasswordLength] = {};
  const size_t length = static_cast<size_t>(password.GetLength()) < kLmPasswordLength
                            ? static_cast<size_t>(password.GetLength())
                            : kLmPasswordLength;
  if (length > 0) memcpy(upper, password.GetData(), length);
  // Works on the copy, so the caller's password keeps its case.
  MemToUpper(static_cast<int32_t>(length), reinterpret_cast<char*>(upper));
  DesEncrypt(upper, kLmConstant, out);
  DesEncrypt(upper + 7, kLmConstant, out + 8);
  WipeBytes(upper, sizeof upper);
}

void NtlmDesResponse(const unsigned char hash[kNtlmHashSize], const unsigned char challenge[kNtlmChallengeSize],
                     unsigned char out[kNtlmResponseSize]) {
  // The third key gets hash bytes 14 and 15 and the five zeros.
  unsigned char keys[21] = {};
  memcpy(keys, hash, kNtlmHashSize);
  for (int i = 0; i < 3; i++) DesEncrypt(keys + 7 * i, challenge, out + 8 * i);
  WipeBytes(keys, sizeof keys);
}

bool NtlmV2Hash(const unsigned char ntHash[kNtlmHashSize], const CStr& identity, unsigned char out[kNtlmHashSize]) {
  CStr wide;
  if (!AppendUtf16LeBytes(identity.GetLength(), identity.GetData(), wide)) return false;
  CHmacMd5Key key;
  key.SetKey(kNtlmHashSize, ntHash);
  key.Digest(static_cast<size_t>(wide.GetLength()), wide.GetData(), out);
  return true;
}

void NtlmLmV2Response(const unsigned char v2Hash[kNtlmHashSize], const unsigned char challenge[kNtlmChallengeSize],
                      const unsigned char clientNonce[kNtlmChallengeSize], unsigned char out[kNtlmResponseSize]) {
  unsigned char data[2 * kNtlmChallengeSize];
  // The server challenge must come first; the other order gives a different digest.
  memcpy(data, challenge, kNtlmChallengeSize);
  memcpy(data + kNtlmChallengeSize, clientNonce, kNtlmChallengeSize);
  CHmacMd5Key key;
  key.SetKey(kNtlmHashSize, v2Hash);
  key.Digest(sizeof data, data, out);
  memcpy(out + kNtlmHashSize, clientNonce, kNtlmChallengeSize);
}
