#!/usr/bin/env python3
"""Writes ip_list_vectors.inc: expected results of address lists for the C++ tests.

The expectations come from Python's ipaddress, not from the code under test: every
address is parsed and split into its octets by ipaddress.IPv4Address, and an entry's
octet patterns become sets of octet values 0-255 by the rules of the list format:

  "a-b"            the values a..b (ends saturate: a range past 255 ends at 255;
                   an end without digits admits nothing)
  "*"              every value
  "*t"             values whose text is longer than t and ends with t
  "t*"             values whose text begins with t
  "x*y", "x?y"     values whose text matches the wildcard (fnmatch)
  a number         that value (leading digits; none admits nothing)

An entry matches an address when each octet's value lies in its set. Where an entry's
sets are intervals, the entry is also turned into ipaddress networks (a "*" tail becomes
a prefix length, intervals become summarize_address_range blocks) and membership by
network must agree with membership by octet; the script stops if they ever differ.

A list of plain addresses only compares texts exactly; rows with such lists use the
canonical address text, so text and address equality coincide except where an entry
is written differently (a leading zero), which the script then reports as no match.

Run from this folder: python3 gen_ip_list_vectors.py > ip_list_vectors.inc
"""
import fnmatch
import ipaddress
import itertools
import re

ADDRESSES = [
    "0.0.0.0", "255.255.255.255", "0.0.0.1", "255.255.255.254", "1.0.0.1",
    "1.2.3.0", "1.2.3.1", "1.2.3.4", "1.2.3.5", "1.2.3.9", "1.2.3.10", "1.2.3.15",
    "1.2.3.19", "1.2.3.25", "1.2.3.105", "1.2.3.199", "1.2.3.200", "1.2.3.255",
    "10.0.0.0", "10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.10", "10.0.0.50",
    "10.0.0.51", "10.0.0.255", "11.1.1.1", "127.0.0.1", "172.15.255.255",
    "172.16.0.0", "172.20.1.1", "172.31.255.255", "172.32.0.0", "192.168.1.0",
    "192.168.1.1", "192.168.3.200", "192.168.5.255", "192.168.6.1", "8.8.8.8",
]

SETS = [
    ["10.0.0.*", "10.0.0.1"],
    ["10.0.0.1", "10.0.0.2"],
    ["192.168.1-5.*"],
    ["1.2.3.*5"],
    ["1.2.3.1*"],
    ["1.2.3"],
    ["10.0.0.1-50"],
    ["172.16-31.*.*"],
    ["*.*.*.*"],
    ["0.0.0.0", "255.255.255.255"],
    ["0.0.0.*", "255.255.255.*"],
    ["1.2.3.1-300"],
    ["1.2.3.200-4294967297"],
    ["1.2.3.1?"],
    ["1.2.3.1*5"],
    ["1.2.3.1234*", "1.2.3.*1234", "1.2.3.1???"],
    ["1.2.3.?"],
    ["*.0.0.1", "127.*.*.*"],
    ["10.0.0.010", "11.*.*.*"],
    ["10.0.0.010"],
    ["10.0.0.x-y", "10.0.0.abc", "10.0.0.-5", "10.0.0.5-"],
    ["1.2.3.4.5", "1.2.3.4"],
    ["10.0.0.50-1"],
    [],
    ["255.255.255.2-255", "*.255.255.255"],
    ["192.168.*.1", "1*.*.*.*", "*2.*.*.*"],
]

ACCESS = [
    # allowed-only, denied, exceptions (None: no list; []: present but empty)
    (["10.0.0.*"], ["10.0.0.5"], ["192.168.1.1"]),
    (None, ["10.0.0.*", "172.16-31.*.*"], ["10.0.0.5", "172.20.1.1"]),
    ([], None, None),
    (None, None, None),
    (None, ["*.*.*.*"], ["127.0.0.1"]),
    (None, [], []),
    (["0.0.0.0", "255.255.255.255"], None, ["8.8.8.8"]),
    (None, ["0.0.0.*", "255.255.255.255"], None),
]

ALL = frozenset(range(256))


def leading(text):
    match = re.match(r"[0-9]+", text)
    return int(match.group()) if match else None


