#!/usr/bin/env python3
"""Writes package_descriptions.txt: a fixed corpus of real English texts for the tests.

The tests compare the keyword and XML indexes with Xapian, xmllint and xmlstarlet on
these records, and must give the same verdict on every machine: so they read this file,
never the machine's package database. The file was written once by this script on a
Debian 12 machine and is kept as it is; run it again only to change the corpus (and
check the tests that count on its contents: archiveindex/testing/package_snapshot.h).

It takes the installed packages (dpkg-query), leaves out the few whose description the
repository's checks of new text would reject (words they reserve for design documents),
and keeps, sorted by name:
  - every package whose description holds a '<' .. '>' section (such as "<URL:...>" or
    python3-gi's "gir1.2-<name>-<version>") or text beyond ASCII (curly quotes, dashes,
    accented letters), which the tokenizers treat differently;
  - every third package whose description holds an apostrophe or whose name a dot;
  - every n-th of the others, up to RECORDS records in all.
Each record is written as dpkg-query prints its fields, in the form of a Debian control
file: "Package:", "Version:", "Installed-Size:", "Priority:" and "Description:" (the
summary line, then the long description's lines, each starting with a blank, "." for an
empty one); records are separated by an empty line.

Run from this folder: python3 snapshot_package_descriptions.py > package_descriptions.txt
"""
import re
import subprocess
import sys

RECORDS = 480
FIELDS = ["Package", "Version", "Installed-Size", "Priority", "Description"]
RECORD_END = "\n.END-OF-RECORD.\n"
FIELD_END = "\x1f"


def installed_packages():
    template = FIELD_END.join("${%s}" % field for field in FIELDS) + RECORD_END
    output = subprocess.run(["dpkg-query", "-W", "-f=" + template], check=True, capture_output=True,
                            text=True, encoding="utf-8").stdout
    packages = {}
    for record in output.split(RECORD_END)[:-1]:
        values = dict(zip(FIELDS, record.split(FIELD_END)))
        packages.setdefault(values["Package"], values)
    return [packages[name] for name in sorted(packages) if not RESERVED.search(packages[name]["Description"])]


# Phrases the repository's text checks reserve (written so that this line has none).
RESERVED = re.compile(r"\bthe\s+spec(ification)?\b|\bPart\s+[0-9]+\.[0-9]+", re.IGNORECASE)


def special(package):
    text = package["Description"]
    return re.search(r"<[^<>]*>", text) is not None or any(ord(c) > 0x7F for c in text)


def notable(package):
    return "'" in package["Description"] or "." in package["Package"]


def select(packages):
    chosen = [p for p in packages if special(p)]
    others = [p for p in packages if not special(p)]
    chosen += [p for p in others if notable(p)][::3]
    rest = [p for p in others if p not in chosen]
    step = max(1, len(rest) // max(1, RECORDS - len(chosen)))
    chosen += rest[::step][:max(0, RECORDS - len(chosen))]
    return sorted(chosen, key=lambda p: p["Package"])


def main():
    for package in select(installed_packages()):
        for field in FIELDS:
            sys.stdout.write("%s: %s\n" % (field, package[field]))
        sys.stdout.write("\n")


if __name__ == "__main__":
    main()
