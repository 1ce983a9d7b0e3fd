// The inline data block: QZV_INLINE_FILE items rendered into the block, the block read
// by Python's XML parser with every item equal to its file, read back and extracted to a
// folder under sanitised names only.
#include "shared/web/templates/template_inline_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "shared/app/config/testing/capturing_log.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/testing/python_http_peer.h"
#include "shared/web/templates/template.h"

namespace {

namespace fs = std::filesystem;

// Reads the rendered text, parses the block from "<data" on with xml.etree and prints
// one line per item: its cid and whether its base64 decodes to the bytes of the file of
// that name beside the text (SHA-256).
constexpr char kCheckBlock[] = R"PY(
import base64, hashlib, os, sys, xml.etree.ElementTree as tree
folder, rendered = sys.argv[1], sys.argv[2]
text = open(rendered, "rb").read().decode("latin-1")
block = tree.fromstring(text[text.index("<data"):])
assert block.tag == "data" and block.get("id") == "QZV_INLINE_DATA"
for item in block:
    assert item.tag == "item" and item.get("type") == "image"
    data = base64.b64decode(item.text, validate=True)
    with open(os.path.join(folder, item.get("cid")), "rb") as file:
        same = hashlib.sha256(file.read()).digest() == hashlib.sha256(data).digest()
    print(item.get("cid"), "same" if same else "different")
)PY";

// Checks the inline data block from both sides: a template is rendered and its block is read by
// Python's parser, then read back by Parse, and hand-made blocks and item lists go through Parse,
// Write and ExtractToFolder. Files live in a test folder per test, so a file written to the wrong
// place or a secret that was read can be noticed. The last test follows refused names from the
// template tag to the log line.
TEST(TemplateInlineData, RenderedItemsEqualTheirFilesForPythonsParser) {
  ScopedTestFolder folder;
  fs::create_directories(folder.Join("img"));
  // 70001 is 3 * 23333 + 2, so this item's base64 ends with padding, while the 3 bytes of the next
  // file encode without any. The large size also makes the encoded text long.
  ASSERT_TRUE(WriteTestFile(folder.Join("logo.png"), TestPatternBytes(70001)));
  // The "&" in the name has to be escaped in the cid attribute, or the block would not be
  // well-formed XML.
  ASSERT_TRUE(WriteTestFile(folder.Join("img/a&b.gif"), TestPatternBytes(3)));
  ASSERT_TRUE(WriteTestFile(folder.Join("page.tmpl"),
                            "<html><?QZV_INLINE_FILElogo.png?><img src=\"cid:logo.png\">"
                            "<?QZV_INLINE_FILEimg/a&b.gif?></html>"));
  CTemplate page;
  ASSERT_EQ(page.Load(folder.Join("page.tmpl").c_str(), nullptr), 1);
  CStr out;
  page.Render(out);
  const std::string text(out.GetTextOrEmpty(), out.GetLength());
  // rfind with position 0 tests only the start of the text. The inline tags leave nothing where
  // they stood, and the block follows directly after the closing html tag.
  EXPECT_EQ(text.rfind("<html><img src=\"cid:logo.png\"></html><data id=\"QZV_INLINE_DATA\">\r\n",
                       0),
            0u)
      << text.substr(0, 200);
  ASSERT_TRUE(WriteTestFile(folder.Join("rendered.html"), text));
  const ProgramRun run = RunProgram({kPython3Program, "-c", kCheckBlock, folder.Path(),
                                     folder.Join("rendered.html")});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // The names come back with the "&" restored, and the script used them as paths to open the files
  // it compared with.
  EXPECT_EQ(run.output, "logo.png same\nimg/a&b.gif same\n");

  // a second rendering carries the items again, not twice
  CStr again;
  page.Render(again);
  EXPECT_EQ(std::string(again.GetTextOrEmpty(), again.GetLength()), text);

  // read back: the text ends where the block began, the items decoded
  CTemplateInlineItemList items;
  // Parse changes out, which is why the first rendering was copied into text and compared with the
  // second one before this.
  EXPECT_EQ(CTemplateInlineData::Parse(out, items, true), 1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "<html><img src=\"cid:logo.png\"></html>");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(items[1].name.GetTextOrEmpty(), "img/a&b.gif");
  EXPECT_EQ(std::string(items[0].bytes.GetData(), items[0].bytes.GetLength()),
            TestPatternBytes(70001));
  // The first call cut the block off, so a second one finds none and leaves the two items alone.
  EXPECT_EQ(CTemplateInlineData::Parse(out, items, true), 0);
}

