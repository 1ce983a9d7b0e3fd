// Md5Hex: the MD5 digest (RFC 1321) of bytes as 32 lower-case hexadecimal digits, for
// the HTTP Digest login, the POP3 APOP login and WebDAV lock tokens.
//
// Interface: Md5Hex(length, data, out) -> 0, or -1 for a missing argument; *out is a
// new malloc'ed zero-terminated text that the caller frees.
// Md5HexDigestInPlace(text) -> true when the text was replaced by the digest of its
// characters up to the first zero byte; false (text unchanged) when it could not be made.
//
// Md5InitialState(state), Md5Compress(state, block), Md5Finish(state, bytesBefore,
// length, data, digest): the compression state itself, so that HMAC-MD5 (hmac_md5.h) can
// keep the state after its padded key blocks and go on from it; bytesBefore counts the
// whole 64-byte blocks already compressed into the state.
//
// The one MD5 of the system: the HTTP Digest login, the SQL function md5() and the
// stored digests of the SQL builders all come here.
//
// Security: MD5 is broken for collisions; it is here because those protocols name it,
// and it must not be used for anything new.
#ifndef SHARED_BASE_CIPHERS_MD5_HEX_H
#define SHARED_BASE_CIPHERS_MD5_HEX_H

#include <cstddef>
#include <cstdint>

class CStr;

int32_t Md5Hex(int32_t length, const void* data, char** out);
bool Md5HexDigestInPlace(CStr& text);

inline constexpr size_t kMd5BlockSize = 64;
inline constexpr size_t kMd5DigestSize = 16;

void Md5InitialState(uint32_t state[4]);
void Md5Compress(uint32_t state[4], const unsigned char block[kMd5BlockSize]);
void Md5Finish(const uint32_t state[4], uint64_t bytesBefore, size_t length, const void* data,
               unsigned char digest[kMd5DigestSize]);

#endif  // SHARED_BASE_CIPHERS_MD5_HEX_H
