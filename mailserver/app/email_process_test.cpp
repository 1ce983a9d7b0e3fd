// The e-mail process base: its priority setting, its defaults, and the processor's data
// it reads once it is attached.
#include "mailserver/app/email_process.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mailserver/app/email_processor_component.h"
#include "mailserver/app/local_destination_index.h"
#include "shared/app/config/config.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Checks the e-mail process base through a minimal subclass whose Process hands back the e-mail it
// gets. One test drives the priority through changing configuration texts, then reads the
// defaults. The other reads domains and administrators before and after a processor is attached,
// as those getters answer from the processor and not from the process.
class CPassingProcess : public CEmailProcess {
 public:
  CPassingProcess() : CEmailProcess("Passing", "passing") {}
  CEmail* Process(CEmailStore*, CEmail* email) override { return email; }
};

// The section uid "passing" matches the second constructor argument of CPassingProcess. Its
// priority has no default here, so a 5 in the tests comes from the process itself.
constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor><config>
  <section uid="passing" name="Passing">
    <parameter uid="processpriority" name="processpriority"><type>number</type></parameter>
  </section>
  <section uid="smtpserver" name="SMTPServer">
    <parameter uid="domains" name="domains"><type>text</type><default></default></parameter>
  </section>
</config></configdescriptor>
)xml";

TEST(EmailProcess, PriorityComesFromItsSectionAndStaysFiveWithoutIt) {
  CXMLDocument schema;
  ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
  CPassingProcess process;
  EXPECT_STREQ(process.name.get(), "Passing");
  // The id stays -1 until CEmailProcessor::ChainProcesses gives the process its state number.
  EXPECT_EQ(process.id, -1);
  EXPECT_EQ(process.GetPriority(), 5);
  CConfig config;
  // The same parameter name stands in a foreign section: reading it by mistake would give 1
  // instead of 5.
  config.SetText("[Other]\nprocesspriority=1\n");
  EXPECT_EQ(process.Configure(config, schema.root.get(), nullptr), 1);
  EXPECT_EQ(process.GetPriority(), 5);
  config.SetText("[Passing]\nprocesspriority=9\n");
  EXPECT_EQ(process.Configure(config, schema.root.get(), nullptr), 1);
  EXPECT_EQ(process.GetPriority(), 9);
  // Another section's setting when the class names one.
  EXPECT_EQ(process.ConfigurePriority(config, schema.root.get(), "other"), 1);
  EXPECT_EQ(process.GetPriority(), 9);

  CEmail email;
  // With these defaults a process holds no e-mail back at loading, and ProcessDirect leaves it
  // out.
  EXPECT_EQ(process.IsReadyFor(email), 1);
  CLocalDestinationIndex index;
  process.RegisterDestinations(index);
  EXPECT_EQ(index.GetCount(), 0);
  EXPECT_EQ(process.GetDirectPath(), 0);
  EXPECT_EQ(process.GetFlags(), 0u);
}

TEST(EmailProcess, ReadsTheDomainsAndAdministratorsOfItsProcessor) {
  CPassingProcess process;
  // Without a processor all three getters answer null, so callers must check.
  EXPECT_EQ(process.GetLocalDomains(), nullptr);
  EXPECT_EQ(process.GetPrimaryDomain(), nullptr);
  EXPECT_EQ(process.GetAdminAddresses(), nullptr);

  CXMLDocument schema;
  ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
  ScopedTestFolder folder;
  CEmailProcessorComponent processor;
  processor.SetDataFolder(folder.Join("data/").c_str());
  CConfig config;
  config.SetText("[SMTPServer]\ndomains=site.example\n");
  processor.Configure(config, schema.root.get(), nullptr);
  process.SetProcessor(&processor);
  ASSERT_NE(process.GetLocalDomains(), nullptr);
  // Domains match in any letter case.
  EXPECT_EQ(process.GetLocalDomains()->IsLocalDomain("SITE.example"), 1);
  EXPECT_STREQ(process.GetPrimaryDomain(), "site.example");
  ASSERT_NE(process.GetAdminAddresses(), nullptr);
  // Once attached, having no administrators means an empty list, not null.
  EXPECT_EQ(process.GetAdminAddresses()->GetCount(), 0);
}

}  // namespace
