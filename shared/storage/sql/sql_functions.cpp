// The scalar SQL functions IWILD, MD5, EMAILADDR, EMAILDISP, EMAILDOM and EMAILSUBJ and
// their registration (see sql_functions.h).
#include "shared/storage/sql/sql_functions.h"

#include "shared/storage/sql/sql_database.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "shared/base/ciphers/md5_hex.h"
#include "shared/base/mime/subject_prefixes.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/storage/sql/sql_result_codes.h"

namespace {

// A value's bytes as SQLite hands them to a function: text is null only for SQL NULL.
// Blobs are read as the blob itself, every other value as its UTF-8 text; `length`
// counts every byte (zero bytes included). `failed` is set when SQLite could not
// produce the bytes (memory), which the caller reports as such.
struct ValueBytes {
  const char* text = nullptr;
  int32_t length = 0;
  bool failed = false;
};

ValueBytes ReadValue(sqlite3_value* value) {
  ValueBytes bytes;
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return bytes;
  if (type == SQLITE_BLOB) {
    bytes.text = static_cast<const char*>(sqlite3_value_blob(value));
    bytes.length = sqlite3_value_bytes(value);
    // An empty blob has no pointer; it is still a value.
    if (bytes.text == nullptr && bytes.length == 0) bytes.text = "";
  } else {
    bytes.text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    bytes.length = sqlite3_value_bytes(value);
  }
  if (bytes.text == nullptr) bytes.failed = true;
  return bytes;
}

// The zero-terminated text of a value (SQLite terminates every text it hands out), or
// null for SQL NULL and for a failure (`failed` set). Blobs are read as text here: the
// wildcard functions see them up to their first zero byte.
const char* ReadText(sqlite3_value* value, bool* failed) {
  const unsigned char* text = sqlite3_value_text(value);
  *failed = text == nullptr && sqlite3_value_type(value) != SQLITE_NULL;
  return reinterpret_cast<const char*>(text);
}

void WildcardFunction(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
  if (argumentCount != 2) return;  // NULL
  bool failed = false;
  const char* pattern = ReadText(arguments[0], &failed);
  if (failed) return sqlite3_result_error_nomem(context);
  if (pattern == nullptr || *pattern == 0) return;  // NULL: the condition is never true
  const char* text = ReadText(arguments[1], &failed);
  if (failed) return sqlite3_result_error_nomem(context);
  sqlite3_result_int(context, WildcardMatchAllMb(pattern, text != nullptr ? text : "", false));
}

void Md5Function(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
  if (argumentCount != 1) return sqlite3_result_null(context);
  const ValueBytes value = ReadValue(arguments[0]);
  if (value.failed) return sqlite3_result_error_nomem(context);
  char* hex = nullptr;
  if (Md5Hex(value.length, value.text != nullptr ? value.text : "", &hex) != 0) {
    return sqlite3_result_null(context);
  }
  sqlite3_result_text(context, hex, 32, free);
}

// The rest of the value behind the first `separator`, or the whole value; NULL for NULL.
void ResultAfterFirst(sqlite3_context* context, sqlite3_value* argument, char separator) {
  const ValueBytes value = ReadValue(argument);
  if (value.failed) return sqlite3_result_error_nomem(context);
  if (value.text == nullptr) return sqlite3_result_null(context);
  const char* hit = static_cast<const char*>(
      std::memchr(value.text, separator, static_cast<size_t>(value.length)));
  const char* rest = hit != nullptr ? hit + 1 : value.text;
  sqlite3_result_text(context, rest, static_cast<int>(value.text + value.length - rest),
                      SQLITE_TRANSIENT);
}

void EmailAddressFunction(sqlite3_context* context, int argumentCount,
                          sqlite3_value** arguments) {
  if (argumentCount != 1) return sqlite3_result_null(context);
  ResultAfterFirst(context, arguments[0], '<');
}

void EmailDisplayFunction(sqlite3_context* context, int argumentCount,
                          sqlite3_value** arguments) {
  if (argumentCount != 1) return sqlite3_result_null(context);
  ResultAfterFirst(context, arguments[0], '"');
}

void EmailDomainFunction(sqlite3_context* context, int argumentCount,
                         sqlite3_value** arguments) {
  if (argumentCount != 1) return sqlite3_result_null(context);
  ResultAfterFirst(context, arguments[0], '@');
}

void EmailSubjectFunction(sqlite3_context* context, int argumentCount,
                          sqlite3_value** arguments) {
  if (argumentCount != 1) return sqlite3_result_null(context);
  bool failed = false;
  const char* subject = ReadText(arguments[0], &failed);
  if (failed) return sqlite3_result_error_nomem(context);
  if (subject == nullptr) return sqlite3_result_null(context);
  // The prefixes end at the text's first zero byte at the latest; whatever follows them
  // is returned whole.
  const int32_t length = sqlite3_value_bytes(arguments[0]);
  const char* rest = subject;
  StripSubjectPrefixes(&rest);
  sqlite3_result_text(context, rest, static_cast<int>(subject + length - rest),
                      SQLITE_TRANSIENT);
}

using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

// SQLITE_ANY (5): no preferred text encoding; scalar only, no user data.
int32_t Register(sqlite3* connection, const char* name, int argumentCount,
                 ScalarFunction function) {
  return sqlite3_create_function(connection, name, argumentCount, SQLITE_ANY, nullptr,
                                 function, nullptr, nullptr);
}

}  // namespace

int32_t RegisterWildcardFunctionOn(sqlite3* connection) {
  if (connection == nullptr) return kSQLMisuse;
  return Register(connection, "IWILD", 2, WildcardFunction);
}

int32_t RegisterMD5FunctionOn(sqlite3* connection) {
  if (connection == nullptr) return kSQLMisuse;
  return Register(connection, "MD5", 1, Md5Function);
}

int32_t RegisterEmailFunctionsOn(sqlite3* connection) {
  if (connection == nullptr) return kSQLFunctionsClosed;
  static const struct {
    const char* name;
    ScalarFunction function;
  } kFunctions[] = {
      {"EMAILADDR", EmailAddressFunction},
      {"EMAILDISP", EmailDisplayFunction},
      {"EMAILDOM", EmailDomainFunction},
  };
  int32_t code = kSQLOk;
  for (const auto& entry : kFunctions) {
    code = Register(connection, entry.name, 1, entry.function);
    // A failure must not be hidden behind a later success.
    if (code != SQLITE_OK) return code;
  }
  return code;
}

int32_t RegisterSubjectFunctionOn(sqlite3* connection) {
  if (connection == nullptr) return kSQLFunctionsClosed;
  return Register(connection, "EMAILSUBJ", 1, EmailSubjectFunction);
}

int32_t CSQLDatabase::RegisterWildcardFunction() { return RegisterWildcardFunctionOn(GetHandle()); }

int32_t CSQLDatabase::RegisterMD5Function() { return RegisterMD5FunctionOn(GetHandle()); }

int32_t CSQLDatabase::RegisterEmailFunctions() { return RegisterEmailFunctionsOn(GetHandle()); }

int32_t CSQLDatabase::RegisterSubjectFunction() { return RegisterSubjectFunctionOn(GetHandle()); }
