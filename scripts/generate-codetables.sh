#!/bin/sh
# Makes the double-byte table files in ./codetables again from glibc's iconv
# (tools/codetables/generate_code_tables.cpp). Run from the repository's top folder;
# commit the result.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -o "$work/generate_code_tables" tools/codetables/generate_code_tables.cpp
mkdir -p codetables
"$work/generate_code_tables" codetables
