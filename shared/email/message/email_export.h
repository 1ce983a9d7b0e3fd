// The content of an e-mail exported as a file of its own: the text form (the summary
// lines of subject, sender and recipients, then the plain body text) or the message form
// (the envelope as "X-Sender:" and "X-RcptTo:" lines, then the message as it leaves the
// system).
//
// Interface: WriteEmailExport(email, text, sink) -> false as soon as the sink refuses a
//   piece (sink(bytes, count) answers whether it took them); the e-mail's output is
//   rewound afterwards.
#ifndef SHARED_EMAIL_MESSAGE_EMAIL_EXPORT_H
#define SHARED_EMAIL_MESSAGE_EMAIL_EXPORT_H

#include <cstddef>
#include <functional>

class CEmail;

using EmailExportSink = std::function<bool(const char* bytes, size_t count)>;

bool WriteEmailExport(CEmail& email, bool text, const EmailExportSink& sink);

#endif  // SHARED_EMAIL_MESSAGE_EMAIL_EXPORT_H
