// Stored-format constants of the archive index service: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef ARCHIVEINDEX_STORED_FORMATS_H
#define ARCHIVEINDEX_STORED_FORMATS_H

#include <cstdint>

// The index header "<name>.mih": 8 bytes next record id, 4 bytes index kind, 4 bytes
// earliest and 4 bytes latest document date, little-endian, nothing else.
inline constexpr int32_t kIndexHeaderSize = 20;
inline constexpr int32_t kIndexKindFullText = 1;
inline constexpr int32_t kIndexKindDatabase = 2;
inline constexpr char kIndexHeaderExtension[] = ".mih";

// The folders below an index folder.
inline constexpr char kIndexDatabaseFolder[] = "indexdb/";
inline constexpr char kIndexDataFolder[] = "data/";

// The full-text index's folder of stores, its field table "fieldref.tbl" (one line per
// field in insertion order: "<path>:<type>:<flags>:<id>\n", ids from 1 upward) and the
// document store's name inside the data folder.
inline constexpr char kFullTextStoreFolder[] = "index/";
inline constexpr char kFieldTableFile[] = "fieldref.tbl";
inline constexpr char kXmlDocumentStoreName[] = "xml";

// The job lists in the archive folder; an emptied pending list is kept under ".old".
inline constexpr char kPendingJobListFile[] = "joblisttodo.xml";
inline constexpr char kFinishedJobListFile[] = "joblistdone.xml";
inline constexpr char kOldJobListSuffix[] = ".old";

#endif  // ARCHIVEINDEX_STORED_FORMATS_H
