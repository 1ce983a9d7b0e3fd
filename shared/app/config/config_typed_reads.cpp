// CConfig: the schema-driven reads (see config.h).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/app/config/config.h"
#include "shared/app/config/config_value_text.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/date_parse.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Reads settings by schema name: each read resolves the name and indices into a section, a key and
// a parameter element, works out the default from that element, and leaves the lookup to the
// by-key reads. Text and number reads can also take their default from another setting through
// defaultfrom, which makes GetStringAt and GetNumberAt recursive with a depth count. Enum, flag,
// list and encrypted reads use only the element's own default. The results are those of the file
// read: 0 for found, -1 for the default, -2 for refused.
constexpr char kNameAttribute[] = "name";
constexpr char kDefaultFromAttribute[] = "defaultfrom";
constexpr char kDefaultElement[] = "default";
constexpr char kAllowedElement[] = "allowed";
constexpr char kEnumDelimiters[] = ",+|\\/";
// The blank separates flag words but not enum words, so an enum word that follows a comma and a
// blank keeps that blank.
constexpr char kFlagDelimiters[] = ", +|\\/";

// GetNumberAt takes the kind as a plain integer and casts it back, so only these values may be
// passed to it.
enum NumberKind : int32_t { kIntNumber, kLongNumber, kBoolNumber };

bool HasName(const CConfigParam& param) {
  const char* name = param.GetAttribute(kNameAttribute);
  return name != nullptr && *name != 0;
}

// The root of the document that holds the parameter element, for a defaultfrom chain;
// null when only a "types" definition matched or the chain is too long.
CXMLNode* DefaultFromRoot(const CConfigParam& param, int32_t depth, const char** from) {
  *from = param.GetAttribute(kDefaultFromAttribute);
  if (*from == nullptr || **from == 0 || param.GetParameterNode() == nullptr) return nullptr;
  // This limit is what ends a cycle such as a naming b and b naming a. The setting where it stops
  // uses its own default element.
  if (depth >= kConfigMaxDefaultFromDepth) return nullptr;
  return param.GetParameterNode()->GetRoot();
}

// Conversion stops at the first character that isn't part of the number, so a schema default has
// to be written without separators: "2,525" would give 2 here, though a stored value of that form
// reads as 2525. Text without a leading number gives 0.
long ConvertDefault(NumberKind kind, const char* text) {
  switch (kind) {
    case kIntNumber:
      return static_cast<int32_t>(std::strtol(text, nullptr, 10));
    case kLongNumber:
      return std::strtol(text, nullptr, 10);
    case kBoolNumber:
    default:
      return ParseBool(text) ? 1 : 0;
  }
}

// The words of a list as the array the word-list parsers take.
template <class List>
std::vector<const char*> WordArray(const List* words) {
  // The array holds pointers into the list's own texts, so the list must outlive it and stay
  // unchanged meanwhile. A null list gives an empty array.
  std::vector<const char*> array;
  for (int32_t index = 0; words != nullptr && index < words->GetCount(); ++index) {
    array.push_back(words->GetAt(index));
  }
  return array;
}

}  // namespace

// The element's default is stored first and then overwritten by the setting that defaultfrom
// names, so the other setting wins whenever it can be resolved. The indices are passed on: a
// numbered setting takes its default from the same number of the other one.
void CConfig::TextDefault(const CConfigParam& param, CStr& out, int32_t a, int32_t b,
                          int32_t depth) {
  const char* text = param.GetChildText(kDefaultElement);
  out.AssignCString(text != nullptr ? text : "");
  const char* from = nullptr;
  if (CXMLNode* root = DefaultFromRoot(param, depth, &from)) {
    // An unresolvable setting leaves out as it is: the element's default stays.
    GetStringAt(root, from, out, nullptr, a, b, depth + 1);
  }
}

// The default chain is worked out before the file is read, even if the key turns out to exist. The
// output is assigned only at the end, so on -2 the caller's text is untouched, which TextDefault
// relies on.
int32_t CConfig::GetStringAt(CXMLNode* root, const char* name, CStr& out,
                             const char* sectionUid, int32_t a, int32_t b, int32_t depth) {
  Setting setting(root, name, sectionUid, a, b);
  if (!HasName(setting.param)) return -2;
  CStr defaultText;
  TextDefault(setting.param, defaultText, a, b, depth);
  CStr value;
  const int32_t result =
      CIniFile::GetString(setting.Section(), setting.Key(), value, defaultText.GetTextOrEmpty());
  if (result == -2) return -2;
  value.UnquoteUnescape();
  out = std::move(value);
  return result;
}

int32_t CConfig::GetString(CXMLNode* root, const char* name, CStr& out, const char* sectionUid,
                           int32_t a, int32_t b) {
  return GetStringAt(root, name, out, sectionUid, a, b, 0);
}

