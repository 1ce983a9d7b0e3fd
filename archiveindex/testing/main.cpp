// The test build of kovra: the archive index service with the indexer tests' document
// index as its e-mail index, so that its program tests index real files end to end.
#include <memory>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/testing/test_document_index.h"
#include "shared/email/message/queued_email.h"

namespace {

class CTestIndexStoreApp : public CArchiveStoreApp {
 protected:
  std::unique_ptr<CDatabaseIndex> MakeEmailIndex() override {
    return std::make_unique<CTestDocumentIndex>();
  }
};

}  // namespace

int main(int argc, char** argv) {
  RegisterEmailObjectType();
  CTestIndexStoreApp application;
  return application.RunProgram(argc, argv);
}
