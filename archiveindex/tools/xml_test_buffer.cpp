// CXMLTestBuffer (see xml_test_buffer.h).
#include "archiveindex/tools/xml_test_buffer.h"

#include <cstdlib>
#include <cstring>

#include "shared/email/text/random_text.h"
#include "shared/web/templates/template.h"

namespace {

constexpr int32_t kDefaultTextWords = 50;
constexpr int32_t kDefaultNumberLimit = 999999;
constexpr int32_t kDefaultStringLength = 32;
constexpr int32_t kMeanSentenceLength = 11;
constexpr int32_t kExtraWords = 1;
constexpr char kWhitespace[] = {'\r', '\n', '\t', ' '};

// The size written straight after the tag's name, or the default when there is none or
// it is 0.
int32_t TagSize(const char* tag, size_t nameLength, int32_t fallback) {
  const int32_t size = std::atoi(tag + nameLength);
  return size > 0 ? size : fallback;
}

bool HasPrefix(const char* tag, const char* name) { return std::strncmp(tag, name, std::strlen(name)) == 0; }

}  // namespace

CXMLTestBuffer::CXMLTestBuffer() = default;
CXMLTestBuffer::~CXMLTestBuffer() = default;

int32_t CXMLTestBuffer::FillXMLTestTemplate(const char* templateName, CRandomText& randomText) {
  if (templateName == nullptr || *templateName == 0) return 0;
  if (testTemplate == nullptr) testTemplate = std::make_unique<CTemplate>();
  if (loadedName != templateName || testTemplate->GetPieceCount() == 0) {
    loadedName.clear();
    if (testTemplate->Load(templateName, nullptr) == 0) return 0;
    loadedName = templateName;
  }
  for (int32_t part = 0; part < testTemplate->GetPieceCount(); part++) {
    testTemplate->WriteLiteralPart(part, *this);
    AppendTag(testTemplate->GetTagName(part), randomText);
  }
  return 1;
}

void CXMLTestBuffer::AppendTag(const char* tag, CRandomText& randomText) {
  if (HasPrefix(tag, kXmlTestTextTag)) {
    const int32_t n = TagSize(tag, std::strlen(kXmlTestTextTag), kDefaultTextWords);
    randomText.Empty();
    randomText.Generate(n + ((std::rand() % n) - n / 2) / 25, kMeanSentenceLength, kExtraWords);
    AppendCStr(randomText);
  } else if (HasPrefix(tag, kXmlTestNumberTag)) {
    AppendInt(std::rand() % TagSize(tag, std::strlen(kXmlTestNumberTag), kDefaultNumberLimit));
  } else if (HasPrefix(tag, kXmlTestWhitespaceTag)) {
    if (std::rand() % 100 >= 5) return;
    const int32_t count = std::rand() % 10;
    for (int32_t i = 0; i < count; i++) AppendChar(kWhitespace[std::rand() % 4]);
  } else if (HasPrefix(tag, kXmlTestStringTag)) {
    const int32_t n = TagSize(tag, std::strlen(kXmlTestStringTag), kDefaultStringLength);
    for (int32_t i = 0; i < n; i++) AppendChar(static_cast<char>('a' + std::rand() % 26));
  }
}
