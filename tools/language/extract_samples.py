#!/usr/bin/env python3
"""Sample texts for the language fingerprints, from installed Debian packages.

Usage: extract_samples.py <sample folder> <hold-out folder>

For every language it writes "<name>.txt" into the sample folder (the training text for
qzvfingerprint) and into the hold-out folder (paragraphs kept apart for the accuracy
test), both in the language's character set, paragraphs separated by blank lines. The
manual pages of one page in ten are held out, so no hold-out paragraph was seen in
training. It prints "<package> <version>" for every source it read.

Running text comes from the translated manual pages (roff markup stripped); Icelandic
and Afrikaans, which have none, from the spelling dictionaries' word lists.
"""
import gzip
import os
import re
import subprocess
import sys

# name, source package, manual folder or dictionary, character set
LANGUAGES = [
    ("norwegian", "manpages-nb", "man:nb", "cp1252"),
    ("french", "manpages-fr", "man:fr", "cp1252"),
    ("german", "manpages-de", "man:de", "cp1252"),
    ("italian", "manpages-it", "man:it", "cp1252"),
    ("chinese-big5", "manpages-zh", "man:zh_TW", "BIG5"),
    ("chinese-gb2312", "manpages-zh", "man:zh_CN", "GB2312"),
    ("spanish", "manpages-es", "man:es", "cp1252"),
    ("portuguese", "manpages-pt-br", "man:pt_BR", "cp1252"),
    ("danish", "manpages-da", "man:da", "cp1252"),
    ("icelandic", "hunspell-is", "dic:is_IS", "cp1252"),
    ("swedish", "manpages-sv", "man:sv", "cp1252"),
    ("finnish", "manpages-fi", "man:fi", "cp1252"),
    ("dutch", "manpages-nl", "man:nl", "cp1252"),
    ("english", "manpages", "man:", "cp1252"),
    ("polish", "manpages-pl", "man:pl", "iso8859-2"),
    ("czech-iso8859_2", "manpages-cs", "man:cs", "iso8859-2"),
    ("hungarian", "manpages-hu", "man:hu", "iso8859-2"),
    ("turkish", "manpages-tr", "man:tr", "iso8859-9"),
    ("romanian", "manpages-ro", "man:ro", "iso8859-2"),
    ("afrikaans", "hunspell-af", "dic:af_ZA", "cp1252"),
]

HOLD_OUT_EVERY = 10
HOLD_OUT_PARAGRAPHS = 12
HOLD_OUT_MAX_BYTES = 600
TRAINING_MAX_BYTES = 2_000_000
WORDS_PER_PARAGRAPH = 40

# Romanian comma-below letters have no ISO-8859-2 code; their cedilla twins do.
ROMANIAN_COMMAS = str.maketrans("șțȘȚ", "şţŞŢ")

TEXT_MACROS = {"B", "I", "BI", "BR", "IB", "IR", "RB", "RI", "SH", "SS", "SM", "SB"}


def package_files(package):
    listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True)
    return sorted(line for line in listed.stdout.splitlines() if os.path.isfile(line))


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                          text=True, check=True).stdout


def strip_escapes(line):
    line = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", line)
    line = re.sub(r"\\\*(\[[^\]]*\]|\(..|.)", "", line)
    line = re.sub(r"\\\((..)", " ", line)
    line = re.sub(r"\\\[[^\]]*\]", " ", line)
    line = re.sub(r"\\s[-+]?\d+", "", line)
    line = line.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "").replace("\\ ", " ")
    return re.sub(r"\\.", "", line)


def roff_paragraphs(path):
    """The prose of a manual page, one paragraph a string."""
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as page:
        lines = page.read().splitlines()
    paragraphs, current = [], []
    in_example = False
    for line in lines:
        if line.startswith((".", "'")):
            parts = line[1:].split(None, 1)
            macro = parts[0] if parts else ""
            if macro in ("nf", "EX"):
                in_example = True
            elif macro in ("fi", "EE"):
                in_example = False
            if macro in TEXT_MACROS and len(parts) > 1 and macro not in ("SH", "SS"):
                current.append(strip_escapes(parts[1].replace('"', "")))
            elif macro in ("PP", "P", "LP", "SH", "SS", "TP", "IP", "HP", "sp", "br"):
                if current:
                    paragraphs.append(" ".join(current))
                current = []
            continue
        if in_example:
            continue
        text = strip_escapes(line).strip()
        if text:
            current.append(text)
        elif current:
            paragraphs.append(" ".join(current))
            current = []
    if current:
        paragraphs.append(" ".join(current))
    return [re.sub(r"\s+", " ", paragraph).strip() for paragraph in paragraphs]


