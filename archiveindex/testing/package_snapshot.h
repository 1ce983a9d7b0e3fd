// Test helper: the fixed corpus of real English texts the index tests compare with their
// peers, 480 Debian package records kept in the repository
// (archiveindex/testdata/package_descriptions.txt, written once by the script beside
// it), so that every machine runs them on the same input whatever it has installed. The
// descriptions hold '<' .. '>' sections, names joined by hyphens and dots, apostrophes
// and text beyond ASCII.
//
// Interface: PackageRecords() -> the records in file order (name, version, installed
//   size, priority, summary: the description's first line, description: as Debian's
//   package tools print it, the summary and then the long description's lines, each
//   starting with a blank); empty when the file cannot be read, which the callers turn
//   into a failure.
#ifndef ARCHIVEINDEX_TESTING_PACKAGE_SNAPSHOT_H
#define ARCHIVEINDEX_TESTING_PACKAGE_SNAPSHOT_H

#include <fstream>
#include <string>
#include <vector>

struct PackageRecord {
  std::string name;
  std::string version;
  std::string installedSize;
  std::string priority;
  std::string summary;
  std::string description;
};

inline std::vector<PackageRecord> PackageRecords() {
  std::vector<PackageRecord> records;
  std::ifstream file(QZV_PACKAGES_TESTDATA, std::ios::binary);
  PackageRecord record;
  bool inDescription = false;
  for (std::string line; std::getline(file, line);) {
    if (line.empty()) {
      if (!record.name.empty()) records.push_back(record);
      record = PackageRecord();
      inDescription = false;
      continue;
    }
    if (line[0] == ' ' && inDescription) {
      record.description += "\n" + line;
      continue;
    }
    const size_t colon = line.find(": ");
    const std::string field = line.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
    inDescription = field == "Description";
    if (field == "Package") record.name = value;
    if (field == "Version") record.version = value;
    if (field == "Installed-Size") record.installedSize = value;
    if (field == "Priority") record.priority = value;
    if (inDescription) record.summary = record.description = value;
  }
  if (!record.name.empty()) records.push_back(record);
  return records;
}

#endif  // ARCHIVEINDEX_TESTING_PACKAGE_SNAPSHOT_H
