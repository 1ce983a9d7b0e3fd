// CPreparedEmail: what adding an e-mail to the index takes from the message alone, made
// before the index is touched: the loaded e-mail, the message as the content store keeps
// it (compressed), the flags its headers give, and the subject and body text of its
// full-text row. Making it reads the message file and nothing of the index, so it may run
// on another thread while the index stores the e-mail before (CEmailReadAhead).
//
// Interface:
//   PrepareEmailFile(path) -> a prepared e-mail loaded from a message file, not yet
//     described; its result is 0, or kEmailIndexFileFailed with the error text (never
//     null);
//   DescribeEmail(prepared): fills in the stored message, the flags, the subject and the
//     body; once only (described);
//   IsPreparedFrom(prepared, path): the e-mail was loaded from that path, and the file
//     there is still the one that was loaded (same device, inode, size and modification
//     time), so that an e-mail prepared ahead is only used for the file as it is when it
//     is added.
//
// Ownership: a prepared e-mail made from a file owns its e-mail (object); one made for an
// e-mail the caller holds (email set, object null) does not.
#ifndef ARCHIVEINDEX_INDEXES_PREPARED_EMAIL_H
#define ARCHIVEINDEX_INDEXES_PREPARED_EMAIL_H

#include <cstdint>
#include <memory>

#include "shared/base/compression/compressed_str.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"
#include "shared/storage/objects/stored_object.h"

class CEmail;

struct CPreparedEmail {
  CXStr path;              // the message file, empty for an e-mail the caller holds
  int32_t result = 0;      // 0, or the failure of loading the file
  CStr errorText;          // with a failure: the index's error text for it
  FileStatus file;         // the file's status just before it was read
  std::unique_ptr<CStoredObject> object;  // the loaded e-mail, when made from a file
  CEmail* email = nullptr;                // the e-mail to add (object's, or the caller's)
  // The message to store: before DescribeEmail the bytes given (null: the e-mail's own
  // output), afterwards the stored form, compressed.
  std::unique_ptr<CCompressedStr> content;
  bool described = false;
  int32_t flags = 0;       // the flags word: the caller's, then those of the headers
  bool hasSubject = false;
  CStr subject;            // UTF-8, blanks collapsed and trimmed
  CStr body;               // the text in UTF-8, blanks, '-' and '_' runs collapsed, trimmed
};

std::unique_ptr<CPreparedEmail> PrepareEmailFile(const char* path);
void DescribeEmail(CPreparedEmail& prepared);
bool IsPreparedFrom(const CPreparedEmail& prepared, const char* path);

#endif  // ARCHIVEINDEX_INDEXES_PREPARED_EMAIL_H
