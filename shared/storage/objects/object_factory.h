// The object factory: turns an opened file of a queue folder into the stored object it
// holds, and the registration through which the e-mail model supplies its queued e-mail.
//
// Interface:
//   LoadQZVMLObject(stream, result, type, loadNow) -> 0, -5 or -7
//     type (the file's extension, compared ignoring case):
//       "eml"   a new queued e-mail imports the raw MIME message from the stream;
//       "txt"   a new CQzmlBufferObject; with loadNow it reads the stream now, else it
//               keeps the stream as its reader;
//       null or "qzml"  the first 16 bytes are read: "EMAIL   " at offset 8 makes a new
//               queued e-mail (rawContent 0), anything else is kQzmlNotAnObject (-5);
//               the object then reads the rest now (loadNow) or takes the stream to
//               read later; a failed read is kQzmlLoadFailed (-7) and no object;
//       other   no object, answer 0 (the queue passes the file over).
//     Text objects and e-mails read from object files leave with modified 0. A null
//     stream answers 0 and does nothing; otherwise the stream is consumed: on return the
//     caller's pointer is empty (the object holds the stream, or it was deleted). An
//     object the caller passes in through result is the one that reads an object file
//     when no e-mail type is registered; a new object replaces (deletes) it.
//   RegisterQueuedEmailType(type)  the e-mail model's hooks (null takes them back).
//
// Until an e-mail type is registered the factory makes no e-mails: e-mail files answer 0
// without an object, so a program that lacks the e-mail model passes them over and
// never takes them for bad files. A raw message that the e-mail cannot import is
// kQzmlLoadFailed, so that a queue sets the file aside instead of handing out an empty
// e-mail and deleting the message.
//
// Security: the type of a file is decided by its own header bytes (or its extension for
// raw files), never by its name's identifier part.
#ifndef SHARED_STORAGE_OBJECTS_OBJECT_FACTORY_H
#define SHARED_STORAGE_OBJECTS_OBJECT_FACTORY_H

#include <cstdint>
#include <memory>

#include "shared/base/streams/file_stream.h"
#include "shared/storage/objects/stored_object.h"

class CByteStream;

inline constexpr int32_t kQzmlNotAnObject = -5;
inline constexpr int32_t kQzmlLoadFailed = -7;

// The hooks of the e-mail model's queued e-mail (CQueuedEmail).
struct QueuedEmailType {
  // A new, empty queued e-mail: its CStoredObject part. Null when memory ran out.
  std::unique_ptr<CStoredObject> (*create)();
  // CEmail::ImportRawMessage(0, 0, stream) on an e-mail that create made; true when the
  // message was read (the import sets the stored flag).
  bool (*importRawMessage)(CStoredObject& email, CByteStream& stream);
};

// The type must stay valid while it is registered (a static object). Set once while the
// program starts, before queues are read.
void RegisterQueuedEmailType(const QueuedEmailType* type);

int32_t LoadQZVMLObject(std::unique_ptr<CFileStream>& stream,
                        std::unique_ptr<CStoredObject>& result, const char* type,
                        int32_t loadNow);

#endif  // SHARED_STORAGE_OBJECTS_OBJECT_FACTORY_H