int32_t CConfig::GetStringBuf(CXMLNode* root, const char* name, CXStr& out,
                              const char* sectionUid, int32_t a, int32_t b) {
  CStr value;
  const int32_t result = GetStringAt(root, name, value, sectionUid, a, b, 0);
  // The length is passed along with the bytes, and a refused read leaves the caller's buffer as it
  // was.
  if (result != -2) out.SetBytes(value.GetLength(), value.GetData());
  return result;
}

int32_t CConfig::GetEncrypted(CXMLNode* root, const char* name, CStr& out,
                              const char* sectionUid, int32_t a, int32_t b) {
  Setting setting(root, name, sectionUid, a, b);
  if (!HasName(setting.param)) {
    // Emptying the output keeps a caller that ignores the result from using an old secret.
    out.Empty();
    return -2;
  }
  const char* defaultText = setting.param.GetChildText(kDefaultElement);
  return ReadEncrypted(setting.Section(), setting.Key(), out,
                       defaultText != nullptr ? defaultText : "");
}

// The default is built in three steps, each replacing the one before: startDefault, the default
// element, then the setting named by defaultfrom. With port stored as 2,525 and no sslport key,
// the inner call gives 2525, which becomes sslport's default. Unlike GetStringAt, this has no
// check for a name, so an unknown setting still reaches the file read.
int32_t CConfig::GetNumberAt(CXMLNode* root, const char* name, int32_t kind, long& out,
                             long startDefault, const char* sectionUid, int32_t a, int32_t b,
                             int32_t depth) {
  const NumberKind number = static_cast<NumberKind>(kind);
  Setting setting(root, name, sectionUid, a, b);
  long defaultValue = startDefault;
  if (const char* text = setting.param.GetChildText(kDefaultElement)) {
    defaultValue = ConvertDefault(number, text);
  }
  const char* from = nullptr;
  if (CXMLNode* fromRoot = DefaultFromRoot(setting.param, depth, &from)) {
    // The inner result isn't examined. Starting from the default found so far means that an inner
    // read that stores nothing changes nothing.
    long fromValue = defaultValue;
    GetNumberAt(fromRoot, from, kind, fromValue, defaultValue, nullptr, a, b, depth + 1);
    defaultValue = fromValue;
  }
  switch (number) {
    case kIntNumber: {
      int32_t value = 0;
      const int32_t result = CIniFile::GetInt(setting.Section(), setting.Key(), value,
                                              static_cast<int32_t>(defaultValue));
      out = value;
      return result;
    }
    case kLongNumber:
      return CIniFile::GetLong(setting.Section(), setting.Key(), out, defaultValue);
    case kBoolNumber:
    default: {
      // Starting from the caller's value keeps it when the read stores nothing.
      int32_t value = static_cast<int32_t>(out);
      const int32_t result = CIniFile::GetBool(setting.Section(), setting.Key(), value,
                                               defaultValue != 0 ? 1 : 0);
      out = value;
      return result;
    }
  }
}

int32_t CConfig::GetInt(CXMLNode* root, const char* name, int32_t& out, const char* sectionUid,
                        int32_t a, int32_t b) {
  long value = out;
  // With keepPresetIntDefault set, the caller's value serves as the default if the schema has
  // none: a preset of 77 stays 77, while without the flag it becomes 0.
  const int32_t result = GetNumberAt(root, name, kIntNumber, value,
                                     keepPresetIntDefault ? out : 0, sectionUid, a, b, 0);
  out = static_cast<int32_t>(value);
  return result;
}

int32_t CConfig::GetLong(CXMLNode* root, const char* name, long& out, const char* sectionUid,
                         int32_t a, int32_t b) {
  return GetNumberAt(root, name, kLongNumber, out, 0, sectionUid, a, b, 0);
}

int32_t CConfig::GetBool(CXMLNode* root, const char* name, int32_t& out,
                         const char* sectionUid, int32_t a, int32_t b) {
  long value = out;
  const int32_t result = GetNumberAt(root, name, kBoolNumber, value, 0, sectionUid, a, b, 0);
  out = static_cast<int32_t>(value);
  return result;
}

// The value is the position of the stored word among the allowed ones. Reordering the allowed
// words in the schema therefore changes what the same settings file means to callers.
int32_t CConfig::GetEnum(CXMLNode* root, const char* name, int32_t& out,
                         const char* sectionUid, int32_t a, int32_t b) {
  Setting setting(root, name, sectionUid, a, b);
  const CXMLNode* allowed = setting.param.FindChildNode(kAllowedElement);
  if (allowed == nullptr) return -2;
  CStr allowedText(allowed->GetTextOrEmpty());
  // Only the ends of the whole text are trimmed, not the single words.
  allowedText.Trim();
  std::unique_ptr<CSZList> words =
      allowedText.Tokenize(kEnumDelimiters, 0, nullptr, false, false, false);
  std::vector<const char*> array = WordArray(words.get());
  const int32_t count = static_cast<int32_t>(array.size());
  CStr defaultText(setting.param.GetChildText(kDefaultElement));
  const int32_t defaultPosition = defaultText.IndexInWordList(count, array.data());
  return ReadEnumValue(setting.Section(), setting.Key(), out, count, array.data(),
                       defaultPosition);
}

