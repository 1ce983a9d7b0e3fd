#!/usr/bin/python3
# Writes Exchange journal reports and Outlook 2003 welcome messages made by Python's
# email package into the folder given, for the mailbox provider's reading tests.
#
# For each case <name> (listed one a line in "cases", in the order they are to be
# received): <name>.eml the message as it lies in the mailbox; for a report
# <name>.expected the enclosed message as it was put in, <name>.sender, <name>.id and
# <name>.recipients the envelope; a case without <name>.expected is to be skipped (-1,
# nothing written). The reports are padded so that the markers the reader looks for
# straddle its 8192-byte reads.
import email.policy
import os
import sys
from email.message import EmailMessage
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

POLICY = email.policy.SMTP
PIECE = 8192
folder = sys.argv[1]
cases = []


def write(name, suffix, data):
    with open(os.path.join(folder, name + suffix), 'wb') as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def enclosed(number, body_lines, tail):
    message = EmailMessage(policy=POLICY)
    message['From'] = 'Alice Example <alice@example.test>'
    message['To'] = 'bob@example.test, carol@example.test'
    message['Subject'] = 'Quarterly figures %d' % number
    message['Message-ID'] = '<q%d@example.test>' % number
    message['Date'] = 'Tue, 15 Dec 2026 14:45:55 +0100'
    body = ''.join('line %05d of the quarterly figures\n' % i for i in range(body_lines))
    message.set_content(body + 'x' * tail + '\n', cte='7bit')
    return message


def report(inner, envelope, html=False):
    outer = MIMEMultipart('mixed', policy=POLICY)
    outer['From'] = 'Microsoft Exchange <postmaster@example.test>'
    outer['To'] = 'journal@example.test'
    outer['Subject'] = inner['Subject']
    outer['Content-Identifer'] = 'ExJournalReport'
    outer.attach(MIMEText(envelope, 'html' if html else 'plain'))
    outer.attach(MIMEMessage(inner))
    return outer.as_bytes(policy=POLICY)


def add_report(name, inner, envelope, sender, message_id, recipients, html=False):
    data = report(inner, envelope, html)
    expected = inner.as_bytes(policy=POLICY)
    assert expected in data
    write(name, '.eml', data)
    write(name, '.expected', expected)
    write(name, '.sender', sender)
    write(name, '.id', message_id)
    write(name, '.recipients', recipients)
    cases.append(name)


def plain_envelope(number, recipients):
    return ('Sender: alice@example.test\nSubject: Quarterly figures %d\n'
            'Message-Id: <q%d@example.test>\nRecipients: %s\n' % (number, number, recipients))


def closing_marker(data):
    boundary = data.split(b'boundary="', 1)[1].split(b'"', 1)[0]
    return data.rfind(b'\r\n--' + boundary + b'--')


def padded_report(number, marker_offset, body_lines):
    """A report whose closing marker ("\\r\\n--boundary") starts marker_offset bytes
    before the end of a read: each byte of the last body line moves it by one."""
    tail = 0
    for _ in range(400):
        inner = enclosed(number, body_lines, tail)
        data = report(inner, plain_envelope(number, 'bob@example.test'))
        needed = -(closing_marker(data) + marker_offset) % PIECE
        if needed == 0:
            return inner
        if tail + needed < 900:
            tail += needed
        else:
            body_lines += max(1, needed // 40)
            tail = 0
    raise SystemExit('no padding places the marker at %d' % marker_offset)


# The closing marker straddling the first and the second read, and a small report.
number = 0
for offset in (1, 2, 20, 37):
    for body_lines in (220, 450):
        number += 1
        inner = padded_report(number, offset, body_lines)
        add_report('straddle%02d' % number, inner, plain_envelope(number, 'bob@example.test'),
                   'alice@example.test', 'q%d@example.test' % number, 'bob@example.test')
number += 1
add_report('small', enclosed(number, 2, 0), plain_envelope(number, 'bob@example.test, carol@example.test'),
           'alice@example.test', 'q%d@example.test' % number, 'bob@example.test, carol@example.test')

# An envelope long enough that its own closing marker and the enclosed message's header
# end lie beyond the first read.
number += 1
many = ',\n '.join('user%03d@example.test' % i for i in range(400))
add_report('longenvelope', enclosed(number, 3, 0), plain_envelope(number, many), 'alice@example.test',
           'q%d@example.test' % number, many.replace('\n', '\r\n'))

# An HTML envelope, as Exchange writes it: line breaks as <BR>, the Message-ID escaped.
number += 1
html = ('<html><body><p>Sender: alice@example.test<BR>Subject: Quarterly figures %d<BR>'
        'Message-ID: &lt;q%d@example.test&gt;<BR>Recipients: bob@example.test, '
        '&quot;Carol&quot;&nbsp;&lt;carol@example.test&gt;</p></body></html>\n' % (number, number))
add_report('html', enclosed(number, 3, 0), html, 'alice@example.test', 'q%d@example.test' % number,
           'bob@example.test, "Carol" <carol@example.test>', html=True)

# Outlook 2003's welcome message, and copies that lack one of its three lines.
welcome_lines = {
    'Subject': 'Welcome to Microsoft Office Outlook 2003',
    'From': 'Microsoft Office Outlook 2003 Team <outlook_2003_team@microsoft.com>',
    'To': '"New Outlook User" <>',
}
for missing in (None, 'Subject', 'From', 'To'):
    message = EmailMessage(policy=POLICY)
    for header, value in welcome_lines.items():
        message[header] = value if header != missing else 'Something else <other@example.test>'
    message['Message-ID'] = '<welcome-%s@example.test>' % (missing or 'all')
    message.set_content('Welcome to your new mailbox.\n' * 20, cte='7bit')
    data = message.as_bytes(policy=POLICY)
    name = 'welcome' if missing is None else 'welcome-without-%s' % missing.lower()
    write(name, '.eml', data)
    if missing is not None:
        write(name, '.expected', data)
    cases.append(name)

with open(os.path.join(folder, 'cases'), 'w') as f:
    f.write(''.join(name + '\n' for name in cases))
