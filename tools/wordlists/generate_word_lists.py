#!/usr/bin/env python3
"""Makes the built-in English word list and person-name list of the word sets.

Usage (from the repository's top folder; needs the Debian package scowl, which
scripts/install-deps.sh installs):

    python3 tools/wordlists/generate_word_lists.py

writes shared/email/text/english_word_list.cpp and shared/email/text/person_name_list.cpp.
Commit the result. The output names the scowl version it was made from, so the lists can
be made again and compared.

Sources (SCOWL, Spell Checker Oriented Word Lists, under a permissive licence):
- the English dictionary words: the lower-case words of four and five letters of
  english-words at sizes 10, 20 and 35 (the common words), with the lower-case
  contractions of that length from english-contractions at sizes 10, 35 and 40;
- the English person names: english-proper-names (sizes 35 to 70) and english-upper
  (sizes 10 to 60), without possessives, letters only, 2 to 18 letters, upper case.
Written here: the extra words of mail (abbreviations, computing terms, interjections, a
few foreign words) and the Scandinavian first and family names, which SCOWL has few of.
Text is written as Windows-1252 bytes, the code page of the word sets.
"""

import os
import re
import subprocess
import sys

SCOWL = "/usr/share/dict/scowl"
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUTPUT = os.path.join(TOP, "shared", "email", "text")

DICTIONARY_SOURCES = ["english-words.10", "english-words.20", "english-words.35"]
CONTRACTION_SOURCES = ["english-contractions.10", "english-contractions.35",
                       "english-contractions.40"]
NAME_SOURCES = ["english-proper-names.35", "english-proper-names.40", "english-proper-names.50",
                "english-proper-names.60", "english-proper-names.70", "english-upper.10",
                "english-upper.35", "english-upper.40", "english-upper.50", "english-upper.60"]

# Words the dictionary leaves out: in mail, "mimes" is far more often the plural of the
# MIME acronym than the English word, so it must not count as English.
LEFT_OUT = {"mimes"}

# Four- and five-letter words of mail that a dictionary lacks. A word that the dictionary
# holds already is dropped (and reported).
EXTRA_WORDS = """
a.m. afaik ajax ansi argc args argv async auth bcc'd bimi btrfs bueno
bzip2 cc'd certs chmod chown ciao cifs cname cobol const cpan cpus crlf cron crud danke
dbms dkim dmarc docx dram dword e.g. ebay ebook ehlo emacs emoji enum exec exfat exim expn
ext4 faqs fat32 ftps func fwiw gbps gifs gmail gpus gprs grep gzip haha hallo hdmi hehe
helo hihi hmmm hola href html http httpd https i.e. icann ieee ietf imapd imaps inbox init
ipad ipod ipsec ipv4 ipv6 iscsi jpeg jpgs json kbps ldaps ldif leds linux lmao lmtp lolz
mbit mbox mbps merci msdos mtas muas mysql nein nginx nmap noop nope nosql ntfs ntlm ntpd
oauth ocsp oled otoh p.m. pcie pdfs ph.d pkcs pop3 pop3s posix pptx prego pypi pyzor qmail
qword rbls rcpt regex repo repos rfcs rofl rsync saml sata sftp sha1 smtpd smtps snmp
spamd sram sshd sshfs ssid stdin stdio sudo surbl sync takk thanx tnef todo toml
ttyl uidl uids ucs2 umts unix uribl urls utf-8 vcal vcard vlan vlog vpns vrfy wans webp wget
wifi wiki wikis win32 win64 winnt wpa2 wsdl x.509 x509 xbox xlsx yaml yikes ymmv
adios amigo argh aspx ical iirc rtfm salut senor yahoo skype
""".split()

