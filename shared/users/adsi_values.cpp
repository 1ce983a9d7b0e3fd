// The directory client's value forms and error texts (see adsi_values.h).
#include "shared/users/adsi_values.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/wide_str.h"
#include "shared/users/adsi_client.h"
#include "shared/users/adsi_directory.h"

namespace {

// ADsGetLastError's buffers hold this many characters.
constexpr int32_t kLastErrorLength = 260;

// Converts in two passes: the first, without a buffer, only measures. With length -1, "abc"
// measures 4 units and the terminator is dropped again, leaving 3; with length 3 there is none to
// drop. A failed conversion looks the same as an empty text.
std::u16string AnsiToWide(const char* text, int32_t length) {
  if (length == 0) return std::u16string();
  const int32_t needed = MultiByteToWideAcp(text, length, nullptr, 0);
  if (needed <= 0) return std::u16string();
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  MultiByteToWideAcp(text, length, wide.data(), needed);
  // A terminated input counted its terminator.
  if (length == -1 && !wide.empty()) wide.pop_back();
  return wide;
}

std::string WideToAnsi(const std::u16string& wide) {
  if (wide.empty()) return std::string();
  const int32_t count = static_cast<int32_t>(wide.size());
  const int32_t needed = WideToMultiByteAcp(wide.data(), count, nullptr, 0);
  if (needed <= 0) return std::string();
  std::string text(static_cast<size_t>(needed), '\0');
  WideToMultiByteAcp(wide.data(), count, text.data(), needed);
  return text;
}

}  // namespace

// A null text stays a null BSTR, distinct from the empty one that length 0 gives.
BSTR AnsiToBSTR(const char* text, int32_t length) {
  if (text == nullptr) return std::nullopt;
  return AnsiToWide(text, length);
}

BSTR StrToBSTR(const CStr& text) { return AnsiToBSTR(text.GetTextOrEmpty(), text.GetLength()); }

// Looks only at the text field, not at the type, so a number variant without text yields an empty
// string. Clearing first keeps an old text from surviving a null BSTR.
void VariantBSTRToStr(const VARIANT& variant, CStr& out) {
  out.Empty();
  if (!variant.text) return;
  const std::string text = WideToAnsi(*variant.text);
  out.SetBytes(static_cast<int32_t>(text.size()), text.data());
}

void StrToVariant(const CStr& text, VARIANT& out) {
  out = VARIANT();
  out.type = VARIANT::kBSTR;
  out.text = StrToBSTR(text);
}

// Leaves the list alone unless the variant is an array, and keeps entries already in it; a caller
// wanting only the array's texts must empty the list first.
void VariantArrayToList(const VARIANT& variant, CSZList& list) {
  if (variant.type != VARIANT::kArray) return;
  for (const VARIANT& item : variant.items) {
    CStr text;
    VariantBSTRToStr(item, text);
    list.Add(text.GetTextOrEmpty());
  }
}

uint32_t ListToVariantArray(const CSZList* list, VARIANT& out, CADSIClient& client) {
  if (list == nullptr || list->GetCount() == 0) return kADsOk;
  // Owns the converted buffers while texts borrows their pointers, so it has to live until
  // BuildVarArrayStr has copied them.
  std::vector<std::unique_ptr<char16_t, decltype(&std::free)>> owned;
  std::vector<const char16_t*> texts;
  for (int32_t index = 0; index < list->GetCount(); index++) {
    owned.emplace_back(UTF8ToWide(list->GetAt(index)), &std::free);
    texts.push_back(owned.back().get());
  }
  return client.BuildVarArrayStr(texts.data(), static_cast<int32_t>(texts.size()), out);
}

// Builds the array aside and moves it in last, so a refused call leaves out unchanged. A count of
// 0 does replace out, with an empty array, unlike an empty list given to ListToVariantArray. Null
// texts become empty items.
uint32_t CADSIClient::BuildVarArrayStr(const char16_t* const* texts, int32_t count,
                                       VARIANT& out) {
  if (count < 0 || (count > 0 && texts == nullptr)) return 0x80070057;  // E_INVALIDARG
  VARIANT array;
  array.type = VARIANT::kArray;
  for (int32_t index = 0; index < count; index++) {
    VARIANT item;
    item.type = VARIANT::kBSTR;
    item.text = texts[index] != nullptr ? std::u16string(texts[index]) : std::u16string();
    array.items.push_back(std::move(item));
  }
  out = std::move(array);
  return kADsOk;
}

