// Tests of the IIS object store: no file means no IIS, paths and names, values of every
// kind through the file, children, AppCreate, and writes that neither tear the file nor
// lose another writer's change.
#include "shared/platform/iis_object_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shared/platform/testing/iis_store_fixture.h"

namespace {

// Drives the store through its public calls on a file that the fixture's Seed writes, and checks
// most changes by binding a second object, so that values come from the file and not from the
// writer's cache. The tests expect the default seed to hold a web directory at W3SVC/1/Root and a
// mail service at SmtpSvc/1 with "smarthost" and "smarthosttype". Corrupt contents are passed to
// Seed as text, and the last test forks a real second process to compete for the file.
class IISObjectStore : public IISStoreFixture {
 protected:
  // Uses EXPECT because the ASSERT macros work only in functions returning void. A failed bind is
  // reported and gives a null pointer.
  std::unique_ptr<IISObject> Bind(const char* path) {
    std::unique_ptr<IISObject> object;
    EXPECT_EQ(IISBindObject(path, &object), kIISOk) << path;
    return object;
  }
};

TEST_F(IISObjectStore, WithoutItsFileThereIsNoIIS) {
  std::unique_ptr<IISObject> object;
  EXPECT_EQ(IISBindObject("IIS://LocalHost/W3SVC/1/Root", &object), kIISBadPathname);
  // Even the root, which needs no lookup, cannot be bound, as loading the file comes first.
  EXPECT_EQ(IISBindObject("IIS://LocalHost/", &object), kIISBadPathname);
  EXPECT_EQ(object, nullptr);
}

TEST_F(IISObjectStore, PathsBindIgnoringCaseAndBadOnesAreRefused) {
  ASSERT_TRUE(Seed());
  std::unique_ptr<IISObject> object;
  for (const char* path : {"IIS://LocalHost/W3SVC/1/Root", "iis://localhost/w3svc/1/ROOT",
                           "IIS://LocalHost/", "IIS://LocalHost"}) {
    EXPECT_EQ(IISBindObject(path, &object), kIISOk) << path;
  }
  EXPECT_EQ(Bind("iis://localhost/w3svc/1/root")->ClassName(), "IIsWebVirtualDir");
  // Well formed but absent, hence a different answer from the malformed paths below, which are
  // refused before the file is read.
  EXPECT_EQ(IISBindObject("IIS://LocalHost/W3SVC/2/Root", &object), kIISPathNotFound);
  for (const char* path : {"LDAP://LocalHost/W3SVC", "IIS://LocalHost/W3SVC//1",
                           "IIS://LocalHost/W3SVC/../SmtpSvc", "IIS://LocalHost/W3SVC/1/",
                           "IIS://OtherHost/W3SVC"}) {
    EXPECT_EQ(IISBindObject(path, &object), kIISBadPathname) << path;
  }
}

TEST_F(IISObjectStore, ValuesOfEveryKindSurviveTheFileAndOnlyCommittedOnesAreStored) {
  ASSERT_TRUE(Seed());
  std::unique_ptr<IISObject> smtp = Bind("IIS://LocalHost/SmtpSvc/1");
  // The zero byte is added as a char, since a string literal would end at it. "%41" must come back
  // as these three characters and not as "A".
  const std::string awkward = std::string("tab\there\nline %41 ") + '\0' + "\x7f\xff";
  // The lists with an empty entry and with no entry must stay distinct. The opaque value states
  // its length of 4 because its second byte is zero.
  const IISValue values[] = {
      IISValue::Boolean(true), IISValue::Integer(-2147483648LL), IISValue::Text(awkward),
      IISValue::TextList({"127.0.0.1:2500:", "", awkward}), IISValue::TextList({}),
      IISValue::Opaque(std::string("\x01\x00\x02%", 4))};
  for (size_t i = 0; i < std::size(values); ++i) {
    ASSERT_EQ(smtp->Put(("Value" + std::to_string(i)).c_str(), values[i]), kIISOk);
  }
  // Replaced by the next put of the same name before SetInfo, so this text must never reach the
  // file.
  ASSERT_EQ(smtp->Put("smarthost", IISValue::Text("uncommitted")), kIISOk);
  // A put is only in this object's cache until SetInfo.
  IISValue read;
  EXPECT_EQ(Bind("IIS://LocalHost/SmtpSvc/1")->Get("Value0", &read), kIISPropertyNotFound);
  ASSERT_EQ(smtp->Put("smarthost", IISValue::Text("relay2.example.net")), kIISOk);
  ASSERT_EQ(smtp->SetInfo(), kIISOk);

  std::unique_ptr<IISObject> again = Bind("IIS://LocalHost/SmtpSvc/1");
  for (size_t i = 0; i < std::size(values); ++i) {
    // Asks in lower case for names that were put as "Value0" and so on.
    ASSERT_EQ(again->Get(("value" + std::to_string(i)).c_str(), &read), kIISOk) << i;
    EXPECT_EQ(read, values[i]) << i;
  }
  ASSERT_EQ(again->Get("SMARTHOST", &read), kIISOk);
  EXPECT_EQ(read.text, "relay2.example.net");
  // Never put here, so it shows that SetInfo leaves the other properties of the object alone.
  ASSERT_EQ(again->Get("smarthosttype", &read), kIISOk);
  EXPECT_EQ(read, IISValue::Integer(2));
}

// Two objects bound to one path: each SetInfo writes only what it put.
TEST_F(IISObjectStore, SetInfoKeepsAnotherWritersProperties) {
  ASSERT_TRUE(Seed());
  std::unique_ptr<IISObject> first = Bind("IIS://LocalHost/SmtpSvc/1");
  std::unique_ptr<IISObject> second = Bind("IIS://LocalHost/SmtpSvc/1");
  ASSERT_EQ(first->Put("smarthost", IISValue::Text("a.example")), kIISOk);
  ASSERT_EQ(second->Put("smarthosttype", IISValue::Integer(0)), kIISOk);
  ASSERT_EQ(first->SetInfo(), kIISOk);
  // This object's cache still holds the old "smarthost"; writing the whole cache would undo the
  // first object's change.
  ASSERT_EQ(second->SetInfo(), kIISOk);
  IISValue host;
  IISValue type;
  std::unique_ptr<IISObject> after = Bind("IIS://LocalHost/SmtpSvc/1");
  ASSERT_EQ(after->Get("smarthost", &host), kIISOk);
  ASSERT_EQ(after->Get("smarthosttype", &type), kIISOk);
  EXPECT_EQ(host.text, "a.example");
  EXPECT_EQ(type.number, 0);
}

TEST_F(IISObjectStore, ChildrenAreCreatedFoundAppCreatedAndDeleted) {
  ASSERT_TRUE(Seed());
  std::unique_ptr<IISObject> root = Bind("IIS://LocalHost/W3SVC/1/Root");
  std::unique_ptr<IISObject> child;
  EXPECT_EQ(root->GetObject("IIsWebVirtualDir", "webui", &child), kIISPathNotFound);
  // Create itself refuses these names, with no need for SetInfo.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\nb"}) {
    EXPECT_EQ(root->Create("IIsWebVirtualDir", bad, &child), kIISBadPathname) << bad;
  }
  ASSERT_EQ(root->Create("IIsWebVirtualDir", "WebUI", &child), kIISOk);
  // Created objects reach the file with their first SetInfo.
  std::unique_ptr<IISObject> found;
  EXPECT_EQ(root->GetObject("IIsWebVirtualDir", "webui", &found), kIISPathNotFound);
  ASSERT_EQ(child->Put("Path", IISValue::Text("/opt/app/webui")), kIISOk);
  ASSERT_EQ(child->SetInfo(), kIISOk);
  // Works only now that SetInfo has put the node into the file, because "AppRoot" is written there
  // at once.
  ASSERT_EQ(child->InvokeBoolMethod("AppCreate", true), kIISOk);
  EXPECT_EQ(child->InvokeBoolMethod("AppDelete", true), kIISUnknownName);

