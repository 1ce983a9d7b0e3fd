// The UPDATE assignments of CSQLStatement (declared in sql_statement_builders.inc): each
// appends "column=..." and "," to the statement's text after BeginUpdate; AppendWhere
// drops the last "," and adds the condition.
#include <cstring>
#include <memory>

#include "shared/storage/sql/sql_blob_staging.h"
#include "shared/storage/sql/sql_statement.h"

namespace {

// "c=" (the start of every assignment).
void AppendTarget(CXStr& out, const CXStr& column) {
  out.AppendStr(column);
  out.AppendChar('=');
}

// "c=c" followed by op and the number; AppendSQLNumber keeps "-" and a negative number
// from forming "--", which would comment out the rest of the statement.
void AppendSelfOperation(CXStr& out, const CXStr& column, char op, int64_t value) {
  AppendTarget(out, column);
  out.AppendStr(column);
  out.AppendChar(op);
  AppendSQLNumber(out, value);
  out.AppendChar(',');
}

}  // namespace

void CSQLStatement::AppendSQLAssignText(const CXStr& column, SQLValueRef value) {
  AppendTarget(*this, column);
  // A null or empty literal is stored as an empty string, not as SQL NULL. A parameter never
  // counts as empty, so its placeholder is written below.
  if (value.IsEmptyText()) {
    Append("''");
  } else {
    AppendSQLValue(*this, value);
  }
  AppendChar(',');
}

void CSQLStatement::AppendSQLAssignValue(const CXStr& column, int32_t length, const char* text) {
  CXStr value;
  if (text != nullptr && length > 0) {
    // The length is an upper bound, so the text needs no terminator within it. The copy stops at
    // an earlier zero byte: length 5 over "ab", a zero and "cd" takes 2 bytes.
    value.SetBytes(static_cast<int32_t>(strnlen(text, static_cast<size_t>(length))), text);
  }
  AppendSQLAssignText(column, value.GetTextOrEmpty());
}

void CSQLStatement::AppendSQLAssignInt(const CXStr& column, int32_t value) {
  AppendSQLAssignInt64(column, value);
}

void CSQLStatement::AppendSQLAssignInt64(const CXStr& column, int64_t value) {
  AppendTarget(*this, column);
  AppendInt64(value);
  AppendChar(',');
}

void CSQLStatement::AppendSQLAssignColumn(const CXStr& column, const CXStr& other) {
  AppendTarget(*this, column);
  // The name goes in unquoted, so SQLite reads it as a column. It yields the value from before the
  // UPDATE, even if the same statement also assigns that column.
  AppendStr(other);
  AppendChar(',');
}

void CSQLStatement::AppendSQLIncrement(const CXStr& column, int32_t count) {
  AppendSelfOperation(*this, column, '+', count);
}

void CSQLStatement::AppendSQLDecrement(const CXStr& column, int32_t count) {
  // A negative count adds: -3 gives "c=c-(-3),".
  AppendSelfOperation(*this, column, '-', count);
}

void CSQLStatement::AppendSQLAssignOp(const CXStr& column, char op, int32_t value) {
  AppendSelfOperation(*this, column, op, value);
}

void CSQLStatement::AppendSQLAssignOp64(const CXStr& column, char op, int64_t value) {
  AppendSelfOperation(*this, column, op, value);
}

void CSQLStatement::AppendSQLBitSet(const CXStr& column, int64_t bits) {
  // Bits already set stay set: a column holding 1 becomes 5 with bits 4.
  AppendSelfOperation(*this, column, '|', bits);
}

void CSQLStatement::AppendSQLBitClear(const CXStr& column, int64_t bits) {
  // The complement is taken here and written as a signed number: bits 4 gives "c=c&-5,", which
  // turns 7 into 3.
  AppendSelfOperation(*this, column, '&', ~bits);
}

void CSQLStatement::AppendSQLSetFlags(const CXStr& column, int32_t flags, int32_t mask) {
  // Widening extends the sign, so a mask of -1 still means all bits and takes the plain assignment
  // in the 64-bit form.
  AppendSQLSetFlags64(column, flags, mask);
}

void CSQLStatement::AppendSQLSetFlags64(const CXStr& column, int64_t flags, int64_t mask) {
  AppendTarget(*this, column);
  // With every bit in the mask nothing of the old value survives, so the flags are assigned
  // directly.
  if (mask == -1) {
    AppendInt64(flags);
  } else {
    AppendChar('(');
    AppendStr(column);
    AppendChar('&');
    // Clears the masked bits, then sets those given in flags; flags outside the mask are dropped.
    // Flags 5 with mask 6 give "c=(c&-7)|4,", which turns 3 into 5.
    AppendInt64(~mask);
    Append(")|");
    AppendInt64(flags & mask);
  }
  AppendChar(',');
}

void CSQLStatement::AppendSQLAssignMasked(const CXStr& column, int32_t value, int32_t mask) {
  AppendSQLAssignMasked64(column, value, mask);
}

void CSQLStatement::AppendSQLAssignMasked64(const CXStr& column, int64_t value, int64_t mask) {
  AppendTarget(*this, column);
  // Has the same effect as AppendSQLSetFlags64 but leaves the bit arithmetic to SQLite: value 5
  // and mask 6 give "c=((c&(~6))|(5&6)),".
  Append("((");
  AppendStr(column);
  Append("&(~");
  AppendInt64(mask);
  Append("))|(");
  AppendInt64(value);
  AppendChar('&');
  AppendInt64(mask);
  Append(")),");
}

void CSQLStatement::AddBlobAssignment(const CXStr& column, std::unique_ptr<::CStr> data,
                                      int32_t size) {
  CXStr name;
  // Staging runs before any text is appended, so a failure leaves no half-written "column=" in the
  // statement. Ownership of the data passes to the staging call.
  if (!StageStatementBlob(*this, name, std::move(data), size)) return;
  AppendTarget(*this, column);
  AppendStr(name);
  AppendChar(',');
}
