// The file tools and self-tests of the command line that every program shares: "-du",
// "-decrypt", "-compressfile" (with "-checksum" or "-crc"), "-decompressfile",
// "-appendtocompressed", the self-test options and the documentation generators.
//
// Interface: HandleSharedToolOption(application) -> 1 when argument 1 is one of these
//   options (it ran; a failure said why on standard output and set exit status 1), 0
//   when it is none of them ("-imageresizedir" and "-teststringcounter" are none: the
//   program goes on as without an option). RunSharedToolOption(arguments, log) is the
//   same on an argument list (program path first): -1 none of them, 0 done, 1 failed.
//   A self-test's report is printed and, line by line, written to the log when one is
//   given (the application's own, from HandleSharedToolOption).
//
// Files: the file tools rewrite their file whole under a temporary name in its folder,
// renamed into place, so a failed run never leaves half a file.
//
// Compressed files with a checksum end in a trailer the file-cache updater checks:
// "CRC0x" and the Crc16 register of the compressed bytes ("-checksum"), or "CRC1x" and
// their Crc32 ("-crc"), each in 8 hexadecimal digits: Crc16 keeps an unmasked 32-bit
// register, so 4 digits would cut most values short and no download would pass.
//
// Security: "-decrypt" tells whether a protected settings value decrypts with this
// installation's key and how long it is; the plain text is never printed.
#ifndef SHARED_APPLICATION_SHARED_TOOL_OPTIONS_H
#define SHARED_APPLICATION_SHARED_TOOL_OPTIONS_H

#include <cstdint>

class CApplication;
class CLogFile;
class CStr;
class CSZList;

int32_t HandleSharedToolOption(CApplication& application);
int32_t RunSharedToolOption(const CSZList& arguments, CLogFile* log = nullptr);

// The trailer "-checksum" (crc32 false) or "-crc" (true) appends to compressed bytes.
void AppendChecksumTrailer(CStr& data, bool crc32);

#endif  // SHARED_APPLICATION_SHARED_TOOL_OPTIONS_H
