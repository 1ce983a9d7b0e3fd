# Reads delivered messages back through Python's email package and compares each with
# the message that went in: the same headers and body, plus one "Delivered-To:" line
# naming the mailbox at the end of the header.
#
# Argument: a folder of triples <n>.in (the message delivered), <n>.out (the message the
# mailbox holds) and <n>.to (the mailbox address).
# Output: "checked <count>", then one "differs <n>: <reason>" line per message that does
# not match.
import email
import email.policy
import os
import sys


def parse(path):
    with open(path, "rb") as f:
        return email.message_from_bytes(f.read(), policy=email.policy.compat32)


def main():
    folder = sys.argv[1]
    names = sorted(n[:-3] for n in os.listdir(folder) if n.endswith(".in"))
    print("checked", len(names))
    for name in names:
        base = os.path.join(folder, name)
        sent, held = parse(base + ".in"), parse(base + ".out")
        with open(base + ".to") as f:
            address = f.read()
        items = held.items()
        if not items or items[-1] != ("Delivered-To", address):
            print("differs", name + ": the last header is", items[-1:] if items else None)
            continue
        if len(held.get_all("Delivered-To")) != len(sent.get_all("Delivered-To") or []) + 1:
            print("differs", name + ": not exactly one Delivered-To line more")
            continue
        del held._headers[-1]
        if held.as_bytes() != sent.as_bytes():
            print("differs", name + ": headers or body changed")


main()