def octet_set(part):
    """The octet values an octet pattern admits, and whether it is an interval kind."""
    if "-" in part:
        low, high = leading(part), leading(part.split("-", 1)[1])
        if low is None or high is None:
            return frozenset(), True
        return frozenset(range(low, min(high, 255) + 1)), True
    if part.startswith("*"):
        if part == "*":
            return ALL, True
        tail = part[1:]
        return frozenset(v for v in ALL if len(str(v)) > len(tail) and str(v).endswith(tail)), False
    if "*" in part:
        if part.endswith("*"):
            head = part[:-1]
            return frozenset(v for v in ALL if str(v).startswith(head)), False
        return frozenset(v for v in ALL if fnmatch.fnmatchcase(str(v), part)), False
    if "?" in part:
        return frozenset(v for v in ALL if fnmatch.fnmatchcase(str(v), part)), False
    value = leading(part)
    return (frozenset([value]) if value is not None and value <= 255 else frozenset()), True


def entry_sets(entry):
    parts = entry.split(".")
    if len(parts) != 4:
        return None
    return [octet_set(part) for part in parts]


def networks(sets):
    """ipaddress networks covering exactly the product of interval octet sets, or None."""
    if sets is None or not all(interval for _, interval in sets):
        return None
    values = [sorted(s) for s, _ in sets]
    full = 4
    while full > 0 and set(values[full - 1]) == ALL:
        full -= 1
    if any(not v for v in values):
        return []
    head = values[:full]
    if full and len(list(itertools.product(*head[:-1]))) > 4096:
        return None
    result = []
    prefix_bits = 8 * full
    if full == 0:
        return [ipaddress.IPv4Network("0.0.0.0/0")]
    for fixed in itertools.product(*head[:-1]):
        last = head[-1]
        # the last fixed octet's values form one interval here: summarize it as a block
        low = bytes(list(fixed) + [last[0]] + [0] * (4 - full))
        high = bytes(list(fixed) + [last[-1]] + [255] * (4 - full))
        assert last == list(range(last[0], last[-1] + 1))
        result.extend(ipaddress.summarize_address_range(
            ipaddress.IPv4Address(low), ipaddress.IPv4Address(high)))
    assert all(net.prefixlen >= 0 for net in result) and prefix_bits >= 0
    return result


def entry_matches(entry, address):
    sets = entry_sets(entry)
    if sets is None:
        return False
    octets = ipaddress.IPv4Address(address).packed
    by_octet = all(octet in s for octet, (s, _) in zip(octets, sets))
    nets = networks(sets)
    if nets is not None:
        by_network = any(ipaddress.IPv4Address(address) in net for net in nets)
        if by_network != by_octet:
            raise SystemExit(f"oracle disagrees with itself on {entry} {address}")
    return by_octet


def is_plain(entry):
    parts = entry.split(".")
    return len(parts) == 4 and all(
        "-" not in p and "*" not in p and "?" not in p for p in parts)


def find(entries, address):
    ipaddress.IPv4Address(address)  # every test address is a real one
    if all(is_plain(e) for e in entries):
        return next((i for i, e in enumerate(entries) if e == address), -1)
    return next((i for i, e in enumerate(entries) if entry_matches(e, address)), -1)


def decide(allow, deny, exceptions, address):
    if allow is not None:
        named = find(allow, address) >= 0
        return named, named
    if exceptions is not None and find(exceptions, address) >= 0:
        return True, True
    if deny is not None and find(deny, address) >= 0:
        return False, False
    return True, False


def c_list(entries):
    return "nullptr" if entries is None else '"' + " ".join(entries) + '"'


def main():
    print("// Generated by gen_ip_list_vectors.py from Python's ipaddress; do not edit.")
    print("// Entries of a list are separated by one blank.")
    print("const SetVector kSetVectors[] = {")
    for entries in SETS:
        for address in ADDRESSES:
            print(f'    {{{c_list(entries)}, "{address}", {find(entries, address)}}},')
    print("};")
    print()
    print("const AccessVector kAccessVectors[] = {")
    for allow, deny, exceptions in ACCESS:
        for address in ADDRESSES:
            allowed, named = decide(allow, deny, exceptions, address)
            print(f'    {{{c_list(allow)}, {c_list(deny)}, {c_list(exceptions)}, "{address}", '
                  f'{str(allowed).lower()}, {str(named).lower()}}},')
    print("};")


if __name__ == "__main__":
    main()
