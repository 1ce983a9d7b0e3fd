// The settings schema shipped beside the mail server: every section once, and every
// parameter once within its section. Components add their sections to one file, and a
// second section of the same name would leave its settings unread.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

TEST(MailServerSchema, SectionsAndTheirParametersAreDeclaredOnce) {
  const std::string path =
      (std::filesystem::path(QZV_BRINDLOWTARLEN_PATH).parent_path() / "brindlowtarlen.cfgml").string();
  CXMLDocument document;
  CStr error;
  ASSERT_EQ(document.Load(path.c_str(), &error), 0) << path << ": " << error.GetTextOrEmpty();
  ASSERT_NE(document.root, nullptr);
  CXMLNode* config = document.root->FindChild("config");
  ASSERT_NE(config, nullptr);
  std::set<std::string> sections;
  int sectionCount = 0;
  for (CXMLNode* section = config->FindChild("section"); section != nullptr;
       section = section->NextSibling("section")) {
    const char* uid = section->GetAttribute("uid");
    ASSERT_NE(uid, nullptr);
    EXPECT_TRUE(sections.insert(uid).second) << "section " << uid << " declared twice";
    std::set<std::string> parameters;
    for (CXMLNode* parameter = section->FindChild("parameter"); parameter != nullptr;
         parameter = parameter->NextSibling("parameter")) {
      const char* name = parameter->GetAttribute("uid");
      ASSERT_NE(name, nullptr) << "a parameter of " << uid << " has no uid";
      EXPECT_TRUE(parameters.insert(name).second) << uid << ":" << name << " declared twice";
    }
    sectionCount++;
  }
  EXPECT_GT(sectionCount, 5);
}

}  // namespace
