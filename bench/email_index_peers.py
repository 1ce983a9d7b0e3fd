# The peers of the e-mail index measurement (bench/email_index_bench.cpp): Xapian (English
# stemmer, positions) and SQLite FTS5 ("porter unicode61") index the same messages as kovra,
# and answer the same searches; notmuch answers them from the database `notmuch new` made.
#
# python3 email_index_peers.py index ENGINE FILELIST DBPATH
#   reads every file first, then times parsing and indexing through the commit; prints
#   "<seconds> <messages> <database bytes> <peak resident KiB>".
# python3 email_index_peers.py query ENGINE DBPATH QUERIES ROUNDS
#   QUERIES: lines "kind<TAB>content<TAB>sender<TAB>from-to" (empty fields unused); each
#   query runs ROUNDS times (the first round is a warm-up) fetching the first 25 results
#   and the total; prints "kind p50-ms p99-ms total" per kind.
# python3 email_index_peers.py ids ENGINE DBPATH QUERIES
#   prints "<line number> <Message-ID> ..." with every Message-ID each query finds.
#
# The keyword index measurement (bench/keyword_index_bench.cpp) uses the same peers on
# body texts alone, without positions in Xapian:
# python3 email_index_peers.py texts FILELIST OUTFILE
#   writes the body text of every message (text/plain parts, and text/html parts with
#   their tags stripped) as UTF-8, each text followed by the byte 0x1E.
# python3 email_index_peers.py keyword-index ENGINE TEXTS DBPATH
#   indexes the texts through the commit; prints "<seconds> <texts> <text bytes>".
# The XML index measurement (bench/xml_index_bench.cpp) indexes four decoded fields of
# each message (subject, from, to, body text) as XML records:
# python3 email_index_peers.py xml-records FILELIST OUTDIR
#   writes the messages as files of 200 <item> records (<sbj>, <from>, <rcpt>, <body>),
#   UTF-8; prints "<records> <bytes>".
# python3 email_index_peers.py fields-index ENGINE FILELIST DBPATH
#   indexes the same four fields through the commit; prints "<seconds> <messages>
#   <database bytes>".
# The XML query measurement (bench/xml_query_bench.cpp) indexes the same four fields and
# the body's size in bytes (the records' "size" attribute), then answers XML-index style
# queries on the body:
# python3 email_index_peers.py fields-query ENGINE FILELIST COPIES DBPATH QUERIES ROUNDS
#   FILELIST's messages COPIES times over; QUERIES: lines "kind<TAB>words<TAB>from-to"
#   (kinds: one, all, any, phrase, size, combined); the first 25 results, newest record
#   first; prints "kind p50-ms p99-ms" per kind (the first round is a warm-up).
# python3 email_index_peers.py keyword-query ENGINE DBPATH QUERIES ROUNDS
#   QUERIES: lines "kind<TAB>words"; every word required, the first 25 results fetched;
#   prints "kind p50-ms p99-ms" per kind (the first round is a warm-up).

import email, email.header, email.policy, email.utils, html, os, re, resource, sqlite3, sys, time

PAGE = 25


def text_of(message):
    parts = []
    for part in message.walk():
        if part.get_content_maintype() == "text":
            payload = part.get_payload(decode=True)
            if payload:
                parts.append(payload.decode("latin-1"))
    return "\n".join(parts)


def describe(raw):
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    sender = email.utils.parseaddr(str(message.get("From", "")))[1].lower()
    recipients = [a.lower() for _, a in email.utils.getaddresses(
        [str(v) for v in message.get_all("To", []) + message.get_all("Cc", [])]) if a]
    try:
        date = int(email.utils.mktime_tz(email.utils.parsedate_tz(str(message.get("Date")))))
    except Exception:
        date = 0
    mid = str(message.get("Message-ID", "")).strip().strip("<>")
    return mid, sender, recipients, str(message.get("Subject", "")), date, text_of(message)


def folder_bytes(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs)


