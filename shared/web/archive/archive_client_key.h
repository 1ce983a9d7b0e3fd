// The archive client key: the secret by which the mail server's archive searches tell
// themselves apart from those of any other process at the same address, so that the
// archive index service can give the mail server's users a share of their own, which
// neighbours that merely share the address cannot take. It is a per-installation secret,
// made once from the operating system's random source and kept in the program folder's
// data/ (mode 0600), which the mail server and the archive index service it starts from
// that folder share; for a service on another machine the file is copied into that
// machine's program folder.
//
// Interface:
//   kArchiveClientKeyHeader: the request header that carries it (searches only);
//   kArchiveClientKeyFile: its file, relative to the program folder;
//   LoadArchiveClientKey(path, key) -> true with the key of the file, which is made first
//     when there is none (two programs that make it at once end with the same key); false
//     (key emptied) when it can be neither read nor made;
//   IsArchiveClientKey(presented, key) -> true when a key is set and the presented text
//     equals it, compared in constant time.
//
// Security: the key is never written to a log or an error text; a file that does not
// hold a well-formed key is not used (and not replaced: it is the administrator's).
#ifndef SHARED_WEB_ARCHIVE_ARCHIVE_CLIENT_KEY_H
#define SHARED_WEB_ARCHIVE_ARCHIVE_CLIENT_KEY_H

#include <string>

inline constexpr char kArchiveClientKeyHeader[] = "X-Archive-Client-Key";
inline constexpr char kArchiveClientKeyFile[] = "data/archiveclient.key";
// 256 bits, as lower-case hexadecimal.
inline constexpr int kArchiveClientKeyBytes = 32;

bool LoadArchiveClientKey(const char* path, std::string& key);
bool IsArchiveClientKey(const char* presented, const std::string& key);

#endif  // SHARED_WEB_ARCHIVE_ARCHIVE_CLIENT_KEY_H