TEST(TemplateInlineData, ReadingTakesDataAttributesAndSkipsItemsWithoutName) {
  // Four cases in one block: an item with both an attribute and element text, where the attribute
  // wins; one with an empty attribute, where the element text is used; one without a cid; and one
  // with an empty cid. The last two are dropped, which leaves two items.
  CStr text(
      "body<data id=\"QZV_INLINE_DATA\">"
      "<item cid=\"a\" data=\"QUJD\"><![CDATA[WFla]]></item>"
      "<item cid=\"b\" data=\"\">REVG</item>"
      "<item data=\"R0hJ\"/><item cid=\"\">SktM</item></data>");
  CTemplateInlineItemList items;
  ASSERT_EQ(CTemplateInlineData::Parse(text, items, false), 1);
  EXPECT_STREQ(text.GetTextOrEmpty(), "body");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(items[0].bytes.GetTextOrEmpty(), "QUJD");  // not decoded
  EXPECT_STREQ(items[1].bytes.GetTextOrEmpty(), "REVG");
  CStr none;
  EXPECT_EQ(CTemplateInlineData::Write(CTemplateInlineItemList(), none), 0);
  EXPECT_EQ(none.GetLength(), 0);
}

TEST(TemplateInlineData, ExtractionWritesLeafNamesInsideTheFolderOnly) {
  ScopedTestFolder folder;
  fs::create_directories(folder.Join("out"));
  // Built by hand instead of rendered, so that the names can be ones that try to leave the folder.
  CTemplateInlineItemList items(4);
  const char* names[] = {"../../escape.png", "dir/sub\\leaf.gif", "..", "plain.jpg"};
  for (size_t index = 0; index < items.size(); index++) {
    items[index].name.AssignCString(names[index]);
    // Each item's bytes are its original name, so a written file's content tells which item it
    // came from.
    items[index].bytes.AssignCString(names[index]);
  }
  CStr text("mail text");
  CTemplateInlineData::Write(items, text);
  ASSERT_EQ(CTemplateInlineData::ExtractToFolder(text, folder.Join("out").c_str()), 1);
  std::set<std::string> written;
  // Walks the whole test folder and not just "out", so a file that landed beside "out" would
  // appear in the set too.
  for (const auto& entry : fs::recursive_directory_iterator(folder.Path())) {
    if (entry.is_regular_file()) written.insert(fs::relative(entry.path(), folder.Path()));
  }
  // Directory parts are dropped, and the name ".." has become "__", an ordinary file name.
  EXPECT_EQ(written, (std::set<std::string>{"out/escape.png", "out/leaf.gif", "out/__",
                                            "out/plain.jpg"}));
  EXPECT_EQ(ReadTestFile(folder.Join("out/leaf.gif")), "dir/sub\\leaf.gif");
  // a folder that cannot be written reports failure
  CTemplateInlineData::Write(items, text);
  // The first extraction cut the block off the text, so it was appended again. Without it the
  // result would be 0 for want of a block and would say nothing about writing.
  EXPECT_EQ(CTemplateInlineData::ExtractToFolder(text, folder.Join("missing").c_str()), 0);
}

TEST(TemplateInlineData, InlineFilesStayInsideTheTemplatesFolder) {
  ScopedTestFolder folder;
  fs::create_directories(folder.Join("webui"));
  ASSERT_TRUE(WriteTestFile(folder.Join("secret.key"), "KEY"));
  // The link has a plain name inside webui but leads to the key file outside, so checking the name
  // alone would let it through.
  fs::create_symlink(folder.Join("secret.key"), folder.Join("webui/logo.png"));
  ASSERT_TRUE(WriteTestFile(folder.Join("webui/page.tmpl"),
                            "<?QZV_INLINE_FILE../secret.key?><?QZV_INLINE_FILElogo.png?>"
                            "<?QZV_INLINE_FILEnone.png?>"));
  CCapturingFormatLog log;
  CTemplate page;
  // Refused inline files do not make the template fail: it loads and renders, and the refusals
  // show in the log.
  ASSERT_EQ(page.Load(folder.Join("webui/page.tmpl").c_str(), &log), 1);
  CStr out;
  page.Render(out);
  // With all three files refused there are no items, and then no block is written at all.
  EXPECT_EQ(out.FindText("QZV_INLINE_DATA"), nullptr);
  // One line per tag, in the order of the tags, each with its own reason: name not plain, link
  // leading outside, file missing.
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_NE(log.lines[0].find("inline file '../secret.key' not read: not a plain name"),
            std::string::npos);
  EXPECT_NE(log.lines[1].find("inline file 'logo.png' not read: it leads outside"),
            std::string::npos);
  EXPECT_NE(log.lines[2].find("inline file 'none.png' not read: no such file"),
            std::string::npos);

  // a template from a buffer has no folder: nothing is read
  CTemplate buffer;
  ASSERT_EQ(buffer.LoadFromBuffer("<?QZV_INLINE_FILEsecret.key?>", &log, "text"), 1);
  out.Empty();
  buffer.Render(out);
  EXPECT_EQ(out.FindText("QZV_INLINE_DATA"), nullptr);
  // The same log is used for both templates, so the buffer's refusal is the fourth line.
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_NE(log.lines[3].find("Template '(buffer)': inline file 'secret.key' not read"),
            std::string::npos);
}

}  // namespace
