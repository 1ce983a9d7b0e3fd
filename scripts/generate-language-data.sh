#!/bin/sh
# Makes the language detector's data in ./language again (textcat.cfg, one fingerprint
# per language and SOURCES with the package versions the texts came from), and the
# hold-out paragraphs of its accuracy test (shared/email/text/testdata/language/), from
# the Debian packages of translated manual pages and spelling dictionaries
# (tools/language/). Run from the repository's top folder after `make build`.
set -eu

sh scripts/install-deps.sh language-data
cmake --build build --target qzvfingerprint
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/samples" language shared/email/text/testdata/language
python3 tools/language/extract_samples.py "$work/samples" shared/email/text/testdata/language \
  > language/SOURCES

# The order of the lines is the order of comparison, and of equal distances in a result.
{
  echo "# Language fingerprints of the language detector: file, name."
  echo "# Made by scripts/generate-language-data.sh; the sources are listed in SOURCES."
  for name in norwegian french german italian chinese-big5 chinese-gb2312 spanish portuguese \
              danish icelandic swedish finnish dutch english polish czech-iso8859_2 hungarian \
              turkish romanian afrikaans; do
    build/qzvfingerprint "$work/samples/$name.txt" "language/$name.lm"
    echo "data/language/$name.lm $name"
  done
} > language/textcat.cfg