# Common Norwegian, Swedish and Danish first names (hyphenated double first names among
# them) and family names.
SCANDINAVIAN_NAMES = """
Ole Lars Per Jan Bjørn Knut Nils Arne Svein Terje Geir Tor Rune Jon Hans Kjell Odd Erik
Trond Morten Stein Tore Rolf Leif Harald Olav Gunnar Einar Frode Espen Øyvind Håkon Magnus
Sindre Eirik Even Jørgen Kristian Anders Martin Henrik Fredrik Thomas Andreas Jonas Mathias
Sander Sondre Vegard Ståle Steinar Sigurd Asbjørn Ragnar Reidar Roar Kåre Åge Ivar Ingvar
Olaf Sverre Torbjørn Torstein Gaute Halvard Halvor Aksel Emil Oskar Ludvig Johan Johannes
Karl Gustav Axel Björn Sven Göran Åke Bengt Gösta Stig Ulf Mats Mikael Niklas Pär Jörgen
Rasmus Søren Niels Jens Poul Mogens Bent Preben Jesper Mads Kasper Frederik Christian Torben
Flemming Henning Finn Palle Svend Jørn Ebbe Aage Tage Ove Arvid Egil Gisle Helge Inge Jostein
Kolbjørn Kristoffer Njål Ottar Sigve Snorre Steffen Sturla Torgeir Trygve Vidar Yngve Øystein
Anne Kari Ingrid Liv Marit Hilde Inger Berit Astrid Solveig Randi Bente Hege Tone Siri Silje
Ingeborg Sigrid Ragnhild Gunn Gro Turid Wenche Elin Tove Torill Grete Grethe Kjersti Karin
Kristin Nina Mette Trine Marianne Camilla Ida Nora Emma Sara Thea Maja Ingvild Synnøve Åse
Åshild Eli Unni Reidun Jorunn Borghild Brit Britt Lene Line Linn Malin Frida Signe Agnes Elsa
Ebba Alva Stina Kerstin Birgitta Britta Margareta Ulla Lena Annika Åsa Gunilla Inga Kirsten
Lone Pia Susanne Dorte Dorthe Hanne Lis Lise Lotte Helle Jette Birthe Gitte Vibeke Rikke Tine
Mille Freja Ronja Tuva Vilde Hedda Oda Aurora Sunniva Gunhild Guri Åslaug Magnhild Dagny
Dagrun Ingunn Torunn Ranveig Marte Marthe Mari Kaja Tiril Tonje Stine Heidi Lill Anita
Benedikte Cecilie Eldbjørg Gudrun Halldis Jofrid Kristiane Margrethe Oddny Solfrid Tordis
Anne-Marie Anne-Lise Anne-Grete Anne-Berit Ann-Kristin Ann-Mari Ann-Sofie Eva-Lena Karl-Johan
Per-Erik Per-Olof Lars-Erik Jan-Erik Jan-Olav Nils-Erik Hans-Petter Jon-Erik Tor-Erik
Stein-Erik Ole-Martin Ole-Kristian Bjørn-Erik Lise-Lotte Kari-Anne Marit-Helen Carl-Gustaf
Sven-Erik Bo-Göran Karl-Erik Ulla-Britt Anna-Karin Anna-Lena Eva-Karin Per-Arne Jan-Åge
Svein-Erik Tor-Arne Geir-Ove Kjell-Arne Hans-Olav Ann-Helen Mari-Ann Nils-Petter
Hansen Johansen Olsen Larsen Andersen Pedersen Nilsen Kristiansen Jensen Karlsen Johnsen
Pettersen Eriksen Berg Haugen Hagen Johannessen Andreassen Jacobsen Dahl Jørgensen Halvorsen
Henriksen Lund Sørensen Jakobsen Moen Gundersen Iversen Strand Solberg Svendsen Eide Knutsen
Martinsen Paulsen Bakken Kristoffersen Mathisen Lie Amundsen Rasmussen Lunde Solheim Berge
Moe Nygård Bakke Kristensen Fredriksen Holm Lien Hauge Christensen Andresen Nielsen Knudsen
Evensen Sæther Aas Myhre Hanssen Haugland Thomassen Sivertsen Simonsen Danielsen Berntsen
Sandvik Rønning Arnesen Antonsen Næss Vik Haug Ellingsen Thorsen Edvardsen Birkeland Isaksen
Gulbrandsen Ruud Aasen Strøm Myklebust Tangen Ødegård Eliassen Helland Bøe Jenssen Aune
Mikkelsen Tveit Brekke Abrahamsen Madsen Johansson Andersson Karlsson Nilsson Eriksson
Larsson Olsson Persson Svensson Gustafsson Pettersson Jonsson Jansson Hansson Bengtsson
Jönsson Lindberg Jakobsson Magnusson Lindström Lindqvist Lindgren Berglund Axelsson
Bergström Lundberg Lundgren Lundqvist Mattsson Berggren Fredriksson Sandberg Henriksson
Forsberg Sjöberg Wallin Engström Eklund Danielsson Lundin Håkansson Björk Bergman Gunnarsson
Wikström Samuelsson Isaksson Fransson Bergqvist Nyström Holmberg Arvidsson Löfgren Söderberg
Nyberg Blomqvist Claesson Nordström Mårtensson Lundström Petersen Thomsen Christiansen
Poulsen Møller Mortensen Østergaard Frandsen Lauridsen Bertelsen Damgaard Vestergaard
""".split()


