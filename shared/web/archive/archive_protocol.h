// The archive protocol: the actions, query variables, attributes and reply texts that the
// archive index service's index port and query port speak and that the mail server's
// archive client sends and reads. Both programs take these names from here, so neither
// side can drift from the other.
//
// Interface: constants only. The golden replies under testdata/ are read by the tests of
// both sides.
//
// Security: "restrict" narrows a search to the mailboxes of one user; the service only
// applies it. Deciding which user may search what is the mail server's job, and the ports
// answer loopback peers only until an allow list names others.
#ifndef SHARED_WEB_ARCHIVE_ARCHIVE_PROTOCOL_H
#define SHARED_WEB_ARCHIVE_ARCHIVE_PROTOCOL_H

#include <cstdint>

// Default ports of the archive index service.
inline constexpr int32_t kArchiveIndexPort = 23022;
inline constexpr int32_t kArchiveIndexSSLPort = 23032;
inline constexpr int32_t kArchiveQueryPort = 23023;
inline constexpr int32_t kArchiveQuerySSLPort = 23033;

// Index port actions.
inline constexpr char kArchiveActionStatus[] = "status";
inline constexpr char kArchiveActionInfo[] = "info";
inline constexpr char kArchiveActionStatistics[] = "getstatistics";
inline constexpr char kArchiveActionStatisticsPage[] = "statisticsget";
inline constexpr char kArchiveActionJobGet[] = "jobget";
inline constexpr char kArchiveActionJobTodo[] = "jobgettodo";
inline constexpr char kArchiveActionJobDone[] = "jobgetdone";
inline constexpr char kArchiveActionAdd[] = "add";
inline constexpr char kArchiveActionAddEmail[] = "addeml";
inline constexpr char kArchiveActionAddXml[] = "addxml";
inline constexpr char kArchiveActionDeleteIndex[] = "deleteindex";
inline constexpr char kArchiveActionDeleteEmail[] = "deleml";
inline constexpr char kArchiveActionDeleteXml[] = "delxml";
// Query port actions.
inline constexpr char kArchiveActionQuery[] = "query";
inline constexpr char kArchiveActionEmailGet[] = "emlget";
inline constexpr char kArchiveActionXPath[] = "xpath";

// Query variables.
inline constexpr char kArchiveVarAction[] = "action";
inline constexpr char kArchiveVarIndex[] = "index";
inline constexpr char kArchiveVarFile[] = "file";
inline constexpr char kArchiveVarStaticFile[] = "staticfile";
inline constexpr char kArchiveVarRef[] = "ref";
inline constexpr char kArchiveVarFlags[] = "flags";
inline constexpr char kArchiveVarRefresh[] = "refresh";
inline constexpr char kArchiveVarDebugDump[] = "debugdump";
inline constexpr char kArchiveVarContent[] = "content";
inline constexpr char kArchiveVarSubject[] = "subject";
inline constexpr char kArchiveVarDate[] = "date";
inline constexpr char kArchiveVarSize[] = "size";
inline constexpr char kArchiveVarSender[] = "sndr";
inline constexpr char kArchiveVarRecipient[] = "rcpt";
inline constexpr char kArchiveVarRestrict[] = "restrict";
// The POST form of an add by path: "file=<URL-encoded path>&" per file.
inline constexpr char kArchivePostFilePrefix[] = "file=";

// Index words.
inline constexpr char kArchiveIndexEmail[] = "eml";
inline constexpr char kArchiveIndexXml[] = "xml";

// The reply: <response status="success|error" ...>body</response>.
inline constexpr char kArchiveXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
inline constexpr char kArchiveResponseTag[] = "response";
inline constexpr char kArchiveStatusSuccess[] = "success";
inline constexpr char kArchiveStatusError[] = "error";
inline constexpr char kArchiveAttrStatus[] = "status";
inline constexpr char kArchiveAttrQueue[] = "queue";
inline constexpr char kArchiveAttrDiskSpace[] = "diskspace";
inline constexpr char kArchiveAttrError[] = "error";

// Reply bodies the client reads.
inline constexpr char kArchiveBodyIdle[] = "Idle";
inline constexpr char kArchiveBodyInitializing[] = "Initializing";

// Query port error attribute values.
inline constexpr char kArchiveErrorQueryTooLong[] = "Query too long";
inline constexpr char kArchiveErrorNotFound[] = "Not found";
inline constexpr char kArchiveErrorBadParameter[] = "Bad or missing parameter";
inline constexpr char kArchiveErrorInitialization[] = "Initialization";
inline constexpr char kArchiveRecordNotFound[] = "Record not found: ";

// A result element: its attributes, and the stored message of emlget in a CDATA section.
inline constexpr char kArchiveResultsTag[] = "results";
inline constexpr char kArchiveResultTag[] = "result";
inline constexpr char kArchiveAttrRef[] = "ref";
inline constexpr char kArchiveAttrSize[] = "size";
inline constexpr char kArchiveAttrDate[] = "date";
inline constexpr char kArchiveAttrTime[] = "time";
inline constexpr char kArchiveAttrSubject[] = "subject";
inline constexpr char kArchiveAttrFrom[] = "from";
inline constexpr char kArchiveAttrRecipient[] = "rcpt";
inline constexpr char kArchiveAttrSender[] = "sndr";
inline constexpr char kArchiveAttrTo[] = "to";
inline constexpr char kArchiveAttrCc[] = "cc";
inline constexpr char kArchiveCDataOpen[] = "<![CDATA[";
inline constexpr char kArchiveCDataClose[] = "]]>";
// A "]]>" inside the message is written as this, which a reader joins back to "]]>".
inline constexpr char kArchiveCDataSplit[] = "]]]]><![CDATA[>";

#endif  // SHARED_WEB_ARCHIVE_ARCHIVE_PROTOCOL_H
