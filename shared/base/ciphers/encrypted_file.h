// CEncryptedFile: the one reader and writer of the encrypted-file container, a 17-byte
// header naming the cipher kind followed by a cipher object's output.
//
// File layout: "ENCRYPTED.V001" (14 bytes, read without regard to letter case), then
// '.', '0' and the kind digit ("ENCRYPTED.V001.02" / ".03" / ".04"), then the output of
// the cipher of that kind: the RSA text form (kind 2), the XORed bytes (kind 3), the
// pass-phrase hexadecimal text (kind 4). The file's size gives the length.
//
// Interface:
//   CEncryptedFile(path, cipher)   owns the cipher; none given means a CRsaPairCipher;
//   Read()                         the decrypted content, or null;
//   Write(text, mode)              bytes written, 0 on failure;
//   ProbeEncryptedFileKind(path)   0 plain, 1..3 the kind digit, -1 other headers;
//   HeaderForKind(kind)            the header of kinds 2 to 4, else null.
//
// Security: Read answers content only when the header names the kind of this object's
// cipher and the cipher decrypts every byte: a damaged, cut or foreign file gives null,
// never a part of its plaintext. (Kind 3 has no check of its own: it obscures and no
// more, and a cut kind-3 file reads as a shorter text; so does a kind-2 file cut right
// after one of its full 64-byte lines, rsa_text_form.h.) Write refuses to append except
// for kind 3, whose output can be joined, and then only to a file that is empty or
// carries the kind-3 header; 'w' modes replace the file in one step (whole_files.h).
//
// A short-lived object for one Read or Write; callers serialise access to one file.
#ifndef SHARED_BASE_CIPHERS_ENCRYPTED_FILE_H
#define SHARED_BASE_CIPHERS_ENCRYPTED_FILE_H

#include <cstdint>
#include <memory>

#include "shared/base/ciphers/cipher.h"
#include "shared/base/strings/xstr.h"

class CStr;

inline constexpr int32_t kEncryptedHeaderLength = 17;
inline constexpr int32_t kEncryptedMarkerLength = 14;  // "ENCRYPTED.V001"

class CEncryptedFile {
 public:
  CEncryptedFile(const char* path, std::unique_ptr<CCipher> cipher);
  virtual ~CEncryptedFile();
  CEncryptedFile(const CEncryptedFile&) = delete;
  CEncryptedFile& operator=(const CEncryptedFile&) = delete;

  // Null when the file cannot be read, lacks the header of this cipher's kind, or the
  // cipher does not decrypt it. The caller owns the result.
  std::unique_ptr<CStr> Read();
  // mode: a C runtime mode beginning with 'w' (replace) or 'a' (append, kind 3 only; the
  // header is written when the file is missing or empty). Answers the bytes written
  // (header included), 0 when the cipher produced nothing, the mode is refused, or the
  // file could not be written.
  int32_t Write(const CStr& text, const char* mode);

 private:
  // True when appending may go on: no file yet or an empty one (*needsHeader set), or a
  // file that begins with this cipher's header.
  bool CanAppend(bool* needsHeader) const;

  CXStr path;
  std::unique_ptr<CCipher> cipher;
};

// The container kind of the file at path: 0 for a plain file (also a file shorter than
// 14 bytes or one that cannot be read); the digit of a ".01" to ".03" suffix; -1 for any
// other suffix, ".04" included (callers only tell 0 from non-zero).
int32_t ProbeEncryptedFileKind(const char* path);

const char* HeaderForKind(int32_t kind);

#endif  // SHARED_BASE_CIPHERS_ENCRYPTED_FILE_H