  ASSERT_EQ(root->GetObject("IIsWebVirtualDir", "webui", &found), kIISOk);
  // Asked for as "webui", the child reports the spelling it was created with.
  EXPECT_EQ(found->Path(), "W3SVC/1/Root/WebUI");
  IISValue value;
  ASSERT_EQ(found->Get("AppRoot", &value), kIISOk);
  EXPECT_EQ(value.text, "/LM/W3SVC/1/Root/WebUI");
  EXPECT_EQ(root->GetObject("IIsFtpVirtualDir", "webui", &found), kIISPathNotFound);

  std::unique_ptr<IISObject> duplicate;
  // Create succeeds although the name is taken in other case, as it does not look at the file; the
  // clash appears in SetInfo.
  ASSERT_EQ(root->Create("IIsWebVirtualDir", "webui", &duplicate), kIISOk);
  EXPECT_EQ(duplicate->SetInfo(), kIISAlreadyExists);

  // A wrong class must delete nothing, which the successful Delete after it confirms.
  EXPECT_EQ(root->Delete("IIsFtpVirtualDir", "webui"), kIISPathNotFound);
  ASSERT_EQ(root->Delete("IIsWebVirtualDir", "webui"), kIISOk);
  EXPECT_EQ(root->GetObject("IIsWebVirtualDir", "webui", &found), kIISPathNotFound);
  EXPECT_EQ(root->Delete("IIsWebVirtualDir", "webui"), kIISPathNotFound);
  // A change to an object that is gone is not stored anywhere.
  ASSERT_EQ(child->Put("Path", IISValue::Text("/elsewhere")), kIISOk);
  EXPECT_EQ(child->SetInfo(), kIISPathNotFound);
}

