// The tag reader against the browser's reading of tags: a table of tag shapes and what a
// browser makes of them (which tags, their names and attributes, the text around them),
// and a size series of the shapes that could make a reader go back over text.
#include "shared/email/html/html_tag_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/base/testing/cost_in_step.h"
#include "shared/base/testing/thread_cpu_time.h"

namespace {

// Every tag as "name" ("/name" for an end tag) with its href or src in brackets, then
// "|" and the text passed over.
std::string Read(const std::string& html) {
  CHtmlTagReader reader(html.data(), html.data() + html.size());
  CHtmlTag tag;
  std::string tags;
  std::string text;
  while (reader.Next(&tag, &text)) {
    tags += (tags.empty() ? "" : " ") + std::string(tag.endTag ? "/" : "") + std::string(tag.name);
    std::string_view value;
    if (tag.Attribute("href", &value) || tag.Attribute("src", &value)) tags += "[" + std::string(value) + "]";
  }
  return tags + "|" + text;
}

TEST(HtmlTagReaderTest, ReadsTagsAsABrowserDoes) {
  const std::string longTag = "<a data-track=\"" + std::string(2000, 'x') + "\" href=\"http://long.example/\">L</a>";
  struct Row {
    std::string html;
    const char* read;
  } rows[] = {
      {"<a href=\"http://a.example/\">A</a> and <b>b</b>", "a[http://a.example/] /a b /b|A and b"},
      {"<a/href=http://slash.example/>S</a>", "a[http://slash.example/] /a|S"},
      {"<a\fhref=http://feed.example/>F</a>", "a[http://feed.example/] /a|F"},
      {"<a href = 'http://blank.example/' >B</a>", "a[http://blank.example/] /a|B"},
      {"<a title=\"1 > 0\" href=\"http://quoted.example/\">Q</a>", "a[http://quoted.example/] /a|Q"},
      {"<A HREF=http://upper.example/>U</A>", "A[http://upper.example/] /A|U"},
      {"<a href=\"http://first.example/\" href=\"http://second.example/\">", "a[http://first.example/]|"},
      {longTag, "a[http://long.example/] /a|L"},
      // What is no tag: a '<' before a blank or digit is text; comments, declarations and
      // the text of script and style hold no tags.
      {"1 < 2 <3 <a href=x>y</a>", "a[x] /a|1 < 2 <3 y"},
      {"<!-- <a href=hidden> --><a href=shown>s</a>", "a[shown] /a|s"},
      {"<!DOCTYPE html><?xml x?></ odd><a href=z>z</a>", "a[z] /a|z"},
      {"<script>x = '<a href=\"in-script\">';</script ><a href=after>a</a>",
       "script /script a[after] /a|a"},
      {"<STYLE>a{}</styles></style><a href=s>t</a>", "STYLE /style a[s] /a|t"},
      // A comment also ends at "--!>"; a frame's text is no markup.
      {"<!-- x --!><a href=after-comment>c</a>", "a[after-comment] /a|c"},
      {"<iframe src=f><a href=in-frame>x</a></iframe><a href=y>y</a>", "iframe[f] /iframe a[y] /a|y"},
      // Inside SVG and MathML, style, title and textarea hold tags, and a CDATA section is
      // text; an HTML tag such as <p> ends that content, and SVG's <title> reads HTML again.
      {"<svg><style><a href=s>t</a></style></svg>", "svg style a[s] /a /style /svg|t"},
      {"<math><title><a href=m>t</a></title></math>", "math title a[m] /a /title /math|t"},
      {"<svg><textarea><a href=x>t</a></textarea>", "svg textarea a[x] /a /textarea|t"},
      {"<svg><![CDATA[<a href=no>]]><a href=yes>t</a></svg>", "svg a[yes] /a /svg|<a href=no>t"},
      {"<![CDATA[<a href=comment>]]>t", "|]]>t"},
      {"<svg><p><style><a href=no></style><a href=yes>", "svg p style /style a[yes]|"},
      {"<svg><title><style><a href=no></style></title></svg>", "svg title style /style /title /svg|"},
      {"<svg/><style><a href=no></style>", "svg style /style|"},
      // A tag, comment or quote the text ends inside is dropped with all behind it.
      {"<p>ok</p><a href=\"http://open.example/>never closed", "p /p|ok"},
      {"x<!-- never closed <a href=y>", "|x"},
      {"<a href=q", "|"},
  };
  for (const Row& row : rows) EXPECT_EQ(Read(row.html), row.read) << row.html.substr(0, 80);
}

// Shapes that a reader going back over its text would take the square of their size for:
// a quote never closed, tags that are nothing but attributes, comment openers, end tags
// that almost close a script. 256 KB of each costs about four times its 64 KB, as prose
// with a tag on every line does (judged by the growth against the prose's in the same run,
// the least of seven runs each, after a run that warms the allocator up).
TEST(HtmlTagReaderTest, WorstShapesCostTimeInProportion) {
  struct Shape {
    const char* name;
    std::string piece;  // repeated up to the size
    std::string head;   // in front
  } shapes[] = {
      {"prose", "<p>The minutes of <a href=\"http://host.example/m\">the meeting</a> are filed.</p>\r\n", ""},
      {"unclosed quote", "<a href=x>y</a> ", "<a title=\""},
      {"attributes", "a b=c d='e' ", "<a "},
      {"comment openers", "<!- <! <a ", ""},
      {"almost script ends", "</scrip </scripx <a href=x> ", "<script>"},
      {"angles", "<<<a<b<<", ""},
      {"dashes in a comment", "--x-!-- -", "<!--"},
      {"foreign content", "<svg><math><![CDATA[x]]><title><style>", ""},
      {"cdata never closed", "<a href=x> ]] ]>", "<svg><![CDATA["},
  };
  const auto seconds = [](const Shape& shape, size_t bytes) {
    std::string html = shape.head;
    while (html.size() < bytes) html += shape.piece;
    double least = 1e9;
    std::string text;
    text.reserve(html.size());
    for (int round = 0; round < 7; round++) {
      text.clear();
      const double start = ThreadCpuSeconds();
      CHtmlTagReader reader(html.data(), html.data() + html.size());
      CHtmlTag tag;
      int tags = 0;
      while (reader.Next(&tag, &text)) tags++;
      least = std::min(least, ThreadCpuSeconds() - start);
      EXPECT_EQ(reader.Position(), html.data() + html.size()) << shape.name << " " << tags;
    }
    return least;
  };
  std::vector<std::string> names;
  for (const Shape& shape : shapes) names.push_back(shape.name);
  ExpectCostsGrowInStep(names, [&](size_t index, size_t bytes) { return seconds(shapes[index], bytes); });
}

}  // namespace