int32_t CConfig::GetFlags(CXMLNode* root, const char* name, int32_t& out,
                          const char* sectionUid, int32_t a, int32_t b) {
  Setting setting(root, name, sectionUid, a, b);
  const CXMLNode* allowed = setting.param.FindChildNode(kAllowedElement);
  if (allowed == nullptr) return -2;
  CXStr allowedText(allowed->GetTextOrEmpty());
  std::unique_ptr<CXSZList> words =
      allowedText.Tokenize(kFlagDelimiters, 0, "\"", false, false, false);
  // ExpandNameLists and the parsers need a list object, so a tokenizer result of null is replaced
  // by an empty list.
  if (words == nullptr) words = std::make_unique<CXSZList>();
  // The expansion must come before the array is built, because a word's position decides its bit:
  // Monday, word 2 after Holidays and Sunday, sets bit 3.
  CConfigParam::ExpandNameLists(*words);
  std::vector<const char*> array = WordArray(words.get());
  const int32_t count = static_cast<int32_t>(array.size());
  CStr defaultText(setting.param.GetChildText(kDefaultElement));
  const int32_t defaultFlags =
      static_cast<int32_t>(defaultText.ParseWordFlags(count, array.data()));
  return ReadFlagsValue(setting.Section(), setting.Key(), out, count, array.data(),
                        defaultFlags);
}

namespace {

// The list text of a setting read (default CR and LF removed), split when the read
// succeeded; null for an empty text.
template <class List>
std::unique_ptr<List> SplitListValue(int32_t result, const CStr& value) {
  // Found and default texts are both split; other results give null, which also drops the list the
  // caller held.
  if (result != 0 && result != -1) return nullptr;
  auto list = std::make_unique<List>();
  SplitConfigList(value.GetTextOrEmpty(), *list);
  return list->GetCount() > 0 ? std::move(list) : nullptr;
}

}  // namespace

// The raw text is split without UnquoteUnescape, since quotes belong to the list form:
// "Four,4","Five" must give two entries, with the first comma kept.
int32_t CConfig::GetStringList(CXMLNode* root, const char* name, std::unique_ptr<CSZList>& out,
                               const char* sectionUid, int32_t a, int32_t b) {
  Setting setting(root, name, sectionUid, a, b);
  CStr defaultText(setting.param.GetChildText(kDefaultElement));
  // A default may run over several lines in the schema; without this, the breaks would end up
  // inside entries.
  defaultText.RemoveChars("\r\n");
  CStr value;
  const int32_t result = CIniFile::GetString(setting.Section(), setting.Key(), value,
                                             defaultText.GetTextOrEmpty());
  out = SplitListValue<CSZList>(result, value);
  return result;
}

int32_t CConfig::GetXStringList(CXMLNode* root, const char* name,
                                std::unique_ptr<CXSZList>& out, const char* sectionUid,
                                int32_t a, int32_t b) {
  Setting setting(root, name, sectionUid, a, b);
  CStr defaultText(setting.param.GetChildText(kDefaultElement));
  defaultText.RemoveChars("\r\n");
  CStr value;
  const int32_t result = CIniFile::GetString(setting.Section(), setting.Key(), value,
                                             defaultText.GetTextOrEmpty());
  out = SplitListValue<CXSZList>(result, value);
  return result;
}

int32_t CConfig::GetPatternList(CXMLNode* root, const char* name,
                                std::unique_ptr<CPatternList>& out, const char* sectionUid,
                                int32_t a, int32_t b) {
  // Clearing first means that the caller never keeps old patterns, whatever the read returns.
  out.reset();
  std::unique_ptr<CSZList> entries;
  const int32_t result = GetStringList(root, name, entries, sectionUid, a, b);
  if (entries == nullptr || entries->GetCount() == 0) return result;
  out = std::make_unique<CPatternList>(entries->GetCount(), false);
  // Ownership passes to the pattern list here. After the release the smart pointer no longer frees
  // the entries, so nothing that can return early may come between these two lines.
  CSZList* handed = entries.release();
  out->TakeList(&handed);
  return result;
}

// This reads the setting as text and then parses it, so defaultfrom applies as it does for
// strings. On -2 the caller's seconds stay unchanged.
int32_t CConfig::GetDuration(CXMLNode* root, const char* name, int32_t& out,
                             const char* sectionUid, int32_t a, int32_t b) {
  CStr text;
  const int32_t result = GetStringAt(root, name, text, sectionUid, a, b, 0);
  if (result != -2) out = ParseDuration(text.GetTextOrEmpty());
  return result;
}
