// The shared file tools and self-tests of the command line (see shared_tool_options.h).
#include "shared/application/shared_tool_options.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "shared/app/config/config.h"
#include "shared/app/help/help_generator.h"
#include "shared/application/application.h"
#include "shared/base/checksum/crc.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directory_scan_self_test.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/hash/hash_list_self_test.h"
#include "shared/base/lists/fuzzy_list_self_test.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/regex/reg_exp.h"
#include "shared/base/strings/split_text_self_test.h"
#include "shared/base/strings/str_split.h"
#include "shared/base/strings/xstr_self_test.h"
#include "shared/base/threads/thread_self_test.h"
#include "shared/base/time/date_self_test.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/sql/sql_selftest.h"
#include "shared/web/client/http_client.h"

namespace {

// Two spellings may share one value (-testxstring and -testxstr), so code that must tell them
// apart looks at the table text instead. A value without its own case in RunSharedToolOption goes
// on to RunSelfTest, and one that has no case there either ends as a failure.
enum class Tool {
  kDiskUsage, kDecrypt, kCompress, kDecompress, kAppend, kHelp, kReleaseTest, kRegex,
  kPhrases, kDate, kDirectory, kHttpMux, kThreads, kSql, kHashList, kXStr, kSplitText, kEmptyTest
};

struct ToolName {
  // Messages print this spelling, not the one typed: "-TESTDATE" is reported as "-testdate".
  const char* text;
  Tool tool;
};

// Whole arguments are compared, so "-generatehtml" and "-generatehtmlhelp" cannot be mistaken for
// each other and the order of the entries does not matter as long as each text is unique.
constexpr ToolName kTools[] = {
    {"-du", Tool::kDiskUsage},
    {"-decrypt", Tool::kDecrypt},
    {"-compressfile", Tool::kCompress},
    {"-decompressfile", Tool::kDecompress},
    {"-appendtocompressed", Tool::kAppend},
    {"-generatehtmlhelp", Tool::kHelp},
    {"-generatehtml", Tool::kHelp},
    {"-releasetest", Tool::kReleaseTest},
    {"-testregexp", Tool::kRegex},
    {"-testlcs", Tool::kPhrases},
    {"-testdate", Tool::kDate},
    {"-testdir", Tool::kDirectory},
    {"-testhttpmux", Tool::kHttpMux},
    {"-testthreads", Tool::kThreads},
    {"-testsqlite", Tool::kSql},
    // Tests that check nothing in this code base: they end the program and do nothing.
    {"-teststring", Tool::kEmptyTest},
    {"-testbinstr", Tool::kEmptyTest},
    {"-testmime", Tool::kEmptyTest},
    {"-teststringmatcher", Tool::kEmptyTest},
    {"-testemailaddress", Tool::kEmptyTest},
    {"-testshash", Tool::kHashList},
    {"-testxstring", Tool::kXStr},
    {"-testxstr", Tool::kXStr},
    {"-teststringragged", Tool::kSplitText},
};

// These two only modify -compressfile. They are not in kTools, so as argument 1 they select no
// tool.
constexpr char kChecksumOption[] = "-checksum";
constexpr char kCrcOption[] = "-crc";

// The option must not be null, as strcasecmp reads it straight away. The result points into the
// constant table and stays valid; null means that the argument is no shared tool.
const ToolName* FindTool(const char* option) {
  for (const ToolName& entry : kTools) {
    if (strcasecmp(option, entry.text) == 0) return &entry;
  }
  return nullptr;
}

// The result is false in every case, so that callers can write "return Fail(...)" or
// "WriteWhole(...) || Fail(...)". A null path also drops the space before it: Fail("-decrypt", "no
// text given", nullptr) prints "-decrypt: no text given".
bool Fail(const char* option, const char* text, const char* path) {
  std::printf("%s: %s%s%s\n", option, text, path != nullptr ? " " : "",
              path != nullptr ? path : "");
  return false;
}

// The length is passed beside the pointer because compressed data may hold zero bytes, at which a
// plain C string would end.
bool WriteWhole(const char* path, const CStr& data) {
  return WriteFileAtomically(path, data.GetTextOrEmpty(), static_cast<size_t>(data.GetLength()));
}

// The file's bytes; false (with the reason printed) when it cannot be read.
bool ReadWhole(const char* option, const char* path, CCompressedStr& out) {
  if (!IsRegularFile(path)) return Fail(option, "cannot read the file", path);
  std::unique_ptr<CStr> content = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (content == nullptr) return Fail(option, "cannot read the file", path);
  // Both the binary read mode and the explicit length are needed to keep the file's bytes
  // unchanged, zero bytes included.
  out.SetBytes(content->GetLength(), content->GetTextOrEmpty());
  return true;
}

bool DiskUsage(const char* folder) {
  // Without a folder the disk of the current directory is measured.
  if (folder == nullptr || *folder == 0) folder = ".";
  int64_t total = 0;
  int64_t used = 0;
  int64_t available = 0;
  if (!GetDiskSpaceKB(folder, &total, &used, &available)) {
    return Fail("-du", "cannot measure the disk of", folder);
  }
  // The order is total, used, available, in KB, then available once more as a floating-point
  // number: 100, 60 and 40 print as "100 60 40 40.000000".
  std::printf("Disk Usage: %lld %lld %lld %f\n", static_cast<long long>(total),
              static_cast<long long>(used), static_cast<long long>(available),
              static_cast<double>(available));
  return true;
}

bool Decrypt(const char* text) {
  if (text == nullptr || *text == 0) return Fail("-decrypt", "no text given", nullptr);
  CStr value(text);
  // The text may come quoted and escaped; that layer has to go before the decryption sees the
  // value.
  value.UnquoteUnescape();
  if (!DecryptProtectedValue(value)) {
    return Fail("-decrypt", "the text does not decrypt with this installation's key", nullptr);
  }
  // DecryptProtectedValue works in place, so the value now holds the plain text. It is overwritten
  // before anything is printed, and only its length is reported.
  const int32_t plainLength = value.GetLength();
  WipeBytes(value.GetData(), static_cast<size_t>(plainLength));
  std::printf("-decrypt: the text decrypts with this installation's key to %d bytes "
              "(not shown)\n",
              plainLength);
  return true;
}

bool CompressFile(const char* path, bool checksum, bool crc) {
  // Handled without a file too: there is nothing to do.
  if (path == nullptr || *path == 0) return true;
  CCompressedStr data;
  if (!ReadWhole("-compressfile", path, data)) return false;
  // A file that is compressed already is not packed a second time; the steps below still run on
  // it.
  if (!data.IsCompressed() && data.Compress(kCompressPlain) != kCompressOk) {
    return Fail("-compressfile", "cannot compress", path);
  }
  // The checksum is taken after the compression, so it covers the packed bytes and not the
  // original text. With both modifiers given, -crc wins.
  if (crc) {
    AppendChecksumTrailer(data, true);
  } else if (checksum) {
    AppendChecksumTrailer(data, false);
  }
  return WriteWhole(path, data) || Fail("-compressfile", "cannot write", path);
}

// The result replaces the packed file under the same path. A failed read or decompression returns
// before the write, so the file then stays as it was.
bool DecompressFile(const char* path) {
  if (path == nullptr || *path == 0) return Fail("-decompressfile", "no file given", nullptr);
  CCompressedStr data;
  if (!ReadWhole("-decompressfile", path, data)) return false;
  if (data.Decompress() != kCompressOk) return Fail("-decompressfile", "not compressed:", path);
  return WriteWhole(path, data) || Fail("-decompressfile", "cannot write", path);
}

// The packed data is not extended directly: the whole file is unpacked, the line added, and
// everything packed again and written back. An error before the write leaves the file as it was.
// An empty text is accepted and adds just the line end; "abc" adds five bytes, "abc\r\n".
bool AppendToCompressed(const char* path, const char* text) {
  if (path == nullptr || *path == 0 || text == nullptr) {
    return Fail("-appendtocompressed", "needs a file and a text", nullptr);
  }
  CCompressedStr data;
  if (!ReadWhole("-appendtocompressed", path, data)) return false;
  if (data.Decompress() != kCompressOk) {
    return Fail("-appendtocompressed", "not compressed:", path);
  }
  data.Append(text);
  data.Append("\r\n");
  if (data.Compress(kCompressPlain) != kCompressOk) {
    return Fail("-appendtocompressed", "cannot compress", path);
  }
  return WriteWhole(path, data) || Fail("-appendtocompressed", "cannot write", path);
}

// A self-test's report goes to standard output and, line by line, to the log.
bool PrintReport(const CStr& report, CLogFile* log) {
  std::fwrite(report.GetTextOrEmpty(), 1, static_cast<size_t>(report.GetLength()), stdout);
  if (log != nullptr) log->WriteLines(kLogKindMessage, kLogLevelGeneral, "", report.GetTextOrEmpty());
  // A report carries no verdict, so tools that end with this call exit with success whatever the
  // report says.
  return true;
}

// "<option>: [<name> ]passed" or "FAILED", as a report; whether it passed.
bool ReportCheck(const char* option, const char* name, int32_t result, CLogFile* log) {
  // The name may be empty but not null, as its first character is read. "threads" gives
  // "-releasetest: threads passed", an empty name gives "-testxstr: passed". Only a result of
  // exactly 1 counts as passed.
  CStr line;
  line.Format("%s: %s%s%s\n", option, name, *name != 0 ? " " : "", result == 1 ? "passed" : "FAILED");
  PrintReport(line, log);
  return result == 1;
}

bool RunSelfTest(const CSZList& arguments, Tool tool, const char* option, CLogFile* log) {
  CStr report;
  switch (tool) {
    case Tool::kReleaseTest: {
      FuzzyListSelfTest(report);
      TestDateFormats(report);
      PrintReport(report, log);
      // Both results are stored before they are combined; calling the tests inside the && would
      // skip the thread test once the split test had failed. The two reports printed above do not
      // influence the result.
      const bool split = ReportCheck(option, "split text", SplitTextSelfTest(), log);
      const bool threads = ReportCheck(option, "threads", TestThreads(), log);
      return split && threads;
    }
    case Tool::kHashList:
      return ReportCheck(option, "", HashListSelfTest(), log);
    case Tool::kXStr:
      return ReportCheck(option, "", CXStrSelfTest(), log);
    case Tool::kSplitText:
      return ReportCheck(option, "", SplitTextSelfTest(), log);
    case Tool::kRegex: {
      // This result is a count of failures, so 0 is the good value here, unlike the checks that
      // return 1.
      const int32_t failed = TestRegexStockPatterns();
      std::printf("%s: %d stock patterns failed to compile\n", option, failed);
      return failed == 0;
    }
    case Tool::kPhrases:
      FuzzyListSelfTest(report);
      return PrintReport(report, log);
    case Tool::kDate:
      TestDateFormats(report);
      return PrintReport(report, log);
    case Tool::kDirectory: {
      const char* folder = arguments.GetCount() > 2 ? arguments.GetAt(2) : nullptr;
      if (folder != nullptr && *folder != 0) {
        TestDirectoryScan(report, folder);
      } else {
        TestDirectoryScan(report);
      }
      return PrintReport(report, log);
    }
    case Tool::kHttpMux: {
      if (arguments.GetCount() < 3) return Fail(option, "usage: -testhttpmux <url>...", nullptr);
      // The array is sized by the full argument count, two more than needed. For "-testhttpmux a
      // b" the count is 4, two URLs are passed on, and arguments 2 and 3 land in slots 0 and 1.
      std::unique_ptr<const char*[]> urls(new const char*[arguments.GetCount()]);
      const int32_t count = arguments.GetCount() - 2;
      for (int32_t i = 0; i < count; ++i) urls[i] = arguments.GetAt(i + 2);
      const int32_t completed = HTTPClientSelfTest(count, urls.get());
      std::printf("%s: %d of %d requests completed\n", option, completed, count);
      return completed == count;
    }
    case Tool::kThreads:
      return ReportCheck(option, "", TestThreads(), log);
    case Tool::kSql:
      SQLSelfTest();
      std::printf("%s: done\n", option);
      return true;
    case Tool::kEmptyTest:
      return true;
    default:
      return false;
  }
}

// "-generatehtml" writes the reference pages into hlp/; "-generatehtmlhelp" adds the
// contents, keyword index and project files and packs hlp/ into "<exe name>.zip".
bool GenerateHelp(CApplication& application, const char* option, bool compiled) {
  // ReadSchema has to run first, since the root is only looked at once it has returned 1. A
  // program without a schema root has nothing to generate from and fails too.
  if (application.ReadSchema(application.GetExeName()) != 1 ||
      application.GetSchemaRoot() == nullptr) {
    return Fail(option, "cannot read the settings schema of", application.GetExeName());
  }
  const CSZList& arguments = application.GetArguments();
  const char* documentation = arguments.GetCount() > 2 ? arguments.GetAt(2) : nullptr;
  CHelpGenerator generator(application.GetSchemaRoot(), application.GetExeName(),
                           application.GetCompany(), application.GetHelpFlag() != 0,
                           application.GetLog());
  if (generator.Generate(application.GetWebAddress(), application.GetExeName(),
                         application.GetProductName(), documentation, compiled) != 0) {
    return Fail(option, "cancelled", nullptr);
  }
  // Packing comes after Generate because it takes the pages written there; "-generatehtml" stops
  // before this step.
  if (compiled && generator.Compile(application.GetExeName()) != 0) {
    // The temporary string lives until the whole return expression is done, so its c_str() is
    // still valid inside Fail.
    return Fail(option, "cannot pack the help pages into", (std::string(application.GetExeName()) + ".zip").c_str());
  }
  std::printf("%s: the help pages are in %shlp/\n", option, application.GetProgramFolder());
  return true;
}

}  // namespace

