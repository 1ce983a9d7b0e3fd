// RandomHexText: a secret token of byteCount bytes from the operating system's random
// source, as lower-case hex (two digits a byte): session keys, nonces, challenges.
//
// Interface: RandomHexText(byteCount, out) -> false (out emptied) when the source failed
// or byteCount is not between 1 and kMaxRandomHexBytes.
#ifndef SHARED_BASE_CIPHERS_RANDOM_HEX_H
#define SHARED_BASE_CIPHERS_RANDOM_HEX_H

#include <cstdint>

#include "shared/base/strings/str.h"

inline constexpr int32_t kMaxRandomHexBytes = 64;

bool RandomHexText(int32_t byteCount, CStr& out);

#endif  // SHARED_BASE_CIPHERS_RANDOM_HEX_H
