// Test helper: the mailboxes of a mail server under test, made and read with the mail
// store's own classes on the program folder's "data/mailroot/" while the program is not
// running, and test messages written by Python's email package.
//
// Interface: CProgramMailRoot(program) opens the root (with the special folders the
// program gives new mailboxes); Make(address, folders) -> true when the mailbox and the
// folders exist; Share(owner, folder, user, levels) (SetFolderShareRights);
// Deliver(address, message) into the INBOX (CMailRoot::DeliverEmail), File(address,
// folder, message) into a folder (CMailFolder::AddEmailSimple); MessageIds(address,
// folder) the Message-IDs of a folder's messages in order (empty without the mailbox).
// PythonMessages(count, tag, to) -> messages made by Python's email package, each with
// the subject "<tag> <n>" and the Message-ID "<<tag>-<n>@client.example>".
// AddUserWithMailbox(program, name, password, messages) -> true once the user
// "<name>@example.test" exists, with a mailbox that holds the messages in its INBOX.
// StartServingDomain(program, domain, webUISettings) -> true once the program, started
// with the domain among its own (the users' "<name>@<domain>" mailboxes are local) and
// the web UI settings lines given (none by default), logs that it processes.
#ifndef MAILSERVER_APPLICATION_TESTING_PROGRAM_MAILBOXES_H
#define MAILSERVER_APPLICATION_TESTING_PROGRAM_MAILBOXES_H

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/application/testing/program_users.h"
#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/email/message/email.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/stores/testing/store_fixture.h"
#include "shared/web/interface/testing/python_script.h"

class CProgramMailRoot {
 public:
  explicit CProgramMailRoot(const ProgramUnderTest& program) {
    root.SetFolderNames(kWebMailInboxName, kWebMailDraftsName, kWebMailSentName);
    opened = root.Open(program.Path(kDefaultMailRoot).c_str()) == 0;
  }
  ~CProgramMailRoot() { root.CloseAll(); }

  bool IsOpened() const { return opened; }
  CMailRoot& GetRoot() { return root; }

  bool Make(const std::string& address, const std::vector<std::string>& folders) {
    const int32_t made = root.CreateMailboxFor(address.c_str());
    CMailbox* mailbox = root.FindMailbox(address.c_str());
    if ((made != 0 && made != kMailboxExists) || mailbox == nullptr) return false;
    for (const std::string& name : folders) {
      CMailFolder* folder = nullptr;
      const int32_t created = mailbox->CreateFolder(name.c_str(), &folder, false, true);
      if (created != kMailboxOk && created != kMailboxExists) return false;
    }
    return true;
  }
  bool Share(const std::string& owner, const std::string& folder, const std::string& user, const char* levels) {
    CMailbox* mailbox = root.FindMailbox(owner.c_str());
    CMailFolder* shared = mailbox != nullptr ? mailbox->GetFolder(folder.c_str()) : nullptr;
    if (shared == nullptr) return false;
    SetFolderShareRights(shared, user.c_str(), levels);
    return true;
  }
  bool Deliver(const std::string& address, const std::string& message) {
    std::unique_ptr<CEmail> email = MakeEmail(message);
    const size_t at = address.find('@');
    return at != std::string::npos &&
           root.DeliverEmail(address.substr(at + 1).c_str(), address.substr(0, at).c_str(), *email) == 0;
  }
  bool File(const std::string& address, const std::string& folder, const std::string& message) {
    CMailbox* mailbox = root.FindMailbox(address.c_str());
    CMailFolder* target = mailbox != nullptr ? mailbox->GetFolder(folder.c_str()) : nullptr;
    std::unique_ptr<CEmail> email = MakeEmail(message);
    return target != nullptr && target->AddEmailSimple(email.get(), kFlagSeen, true, true) == kFolderOk;
  }
  std::vector<std::string> MessageIds(const std::string& address, const std::string& folder) {
    std::vector<std::string> ids;
    CMailbox* mailbox = root.FindMailbox(address.c_str());
    CMailFolder* source = mailbox != nullptr ? mailbox->GetFolder(folder.c_str()) : nullptr;
    for (int32_t number = 1; source != nullptr && number <= source->GetCount(); number++) {
      CMailFolderMessage* first = nullptr;
      if (source->GetMessageByNumber(number, first) != kFolderOk) continue;
      CStr text;
      first->GetText(text);
      source->ReleaseMessage(first);
      // The header's name in any case ("Message-Id" as many clients write it).
      std::string whole(text.GetTextOrEmpty());
      for (char& c : whole) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t start = whole.find("message-id: <");
      const std::string original(text.GetTextOrEmpty());
      ids.push_back(start == std::string::npos ? "" : original.substr(start + 13, original.find('>', start) - start - 13));
    }
    return ids;
  }

 private:
  static std::unique_ptr<CEmail> MakeEmail(const std::string& message) {
    auto email = std::make_unique<CEmail>();
    email->SetSender("sender@outside.test");
    AttachTestMessage(*email, message);
    return email;
  }

  CMailRoot root;
  bool opened = false;
};

inline bool AddUserWithMailbox(const ProgramUnderTest& program, const std::string& name, const std::string& password,
                               const std::vector<std::string>& messages = {}) {
  if (!AddProgramUser(program, name, password)) return false;
  const std::string address = name + "@example.test";
  CProgramMailRoot mailboxes(program);
  if (!mailboxes.IsOpened() || !mailboxes.Make(address, {})) return false;
  for (const std::string& message : messages) {
    if (!mailboxes.Deliver(address, message)) return false;
  }
  return true;
}

inline std::vector<std::string> PythonMessages(int count, const std::string& tag, const std::string& to) {
  static constexpr char kScript[] = R"PY(
import sys
from email.message import EmailMessage
from email.utils import formatdate
count, tag, to = int(sys.argv[1]), sys.argv[2], sys.argv[3]
for n in range(count):
    m = EmailMessage()
    m["From"] = "Sender <sender@outside.test>"
    m["To"] = to
    m["Subject"] = "%s %d" % (tag, n)
    m["Date"] = formatdate(1767261600 + n)
    m["Message-ID"] = "<%s-%d@client.example>" % (tag, n)
    m.set_content("Message %d of %s.\n" % (n, tag))
    sys.stdout.write(m.as_string().replace("\n", "\r\n") + "\x00")
)PY";
  std::string output;
  std::vector<std::string> messages;
  if (!RunPythonScript(kScript, {std::to_string(count), tag, to}, &output)) return messages;
  for (size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
    messages.push_back(output.substr(start, end - start));
  }
  return messages;
}

inline bool StartServingDomain(ProgramUnderTest& program, const std::string& domain,
                               const std::string& webUISettings = "") {
  std::string settings = program.AdminSettings();
  const std::string section = "[SMTPServer]\r\n";
  const size_t at = settings.find(section);
  if (at == std::string::npos) return false;
  settings.insert(at + section.size(), "domains=" + domain + "\r\n");
  const std::string webUI = "[WebUI]\r\n";
  if (settings.find(webUI) == std::string::npos) return false;
  settings.insert(settings.find(webUI) + webUI.size(), webUISettings);
  return WriteTestFile(program.Path("brindlowtarlen.cfg"), settings) && program.Start() > 0 &&
         program.WaitForLog("Starting processing", kProgramStartTimeoutMs);
}

#endif  // MAILSERVER_APPLICATION_TESTING_PROGRAM_MAILBOXES_H
