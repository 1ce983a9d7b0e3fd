// The hand-written built-in word lists (see builtin_word_lists.h): stop words, HTML
// words, e-mail words and the two acronym lists. Their order is the order the sets add
// them in; entries are never edited, because stored training data was counted without
// the words they name.
#include "shared/email/text/builtin_word_lists.h"

namespace {

// Contractions stand without their apostrophe, and several also appear cut off where it stood:
// COULDN beside COULDNT, DIDN beside DIDNT, ISN beside ISNT. Both spellings are separate entries,
// so neither follows from the other. The 130 words and the 31 ordinals make up 161 entries.
constexpr const char* kStopWordArray[] = {
    "A", "ABOUT", "AFTER", "ALL", "ALSO", "AM", "AN", "AND", "ANY", "ARE", "AS", "AT", "BE",
    "BECAME", "BECAUSE", "BEEN", "BUT", "BY", "CAN", "CANNOT", "CANT", "COULD", "COULDN",
    "COULDNT", "DID", "DIDN", "DIDNT", "DO", "DONT", "DOES", "DOESNT", "DOESN", "EACH", "EVERY",
    "FOR", "FROM", "GET", "GETS", "GIVE", "GO", "GOING", "GOOD", "GOT", "HAD", "HADN", "HADNT",
    "HAS", "HAVE", "HAVN", "HAVNT", "HE", "HER", "HERS", "HERSELF", "HERE", "HIM", "HIMSELF",
    "HIS", "HOW", "I", "IF", "IN", "INTO", "IS", "ISNT", "ISN", "IT", "ITSELF", "ITS", "INCLUDE",
    "INCLUDING", "MANY", "MAY", "ME", "MORE", "MOST", "MY", "NO", "NOT", "NOW", "OF", "ON",
    "ONLY", "OR", "OTHER", "OUR", "OUT", "SAY", "SAYS", "SHE", "SAID", "SHOULD", "SHOULDN",
    "SHOULDNT", "SO", "SOME", "SUCH", "THAN", "THAT", "THE", "THEIR", "THEIRS", "THEM", "THEN",
    "THERE", "THESE", "THEY", "THEYRE", "THIS", "TO", "TOO", "UP", "VERY", "WAS", "WE", "WENT",
    "WERE", "WHAT", "WHEN", "WHERE", "WHICH", "WHO", "WHY", "WILL", "WITH", "WOULD", "YES",
    "YOU", "YOUR", "YOURE",
    // The days of a month as ordinals.
    "1ST", "2ND", "3RD", "4TH", "5TH", "6TH", "7TH", "8TH", "9TH", "10TH", "11TH", "12TH",
    "13TH", "14TH", "15TH", "16TH", "17TH", "18TH", "19TH", "20TH", "21ST", "22ND", "23RD",
    "24TH", "25TH", "26TH", "27TH", "28TH", "29TH", "30TH", "31ST"};

// Case is mixed here (BASE, H1 and TH beside h2 and td), so a byte-for-byte comparison would tell
// H1 from h1. Two entries carry punctuation, !DOCTYPE and https:, and match only text that still
// has it.
constexpr const char* kHtmlWordArray[] = {
    "!DOCTYPE", "a", "active", "align", "alink", "alt", "area", "arial", "asp", "atd", "b",
    "background", "banner", "BASE", "bgcolor", "big", "BLOCKQUOTE", "body", "border",
    "bordercolor", "bottom", "br", "browser", "cellpadding", "cellspacing", "center", "class",
    "collapse", "color", "com", "div", "em", "email", "family", "file", "font", "form",
    "function", "gif", "H1", "h2", "h3", "h5", "head", "height", "helvetica", "hover", "hr",
    "href", "htm", "html", "http", "https:", "i", "img", "javascript", "jpg", "jsp", "LABEL",
    "left", "leftmargin", "li", "link", "mailto", "map", "margin", "marginheight",
    "marginwidth", "marquee", "meta", "o", "open", "p", "php", "sansserif", "script", "size",
    "small", "span", "st1", "strong", "style", "subject", "sup", "table", "target", "tbody",
    "td", "TH", "title", "top", "topmargin", "tr", "u", "ul", "verdana", "visited", "vlink",
    "width", "window", "www"};

// The lists overlap: FROM and TO are stop words too, and SUBJECT, COM and MAILTO stand in lower
// case among the HTML words. Code that fills one set from several lists meets such words more than
// once.
constexpr const char* kEmailWordArray[] = {
    "REGARDS", "HI",  "SINCERELY", "FAITHFULLY", "DEAR",   "FROM", "TO",
    "SENT",    "SUBJECT", "COM",   "RE",         "FWD",    "FW",   "SMTP",
    "MAILTO",  "INT", "EXT",       "ORIGINAL",   "MESSAGE", "CC",  "BCC"};

// Each entry is four or five letters long and in lower case; smtp also stands in the e-mail words
// as SMTP.
constexpr const char* kEnglishAcronymArray[] = {
    "adsl", "asap", "asin", "ascii", "bacs",  "cambs", "cctv", "bool",  "dhcp",
    "dimm", "eula", "esmtp", "gcse", "hpux",  "qzml",  "iban", "imap",  "imho",
    "isbn", "isdn", "isic", "ldap",  "maps",  "mime",  "msce", "msie",  "namm",
    "odbc", "ordb", "paye", "rfid",  "sars",  "scsi",  "smtp", "tcpip", "uefa",
    "vlsi", "voip", "wlth", "wltm",  "wlan",  "wwii",  "wwiii", "xhtml", "xslt"};

// These keep the same form, four or five lower-case letters, but form an array of their own so
// that either acronym list can be used without the other.
constexpr const char* kBrandAcronymArray[] = {
    "asus", "bupa", "cnet",  "csfb", "csnet", "hbos",  "hsbc",  "iweb",  "kitco", "kogr",
    "enron", "lego", "msnbc", "odeon", "rbos", "rolex", "tesco", "vaio", "zdnet"};

}  // namespace

// The span takes its length from the array, here 161 pointers, so no count needs keeping in step.
// constinit makes the compiler reject any start-up code, so static objects in other source files
// can read the lists from their constructors, whatever the initialisation order.
constinit const CWordList kStopWords{kStopWordArray};
constinit const CWordList kHtmlWords{kHtmlWordArray};
// A span owns nothing: it points at the array above, whose string literals live as long as the
// program.
constinit const CWordList kEmailWords{kEmailWordArray};
constinit const CWordList kEnglishAcronyms{kEnglishAcronymArray};
// A const at namespace scope would be private to this source file; the extern declarations in the
// included header are what let other files link to these spans.
constinit const CWordList kBrandAcronyms{kBrandAcronymArray};
