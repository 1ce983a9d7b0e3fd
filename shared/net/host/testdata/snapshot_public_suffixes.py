#!/usr/bin/env python3
"""Writes public_suffix_list.dat: the rules of the public suffix list, for host_info_test.

The test compares the registrable domains of CHostInfo with the list's, and must give
the same verdict on every machine: so it reads this copy, never the machine's
/usr/share/publicsuffix (a package that is not always installed, and whose list grows
with each version). It was written once by this script from Debian 12's publicsuffix
package and is kept as it is: the list's licence header and every rule line (both the
ICANN and the private section), without the other comments and empty lines.

Run from this folder: python3 snapshot_public_suffixes.py
"""
SOURCE = "/usr/share/publicsuffix/public_suffix_list.dat"


def main():
    with open(SOURCE, encoding="utf-8") as source:
        lines = source.read().splitlines()
    header = []
    for line in lines:
        if not line.startswith("//"):
            break
        header.append(line)
    rules = [line for line in lines if line and not line.startswith("//")]
    with open("public_suffix_list.dat", "w", encoding="utf-8") as out:
        out.write("\n".join(header + ["// Rules taken from " + SOURCE + " (Debian 12)."] + rules) + "\n")


if __name__ == "__main__":
    main()
