// The built mail server challenges the senders of blocked mail only when SPF vouches for
// them, and its confirmation page answers only the token of the challenge: a gateway
// hands on two mails from a client on the DNS list (so both are blocked into the spam
// store), one from a domain whose SPF record names the client and one from a domain
// whose record does not. Only the first sender is challenged. curl then follows the
// challenge's link on the web UI: the page shows the held mail and an image code; a
// wrong code, a guessed token and a file name release nothing. The challenge's Subject
// header is 7-bit, and Python's email package reads the held mail's subject from it. The
// program runs in a network namespace whose resolver is a dnsmasq on port 53, so
// everything it talks to runs in that namespace too (the relay is off and the challenge
// is read from the Queue store, since Postfix's smtp-sink cannot drop its privileges
// inside the namespace).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/dns/testing/namespaced_dnsmasq.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/email_store.h"

namespace {

// Prints the token of the challenge link found in any Queue file ("" when none yet).
constexpr char kFindToken[] =
    "import glob, re, sys\n"
    "for path in glob.glob(sys.argv[1] + \"/*.qzml\"):\n"
    "    flat = open(path, \"rb\").read().replace(b\"=\\r\\n\", b\"\")\n"
    "    found = re.search(rb\"vrfy\\?uid=3D([0-9a-f]{32})\", flat)\n"
    "    if found:\n"
    "        print(found.group(1).decode())\n"
    "        break\n";

// Prints, for each e-mail of a store folder, whether its Subject header is 7-bit, the
// subject Python's email package reads from it, and whether its HTML part, read in the
// charset it names, shows the dash and the euro of that subject.
constexpr char kReadSubjects[] =
    "import email, email.policy, glob, re, sys\n"
    "for path in glob.glob(sys.argv[1] + \"/*.qzml\"):\n"
    "    record = open(path, \"rb\").read()\n"
    "    message = record[26:26 + int(record[13:26])]\n"
    "    head = message.split(b\"\\r\\n\\r\\n\", 1)[0]\n"
    "    raw = re.search(rb\"^Subject:.*(?:\\r\\n[ \\t].*)*\", head, re.M).group(0)\n"
    "    parsed = email.message_from_bytes(message, policy=email.policy.default)\n"
    "    html = parsed.get_body((\"html\",))\n"
    "    shown = html.get_content() if html is not None else \"\"\n"
    "    line = \"7bit=%s subject=%s html=%s\\n\" % (raw.isascii(), parsed[\"subject\"], \"5 \u2014 10 \u20ac\" in shown)\n"
    "    sys.stdout.buffer.write(line.encode(\"utf-8\"))\n";

// Counts the e-mails of a store folder by their "systype" ("" for ordinary mail) and
// recipients.
std::map<std::string, std::vector<std::string>> ReadStore(const std::string& key, const std::string& name,
                                                          const std::string& folder) {
  CEmailStore store(key.c_str(), 0, nullptr);
  store.SetNameAndFolder(name.c_str(), folder.c_str(), 0, -1);
  std::map<std::string, std::vector<std::string>> out;
  for (auto email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) {
    const char* type = email->GetProperty("systype");
    std::string recipients;
    for (int32_t i = 0; i < email->GetRecipientCount(); i++) recipients += std::string(i > 0 ? "," : "") + email->GetRecipient(i);
    out[type != nullptr ? type : ""].push_back(recipients);
  }
  return out;
}

TEST(SpamChallengeProgramTest, OnlySPFVouchedSendersAreChallengedAndOnlyTheTokenAnswers) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ScopedTestFolder stage;
  const std::string web = "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/";
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14,
                  "domains=example.test\r\nallowedrelayip=192.0.2.1\r\nipmime=yes\r\nipmimelist=127.0.0.1\r\n"
                  "dnslblock=dnsl.example.test\r\nspfenable=yes\r\nspffailaction=Accept\r\n");
  settings.insert(settings.find("[WebUI]\r\n") + 9, "url=" + web + "\r\n");
  settings += "[SMTPSender]\r\nmainswitch=no\r\n"
              "[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=no\r\nwebuienable=yes\r\nchallengeenable=yes\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));

  const struct {
    const char* sender;
    const char* subject;
  } mails[] = {{"ann@pass.example.test", "=?UTF-8?Q?lunch_on_fr=C3=AEday_=E2=86=92_5_=E2=80=94_10_=E2=82=AC?="},
               {"eve@spf.example.test", "forged lunch"}};
  std::string body =
      "cd / && \"$1\" >/dev/null 2>&1 &\n"
      "program=$!\n"
      "for try in $(seq 1 300); do grep -q 'Starting processing' \"$2\" 2>/dev/null && break; sleep 0.2; done\n";
  for (const auto& mail : mails) {
    body += std::string("swaks --server 127.0.0.1 --port ") + std::to_string(program.SMTPPort()) +
            " --helo gateway.example --from " + mail.sender + " --to bob@example.test --header 'Subject: " +
            mail.subject + "' --add-header 'Received: from pc.example ([203.0.113.9]) by gateway.example; Mon, 14 "
            "Dec 2026 10:00:00 +0000' --body 'See you there.' --timeout 20 >/dev/null 2>&1 || echo \"swaks failed: " +
            mail.subject + "\"\n";
  }
  body += std::string("find='") + kFindToken +
          "'\n"
          "token=\n"
          "for try in $(seq 1 300); do token=$(python3 -c \"$find\" \"$3\"); [ -n \"$token\" ] && break; sleep 0.2; "
          "done\n"
          "echo \"token=$token\"\n"
          "out=\"$4\"; web=\"$5\"\n"
          "get() { curl -s -m 20 -o \"$out/$1\" -w \"$1 %{http_code}\\n\" \"$web$2\"; }\n"
          "get page \"vrfy?uid=$token\"\n"
          "guess=$(echo \"$token\" | tr '0-9a-f' '1-9a-f0')\n"
          "get guessed \"vrfy?uid=$guess\"\n"
          "get filename \"vrfy?uid=..%2Fjunk%2F\"\n"
          "secureid=$(sed -n 's/.*name=\"secureid\" value=\"\\([^\"]*\\)\".*/\\1/p' \"$4/page\" | head -n 1)\n"
          "curl -s -m 20 -o \"$4/wrongcode\" -w \"wrongcode %{http_code}\\n\" --data "
          "\"secureid=$secureid&uid=$token&vrfycode=zzzzzz&submitparam=Confirm\" \"$5vrfy\"\n"
          "kill $program || true; wait $program || true\n";
  const std::vector<std::string> records = {"--host-record=9.113.0.203.dnsl.example.test,127.0.0.2",
                                            "--txt-record=spf.example.test,v=spf1 ip4:192.0.2.0/24 -all",
                                            "--txt-record=pass.example.test,v=spf1 ip4:203.0.113.0/24 -all"};
  std::vector<std::string> command = NamespacedDnsmasqCommand(stage.Join(""), records, body);
  command.insert(command.end(), {program.Path("brindlowtarlen"),
                                 program.Path("logs/" + std::string(kMailServerProductName) + ".log"),
                                 program.Path("emailqueue"), stage.Path(), web});
  const ProgramRun run = RunProgram(command, 240000);
  const std::string context = run.output + run.errors + program.LogText();
  EXPECT_EQ(run.output.find("swaks failed"), std::string::npos) << context;
  const size_t tokenAt = run.output.find("token=");
  ASSERT_NE(tokenAt, std::string::npos) << context;
  const std::string token = run.output.substr(tokenAt + 6, run.output.find('\n', tokenAt) - tokenAt - 6);
  ASSERT_EQ(token.size(), 32u) << context;

  // The held mail and the image code are shown for the token, its subject decoded in the
  // page's ISO-8859-1 (what that lacks as a character reference) ...
  EXPECT_NE(run.output.find("page 200"), std::string::npos) << context;
  const std::string page = ReadTestFile(stage.Join("page"));
  EXPECT_NE(page.find("lunch on fr\xEE" "day &#8594; 5 \x97 10 \x80"), std::string::npos) << page;
  EXPECT_NE(page.find("vrfyimg="), std::string::npos) << page;
  // ... nothing for a guessed token, a file name, or a wrong code.
  EXPECT_NE(run.output.find("guessed 200"), std::string::npos) << context;
  EXPECT_NE(ReadTestFile(stage.Join("guessed")).find("id=\"already\""), std::string::npos);
  EXPECT_NE(run.output.find("filename 400"), std::string::npos) << context;
  EXPECT_NE(run.output.find("wrongcode 200"), std::string::npos) << context;
  const std::string wrong = ReadTestFile(stage.Join("wrongcode"));
  EXPECT_EQ(wrong.find("id=\"released\""), std::string::npos) << wrong;
  EXPECT_NE(wrong.find("name=\"vrfycode\""), std::string::npos) << wrong;

  // One challenge, to the sender SPF vouched for; both mails still held, none released.
  RegisterEmailObjectType();
  const std::map<std::string, std::vector<std::string>> queued =
      ReadStore("challenge-queue", "Queue", program.Path("emailqueue"));
  EXPECT_EQ(queued, (std::map<std::string, std::vector<std::string>>{{"challenge", {"ann@pass.example.test"}}}))
      << context;
  // The challenge names the held mail by its subject, decoded in the challenge's
  // windows-1252 (quoted-printable), which its parts name.
  std::string challenges;
  for (const auto& entry : std::filesystem::directory_iterator(program.Path("emailqueue"))) {
    challenges += ReadTestFile(entry.path().string());
  }
  for (size_t at; (at = challenges.find("=\r\n")) != std::string::npos;) challenges.erase(at, 3);
  EXPECT_NE(challenges.find("lunch on fr=EEday &#8594; 5 =97 10 =80"), std::string::npos) << challenges;
  // Its own Subject header is 7-bit and reads as the held mail's subject.
  const ProgramRun subjects = RunProgram({"python3", "-c", kReadSubjects, program.Path("emailqueue")});
  EXPECT_EQ(subjects.output,
            "7bit=True subject=Please confirm that you sent: lunch on fr\xC3\xAE" "day \xE2\x86\x92 5 \xE2\x80\x94 10 "
            "\xE2\x82\xAC html=True\n")
      << subjects.errors;
  const std::map<std::string, std::vector<std::string>> held = ReadStore("challenge-junk", "Junk Store", program.Path("junk"));
  ASSERT_EQ(held.count(""), 1u) << context;
  EXPECT_EQ(held.at("").size(), 2u);
}

}  // namespace
