// The subject unfolded and decoded to UTF-8 for the subject-run tests (see
// spam_subject_text.h).
#include "mailserver/spam/spam_subject_text.h"

#include "shared/email/headers/header_words.h"
#include "shared/email/message/email.h"

std::string SpamSubjectText(const char* raw, const char* fallbackCharset) {
  return HeaderTextToUtf8(raw, fallbackCharset);
}

std::string SpamSubjectText(CEmail* email) {
  if (email == nullptr) return std::string();
  return email->GetDecodedSubject();
}
