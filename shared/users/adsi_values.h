// The value forms of the directory client: BSTR (a UTF-16 text, null or not), VARIANT (a
// small value holding a BSTR, a 32-bit number, a boolean or a one-dimensional array of
// VARIANTs), their conversions from and to the system's texts and lists through the
// ANSI code page (Windows-1252, shared/platform/code_page.h), the helpers that put one
// attribute on a directory object, the texts of COM and system errors, and a self-test.
//
// Interface:
//   AnsiToBSTR(text, length) (-1: to the terminator), StrToBSTR(text),
//   VariantBSTRToStr(variant, &out) (a null BSTR: empty), StrToVariant(text, &variant),
//   VariantArrayToList(variant, &list) (appends; a null element adds ""),
//   ListToVariantArray(list, &variant, client) (each text read as UTF-8; a null or empty
//   list leaves the variant as it was) -> COM result, WideToAnsiAlloc(wide) (malloc'ed;
//   null for null), FreeBSTR / ClearVariant (both take null);
//   PutADsFieldText / PutADsFieldLong(object, name, value, &detail) -> COM result (the
//   detail gets "Failed to put field ..." on failure);
//   FormatErrorCode(&out): the text of errno; FormatComError(hresult, &detail): the
//   code and, for a directory error, the directory's own code, text and provider;
//   TestADSIStrings() -> 0: the conversions run once on fixed texts, printing nothing.
// Texts read from a VARIANT array are taken in the ANSI code page, texts written into one
// as UTF-8, as the directory's callers hand them over.
#ifndef SHARED_USERS_ADSI_VALUES_H
#define SHARED_USERS_ADSI_VALUES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CADSIClient;
class CADsObject;
class CSZList;
class CStr;

using BSTR = std::optional<std::u16string>;

struct VARIANT {
  enum Type { kEmpty, kBSTR, kI4, kBool, kArray };
  Type type = kEmpty;
  BSTR text;
  int32_t number = 0;
  std::vector<VARIANT> items;
};

BSTR AnsiToBSTR(const char* text, int32_t length);
BSTR StrToBSTR(const CStr& text);
void VariantBSTRToStr(const VARIANT& variant, CStr& out);
void StrToVariant(const CStr& text, VARIANT& out);
void VariantArrayToList(const VARIANT& variant, CSZList& list);
uint32_t ListToVariantArray(const CSZList* list, VARIANT& out, CADSIClient& client);
char* WideToAnsiAlloc(const char16_t* wide);
void FreeBSTR(BSTR* text);
void ClearVariant(VARIANT* variant);

uint32_t PutADsFieldText(CADsObject* object, const char* name, const char* text, CStr& detail);
uint32_t PutADsFieldLong(CADsObject* object, const char* name, int32_t number, CStr& detail);

void FormatErrorCode(CStr& out);
void FormatComError(uint32_t hresult, CStr& detail);

int32_t TestADSIStrings();

#endif  // SHARED_USERS_ADSI_VALUES_H
