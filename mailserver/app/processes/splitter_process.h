// CSplitterProcess: the e-mail process that splits delivery ("smtpsplitter", "SMTP
// Splitter"): for configured addresses or domains it adds a second envelope recipient,
// so that the one e-mail is also delivered to another address, or to the same local
// part at another domain (a second mail system). Headers are left alone: the added
// recipient is only in the envelope.
//
// Interface:
//   Configure(configuration, schema, section): "smtpsplitter:splitters", items
//     "source:target" separated by ","; a source is a whole address or a domain, items
//     without ":", a source or a target are ignored; 1;
//   Process(store, email) -> the same e-mail: for each recipient it had on entry, the
//     target of its whole address, else its local part at the target of its domain, is
//     added (an address item wins over a domain item).
#ifndef MAILSERVER_APP_PROCESSES_SPLITTER_PROCESS_H
#define MAILSERVER_APP_PROCESSES_SPLITTER_PROCESS_H

#include <cstdint>
#include <memory>

#include "mailserver/app/email_process.h"
#include "shared/base/hash/hash_map.h"
#include "shared/base/lists/sz_list.h"

inline constexpr char kSplitterKeyName[] = "smtpsplitter";
inline constexpr char kSplitterDisplayName[] = "SMTP Splitter";

class CSplitterProcess : public CEmailProcess {
 public:
  CSplitterProcess();
  ~CSplitterProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;

 private:
  void AddSplitRecipient(CEmail& email, const char* format, const char* recipient, const char* added);

  // Source (address or domain, any case) -> its target text in targets; null without any
  // item. The map borrows the texts that targets owns.
  std::unique_ptr<CHashMap> map;
  CSZList targets;
};

#endif  // MAILSERVER_APP_PROCESSES_SPLITTER_PROCESS_H