def scowl_version():
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", "scowl"], check=True,
                          capture_output=True, text=True).stdout.strip()


def read_words(names):
    words = []
    for name in names:
        with open(os.path.join(SCOWL, name), encoding="utf-8") as file:
            words.extend(line.strip() for line in file if line.strip())
    return words


def dictionary_words():
    words = {w for w in read_words(DICTIONARY_SOURCES) if re.fullmatch(r"[a-z]{4,5}", w)}
    words |= {w for w in read_words(CONTRACTION_SOURCES) if re.fullmatch(r"[a-z']{4,5}", w)}
    return sorted(words - LEFT_OUT)


def extra_words(dictionary):
    known = set(dictionary)
    extras = []
    for word in EXTRA_WORDS:
        if not 4 <= len(word) <= 5 or word != word.lower():
            sys.exit("extra word %r is not a lower-case word of four or five characters" % word)
        if word in known:
            print("extra word %r is in the dictionary already: left out" % word, file=sys.stderr)
        elif word not in extras:
            extras.append(word)
    return sorted(extras)


def english_names():
    names = set()
    for word in read_words(NAME_SOURCES):
        if re.fullmatch(r"[A-Za-z]{2,18}", word):
            names.add(word.upper())
    return sorted(names)


def scandinavian_names():
    names, seen = [], set()
    for name in SCANDINAVIAN_NAMES:
        if name.lower() not in seen:
            seen.add(name.lower())
            names.append(name)
    return names


def c_string(word):
    """A C string literal of the word's Windows-1252 bytes (octal escapes above 0x7E)."""
    out = '"'
    for byte in word.encode("cp1252"):
        if byte in (0x22, 0x5C):
            out += "\\" + chr(byte)
        elif 0x20 <= byte < 0x7F:
            out += chr(byte)
        else:
            out += "\\%03o" % byte
    return out + '"'


def c_array(name, words):
    lines, line = [], "   "
    for word in words:
        item = " " + c_string(word) + ","
        if len(line) + len(item) > 96:
            lines.append(line)
            line = "   "
        line += item
    lines.append(line)
    return "constexpr const char* %s[] = {\n%s};\n" % (name, "\n".join(lines))


def write_file(file_name, summary, arrays, version):
    head = ("// %s\n"
            "//\n"
            "// Made by tools/wordlists/generate_word_lists.py from the Debian package scowl %s;\n"
            "// do not edit by hand, run the generator again.\n"
            '#include "shared/email/text/builtin_word_lists.h"\n\n'
            "namespace {\n\n" % (summary, version))
    body = "\n".join(c_array(array, words) for array, words, _ in arrays)
    tail = "\n}  // namespace\n\n" + "".join(
        "constinit const CWordList %s{%s};\n" % (public, array) for array, _, public in arrays)
    with open(os.path.join(OUTPUT, file_name), "w", encoding="ascii", newline="\n") as file:
        file.write(head + body + tail)


def main():
    version = scowl_version()
    dictionary = dictionary_words()
    extras = extra_words(dictionary)
    english, scandinavian = english_names(), scandinavian_names()
    write_file("english_word_list.cpp",
               "The built-in English words of four and five letters: %d dictionary words and "
               "%d extra\n// words of mail (see builtin_word_lists.h)." % (len(dictionary), len(extras)),
               [("kDictionaryArray", dictionary, "kEnglishDictionaryWords"),
                ("kExtraArray", extras, "kEnglishExtraWords")], version)
    write_file("person_name_list.cpp",
               "The built-in person names: %d English names in upper case and %d Scandinavian\n"
               "// names with an initial capital (see builtin_word_lists.h)." % (len(english), len(scandinavian)),
               [("kEnglishArray", english, "kEnglishPersonNames"),
                ("kScandinavianArray", scandinavian, "kScandinavianPersonNames")], version)
    print("%d + %d English words, %d + %d person names" % (len(dictionary), len(extras),
                                                           len(english), len(scandinavian)))


if __name__ == "__main__":
    main()
