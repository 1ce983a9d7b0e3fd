// HMAC-SHA-256 tokens under the installation key (see installation_mac.h).
#include "shared/base/ciphers/installation_mac.h"

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <vector>

#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/base/strings/constant_time_equal.h"
#include "shared/base/strings/str.h"

namespace {

constexpr char kMacKeyPrefix[] = "qzv installation mac key v1";

bool DeriveMacKey(CryptoPP::SecByteBlock& key) {
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  if (LoadInstallationKeyPair(privateDer, publicDer) < 0 || privateDer.empty()) return false;
  CryptoPP::SHA256 hash;
  hash.Update(reinterpret_cast<const CryptoPP::byte*>(kMacKeyPrefix), sizeof kMacKeyPrefix);
  hash.Update(privateDer.data(), privateDer.size());
  key.resize(CryptoPP::SHA256::DIGESTSIZE);
  hash.Final(key.data());
  CryptoPP::SecureWipeBuffer(privateDer.data(), privateDer.size());
  return true;
}

}  // namespace

bool InstallationMacHex(const char* label, const char* text, CStr& out) {
  out.Empty();
  CryptoPP::SecByteBlock key;
  if (!DeriveMacKey(key)) return false;
  CryptoPP::HMAC<CryptoPP::SHA256> mac(key.data(), key.size());
  const char* safeLabel = label != nullptr ? label : "";
  const char* safeText = text != nullptr ? text : "";
  // The label with its terminating NUL, so that no label/text split can be shifted.
  mac.Update(reinterpret_cast<const CryptoPP::byte*>(safeLabel), std::strlen(safeLabel) + 1);
  mac.Update(reinterpret_cast<const CryptoPP::byte*>(safeText), std::strlen(safeText));
  CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
  mac.Final(digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t index = 0; index < kInstallationMacBytes; index++) {
    out.AppendChar(kDigits[digest[index] >> 4]);
    out.AppendChar(kDigits[digest[index] & 15]);
  }
  return true;
}

bool CheckInstallationMac(const char* label, const char* text, const char* mac) {
  if (mac == nullptr) return false;
  CStr expected;
  if (!InstallationMacHex(label, text, expected)) return false;
  return ConstantTimeEqual(expected.GetTextOrEmpty(), static_cast<size_t>(expected.GetLength()), mac,
                           std::strlen(mac));
}
