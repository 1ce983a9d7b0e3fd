#!/usr/bin/env python3
"""Writes the real XML files that xml_real_files_test.cpp reads, from Debian packages.

The test compares the XML tree with Python's ElementTree on files that other projects
wrote, and must give the same verdict on every machine: so it reads these copies, never
the machine's /usr/share. They were written once by this script on a Debian 12 machine
and are kept as they are.

  freedesktop_mime_types.xml  shared-mime-info's freedesktop.org.xml, cut to every 20th
                              <mime-type> element (its DOCTYPE with an internal subset,
                              comments and translations into many scripts kept);
  msbuild_nasm.xml            cmake-data's Templates/MSBuild/nasm.xml, whole;
  iso_4217.xml                iso-codes' ISO 4217 currency list, whole.

Run from this folder: python3 snapshot_real_xml.py
"""
import glob
import re
import shutil

MIME_SOURCE = "/usr/share/mime/packages/freedesktop.org.xml"
MIME_STEP = 20


def write_mime_types():
    with open(MIME_SOURCE, encoding="utf-8") as source:
        text = source.read()
    starts = [match.start() for match in re.finditer(r"^  <mime-type ", text, re.MULTILINE)]
    end = text.index("</mime-info>")
    elements = [text[start:next_start] for start, next_start in zip(starts, starts[1:] + [end])]
    with open("freedesktop_mime_types.xml", "w", encoding="utf-8") as out:
        out.write(text[:starts[0]])
        out.write("".join(elements[::MIME_STEP]))
        out.write(text[end:])


def main():
    write_mime_types()
    shutil.copyfile(sorted(glob.glob("/usr/share/cmake-*/Templates/MSBuild/nasm.xml"))[0], "msbuild_nasm.xml")
    shutil.copyfile("/usr/share/xml/iso-codes/iso_4217.xml", "iso_4217.xml")


if __name__ == "__main__":
    main()