// The trailer is 13 characters for a checksum of up to 32 bits, and the digit after "CRC" tells
// the kind: 1 for Crc32, 0 for Crc16. The value is zero-padded, so 0xabcd from Crc16 becomes
// "CRC0x0000abcd". It is computed before the append and so does not cover the trailer itself.
void AppendChecksumTrailer(CStr& data, bool crc32) {
  CStr trailer;
  if (crc32) {
    trailer.Format("CRC1x%08x", Crc32(data.GetLength(), data.GetTextOrEmpty()));
  } else {
    trailer.Format("CRC0x%08x", Crc16(data.GetLength(), data.GetTextOrEmpty()));
  }
  data.AppendBytes(trailer.GetLength(), trailer.GetTextOrEmpty());
}

// Returns 1 when argument 1 was a shared tool, even one that failed, and 0 when the caller should
// go on looking. Failure shows only in the exit status. Help is handled here because it needs the
// application object, which RunSharedToolOption does not get.
int32_t HandleSharedToolOption(CApplication& application) {
  const CSZList& arguments = application.GetArguments();
  const ToolName* entry = arguments.GetCount() > 1 ? FindTool(arguments.GetAt(1)) : nullptr;
  if (entry != nullptr && entry->tool == Tool::kHelp) {
    const bool compiled = strcasecmp(entry->text, "-generatehtmlhelp") == 0;
    if (!GenerateHelp(application, entry->text, compiled)) application.SetExitStatus(1);
    std::fflush(stdout);
    return 1;
  }
  const int32_t result = RunSharedToolOption(application.GetArguments(), application.GetLog());
  // The negative result must be tested first; otherwise an option that is no shared tool would set
  // exit status 1.
  if (result < 0) return 0;
  if (result != 0) application.SetExitStatus(1);
  return 1;
}

