// Message authentication codes under the installation's key pair (installation_key_pair.h):
// short tokens that this installation puts into links it hands out (the download links of
// detached attachments) and checks when the link comes back, so that nobody can make a
// valid link for a text the installation did not sign.
//
// Interface:
//   InstallationMacHex(label, text, out) -> false (out emptied) when the key pair cannot
//     be had; else out holds the first kInstallationMacBytes bytes of
//     HMAC-SHA-256(key, label NUL text) as lower-case hexadecimal;
//   CheckInstallationMac(label, text, mac) -> true only when mac is exactly that value
//     (compared in constant time).
//
// Security: the HMAC key is derived from the private key (SHA-256 of a fixed prefix and
// its DER bytes), so it never leaves the process and is distinct per installation. The
// label keeps a token made for one purpose from passing for another.
//
// RFCs: 2104 (HMAC), 6234 (SHA-256).
#ifndef SHARED_BASE_CIPHERS_INSTALLATION_MAC_H
#define SHARED_BASE_CIPHERS_INSTALLATION_MAC_H

#include <cstddef>

class CStr;

// 128 bits.
inline constexpr size_t kInstallationMacBytes = 16;

bool InstallationMacHex(const char* label, const char* text, CStr& out);
bool CheckInstallationMac(const char* label, const char* text, const char* mac);

#endif  // SHARED_BASE_CIPHERS_INSTALLATION_MAC_H
