// Checks against real XML: files of other projects, copied from Debian packages into the
// test data, are parsed into the tree and compared with what Python's
// xml.etree.ElementTree sees (names, attributes, texts), then written back, checked with
// xmllint and compared again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Prints an element tree one line per element, attribute and text, depth first:
// "E<depth> <local name>", "A <local name>=<value>", "T <text>". Namespace declarations
// and empty attribute values are left out (the tree does not store them); a text is the
// element's text and all its children's tails, as the tree keeps it. --latin1 drops the
// characters that 8-bit text cannot hold, --strip trims texts of blanks and line breaks.
constexpr char kElementTreeDump[] = R"PY(
import sys
import xml.etree.ElementTree as ET
latin1 = '--latin1' in sys.argv
strip = '--strip' in sys.argv
def escape(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t')
def local(name):
    return name[name.rindex('}') + 1:] if name.startswith('{') else name
def representable(s):
    return ''.join(c for c in s if ord(c) <= 0xFF) if latin1 else s
lines = []
stack = [(ET.parse(sys.argv[-1]).getroot(), 0)]
while stack:
    element, depth = stack.pop()
    lines.append('E%d %s' % (depth, local(element.tag)))
    for key, value in element.attrib.items():
        value = representable(value)
        if value:
            lines.append('A %s=%s' % (local(key), escape(value)))
    text = representable((element.text or '') + ''.join(c.tail or '' for c in element))
    if strip:
        text = text.strip(' \t\n\r')
    if text:
        lines.append('T ' + escape(text))
    for child in reversed(list(element)):
        stack.append((child, depth + 1))
sys.stdout.buffer.write(('\n'.join(lines) + '\n').encode('utf-8'))
)PY";

std::string ElementTreeDump(const std::string& path, bool latin1, bool strip) {
  std::vector<std::string> arguments = {"python3", "-c", kElementTreeDump};
  if (latin1) arguments.push_back("--latin1");
  if (strip) arguments.push_back("--strip");
  arguments.push_back(path);
  ProgramRun result = RunProgram(arguments);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return result.output;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// The tree's texts as UTF-8: raw texts are already, 8-bit texts are Latin-1.
std::string AsUtf8(const char* text, bool raw) {
  std::string out;
  for (const char* c = text; *c != 0; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if (raw || byte < 0x80) {
      out += *c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

const char* LocalName(const char* name) {
  const char* colon = strchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

void DumpTree(const CXMLNode* node, int depth, std::string& out) {
  bool raw = node->rawText == 1;
  out += "E" + std::to_string(depth) + " " + LocalName(node->GetName()) + "\n";
  const CSZList* names = node->GetAttributeNames();
  for (int32_t i = 0; names != nullptr && i < names->GetCount(); ++i) {
    std::string name = names->GetAt(i);
    if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) continue;
    out += std::string("A ") + LocalName(name.c_str()) + "=" +
           Escape(AsUtf8(node->GetAttributeValues()->GetAt(i), raw)) + "\n";
  }
  if (node->IsNotEmpty()) out += "T " + Escape(AsUtf8(node->GetData(), raw)) + "\n";
  for (const CXMLNode* child = node->GetFirstChild(); child != nullptr;
       child = child->NextSibling()) {
    DumpTree(child, depth + 1, out);
  }
}

// Where the first difference is, for a readable failure on megabyte dumps.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  size_t from = expected.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  return "ElementTree: [" + expected.substr(from, 160) + "]\nours:        [" +
         actual.substr(from, 160) + "]";
}

// Files of other projects, copied from their Debian packages into the test data
// (testdata/snapshot_real_xml.py).
std::vector<std::string> RealFiles() {
  const std::string folder = QZV_XML_TESTDATA "/";
  return {
      folder + "freedesktop_mime_types.xml",  // shared-mime-info, every 20th type
      folder + "msbuild_nasm.xml",            // cmake-data
      folder + "iso_4217.xml",                // iso-codes
  };
}

class XmlRealFilesTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(XmlRealFilesTest, TreeAndRewrittenFileMatchElementTree) {
  int32_t rawText = GetParam();
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  for (const std::string& path : RealFiles()) {
    SCOPED_TRACE(path);
    CXMLDocument document(rawText, 0);
    CStr error;
    ASSERT_EQ(document.Load(path.c_str(), &error), 0) << error.GetTextOrEmpty();
    std::string ours;
    DumpTree(document.root.get(), 0, ours);
    std::string theirs = ElementTreeDump(path, rawText != 1, false);
    ASSERT_FALSE(theirs.empty());
    EXPECT_TRUE(ours == theirs) << FirstDifference(theirs, ours);

    std::string written = folder.Join("written.xml");
    ASSERT_EQ(document.Save(written.c_str()), 0);
    ProgramRun lint = RunProgram({"xmllint", "--noout", written});
    EXPECT_EQ(lint.exitCode, 0) << lint.errors;
    EXPECT_EQ(lint.errors, "");
    // The writer drops leading white space and ends each element's line, so texts are
    // compared trimmed.
    std::string original = ElementTreeDump(path, rawText != 1, true);
    std::string rewritten = ElementTreeDump(written, false, true);
    EXPECT_TRUE(original == rewritten) << FirstDifference(original, rewritten);
  }
}

INSTANTIATE_TEST_SUITE_P(TextModes, XmlRealFilesTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == 1 ? "RawUtf8" : "EightBit");
                         });

}  // namespace
