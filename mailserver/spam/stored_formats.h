// Stored-format constants of the spam filter: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_SPAM_STORED_FORMATS_H
#define MAILSERVER_SPAM_STORED_FORMATS_H

#include <cstdint>

// Pattern agent files: the agent text compressed with the plain deflate kind of the
// compression wrapper, then written through the encrypted-file container with the
// one-byte XOR cipher (kind 3, whose key byte is the foundation library's).
inline constexpr int32_t kPatternAgentCompressKind = 1;
inline constexpr int32_t kPatternAgentCipherKind = 3;

// The two count caches that every counted training folder receives.
inline constexpr char kFolderCacheTextCounts[] = "wordcounttext.dat";
inline constexpr char kFolderCacheCounts[] = "wordcount.dat";

// The pattern matcher's files below the program folder.
inline constexpr char kSpamRootAgentFile[] = "patternmatch/spam.qzml";
inline constexpr char kSpamRootTrainingFolder[] = "patternmatch/training/Spam";
inline constexpr char kCategoryTrainingRoot[] = "patternmatch/training/";
inline constexpr char kNonSpamAgentFile[] = "patternmatch/nonspam.qzml";
inline constexpr char kNonSpamTrainingFolder[] = "patternmatch/training/NonSpam";
inline constexpr char kNonSpamCustomAgentFile[] = "patternmatch/nonspamcustom.qzml";
inline constexpr char kNonSpamCustomTrainingFolder[] = "patternmatch/retraining/nonspam";

// The sender and content agents and the list files they are built from.
inline constexpr char kSenderSpamAgentFile[] = "./patternmatch/_internal/senderspam.qzml";
inline constexpr char kSenderNonSpamAgentFile[] = "./patternmatch/_internal/sendernonspam.qzml";
inline constexpr char kContentSpamAgentFile[] = "./patternmatch/_internal/contentspam.qzml";
inline constexpr char kContentNonSpamAgentFile[] = "./patternmatch/_internal/contentnonspam.qzml";
inline constexpr char kSpamTrainingFolder[] = "./patternmatch/training/spam/";
inline constexpr char kNonSpamListTrainingFolder[] = "./patternmatch/training/nonspam/";
inline constexpr char kSenderSpamListFile[] = "./patternmatch/training/senderspam.dat";
inline constexpr char kSenderNonSpamListFile[] = "./patternmatch/training/sendernonspam.dat";
inline constexpr char kContentSpamListFile[] = "./patternmatch/training/contentspam.dat";
inline constexpr char kContentNonSpamListFile[] = "./patternmatch/training/contentnonspam.dat";

#endif  // MAILSERVER_SPAM_STORED_FORMATS_H