// The caller releases the result with std::free. Null comes back for a null input and also when
// the allocation fails.
char* WideToAnsiAlloc(const char16_t* wide) {
  if (wide == nullptr) return nullptr;
  const std::string text = WideToAnsi(wide);
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void FreeBSTR(BSTR* text) {
  if (text != nullptr) text->reset();
}

void ClearVariant(VARIANT* variant) {
  if (variant != nullptr) *variant = VARIANT();
}

// Success means only that the object kept the change; nothing is sent before its SetInfo. Messages
// are appended, so one detail can gather the failures of several puts.
uint32_t PutADsFieldText(CADsObject* object, const char* name, const char* text, CStr& detail) {
  const uint32_t result = object != nullptr ? object->PutText(name, text) : kADsBadParameter;
  if (result != kADsOk) {
    detail.AppendFormat("Failed to put field %s: %s 0x%x", name != nullptr ? name : "",
                        text != nullptr ? text : "", result);
  }
  return result;
}

uint32_t PutADsFieldLong(CADsObject* object, const char* name, int32_t number, CStr& detail) {
  const uint32_t result = object != nullptr ? object->PutLong(name, number) : kADsBadParameter;
  if (result != kADsOk) {
    detail.AppendFormat("Failed to put field %s: %ld 0x%x", name != nullptr ? name : "",
                        static_cast<long>(number), result);
  }
  return result;
}

void FormatErrorCode(CStr& out) {
  // Read before anything else, since later library calls may change errno.
  const int code = errno;
  if (code == 0) return;
  const char* text = std::strerror(code);
  if (text != nullptr && *text != 0) {
    out.AssignCString(text);
  } else {
    out.Format("Error %x", static_cast<unsigned>(code));
  }
}

void FormatComError(uint32_t hresult, CStr& detail) {
  // Failure results have the top bit set and are negative as signed numbers. Success codes such as
  // kADsNoMoreRows, 0x5012, therefore add nothing.
  if (static_cast<int32_t>(hresult) >= 0) return;
  detail.AppendFormat("An error occurred 0x%x\n", hresult);
  // Keeps the facility bits and goes on only for facility 7, Win32: 0x80072030 gives 0x70000 and
  // passes, while 0x80005000 gives 0 and stops. The details below come from the thread's last
  // recorded error, which is not matched against hresult, so call this right after the failure.
  if ((hresult & 0x1FFF0000) != 0x70000) return;
  uint32_t code = 0;
  CStr text;
  CStr provider;
  ADsGetLastError(code, text, provider);
  if (text.GetLength() > kLastErrorLength) {
    // The copy keeps the source bytes apart from the buffer SetBytes rewrites; a text of 300 bytes
    // keeps its first 260.
    const CStr whole(text);
    text.SetBytes(kLastErrorLength, whole.GetTextOrEmpty());
  }
  detail.AppendFormat("Error Code: %d\n Error Text: %s\n Provider: %s\n", static_cast<int>(code),
                      text.GetTextOrEmpty(), provider.GetTextOrEmpty());
}

// Compares no results, so 0 says only that the calls ran through.
int32_t TestADSIStrings() {
  VARIANT variant;
  StrToVariant(CStr("domain"), variant);
  CStr text;
  VariantBSTRToStr(variant, text);
  CStr path("LDAP://");
  path.Append("machine");
  path.Append("/");
  BSTR wide = StrToBSTR(path);
  BSTR test = AnsiToBSTR("Test domain", -1);
  CADSIClient::BuildLDAPPath("test.local", "machine", 0, path);
  path.Append("CN=Microsoft Exchange,CN=Services,CN=Configuration,");
  // The temporary BSTR lives to the end of this statement, long enough for WideToAnsiAlloc to make
  // its copy.
  char* ansi = WideToAnsiAlloc(StrToBSTR(path)->c_str());
  std::free(ansi);
  FreeBSTR(&wide);
  FreeBSTR(&test);
  ClearVariant(&variant);
  return 0;
}
