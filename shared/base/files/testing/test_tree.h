// Test helper for folder walks: a small tree with mixed case, spaces, a control byte,
// nested and empty folders, and find's view of a tree to compare walks with.
//
// Interface: BuildTree(root) (root ends with '/'); Find(root, test) the paths below root
// (relative, as find prints them) that match find's test expression; SplitNul(text).
#ifndef SHARED_BASE_FILES_TESTING_TEST_TREE_H
#define SHARED_BASE_FILES_TESTING_TEST_TREE_H

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace test_tree {

namespace fs = std::filesystem;

// A tree with mixed case, spaces, a control byte, nested and empty folders.
inline void BuildTree(const std::string& root) {
  for (const char* folder : {"Sub", "Sub/deeper", "Sub/deeper/deepest", "empty", "b folder"}) {
    fs::create_directories(root + folder);
  }
  for (const char* file : {"a.txt", "B.TXT", "c.log", "with space.txt", "ctl\x01name",
                           "Sub/one.txt", "Sub/Two.dat", "Sub/deeper/three.txt",
                           "Sub/deeper/deepest/four", "b folder/x.txt"}) {
    WriteTestFile(root + file, std::string("content of ") + file);
  }
}

inline std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, '\0')) parts.push_back(part);
  return parts;
}

// find's view of the tree: paths relative to root.
inline std::set<std::string> Find(const std::string& root, const std::string& test) {
  std::set<std::string> paths;
  for (const std::string& path :
       SplitNul(RunCommand("cd '" + root + "' && find . -mindepth 1 " + test + " -print0"))) {
    paths.insert(path.substr(2));  // without "./"
  }
  return paths;
}

}  // namespace test_tree

#endif  // SHARED_BASE_FILES_TESTING_TEST_TREE_H
