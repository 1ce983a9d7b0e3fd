// What a quarantine request asks for: the buttons, check boxes and links of the pages,
// and the refusal of every change that is not a POST carrying the session's secure id.
#include "mailserver/spam/web/user_spam_area.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/testing/form_request.h"

namespace {

struct Row {
  const char* target;  // method and request target
  const char* body;    // form fields; "ID" stands for the session's secure id
  int32_t action;
  std::vector<std::string> selection;
  bool allowSenders;
  bool refused;
};

TEST(UserSpamAreaTest, ParseActionsReadsThePagesAndRefusesForeignChanges) {
  CWebSession session;
  ASSERT_TRUE(session.NewSessionId(1000));
  const std::string id = session.GetIdText().GetTextOrEmpty();
  const Row rows[] = {
      // The list's own form: buttons, check boxes and the allow box.
      {"POST /spam/", "secureid=ID&SUBMIT=Send+on&check12=on&check13=on&whitelist=on", kQuarantineSend,
       {"12", "13"}, true, false},
      {"POST /spam/", "secureid=ID&submitparam=delete&check12=on", kQuarantineDelete, {"12"}, false, false},
      {"POST /spam/", "secureid=ID&SUBMIT=REFRESH&filter=abc", kQuarantineRefresh, {}, false, false},
      {"POST /spam/", "secureid=ID&DELETEALL=all", kQuarantineDeleteAll, {}, false, false},
      {"POST /spam/", "secureid=ID&check4%2E5=on&deleteselected=1", kQuarantineDelete, {"4.5"}, false, false},
      // A per-row button names its e-mail and ends the scan.
      {"POST /spam/", "secureid=ID&check12=on&chksend7=x&check13=on", kQuarantineSend, {"12", "7"}, false, false},
      // The link's words override the buttons.
      {"POST /spam/?action=send", "secureid=ID&check5=on&SUBMIT=DELETE", kQuarantineSend, {"5"}, false, false},
      {"GET /spam/?action=show&uid=9", "", kQuarantineShow, {"9"}, false, false},
      {"GET /spam/?sort=-subj", "", kQuarantineList, {}, false, false},
      // Links, plain GETs and forms without the session's id change nothing.
      {"GET /spam/?action=send&uid=9&white=on", "", kQuarantineList, {}, false, true},
      {"GET /spam/?action=dele&uid=9", "", kQuarantineList, {}, false, true},
      {"GET /spam/?DELETEALL=1", "", kQuarantineList, {}, false, true},
      {"POST /spam/", "SUBMIT=SEND&check12=on", kQuarantineList, {}, false, true},
      {"POST /spam/", "secureid=0123456789abcdef&DELETEALL=all", kQuarantineList, {}, false, true},
  };
  for (const Row& row : rows) {
    std::string body = row.body;
    if (body.compare(0, 11, "secureid=ID") == 0) body.replace(9, 2, id);
    CStr text;
    CHTTPRequest request;
    LoadFormRequest(request, text, row.target, body);
    CWebRequestContext ctx(&session, &request, nullptr);
    CUserSpamActions actions;
    CUserSpamArea::ParseActions(ctx, actions);
    std::vector<std::string> selection;
    for (int32_t i = 0; i < actions.selection.GetCount(); i++) selection.emplace_back(actions.selection.GetAt(i));
    EXPECT_EQ(actions.action, row.action) << row.target << " " << row.body;
    EXPECT_EQ(selection, row.selection) << row.target << " " << row.body;
    EXPECT_EQ(actions.allowSenders, row.allowSenders) << row.target << " " << row.body;
    EXPECT_EQ(actions.refused, row.refused) << row.target << " " << row.body;
  }
}

}  // namespace
