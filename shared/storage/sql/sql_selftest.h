// SQLSelfTest: the SQL builders' part of the application's self-test.
//
// Interface: SQLSelfTest() builds, on a table "test" with an INTEGER column "test", a
// SELECT with a type-1 bitmask term (value 2, mask 1799) and answers whether the text came
// out as that select; no database is used. It exercises the builders' string handling at
// start-up.
#ifndef SHARED_STORAGE_SQL_SQL_SELFTEST_H
#define SHARED_STORAGE_SQL_SQL_SELFTEST_H

bool SQLSelfTest();

#endif  // SHARED_STORAGE_SQL_SQL_SELFTEST_H
