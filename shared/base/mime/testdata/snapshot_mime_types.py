#!/usr/bin/env python3
"""Writes mime.types: the extension lines of Debian 12's /etc/mime.types, for
mime_type_table_test.

The test compares CMimeTypeTable with the system's list, and must give the same verdict
on every machine: so it reads this copy, never /etc/mime.types (a configuration file that
a machine's administrator may edit, and that the package media-types changes between
versions). It was written once by this script from media-types 10.0.0 and is kept as it
is: every line that names a type and at least one extension, in the file's order.

Run from this folder: python3 snapshot_mime_types.py
"""
SOURCE = "/etc/mime.types"


def main():
    with open(SOURCE, encoding="utf-8") as source:
        lines = [line.rstrip("\n") for line in source]
    kept = [line for line in lines if line and not line.startswith("#") and len(line.split()) > 1]
    with open("mime.types", "w", encoding="utf-8") as out:
        out.write("# The lines with extensions of " + SOURCE + " of Debian 12 (media-types).\n")
        out.write("\n".join(kept) + "\n")


if __name__ == "__main__":
    main()
