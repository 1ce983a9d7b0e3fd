// Test helper for the SQL builders: a database file in a fresh folder, opened through
// CSQLDatabase, and three ways to look at what built SQL does there: run it through the
// engine (Rows, which insists that the text is exactly one statement), run the sqlite3
// shell on the same file (Shell), and the hostile values every builder is tried with.
//
// Interface: SqlBuilderTest (fixture: db, Path(), Exec(sql), Rows(sql, &code), Shell(sql));
// HostileValues(); Text(str).
#ifndef SHARED_STORAGE_SQL_TESTING_SQL_BUILDER_FIXTURE_H
#define SHARED_STORAGE_SQL_TESTING_SQL_BUILDER_FIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/os/processes.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/sql/sql_database.h"

inline std::string Text(const CXStr& text) { return text.GetTextOrEmpty(); }

// Values that would change a statement's meaning if they were not quoted correctly:
// quotes, a placeholder look-alike, subquery and comment openers, statement separators,
// a zero byte (the value ends there), Windows-1252 bytes (0x92 is a right single
// quotation mark there, not an SQL quote) and a backslash.
inline std::vector<std::string> HostileValues() {
  return {"O'Neil",
          "'",
          "''",
          "x' OR '1'='1",
          "$_PRM1",
          "(SELECT name FROM sqlite_master)",
          "-- comment",
          "a'; DROP TABLE t; --",
          std::string("nul\0' OR 1=1 --", 15),
          "caf\xe9 \x92quoted\x92 \xa3"
          "5",
          "back\\slash",
          "%_*?",
          "\"double\""};
}

class SqlBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    ASSERT_EQ(db.OpenOrCreate(Path().c_str()), 0);
  }

  std::string Path() const { return folder.Join("builders.db"); }

  // Runs a plain SQL text (any number of statements); the engine's code.
  int Exec(const std::string& sql) {
    return sqlite3_exec(db.GetHandle(), sql.c_str(), nullptr, nullptr, nullptr);
  }

  // Runs one statement and answers its rows, the columns of each joined by "|" (NULL as
  // "NULL"). The text must hold exactly one statement: anything behind it (other than
  // blanks and ";") fails the test, so a value can never smuggle in a second one.
  std::vector<std::string> Rows(const std::string& sql, int* code = nullptr) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int result = sqlite3_prepare_v2(db.GetHandle(), sql.c_str(), static_cast<int>(sql.size()),
                                    &statement, &tail);
    if (result == SQLITE_OK && tail != nullptr) {
      EXPECT_EQ(strspn(tail, " \n;"), strlen(tail)) << "more than one statement: " << sql;
    }
    while (result == SQLITE_OK || result == SQLITE_ROW) {
      result = sqlite3_step(statement);
      if (result != SQLITE_ROW) break;
      std::string row;
      for (int column = 0; column < sqlite3_column_count(statement); column++) {
        if (column > 0) row += "|";
        const unsigned char* value = sqlite3_column_text(statement, column);
        row += value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    if (code != nullptr) *code = result;
    return rows;
  }

  // The sqlite3 shell's standard output for one SQL text on the same file; the text goes
  // to the shell as one argument, never through a command line.
  std::string Shell(const std::string& sql) {
    CSZList arguments;
    arguments.Add("-batch");
    arguments.Add(Path().c_str());
    arguments.Add(sql.c_str());
    CStr output;
    int32_t exitCode = -1;
    RunProcessCaptureOutput("sqlite3", &arguments, &exitCode, false, &output, 20000);
    EXPECT_EQ(exitCode, 0) << sql;
    return output.GetTextOrEmpty();
  }

  ScopedTestFolder folder;
  CSQLDatabase db;
};

#endif  // SHARED_STORAGE_SQL_TESTING_SQL_BUILDER_FIXTURE_H