def index_xapian(raws, path):
    import xapian
    db = xapian.WritableDatabase(path, xapian.DB_CREATE_OR_OVERWRITE)
    generator = xapian.TermGenerator()
    generator.set_stemmer(xapian.Stem("english"))
    for raw in raws:
        mid, sender, recipients, subject, date, body = describe(raw)
        document = xapian.Document()
        generator.set_document(document)
        generator.index_text(subject, 1, "S")
        generator.index_text(subject)
        generator.increase_termpos()
        generator.index_text(body)
        document.add_boolean_term("F" + sender)
        for recipient in recipients:
            document.add_boolean_term("T" + recipient)
        document.add_value(0, xapian.sortable_serialise(date))
        document.set_data(mid)
        db.add_document(document)
    db.commit()
    db.close()


def index_fts5(raws, path):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript(
        "CREATE TABLE meta(id INTEGER PRIMARY KEY, mid TEXT, sndr TEXT, date INTEGER);"
        "CREATE TABLE rcpt(id INTEGER, addr TEXT);"
        "CREATE VIRTUAL TABLE ft USING fts5(subject, body, tokenize='porter unicode61');")
    for raw in raws:
        mid, sender, recipients, subject, date, body = describe(raw)
        rowid = db.execute("INSERT INTO meta(mid, sndr, date) VALUES (?,?,?)",
                           (mid, sender, date)).lastrowid
        db.executemany("INSERT INTO rcpt VALUES (?,?)", [(rowid, r) for r in recipients])
        db.execute("INSERT INTO ft(rowid, subject, body) VALUES (?,?,?)", (rowid, subject, body))
    db.executescript("CREATE INDEX metasndr ON meta(sndr); CREATE INDEX metadate ON meta(date);"
                     "CREATE INDEX rcptaddr ON rcpt(addr);")
    db.commit()
    db.close()


def xapian_and_parser(xapian):
    """A query parser that stems English words and joins them all, as both searchers ask."""
    parser = xapian.QueryParser()
    parser.set_stemmer(xapian.Stem("english"))
    parser.set_stemming_strategy(xapian.QueryParser.STEM_SOME)
    parser.set_default_op(xapian.Query.OP_AND)
    return parser


def searcher(engine, path):
    if engine == "xapian":
        import xapian
        db = xapian.Database(path)
        parser = xapian_and_parser(xapian)

        def run(content, sender, dates, everything=False):
            parts = []
            if content:
                parts.append(parser.parse_query(content))
            if sender:
                parts.append(xapian.Query("F" + sender))
            if dates:
                low, high = dates
                parts.append(xapian.Query(xapian.Query.OP_VALUE_RANGE, 0,
                                          xapian.sortable_serialise(low),
                                          xapian.sortable_serialise(high)))
            enquire = xapian.Enquire(db)
            enquire.set_query(xapian.Query(xapian.Query.OP_AND, parts))
            # The total is counted exactly, as the other sides count it.
            mset = enquire.get_mset(0, db.get_doccount() if everything else PAGE, db.get_doccount())
            return [m.document.get_data().decode() for m in mset], mset.get_matches_estimated()
        return run
    if engine == "fts5":
        db = sqlite3.connect(path)

        def run(content, sender, dates, everything=False):
            where, params = [], []
            if content:
                where.append("id IN (SELECT rowid FROM ft WHERE ft MATCH ?)")
                params.append(" ".join('"%s"' % w for w in content.split()))
            if sender:
                where.append("sndr = ?")
                params.append(sender)
            if dates:
                where.append("date BETWEEN ? AND ?")
                params.extend(dates)
            sql = "FROM meta WHERE " + " AND ".join(where)
            limit = "" if everything else " LIMIT %d" % PAGE
            ids = [r[0] for r in db.execute("SELECT mid " + sql + limit, params)]
            total = db.execute("SELECT count(*) " + sql, params).fetchone()[0]
            return ids, total
        return run
    import notmuch2
    db = notmuch2.Database(path, mode=notmuch2.Database.MODE.READ_ONLY,
                           config=notmuch2.Database.CONFIG.EMPTY)

    def run(content, sender, dates, everything=False):
        terms = []
        if content:
            terms.append(content)
        if sender:
            terms.append("from:" + sender)
        if dates:
            terms.append("date:@%d..@%d" % dates)
        query = " and ".join("(%s)" % t for t in terms)
        ids = []
        for message in db.messages(query):
            ids.append(message.messageid)
            if not everything and len(ids) == PAGE:
                break
        return ids, db.count_messages(query)
    return run


