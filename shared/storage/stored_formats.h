// Stored-format constants of the document and record storage: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_STORAGE_STORED_FORMATS_H
#define SHARED_STORAGE_STORED_FORMATS_H

// Object files of a folder queue are written under a temporary name in the queue's own
// folder: this prefix, sixteen lower-case hexadecimal digits and no '.', so that the
// queue's scan pattern "*.*" never meets a file still being written. The finished file
// is renamed to its object name in one step.
inline constexpr const char* kObjectFileTempPrefix = "qzpart";
// Files that a folder queue cannot load are moved, never deleted: to the queue's
// alternative folder, or else to a folder of this name beside the queue's folder.
inline constexpr const char* kBadObjectFolderName = "bad";

// The binary store's item keys: every byte of the key text is combined by XOR with this
// byte before the text is base64-encoded, so keys read as opaque rather than as the file
// names they lead to (a byte from 0x80 up never turns a key character into a zero byte).
// Keys in delivered mails depend on it.
inline constexpr unsigned char kBinStoreKeyXorByte = 0xA5;

#endif  // SHARED_STORAGE_STORED_FORMATS_H
