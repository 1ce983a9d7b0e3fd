// The exported content of an e-mail (see email_export.h).
#include "shared/email/message/email_export.h"

#include <memory>

#include "shared/email/html/html_document.h"
#include "shared/email/message/email.h"

// Pieces reach the sink in order until it refuses one, as && and the loop condition skip later
// calls; the output position lives in the e-mail, so it is rewound before and after use.
bool WriteEmailExport(CEmail& email, bool text, const EmailExportSink& sink) {
  bool written = true;
  if (text) {
    CStr summary = email.BuildSummaryText();
    CHtmlDocument body;
    email.GetBodyPlain(body, nullptr, 0, nullptr);
    written = sink(summary.GetTextOrEmpty(), static_cast<size_t>(summary.GetLength())) &&
              sink(body.GetTextOrEmpty(), static_cast<size_t>(body.GetLength()));
  } else {
    CStr envelope = email.BuildEnvelopeLines();
    written = sink(envelope.GetTextOrEmpty(), static_cast<size_t>(envelope.GetLength()));
    email.RewindOutput();
    // After a refusal one more chunk is still fetched before the condition ends the loop; the
    // final rewind discards that advance.
    for (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk(); chunk != nullptr && written;
         chunk = email.GetNextOutputChunk()) {
      written = sink(chunk->GetTextOrEmpty(), static_cast<size_t>(chunk->GetLength()));
    }
  }
  email.RewindOutput();
  return written;
}
