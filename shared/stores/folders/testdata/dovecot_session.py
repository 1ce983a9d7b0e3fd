# Drives a private Dovecot through its pre-authenticated imap program (imaplib's
# IMAP4_stream) for the mail-folder comparison: appends the message files in order,
# reports UIDs and sizes, runs a table of operations, then reports flags, the copies'
# target and every message whose text does not read back equal to its file.
#
# Arguments: the imap command line, the message folder (files read in name order), the
# operations (";"-separated: "add <uid> <bits>", "remove <uid> <bits>", "copy <uid>",
# "expunge"). Flag bits as the folder stores them: 1 seen, 4 deleted, 8 answered,
# 16 draft, 32 flagged.
# Output lines: "message <uid> <size>", "expunge <numbers...>", "flags <uid> <bits>",
# "copy <uid> <size>", "differs <uid>".
import imaplib
import os
import re
import sys

FLAGS = [(1, "\\Seen"), (4, "\\Deleted"), (8, "\\Answered"), (16, "\\Draft"), (32, "\\Flagged")]


def flag_list(bits):
    return "(" + " ".join(name for bit, name in FLAGS if bits & bit) + ")"


def fetch_pairs(imap, item):
    typ, data = imap.uid("FETCH", "1:*", "(UID " + item + ")")
    assert typ == "OK", data
    pairs = []
    for line in data:
        if not isinstance(line, bytes):
            continue
        text = line.decode()
        uid = int(re.search(r"UID (\d+)", text).group(1))
        pairs.append((uid, text))
    return pairs


def main():
    command, folder, operations = sys.argv[1], sys.argv[2], sys.argv[3]
    names = sorted(os.listdir(folder))
    imap = imaplib.IMAP4_stream(command)
    imap.create("Copies")
    originals = {}
    for uid, name in enumerate(names, 1):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        originals[uid] = data
        typ, answer = imap.append("INBOX", None, None, data)
        assert typ == "OK", answer
    imap.select("INBOX")
    for uid, text in fetch_pairs(imap, "RFC822.SIZE"):
        print("message", uid, re.search(r"RFC822.SIZE (\d+)", text).group(1))
    for operation in filter(None, operations.split(";")):
        words = operation.split()
        if words[0] in ("add", "remove"):
            sign = "+" if words[0] == "add" else "-"
            imap.uid("STORE", words[1], sign + "FLAGS.SILENT", flag_list(int(words[2])))
        elif words[0] == "copy":
            imap.uid("COPY", words[1], "Copies")
        elif words[0] == "expunge":
            typ, numbers = imap.expunge()
            print("expunge", *[n.decode() for n in numbers if n is not None])
    for uid, text in fetch_pairs(imap, "FLAGS"):
        flags = re.search(r"FLAGS \(([^)]*)\)", text).group(1).split()
        print("flags", uid, sum(bit for bit, name in FLAGS if name in flags))
    typ, data = imap.uid("FETCH", "1:*", "(UID BODY.PEEK[])")
    for item in data:
        if isinstance(item, tuple):
            uid = int(re.search(rb"UID (\d+)", item[0]).group(1))
            if item[1] != originals[uid]:
                print("differs", uid)
    imap.select("Copies")
    for uid, text in fetch_pairs(imap, "RFC822.SIZE"):
        print("copy", uid, re.search(r"RFC822.SIZE (\d+)", text).group(1))
    imap.logout()


main()
