// Tests of the contact readers' self-tests and of ImportContactsFile: the committed sample
// address books (testdata/contact_samples.inc) as the test-data folder, the vCard files of
// evolution-data-server's tests one by one, the factory's answers per extension, and the
// address-book export, which has no address book here.
#include "shared/web/contacts/contacts_self_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/testing/unpacked_test_files.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/contacts/import_contacts_file.h"
#include "shared/web/contacts/wab_address_book.h"

namespace {

#include "shared/web/contacts/testdata/contact_samples.inc"

// Points the self-tests' data base ($BRINDLOW_BASE) at a folder for one scope.
class ScopedTestDataBase {
 public:
  explicit ScopedTestDataBase(const std::string& base) {
    const char* old = std::getenv("BRINDLOW_BASE");
    // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
    // variable changes.
    if (old != nullptr) previous = old;
    hadPrevious = old != nullptr;
    setenv("BRINDLOW_BASE", base.c_str(), 1);
  }
  ~ScopedTestDataBase() {
    if (hadPrevious) {
      setenv("BRINDLOW_BASE", previous.c_str(), 1);
    } else {
      unsetenv("BRINDLOW_BASE");
    }
  }
  // A copy would restore the variable a second time, possibly over a value set later.
  ScopedTestDataBase(const ScopedTestDataBase&) = delete;
  ScopedTestDataBase& operator=(const ScopedTestDataBase&) = delete;

 private:
  std::string previous;
  // Tells an unset variable from one set to an empty text, so that the destructor removes the
  // first and restores the second.
  bool hadPrevious = false;
};

TEST(ContactsSelfTest, ReadsEverySampleOfTheTestDataFolder) {
  ScopedTestFolder base;
  for (const ContactSample& sample : kContactSamples) {
    const std::string folder = base.Join(std::string("TestData/contacts/") + sample.folder);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteTestFile(folder + "/" + sample.name, sample.content));
  }
  ScopedTestDataBase data(base.Path());
  // Both runs append to the same report, so the loop below can look up the samples of either
  // folder in it.
  CStr report;
  EXPECT_EQ(TestContactsCSV(nullptr, &report), 0);
  EXPECT_EQ(TestContactsVCard(nullptr, &report), 0);
  for (const ContactSample& sample : kContactSamples) {
    // The line starts at the sample's folder, since the path before it is a temporary one; the
    // search therefore accepts any text in front.
    const std::string line = std::string(sample.folder) + "/" + sample.name + ": " +
                             std::to_string(sample.contacts) + " contacts\n";
    EXPECT_NE(std::string(report.GetTextOrEmpty()).find(line), std::string::npos) << line;
  }
  // A file a reader cannot take counts as a failure and says why.
  const std::string broken = base.Join("TestData/contacts/csv/colours.csv");
  // The text is not empty and the name and content are accepted, so this file gets as far as Read,
  // which finds no contact in its columns. The samples beside it still pass, which makes the
  // expected count exactly 1.
  ASSERT_TRUE(WriteTestFile(broken, "Colour,Shape\nred,round\n"));
  // Drops the lines of the first run, so that the next search sees only the new ones.
  report.Empty();
  EXPECT_EQ(TestContactsCSV(nullptr, &report), 1);
  EXPECT_NE(std::string(report.GetTextOrEmpty()).find("colours.csv: no contact read\n"),
            std::string::npos);
  // The same file given by its own path takes the single-file branch, here also without a report.
  EXPECT_EQ(TestContactsCSV(broken.c_str(), nullptr), 1);
  // The .csv name alone makes the vCard format refuse the file, whatever it holds.
  EXPECT_EQ(TestContactsVCard(base.Join("TestData/contacts/csv/outlook.csv").c_str(), nullptr), 1);

  // This folder is never created, so it cannot be listed. The object is destroyed before data, so
  // the variable goes back to the first base and then to its original value.
  ScopedTestDataBase empty(base.Join("nothing"));
  EXPECT_EQ(TestContactsVCard(nullptr, nullptr), -1);
}

