// Reading the tags of an HTML text as a browser's tokenizer reads them, for scans that
// must see the links a browser follows and nothing it does not.
//
// Interface:
//   CHtmlTagReader reader(from, end); reader.Next(&tag, &text) -> true with the next start
//     or end tag; false at the end of the text, or at a tag or comment the text ends inside
//     (a browser drops it and everything behind it); the text passed over on the way, as
//     written, is appended to `text` when it is given (comments and the text of script
//     and the like left out);
//   tag.IsNamed("a"), tag.Attribute("href", &value) -> the raw value of the first
//     attribute of that name (character references are left for the caller).
//
// Description: a tag begins at '<' and a letter ("</" and a letter for an end tag); its
// name and attribute names end at a blank (tab, line feed, form feed, carriage return,
// space), '/' or '>', so "<a/href=x>" and "<a\fhref=x>" are links; blanks may stand around
// '='; a value in quotes ends at its own quote alone, so a '>' inside it is no end of the
// tag; and a tag is read whole, however long. Comments ("<!--" to "-->" or "--!>"),
// "<!...>" and "<?...>" are passed over, and so is the text of the elements a browser does
// not read tags in (script, style, title, textarea, xmp, noembed, noframes, iframe) up to
// their end tag. Inside SVG and MathML those elements hold tags like any other, a CDATA
// section is text, and an HTML tag that a browser takes for the end of that content
// ("<p>", "<img>", "<div>", ...) ends it; tags in such content are marked `foreign`.
//
// Standards: the tag, attribute, comment, CDATA and raw-text states of the WHATWG HTML
// tokenizer, with the tree builder's rules for where SVG and MathML content begins and
// ends; character references are not its business.
//
// Security: the text comes from strangers. Every byte is read once by Next (and once more
// by an attribute look-up of a tag), so a scan of the whole text costs time in proportion
// to it whatever its quotes, tags or comments; nothing is read at or beyond `end`.
#ifndef SHARED_EMAIL_HTML_HTML_TAG_READER_H
#define SHARED_EMAIL_HTML_HTML_TAG_READER_H

#include <string>
#include <string_view>
#include <vector>

struct CHtmlAttribute {
  std::string_view name;   // as written
  std::string_view value;  // without its quotes; empty when it has none
};

struct CHtmlTag {
  const char* start = nullptr;  // its '<'
  const char* end = nullptr;    // just behind its '>'
  std::string_view name;        // as written
  bool endTag = false;
  bool selfClosing = false;                // written "<name ... />"
  bool foreign = false;                    // it stands in SVG or MathML content
  std::vector<CHtmlAttribute> attributes;  // in the order written, repeats included

  // Whether the name is this one (given in lower case), in any case.
  bool IsNamed(std::string_view lowerName) const;
  // Whether the name is one of these (given in lower case), in any case.
  template <size_t kCount>
  bool IsOneOf(const std::string_view (&lowerNames)[kCount]) const {
    for (std::string_view lowerName : lowerNames) {
      if (IsNamed(lowerName)) return true;
    }
    return false;
  }
  // The first attribute of the name (given in lower case), in any case; false when none.
  bool Attribute(std::string_view lowerName, std::string_view* value) const;
};

// A reader may be copied: the copy reads on from where the reader stands, in the same
// content (HTML, SVG, MathML).
class CHtmlTagReader {
 public:
  CHtmlTagReader(const char* from, const char* end) : position_(from), end_(end) {}

  bool Next(CHtmlTag* tag, std::string* text = nullptr);
  // Where reading goes on: behind the last tag returned (or at the end).
  const char* Position() const { return position_; }

 private:
  enum class Content : unsigned char { kHtml, kSvg, kMath, kIntegration };
  // The open SVG, MathML and integration-point elements followed by kind; deeper ones are
  // counted and taken for the deepest kind kept.
  static constexpr size_t kTrackedDepth = 32;

  bool SkipRawText();
  Content Current() const;
  void Open(Content content);
  void Follow(CHtmlTag* tag);
  bool IsIntegrationPoint(const CHtmlTag& tag) const;
  static bool BreaksOut(const CHtmlTag& tag);

  const char* position_;
  const char* end_;
  std::string_view rawTextName_;  // the element whose text is passed over next
  Content open_[kTrackedDepth] = {};
  size_t depth_ = 0;
};

#endif  // SHARED_EMAIL_HTML_HTML_TAG_READER_H