// Returns -1 when argument 1 is missing or no shared tool, 0 when the tool succeeded and 1 when it
// failed.
int32_t RunSharedToolOption(const CSZList& arguments, CLogFile* log) {
  if (arguments.GetCount() < 2) return -1;
  const char* option = arguments.GetAt(1);
  const ToolName* entry = FindTool(option);
  if (entry == nullptr) return -1;
  // Missing arguments become null and each tool decides what that means: -du takes the current
  // directory, -compressfile does nothing, -decrypt fails.
  const char* first = arguments.GetCount() > 2 ? arguments.GetAt(2) : nullptr;
  const char* second = arguments.GetCount() > 3 ? arguments.GetAt(3) : nullptr;
  bool done = false;
  switch (entry->tool) {
    case Tool::kDiskUsage:
      done = DiskUsage(first);
      break;
    case Tool::kDecrypt:
      done = Decrypt(first);
      break;
    case Tool::kCompress:
      // The modifiers are found by searching the arguments, but the file is always argument 2, so
      // it has to come before them: "-compressfile data.txt -crc".
      done = CompressFile(first, arguments.ContainsExact(kChecksumOption),
                          arguments.ContainsExact(kCrcOption));
      break;
    case Tool::kDecompress:
      done = DecompressFile(first);
      break;
    case Tool::kAppend:
      done = AppendToCompressed(first, second);
      break;
    case Tool::kHelp:
      // The generator needs the program's schema and identity (HandleSharedToolOption).
      done = Fail(entry->text, "needs the running program", nullptr);
      break;
    default:
      done = RunSelfTest(arguments, entry->tool, entry->text, log);
      break;
  }
  std::fflush(stdout);
  return done ? 0 : 1;
}
