#!/usr/bin/python3
"""Writes the calendar's time-zone file (timezones/timezones.ics) from the machine's tzdata.

One VTIMEZONE per zone name of zone.tab and zone1970.tab together (zone1970.tab alone lacks
names that clients write, such as Europe/Oslo), each made by libical (Debian's
gir1.2-ical-3.0 with python3-gi) from /usr/share/zoneinfo, with the plain zone name as its
TZID. Run it after a tzdata update and commit the result:

    /usr/bin/python3 tools/tzics/make_timezones.py timezones/timezones.ics

With a zone name instead of a path it prints that zone's VTIMEZONE alone (the tests use
this to check the reader against zdump and zoneinfo without the committed file).
"""
import sys

import gi

gi.require_version('ICalGLib', '3.0')
from gi.repository import ICalGLib  # noqa: E402

TABLES = ('/usr/share/zoneinfo/zone.tab', '/usr/share/zoneinfo/zone1970.tab')


def zone_names():
    names = set()
    for table in TABLES:
        with open(table, encoding='utf-8') as lines:
            for line in lines:
                if line.startswith('#') or not line.strip():
                    continue
                names.add(line.split('\t')[2].strip())
    return sorted(names)


# libical reads the 32-bit part of a zone file and starts the zone's rules anew at its end,
# 2038-01-19 03:14:07, with a block that has this start and a wrong TZOFFSETFROM.
END_OF_32_BITS = 'DTSTART:20380119T031407'


def blocks_of(lines):
    """The VTIMEZONE's lines as the header, its STANDARD/DAYLIGHT blocks and the end."""
    head, blocks, block = [], [], None
    for line in lines:
        if line in ('BEGIN:STANDARD', 'BEGIN:DAYLIGHT'):
            block = [line]
        elif block is not None:
            block.append(line)
            if line.startswith('END:'):
                blocks.append(block)
                block = None
        elif not blocks:
            head.append(line)
    return head, blocks


def rule_without_until(block):
    for line in block:
        if line.startswith('RRULE:'):
            parts = [part for part in line[6:].split(';') if part and not part.startswith('UNTIL=')]
            return ';'.join(sorted(parts))
    return None


def mend_end_of_32_bits(lines):
    """Drops the block that restarts a yearly rule at the 32-bit end and lets the same rule
    of an earlier block run on instead (its UNTIL in 2037 removed)."""
    head, blocks = blocks_of(lines)
    kept = []
    for block in blocks:
        if END_OF_32_BITS in block:
            rule = rule_without_until(block)
            for earlier in reversed(kept):
                if earlier[0] == block[0] and rule and rule_without_until(earlier) == rule:
                    for index, line in enumerate(earlier):
                        if line.startswith('RRULE:'):
                            parts = [p for p in line[6:].split(';') if p and not p.startswith('UNTIL=')]
                            earlier[index] = 'RRULE:' + ';'.join(parts)
                    break
            else:
                kept.append(block)
            continue
        kept.append(block)
    return head + [line for block in kept for line in block] + ['END:VTIMEZONE']


def vtimezone(name):
    zone = ICalGLib.Timezone.get_builtin_timezone(name)
    if zone is None:
        raise SystemExit('libical knows no zone %s' % name)
    text = zone.get_component().as_ical_string().replace('\r\n', '\n')
    lines = text.replace('\n ', '').split('\n')  # unfolded
    # libical files its zones under a prefix of its own; calendars name them plainly.
    lines = ['TZID:' + name if line.startswith('TZID:') else line for line in lines if line]
    return mend_end_of_32_bits(lines)


def main():
    if len(sys.argv) != 2:
        raise SystemExit('usage: make_timezones.py <output .ics> | --names | <zone name>')
    target = sys.argv[1]
    if target == '--names':
        print('\n'.join(zone_names()))
        return
    if not target.endswith('.ics'):
        print('\r\n'.join(vtimezone(target)), end='\r\n')
        return
    out = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//tzics//timezones//EN']
    for name in zone_names():
        out.extend(vtimezone(name))
    out.append('END:VCALENDAR')
    with open(target, 'w', encoding='utf-8', newline='') as file:
        file.write('\r\n'.join(out) + '\r\n')


if __name__ == '__main__':
    main()
