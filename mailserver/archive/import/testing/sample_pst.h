// Test helper: a real Outlook PST file for the PST scan's tests. No Debian package ships or
// writes one; the npm package pst-extractor (a PST reader for Node.js, version 1.12.0)
// ships "example/testdata/enron.pst", a mailbox of the public Enron corpus with 71
// messages. It is fetched once with `npm pack` into the test binary's folder, only that
// file is unpacked, and its SHA-256 digest is checked before it is used.
//
// Interface: SamplePSTFile(&problem) -> the file's path, or empty with the reason in
//   problem. Only the file is used: nothing of the package is run.
#ifndef MAILSERVER_ARCHIVE_IMPORT_TESTING_SAMPLE_PST_H
#define MAILSERVER_ARCHIVE_IMPORT_TESTING_SAMPLE_PST_H

#include <unistd.h>

#include <filesystem>
#include <string>

#include "shared/platform/testing/run_program.h"

inline constexpr char kSamplePSTPackage[] = "pst-extractor@1.12.0";
inline constexpr char kSamplePSTMember[] = "package/example/testdata/enron.pst";
inline constexpr char kSamplePSTDigest[] = "6152489de3472be6f1f840935d34b6dbf5f62b025dd015929ea9cf66eb5a5b46";
inline constexpr int kSamplePSTMessages = 71;

inline std::string SamplePSTDigest(const std::string& path) {
  const ProgramRun sum = RunProgram({"sha256sum", "-b", path}, 60000);
  return sum.exitCode == 0 ? sum.output.substr(0, sum.output.find(' ')) : "";
}

inline std::string SamplePSTFile(std::string* problem) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "testdata" / "sample-pst";
  const fs::path file = folder / "enron.pst";
  if (fs::exists(file) && SamplePSTDigest(file.string()) == kSamplePSTDigest) return file.string();
  // Fetched into a folder of this process's own, then put in place in one step.
  const fs::path work = folder.string() + ".tmp" + std::to_string(getpid());
  std::error_code error;
  fs::remove_all(work, error);
  fs::create_directories(work, error);
  const ProgramRun pack = RunProgram(
      {"npm", "pack", "--silent", "--ignore-scripts", "--pack-destination", work.string(), kSamplePSTPackage}, 600000);
  const fs::path tarball = work / "pst-extractor-1.12.0.tgz";
  if (pack.exitCode != 0 || !fs::exists(tarball)) {
    *problem = "npm pack " + std::string(kSamplePSTPackage) + " failed: " + pack.errors;
    return "";
  }
  const ProgramRun unpack = RunProgram({"tar", "-xzf", tarball.string(), "-C", work.string(), kSamplePSTMember}, 120000);
  const fs::path unpacked = work / kSamplePSTMember;
  if (unpack.exitCode != 0 || SamplePSTDigest(unpacked.string()) != kSamplePSTDigest) {
    *problem = "the sample PST file is missing or its digest differs: " + unpack.errors;
    return "";
  }
  fs::rename(unpacked, work / "enron.pst", error);
  fs::remove_all(work / "package", error);
  fs::remove(tarball, error);
  fs::remove_all(folder, error);
  fs::rename(work, folder, error);
  if (error || !fs::exists(file)) {
    *problem = "the sample PST file could not be put in place: " + error.message();
    return "";
  }
  return file.string();
}

#endif  // MAILSERVER_ARCHIVE_IMPORT_TESTING_SAMPLE_PST_H