TEST_F(IISObjectStore, ACorruptFileIsNeitherReadNorOverwritten) {
  // One fault each: another version, an unknown line letter, a boolean of 2, letters after a
  // number, one property name twice in different case, a ".." element, and no content.
  const char* corruptTexts[] = {
      "IIS2.0\nO\tW3SVC\tIIsWebService\n",
      "IIS1.0\nO\tW3SVC\tIIsWebService\nZ\tline\n",
      "IIS1.0\nO\tW3SVC\tIIsWebService\nP\tB\tAccessRead\t2\n",
      "IIS1.0\nO\tW3SVC\tIIsWebService\nP\tI\tCount\t12x\n",
      "IIS1.0\nO\tW3SVC\tIIsWebService\nP\tS\tA\tx\nP\tS\ta\ty\n",
      "IIS1.0\nO\tW3SVC/../x\tIIsWebService\n",
      "",
  };
  for (const char* text : corruptTexts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(Seed(text));
    std::unique_ptr<IISObject> object;
    // The root needs no lookup, so only parsing can make this bind fail.
    EXPECT_EQ(IISBindObject("IIS://LocalHost/", &object), kIISInvalidData);
    EXPECT_EQ(ReadTestFile(storePath), text);
  }
  // One bound before the file went bad does not overwrite it either.
  ASSERT_TRUE(Seed());
  std::unique_ptr<IISObject> smtp = Bind("IIS://LocalHost/SmtpSvc/1");
  ASSERT_TRUE(Seed(corruptTexts[1]));
  ASSERT_EQ(smtp->Put("smarthost", IISValue::Text("x")), kIISOk);
  // SetInfo reloads the file before changing it, so the good copy in the object's cache does not
  // hide the damage.
  EXPECT_EQ(smtp->SetInfo(), kIISInvalidData);
  EXPECT_EQ(ReadTestFile(storePath), corruptTexts[1]);
}

// A writer killed at any moment leaves the file as it was before or after one whole
// change, never torn, and the next writer clears its temporary file away.
TEST_F(IISObjectStore, AKilledWriterNeverTearsTheFile) {
  ASSERT_TRUE(Seed());
  for (int round = 0; round < 3; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::unique_ptr<IISObject> smtp;
      // Leaves with _exit, so the forked copy does not run the exit handlers it shares with the
      // test program.
      if (IISBindObject("IIS://LocalHost/SmtpSvc/1", &smtp) != kIISOk) _exit(1);
      for (int i = 0;; ++i) {
        smtp->Put("Counter", IISValue::Integer(i));
        // The length runs from 20000 to 20006, so writes are large and successive files differ in
        // size.
        smtp->Put("Padding", IISValue::Text(std::string(20000 + i % 7, 'p')));
        smtp->SetInfo();
      }
    }
    // Let it get a few writes done, then end it in mid-stride.
    for (int wait = 0; wait < 5000; ++wait) {
      std::unique_ptr<IISObject> smtp = Bind("IIS://LocalHost/SmtpSvc/1");
      IISValue counter;
      if (smtp != nullptr && smtp->Get("Counter", &counter) == kIISOk && counter.number > 20) {
        break;
      }
      usleep(1000);
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the killed process is really gone before its leftovers are examined.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::unique_ptr<IISObject> smtp = Bind("IIS://LocalHost/SmtpSvc/1");
    ASSERT_NE(smtp, nullptr);
    IISValue value;
    ASSERT_EQ(smtp->Get("smarthost", &value), kIISOk);
    EXPECT_EQ(value.text, "relay.example.net");
    ASSERT_EQ(smtp->Put("Round", IISValue::Integer(round)), kIISOk);
    // Must succeed although the previous writer may have died holding the lock; the search for
    // temporary files comes after it because this write does the clearing.
    ASSERT_EQ(smtp->SetInfo(), kIISOk);
    for (const auto& entry : std::filesystem::directory_iterator(folder.Join("data/iis"))) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

}  // namespace