def is_prose(paragraph):
    letters = sum(1 for c in paragraph if c.isalpha())
    return len(paragraph) >= 120 and letters >= 0.7 * len(paragraph) and "--" not in paragraph


def cut(paragraph, limit):
    if len(paragraph) <= limit:
        return paragraph
    return paragraph[:limit].rsplit(" ", 1)[0]


ENGLISH_WORDS = {"the", "is", "of", "and", "to", "a", "in", "that", "for", "with", "are", "be", "this", "if"}


def is_in_language(paragraph, name):
    """False for the untranslated English left in translated pages."""
    words = paragraph.lower().split()
    if name.startswith("chinese"):
        return sum(1 for c in paragraph if ord(c) > 0x2E80) >= 0.3 * len(paragraph)
    if name == "english" or not words:
        return True
    return sum(1 for word in words if word in ENGLISH_WORDS) < 0.05 * len(words)


def manual_samples(package, folder, name):
    root = "/usr/share/man/" + (folder + "/" if folder else "")
    pages = [path for path in package_files(package)
             if path.startswith(root) and path.endswith(".gz") and "/man" in path[len(root) - 1:]]
    if not folder:  # English pages lie directly below /usr/share/man/manN/
        pages = [path for path in pages if re.match(r"/usr/share/man/man\d", path)]
    # Each distinct paragraph once (translations repeat their licence text on every page).
    unique, seen = [], set()
    for page in pages:
        for paragraph in roff_paragraphs(page):
            if paragraph and paragraph not in seen and is_in_language(paragraph, name):
                seen.add(paragraph)
                unique.append(paragraph)
    # Every k-th prose paragraph is held out, k chosen so that small translations still
    # give their share of hold-out paragraphs.
    prose = [paragraph for paragraph in unique if is_prose(paragraph)]
    every = max(2, min(HOLD_OUT_EVERY, len(prose) // HOLD_OUT_PARAGRAPHS))
    held_set = set(prose[::every][:HOLD_OUT_PARAGRAPHS])
    training = [paragraph for paragraph in unique if paragraph not in held_set]
    return training, [cut(paragraph, HOLD_OUT_MAX_BYTES) for paragraph in prose[::every][:HOLD_OUT_PARAGRAPHS]]


def dictionary_samples(dictionary):
    with open("/usr/share/hunspell/%s.aff" % dictionary, "rb") as affix:
        found = re.search(rb"^SET\s+(\S+)", affix.read(), re.M)
    encoding = found.group(1).decode() if found else "iso8859-1"
    with open("/usr/share/hunspell/%s.dic" % dictionary, encoding=encoding, errors="replace") as words:
        entries = words.read().splitlines()[1:]
    words = [entry.split("/")[0].strip() for entry in entries if entry.strip()]
    training_words = [word for number, word in enumerate(words) if number % HOLD_OUT_EVERY]
    held_words = [word for number, word in enumerate(words) if number % HOLD_OUT_EVERY == 0]
    group = lambda items: [" ".join(items[start:start + WORDS_PER_PARAGRAPH])
                           for start in range(0, len(items), WORDS_PER_PARAGRAPH)]
    # Hold-out paragraphs from across the alphabet, not only its first letters.
    held = group(held_words)
    step = max(1, len(held) // HOLD_OUT_PARAGRAPHS)
    return group(training_words), [cut(paragraph, HOLD_OUT_MAX_BYTES) for paragraph in held[::step]][:HOLD_OUT_PARAGRAPHS]


def encode(paragraphs, charset):
    text = "\n\n".join(paragraphs) + "\n"
    if charset in ("GB2312", "BIG5"):
        return subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", charset], input=text.encode("utf-8"),
                              capture_output=True, check=False).stdout
    return text.translate(ROMANIAN_COMMAS).encode(charset, errors="replace")


def main():
    sample_folder, hold_out_folder = sys.argv[1], sys.argv[2]
    seen = set()
    for name, package, source, charset in LANGUAGES:
        kind, where = source.split(":", 1)
        training, held = manual_samples(package, where, name) if kind == "man" else dictionary_samples(where)
        sample = encode(training, charset)[:TRAINING_MAX_BYTES]
        with open(os.path.join(sample_folder, name + ".txt"), "wb") as out:
            out.write(sample)
        with open(os.path.join(hold_out_folder, name + ".txt"), "wb") as out:
            out.write(encode(held, charset))
        if package not in seen:
            seen.add(package)
            print(package, package_version(package))


if __name__ == "__main__":
    main()
