// The shape-text training tool: turns files of line-length records, one of spam and one
// of wanted mail, into pattern-agent files of line-shape tokens ("st_..."), then trains
// the spam shape agent against the wanted one.
//
// Interface:
//   ReadShapeRecord(stream, &n, values) -> 1 a record read (n values), -1 a record of more
//       values than kShapeRecordValues passed over (nothing stored), 0 at the end, on a
//       bad magic, a negative count or a truncated record;
//   BuildShapeTextAgentFile(path) -> the documents read, -1 when the file cannot be read:
//       writes path + ".qzml" and path + ".qzml.txt";
//   TestSpamShapeText(folder, report): both agent files of the folder's
//       "nonspamshapetext.dat" and "spamshapetext.dat", then the training; a line per
//       file in report.
//
// Record file: records of "EML", a count n (int32, little-endian) and n int32 line
// lengths. The agent text is plain QZVML ("<qzvml><type>agent</type><training ...>"),
// which the pattern agent reads as it reads its own files.
//
// Security: the record files are data; a count is never trusted further than the
// values array holds, so a hostile count can neither overrun it nor loop for ever.
#ifndef MAILSERVER_SPAM_SPAM_SHAPE_TEXT_H
#define MAILSERVER_SPAM_SPAM_SHAPE_TEXT_H

#include <cstdint>

class CByteStream;
class CStr;

// The line lengths a record can hand over; longer records make no token anyway.
inline constexpr int32_t kShapeRecordValues = 12;
inline constexpr char kShapeRecordMagic[] = "EML";
inline constexpr char kNonSpamShapeFile[] = "nonspamshapetext.dat";
inline constexpr char kSpamShapeFile[] = "spamshapetext.dat";

int32_t ReadShapeRecord(CByteStream& stream, int32_t& n, int32_t* values);
int32_t BuildShapeTextAgentFile(const char* path);
void TestSpamShapeText(const char* folder, CStr& report);

#endif  // MAILSERVER_SPAM_SPAM_SHAPE_TEXT_H
