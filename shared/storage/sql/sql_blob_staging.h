// StageStatementBlob: stages blob data on a statement for its next Prepare, the step the
// INSERT and UPDATE builders share (AddBlobValue, AddBlobAssignment).
//
// Interface: StageStatementBlob(statement, out, data, size) appends a new CSQLBlob to the
// statement's blobs (the data when given, else `size` zero bytes) and writes its
// parameter name "$BLOB<n>" into out, n being the blob's index; false (nothing written,
// the data released) when the list cannot grow.
#ifndef SHARED_STORAGE_SQL_SQL_BLOB_STAGING_H
#define SHARED_STORAGE_SQL_SQL_BLOB_STAGING_H

#include <cstdint>
#include <memory>

class CStr;
class CSQLStatement;
class CXStr;

bool StageStatementBlob(CSQLStatement& statement, CXStr& out, std::unique_ptr<CStr> data,
                        int32_t size);

#endif  // SHARED_STORAGE_SQL_SQL_BLOB_STAGING_H
