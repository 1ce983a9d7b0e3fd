// Every family of e-mail rule settings in the shipped schema (and every route and alert
// beside them) lists the words whose order the rules read as numbers in that order:
// directions, week days, the date source and the content tag position.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shared/storage/xml/xml_document.h"

namespace {

// The last part of a rule setting's uid and the words it must allow, in order.
const std::map<std::string, std::string> kRuleWords = {
    {"directions", "Inbound,Outbound,Relayed,Internal"},
    {"days", "Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday"},
    {"datesource", "Sent,Processed"},
    {"contenttagpos", "End,Start"},
};

TEST(EmailRuleSchema, RuleWordsKeepTheirOrderInEveryOwner) {
  CXMLDocument schema;
  CStr error;
  ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
  CXMLNode* config = schema.root->FindByPath("config");
  ASSERT_NE(config, nullptr);
  std::map<std::string, int> checked;  // prefix -> settings checked
  for (CXMLNode* section = config->GetFirstChild(); section != nullptr; section = section->NextSibling()) {
    for (CXMLNode* parameter = section->GetFirstChild(); parameter != nullptr; parameter = parameter->NextSibling()) {
      const char* uid = parameter->GetAttribute("uid");
      const char* sectionUid = section->GetAttribute("uid");
      if (uid == nullptr || sectionUid == nullptr) continue;
      const std::string name = std::string(sectionUid) + ":" + uid;
      const size_t colon = name.rfind(':');
      if (colon == std::string::npos) continue;
      const auto words = kRuleWords.find(name.substr(colon + 1));
      if (words == kRuleWords.end()) continue;
      const char* allowed = parameter->GetChildText("allowed");
      EXPECT_EQ(allowed != nullptr ? allowed : "", words->second) << name;
      checked[name.substr(0, colon + 1)]++;
    }
  }
  // The owners that read rules from the settings, each with every word list.
  for (const char* prefix : {"router:route:rule:", "alerter:alert:rule:", "responder:responder:rule:",
                             "secure:sign:rule:", "secure:encrypt:rule:", "secure:decrypt:rule:",
                             "secure:verify:rule:"}) {
    const bool tags = std::string(prefix) == "router:route:rule:";
    EXPECT_EQ(checked[prefix], tags ? 4 : 3) << prefix;
  }
}

}  // namespace
