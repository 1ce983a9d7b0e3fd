// Test fixture of the webmail pages: a program folder with the shipped webmail templates
// (made the current folder), a user database with the users "alice" and "bob"
// (<name>@example.test), a mail root on "data/mailroot/" with their mailboxes, and the
// webmail area as the root area of a test web interface.
//
// Interface: WebMailFixture (users, root, server, area); LogIn(name) -> the session
// id of a new session of that user; Mailbox(name); MakeFolders(name, {...}) creates
// folders in the user's mailbox; Share(owner, folder, user, rights) sets an ACL entry;
// FormToken(id) -> the form token the session's pages write (empty for no session);
// Get(id, query) / Post(id, fields) / PostWithoutSecureId(id, fields) -> the whole response
// of a request with the session's cookie (Post sends the pages' "secureid", the session's
// form token, too);
// FolderList(id) -> the session's "wmfl" page, or null; View(id) -> its "wmev" page, or
// null; File(name, text) -> the UID of the message text filed in the user's INBOX.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_TESTING_WEBMAIL_FIXTURE_H
#define MAILSERVER_WEBAPPS_WEBMAIL_TESTING_WEBMAIL_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_folder_list.h"
#include "mailserver/webapps/webmail/web_mail_message_view.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/users/testing/user_database_fixture.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/testing/test_web_interface.h"

class WebMailFixture : public UserDatabaseFixture {
 protected:
  void SetUp() override {
    UserDatabaseFixture::SetUp();
    RegisterEmailObjectType();
    ASSERT_TRUE(program.IsValid());
    std::filesystem::create_directories(program.Join("webui"));
    for (const char* name : {"weblogin.tmpl", "webmail.tmpl", "webmailfolderlist.tmpl", "webmailemaillist.tmpl", "webmailsettings.tmpl",
                             "webmailfwdsettings.tmpl", "webmailemail.tmpl", "webmailemailattach.tmpl"}) {
      std::filesystem::copy_file(std::string(QZV_WEBUI_SOURCE) + "/" + name, program.Join("webui/" + std::string(name)));
    }
    current = std::make_unique<ScopedCurrentFolder>(program.Path());
    ASSERT_TRUE(current->IsChanged());
    // As the mail server sets its root: new mailboxes get all three special folders.
    root.SetFolderNames(kWebMailInboxName, kWebMailDraftsName, kWebMailSentName);
    ASSERT_EQ(root.Open(kDefaultMailRoot), 0);
    for (const char* name : {"alice", "bob", "carl"}) {
      MakeUser(name, (std::string(name) + "@example.test").c_str(), "secret");
    }
    db->CommitTransaction();
    for (const char* name : {"alice", "bob"}) {
      ASSERT_EQ(root.CreateMailboxFor((std::string(name) + "@example.test").c_str()), 0);
    }
    auto made = std::make_unique<CWebMailArea>(&server, kWebMailAreaName);
    area = made.get();
    area->SetMailRoot(&root);
    area->SetUserDatabase(db.get());
    server.SetRootArea(std::move(made));
  }
  void TearDown() override {
    // The sessions (and their pages' holds on mailboxes) go before the mail root.
    server.SetRootArea(nullptr);
    root.CloseAll();
    current.reset();
    UserDatabaseFixture::TearDown();
  }

  std::string LogIn(const char* name) {
    std::unique_ptr<CUser> user;
    EXPECT_EQ(db->FindUser(name, user, false), 0) << name;
    CWebSession* session = server.CreateSession(std::move(user), "127.0.0.1");
    EXPECT_NE(session, nullptr);
    return session != nullptr ? session->GetIdText().GetTextOrEmpty() : "";
  }
  CMailbox* Mailbox(const char* name) { return root.FindMailbox((std::string(name) + "@example.test").c_str()); }
  void MakeFolders(const char* name, std::initializer_list<const char*> folders) {
    for (const char* folder : folders) {
      CMailFolder* made = nullptr;
      ASSERT_EQ(Mailbox(name)->CreateFolder(folder, &made, false, true), kMailboxOk) << folder;
    }
  }
  void Share(const char* owner, const char* folder, const char* user, const char* rights) {
    CMailFolder* shared = Mailbox(owner)->GetFolder(folder);
    ASSERT_NE(shared, nullptr) << folder;
    ASSERT_EQ(shared->GetACL()->Update(user, rights), 0);
    ASSERT_TRUE(shared->GetACL()->Save());
  }

  std::string Request(const std::string& id, const std::string& methodAndTarget, const std::string& body) {
    CStr text;
    std::unique_ptr<CHTTPRequest> request = MakeSessionRequest(id, methodAndTarget, body, text);
    CSendBuffer response(0);
    server.DispatchRequest(*request, response);
    while (response.HasSource() && response.IsReady() != 0 && response.Fill() != 0) {
    }
    return std::string(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  }
  std::string Get(const std::string& id, const std::string& query = "") { return Request(id, "GET /" + query, ""); }
  std::string FormToken(const std::string& id) {
    CWebSession* session = server.FindSession(id.c_str(), false);
    return session != nullptr ? session->GetFormToken().GetTextOrEmpty() : "";
  }
  std::string Post(const std::string& id, const std::string& fields) {
    return Request(id, "POST /", "secureid=" + UrlEncoded(FormToken(id)) + "&" + fields);
  }
  std::string PostWithoutSecureId(const std::string& id, const std::string& fields) {
    return Request(id, "POST /", fields);
  }
  // A folder path as the page's links post it (encoded twice), as a form value.
  static std::string FolderValue(const std::string& path) { return UrlEncoded(UrlEncoded(UrlEncoded(path))); }
  CWebMailFolderList* FolderList(const std::string& id) {
    CWebSession* session = server.FindSession(id.c_str(), false);
    return session != nullptr ? dynamic_cast<CWebMailFolderList*>(session->FindComponent(kWebMailFolderListName))
                              : nullptr;
  }

  CWebMailMessageView* View(const std::string& id) {
    CWebSession* session = server.FindSession(id.c_str(), false);
    return session != nullptr ? dynamic_cast<CWebMailMessageView*>(session->FindComponent(kWebMailMessageViewName))
                              : nullptr;
  }
  uint32_t File(const char* user, const std::string& text) {
    CMailFolder* inbox = Mailbox(user)->GetFolder(kWebMailInboxName);
    auto email = EmailOver(text, "envelope@outside.test");
    EXPECT_EQ(inbox->AddEmail(0, email.get(), 0, true, true), kFolderOk);
    return inbox->GetUID(inbox->GetCount());
  }

  ScopedTestFolder program;
  std::unique_ptr<ScopedCurrentFolder> current;
  CMailRoot root;
  CTestWebInterface server;
  CWebMailArea* area = nullptr;
};

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_TESTING_WEBMAIL_FIXTURE_H