def time_rounds(timings, kind, rounds, query):
    """Runs the query rounds + 1 times, the first a warm-up; answers its last result."""
    result = None
    for round_number in range(rounds + 1):
        start = time.perf_counter()
        result = query()
        elapsed = (time.perf_counter() - start) * 1000
        if round_number > 0:
            timings.setdefault(kind, []).append(elapsed)
    return result


def print_timings(timings, totals):
    """Prints "kind p50 p99" per kind, and the total when one was counted."""
    for kind, values in timings.items():
        values.sort()
        p99 = values[min(len(values) - 1, int(len(values) * 0.99))]
        total = " %d" % totals[kind] if kind in totals else ""
        print(kind, "%.4f %.4f%s" % (values[len(values) // 2], p99, total))


def read_queries(path):
    queries = []
    with open(path) as file:
        for line in file.read().splitlines():
            kind, content, sender, dates = (line.split("\t") + ["", "", ""])[:4]
            span = tuple(int(x) for x in dates.split("-")) if dates else None
            queries.append((kind, content, sender, span))
    return queries


TAG = re.compile(r"<[^>]*>")
HIDDEN = re.compile(r"<(script|style)\b.*?</\1\s*>", re.I | re.S)


def body_text(raw):
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    parts = []
    for part in message.walk():
        kind = part.get_content_type()
        if kind not in ("text/plain", "text/html"):
            continue
        payload = part.get_payload(decode=True)
        if not payload:
            continue
        try:
            text = payload.decode(part.get_content_charset() or "latin-1", errors="replace")
        except LookupError:
            text = payload.decode("latin-1")
        if kind == "text/html":
            text = html.unescape(TAG.sub(" ", HIDDEN.sub(" ", text)))
        parts.append(text)
    return "\n".join(parts)


def write_texts(listing, out):
    with open(listing) as names, open(out, "w", encoding="utf-8") as texts:
        for name in names.read().split("\n"):
            if name:
                with open(name, "rb") as file:
                    texts.write(body_text(file.read()).replace("\x1e", " ") + "\x1e")


def new_xapian(path):
    import xapian
    generator = xapian.TermGenerator()
    generator.set_stemmer(xapian.Stem("english"))
    return xapian.WritableDatabase(path, xapian.DB_CREATE_OR_OVERWRITE), generator


def new_fts5(path, columns):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("CREATE VIRTUAL TABLE ft USING fts5(%s, tokenize='porter unicode61')" % columns)
    return db


def keyword_index(engine, texts, path):
    if engine == "xapian":
        import xapian
        db, generator = new_xapian(path)
        for text in texts:
            document = xapian.Document()
            generator.set_document(document)
            generator.index_text_without_positions(text)
            db.add_document(document)
        db.commit()
        db.close()
        return
    db = new_fts5(path, "body")
    for number, text in enumerate(texts, 1):
        db.execute("INSERT INTO ft(rowid, body) VALUES (?,?)", (number, text))
    db.commit()
    db.close()


def keyword_searcher(engine, path):
    if engine == "xapian":
        import xapian
        db = xapian.Database(path)
        parser = xapian_and_parser(xapian)

        def run(words):
            enquire = xapian.Enquire(db)
            enquire.set_query(parser.parse_query(words))
            return [m.docid for m in enquire.get_mset(0, PAGE)]
        return run
    db = sqlite3.connect(path)

    def run(words):
        match = " ".join('"%s"' % w for w in words.split())
        return [r[0] for r in db.execute("SELECT rowid FROM ft WHERE ft MATCH ? LIMIT %d" % PAGE, (match,))]
    return run


XML_INVALID = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")


def decoded_header(message, name):
    values = message.get_all(name, [])
    text = []
    for value in values:
        try:
            text.append(str(email.header.make_header(email.header.decode_header(str(value)))))
        except Exception:
            text.append(str(value))
    return ", ".join(text)


def four_fields(raw):
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    fields = (decoded_header(message, "Subject"), decoded_header(message, "From"),
              decoded_header(message, "To"), body_text(raw))
    return [XML_INVALID.sub(" ", field) for field in fields]


def read_listing(listing):
    raws = []
    with open(listing) as names:
        for name in names.read().split("\n"):
            if name:
                with open(name, "rb") as file:
                    raws.append(file.read())
    return raws


def write_xml_records(listing, folder):
    raws = read_listing(listing)
    total = 0
    for start in range(0, len(raws), 200):
        text = ['<?xml version="1.0" encoding="UTF-8"?>\n<items>\n']
        for raw in raws[start:start + 200]:
            sbj, sender, rcpt, body = (html.escape(field, quote=False) for field in four_fields(raw))
            size = len(four_fields(raw)[3].encode("utf-8"))
            text.append('<item size="%d"><sbj>%s</sbj><from>%s</from><rcpt>%s</rcpt><body>%s</body></item>\n'
                        % (size, sbj, sender, rcpt, body))
        text.append("</items>\n")
        data = "".join(text).encode("utf-8", errors="replace")
        with open(os.path.join(folder, "records%05d.xml" % start), "wb") as file:
            file.write(data)
        total += len(data)
    print(len(raws), total)


def fields_index(engine, raws, path):
    if engine == "xapian":
        import xapian
        db, generator = new_xapian(path)
        for raw in raws:
            sbj, sender, rcpt, body = four_fields(raw)
            document = xapian.Document()
            generator.set_document(document)
            for prefix, text in (("S", sbj), ("F", sender), ("T", rcpt), ("B", body)):
                generator.index_text(text, 1, prefix)
                generator.increase_termpos()
            db.add_document(document)
        db.commit()
        db.close()
        return
    db = new_fts5(path, "sbj, sndr, rcpt, body")
    for number, raw in enumerate(raws, 1):
        db.execute("INSERT INTO ft(rowid, sbj, sndr, rcpt, body) VALUES (?,?,?,?,?)", [number] + four_fields(raw))
    db.commit()
    db.close()


def fields_query(engine, raws, path, queries, rounds):
    """Indexes the body and its size, then times the queries; answers the timings."""
    fields = [four_fields(raw) for raw in raws]
    timings = {}
    if engine == "xapian":
        import xapian
        db, generator = new_xapian(path)
        for sbj, sender, rcpt, body in fields:
            document = xapian.Document()
            generator.set_document(document)
            generator.index_text(body, 1, "B")
            document.add_value(1, xapian.sortable_serialise(len(body.encode("utf-8"))))
            db.add_document(document)
        db.commit()
        stem = xapian.Stem("english")

        def condition(kind, words, span):
            terms = [xapian.Query(b"ZB" + stem(w)) for w in words]
            if kind == "phrase":
                return xapian.Query(xapian.Query.OP_PHRASE, ["B" + w for w in words])
            if kind == "any":
                return xapian.Query(xapian.Query.OP_OR, terms)
            if kind in ("size", "combined"):
                low, high = span
                size = xapian.Query(xapian.Query.OP_VALUE_RANGE, 1, xapian.sortable_serialise(low),
                                    xapian.sortable_serialise(high))
                return size if kind == "size" else xapian.Query(xapian.Query.OP_AND, terms + [size])
            return xapian.Query(xapian.Query.OP_AND, terms)

        def run(kind, words, span):
            enquire = xapian.Enquire(db)
            enquire.set_query(condition(kind, words, span))
            enquire.set_docid_order(xapian.Enquire.DESCENDING)
            enquire.set_weighting_scheme(xapian.BoolWeight())
            return [m.docid for m in enquire.get_mset(0, PAGE)]
    else:
        db = new_fts5(path, "body")
        db.execute("CREATE TABLE meta(id INTEGER PRIMARY KEY, size INTEGER)")
        for number, (sbj, sender, rcpt, body) in enumerate(fields, 1):
            db.execute("INSERT INTO ft(rowid, body) VALUES (?,?)", (number, body))
            db.execute("INSERT INTO meta(id, size) VALUES (?,?)", (number, len(body.encode("utf-8"))))
        db.execute("CREATE INDEX metasize ON meta(size)")
        db.commit()

        def run(kind, words, span):
            quoted = ['"%s"' % w for w in words]
            match = {"any": " OR ".join(quoted), "phrase": '"%s"' % " ".join(words)}.get(kind, " AND ".join(quoted))
            if kind == "size":
                sql, params = "SELECT id FROM meta WHERE size BETWEEN ? AND ? ORDER BY id DESC", list(span)
            elif kind == "combined":
                sql = ("SELECT id FROM meta WHERE size BETWEEN ? AND ? AND id IN "
                       "(SELECT rowid FROM ft WHERE ft MATCH ?) ORDER BY id DESC")
                params = list(span) + [match]
            else:
                sql, params = "SELECT rowid FROM ft WHERE ft MATCH ? ORDER BY rowid DESC", [match]
            return [r[0] for r in db.execute(sql + " LIMIT %d" % PAGE, params)]
    for kind, words, span in queries:
        time_rounds(timings, kind, rounds, lambda: run(kind, words, span))
    return timings


def keyword_main(mode, engine):
    if mode == "texts":
        write_texts(sys.argv[2], sys.argv[3])
        return
    if mode == "keyword-index":
        with open(sys.argv[3], encoding="utf-8") as file:
            raw = file.read()
        texts = raw.split("\x1e")[:-1]
        start = time.perf_counter()
        keyword_index(engine, texts, sys.argv[4])
        seconds = time.perf_counter() - start
        print("%.6f %d %d" % (seconds, len(texts), len(raw.encode("utf-8"))))
        return
    run = keyword_searcher(engine, sys.argv[3])
    queries = [line.split("\t") for line in open(sys.argv[4]).read().splitlines()]
    rounds = int(sys.argv[5])
    timings = {}
    for kind, words in queries:
        time_rounds(timings, kind, rounds, lambda: run(words))
    print_timings(timings, {})


def main():
    mode = sys.argv[1]
    if mode == "xml-records":
        write_xml_records(sys.argv[2], sys.argv[3])
        return
    if mode == "fields-index":
        raws = read_listing(sys.argv[3])
        start = time.perf_counter()
        fields_index(sys.argv[2], raws, sys.argv[4])
        print("%.6f %d %d" % (time.perf_counter() - start, len(raws), folder_bytes(sys.argv[4])))
        return
    if mode == "fields-query":
        raws = read_listing(sys.argv[3]) * int(sys.argv[4])
        queries = []
        for line in open(sys.argv[6]).read().splitlines():
            kind, words, span = (line.split("\t") + ["", ""])[:3]
            queries.append((kind, words.split(), tuple(int(x) for x in span.split("-")) if span else None))
        print_timings(fields_query(sys.argv[2], raws, sys.argv[5], queries, int(sys.argv[7])), {})
        return
    if mode in ("texts", "keyword-index", "keyword-query"):
        keyword_main(mode, sys.argv[2])
        return
    engine = sys.argv[2]
    if mode == "index":
        with open(sys.argv[3]) as listing:
            files = listing.read().split("\n")
        raws = []
        for name in files:
            if name:
                with open(name, "rb") as file:
                    raws.append(file.read())
        start = time.perf_counter()
        (index_xapian if engine == "xapian" else index_fts5)(raws, sys.argv[4])
        seconds = time.perf_counter() - start
        # The peak resident size includes every message, read before the clock starts.
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print("%.6f %d %d %d" % (seconds, len(raws), folder_bytes(sys.argv[4]), peak))
        return
    run = searcher(engine, sys.argv[3])
    queries = read_queries(sys.argv[4])
    if mode == "ids":
        for number, (kind, content, sender, dates) in enumerate(queries):
            ids, _ = run(content, sender, dates, True)
            print(number, " ".join(sorted(ids)) or "-")
        return
    rounds = int(sys.argv[5])
    timings = {}
    totals = {}
    for kind, content, sender, dates in queries:
        totals[kind] = time_rounds(timings, kind, rounds, lambda: run(content, sender, dates)[1])
    print_timings(timings, totals)


main()