TEST(ContactsSelfTest, ReadsEveryVCardFileOfEvolutionsTests) {
  const std::vector<std::string> paths =
      ListTestFiles(std::string(kEvolutionTestFiles) + "vcards", ".vcf");
  // Without this check a missing or empty folder would let the loop pass without testing a file.
  ASSERT_EQ(paths.size(), 40u) << "run scripts/install-deps.sh";
  for (const std::string& path : paths) {
    CStr report;
    EXPECT_EQ(TestContactsVCard(path.c_str(), &report), 0) << report.GetTextOrEmpty();
  }
}

TEST(ImportContactsFileTest, ChoosesTheFormatByExtensionAndNamesTheFailure) {
  ScopedTestFolder folder;
  const struct {
    const char* name;
    const char* content;  // null: no file
    int32_t result;
    const char* error;
    size_t contacts;
  } cases[] = {
      {"book.vcf", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\nBEGIN:VCARD\nFN:Bob\nEND:VCARD\n", 0, "", 2},
      {"book.csv", "First Name,E-mail Address\nAnn,ann@example.com\n", 0, "", 1},
      {"book.dat", "VERSION#QZVCNT(integer)=1\nFULL=Ann\r\n", 0, "", 1},
      {"header.csv", "First Name,E-mail Address\n", kContactWrongFormat, ":Parse error", 0},
      {"words.vcf", "First Name,E-mail Address\nAnn,ann@example.com\n", kContactWrongFormat,
       ":Format error", 0},
      {"broken.vcf", "BEGIN:VCARD\nFN:Ann\n", kContactWrongFormat, ":Parse error", 0},
      {"book.wab", "anything", kContactWrongFormat, ":Format error", 0},
      {"book.txt", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n", kContactWrongFormat, ":Format error", 0},
      {"noextension", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n", kContactWrongFormat, ":Format error", 0},
      {"missing.vcf", nullptr, kContactWrongFormat, ":Format error", 0},
  };
  // Format errors come before reading: words.vcf holds CSV text, so Detect finds no BEGIN:VCARD.
  // broken.vcf has that line and passes Detect, but its card has no END:VCARD, so Read gives
  // nothing and the result is a parse error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Join(c.name);
    if (c.content != nullptr) {
      ASSERT_TRUE(WriteTestFile(path, c.content));
    }
    // Fresh for each case, because a successful import leaves the error text as it was and would
    // show the message of an earlier case.
    std::unique_ptr<CContactFormat> format;
    CStr error;
    EXPECT_EQ(ImportContactsFile(path.c_str(), &format, error), c.result);
    EXPECT_EQ(error.GetTextOrEmpty(), *c.error == 0 ? std::string() : path + c.error);
    // After a failure there is nothing to take, and format is null when the extension is unknown,
    // as for book.txt.
    if (c.result != 0) continue;
    std::unique_ptr<CContactList> contacts;
    ASSERT_EQ(format->TakeResults(&contacts), 0);
    EXPECT_EQ(contacts->size(), c.contacts);
  }
  // An empty or null path is answered before format and error are touched, so both calls can share
  // them.
  std::unique_ptr<CContactFormat> format;
  CStr error;
  EXPECT_EQ(ImportContactsFile("", &format, error), kContactNothing);
  EXPECT_EQ(ImportContactsFile(nullptr, &format, error), kContactNothing);
}

// There is no Windows Address Book on Linux: the export answers that it could not open
// one and writes no file.
TEST(ExportWABToCSVTest, WithoutAnAddressBookNothingIsWritten) {
  ScopedTestFolder folder;
  ScopedCurrentFolder current(folder.Path());
  // The export file is looked for in this folder, so if the change of folder had failed, its
  // absence there would prove nothing.
  ASSERT_TRUE(current.IsChanged());
  EXPECT_EQ(ExportWABToCSV(), CWABAddressBook::kNotOpened);
  EXPECT_FALSE(std::filesystem::exists(folder.Join(kWABExportFile)));
}

}  // namespace
