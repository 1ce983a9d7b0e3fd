// The statistics tags checked by outside readers: value lists against the ring file read
// with Python's struct module, the inline images decoded by Python's XML and base64
// modules and opened by Pillow (sizes and what the charts show), and a rendered page
// whose images headless chromium loads.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/reports/testing/statistics_tag_fixture.h"
#include "shared/web/images/testing/image_peers.h"
#include "shared/web/interface/testing/selenium_chromium.h"
#include "shared/web/templates/template_inline_data.h"

namespace {

using StatisticsTagPeersTest = StatisticsTagFixture;

// Prints the completed hour slots of a counter, oldest first, each followed by ";", read
// from "<base>hour.dat" at the hour offset its line in "<base>meta.dat" names.
constexpr const char* kHourSlotsFromRingFile = R"PY(
import struct, sys
base, name = sys.argv[1], sys.argv[2]
for line in open(base + 'meta.dat'):
    fields = line.strip().split(':')
    if fields[0] == name:
        offset = int(fields[2].split(',')[2])
data = open(base + 'hour.dat', 'rb').read()
period, slots, start = struct.unpack_from('<iii', data, 0)
position = struct.unpack_from('<i', data, offset)[0]
values = struct.unpack_from('<%di' % slots, data, offset + 4)
sys.stdout.write(''.join('%d;' % values[(position + i) % slots] for i in range(1, slots)))
)PY";

// Prints "name format width height" for every item of the inline block of a rendered text.
constexpr const char* kInlineImages = R"PY(
import base64, io, sys, xml.etree.ElementTree as ET
from PIL import Image
text = open(sys.argv[1], encoding='latin-1').read()
block = ET.fromstring(text[text.index('<data id="QZV_INLINE_DATA"'):])
for item in block.iter('item'):
    image = Image.open(io.BytesIO(base64.b64decode(item.text)))
    image.load()
    print(item.get('cid'), image.format, image.size[0], image.size[1])
)PY";

// Prints, for each colour, "#rrggbb count leftmost rightmost" of its opaque pixels, then
// "corner <alpha of the top-left pixel>".
constexpr const char* kColourPixels = R"PY(
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert('RGBA')
width, height = image.size
pixels = image.load()
for colour in sys.argv[2:]:
    rgb = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))
    xs = [x for y in range(height) for x in range(width) if pixels[x, y] == rgb + (255,)]
    print(colour, len(xs), min(xs) if xs else -1, max(xs) if xs else -1)
print('corner', pixels[0, 0][3])
)PY";

struct ColourCount {
  int count = 0;
  int leftmost = -1;
  int rightmost = -1;
};

struct ChartPixels {
  bool drawn = false;
  std::map<std::string, ColourCount> counts;
  int cornerAlpha = -1;
};

// The pixels of the given colours in the one image of a rendered text, read by Pillow.
ChartPixels ReadChart(const ScopedTestFolder& folder, const std::string& rendered,
                      const std::vector<std::string>& colours) {
  ChartPixels pixels;
  CStr text(rendered.c_str());
  CTemplateInlineItemList items;
  CTemplateInlineData::Parse(text, items, true);
  if (items.size() != 1) return pixels;
  const std::string path = folder.Join("chart.png");
  WriteTestFile(path, std::string(items[0].bytes.GetTextOrEmpty(), items[0].bytes.GetLength()));
  std::vector<std::string> arguments{path};
  arguments.insert(arguments.end(), colours.begin(), colours.end());
  const ProgramRun run = RunPillow(kColourPixels, arguments);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  std::istringstream lines(run.output);
  for (size_t i = 0; i < colours.size(); i++) {
    std::string colour;
    ColourCount counted;
    lines >> colour >> counted.count >> counted.leftmost >> counted.rightmost;
    pixels.counts[colour] = counted;
  }
  std::string word;
  lines >> word >> pixels.cornerAlpha;
  pixels.drawn = run.exitCode == 0;
  return pixels;
}

TEST_F(StatisticsTagPeersTest, HourValuesEqualTheRingFileReadWithStruct) {
  // Thirty hours of counting under the pinned clock, saved as at a stop.
  for (int32_t hour = 0; hour < 30; hour++) {
    emailIn->Add(hour * 7 + 3);
    emailOut->Add(1);
    tagClockNow += 3600;
    set.Tick(tagClockNow);
  }
  emailIn->Add(1000);  // the current slot, which the list leaves out
  set.SaveMeta(true);
  const ProgramRun run = RunProgram(
      {kImagePython3Program, "-c", kHourSlotsFromRingFile, folder.Join("email"), "emailin"});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.output.find("206;"), std::string::npos) << "the last complete hour, 29 * 7 + 3";
  EXPECT_EQ(Render("<?QZV_STAT_EmailIn[Mails/hour,values,1,(,;,)]?>"), "(" + run.output + ")");
}

TEST_F(StatisticsTagPeersTest, TwoGraphTagsCarryTwoPngsThatPillowOpensAtTheirSizes) {
  emailIn->Add(5);
  emailOut->Add(3);
  const std::string rendered = Render(
      "<p><img src=\"<?QZV_STAT_EmailIn[Mails/day,graph,img,bars,400,200,#ff0000]?>\">"
      "<img src=\"<?QZV_STAT_EmailIn[Shares,graph,img,pie,300,150,#ff0000,EmailIn,In,#0000ff,"
      "EmailOut,Out]?>\"></p>");
  const std::string path = folder.Join("rendered.html");
  ASSERT_TRUE(WriteTestFile(path, rendered));
  const ProgramRun run = RunPillow(kInlineImages, {path});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output, "img10.png PNG 400 200\nimg21.png PNG 300 150\n");
  EXPECT_TRUE(rendered.starts_with("<p><img src=\"img10.png\"><img src=\"img21.png\"></p>"))
      << rendered.substr(0, 80);
}

TEST_F(StatisticsTagPeersTest, ChartsShowTheCountersTheyName) {
  // Time runs left to right: only the newest complete hour counts, so its bar stands at
  // the right, and only the area outside the plot is transparent.
  std::vector<int32_t> hours(168, 0);
  hours[39] = 100;
  emailIn->GetHour().SetAll(hours.data(), 40);
  const ChartPixels newest =
      ReadChart(folder,
                RenderOnFreshThread("<?QZV_STAT_EmailIn[Mails/hour,graph,n,bars,1348,200,"
                                    "#ff0000]?>"),
                {"#ff0000", "#fffffe"});
  ASSERT_TRUE(newest.drawn);
  EXPECT_GT(newest.counts.at("#ff0000").count, 0);
  EXPECT_GT(newest.counts.at("#ff0000").leftmost, 1348 * 3 / 4);
  EXPECT_GT(newest.counts.at("#fffffe").count, 0);
  EXPECT_EQ(newest.cornerAlpha, 0);

  // A second series from a composite counter; a single counter adds none.
  std::vector<int32_t> tens(168, 10);
  emailIn->GetHour().SetAll(tens.data(), 0);
  emailOut->GetHour().SetAll(tens.data(), 0);
  for (const char* second : {"EmailOut", "Single"}) {
    const ChartPixels stacked = ReadChart(
        folder,
        RenderOnFreshThread(std::string("<?QZV_STAT_EmailIn[Mails/hour,graph,s,stacked,400,200,"
                                        "#ff0000,x,#0000ff,") +
                            second + "]?>"),
        {"#ff0000", "#0000ff"});
    EXPECT_GT(stacked.counts.at("#ff0000").count, 1000) << second;
    const int blue = stacked.counts.at("#0000ff").count;
    if (second == std::string("Single")) {
      EXPECT_EQ(blue, 0);
    } else {
      EXPECT_GT(blue, 1000);
    }
  }

  // The whole of an overlapping pie shows what its parts leave: 300 - 100 against 100.
  emailIn->Set(300);
  emailOut->Set(100);
  const ChartPixels overlapping =
      ReadChart(folder,
                RenderOnFreshThread("<?QZV_STAT_EmailIn[Shares,graph,o,overlappie,300,300,#0000ff,"
                                    "EmailIn,All,#ff0000,EmailOut,Out]?>"),
                {"#ff0000", "#0000ff"});
  const double red = overlapping.counts.at("#ff0000").count;
  const double blue = overlapping.counts.at("#0000ff").count;
  ASSERT_GT(red + blue, 0);
  EXPECT_NEAR(red / (red + blue), 1.0 / 3.0, 0.03);
  // A plain pie: one slice per found counter, none for an unknown one.
  const ChartPixels plain = ReadChart(
      folder,
      RenderOnFreshThread("<?QZV_STAT_EmailIn[Shares,graph,p,pie,300,300,#0000ff,EmailIn,All,"
                          "#ff0000,Nothing,X]?>"),
      {"#ff0000", "#0000ff"});
  EXPECT_EQ(plain.counts.at("#ff0000").count, 0);
  EXPECT_GT(plain.counts.at("#0000ff").count, 10000);
}

// Turns the inline items of a rendered page into data: URLs, loads the page and prints
// "id widthxheight" of every image as the browser decoded it.
constexpr const char* kLoadImages = R"PY(
import xml.etree.ElementTree as ET
text = open(args[0], encoding='latin-1').read()
cut = text.index('<data id="QZV_INLINE_DATA"')
page = text[:cut]
for item in ET.fromstring(text[cut:]).iter('item'):
    data = 'data:image/png;base64,' + ''.join(item.text.split())
    page = page.replace('src="%s"' % item.get('cid'), 'src="%s"' % data)
open(args[1], 'w', encoding='latin-1').write(page)
driver.get('file://' + args[1])
WebDriverWait(driver, 30).until(
    lambda d: d.execute_script('return Array.from(document.images).every(i => i.complete)'))
for image in driver.find_elements(By.TAG_NAME, 'img'):
    size = driver.execute_script('return arguments[0].naturalWidth + "x" + arguments[0].naturalHeight', image)
    print(image.get_attribute('id'), size)
)PY";

TEST_F(StatisticsTagPeersTest, ABrowserDecodesEveryChartAtItsSize) {
  std::vector<int32_t> slots(288);
  for (int32_t i = 0; i < 288; i++) slots[i] = (i * 37) % 50;
  emailIn->GetMinute().SetAll(slots.data(), 7);
  emailIn->GetHour().SetAll(slots.data(), 7);
  emailIn->GetDay().SetAll(slots.data(), 7);
  emailOut->GetHour().SetAll(slots.data(), 100);
  emailIn->Set(400);
  emailOut->Set(150);
  set.SetAutoSpan(3600);
  struct Row {
    const char* options;  // of a tag for EmailIn, or the whole tag when it begins with "<"
    const char* size;     // as the browser decoded it; 0x0 for an image it could not load
  };
  const Row rows[] = {
      {"Mails/day,graph,day,bars,400,200,#ff0000", "400x200"},
      {"Mails/hour,graph,hour,stacked,300,120,#ff0000,x,#0000ff,EmailOut", "300x120"},
      {"Mails/auto,graph,auto,area,500,150,#00ff00", "500x150"},
      {"Mails/weekly,graph,other,bars,90,60,#ff0000,x,#0000ff,EmailOut", "90x60"},
      {"Shares,graph,pie,pie,200,200,#ff0000,EmailIn,In,#0000ff,EmailOut,Out", "200x200"},
      {"Shares,graph,ovl,overlappie,250,180,#cccccc,EmailIn,All,#ff0000,EmailOut,Out", "250x180"},
      {"Mails/day,graph,tiny,bars,0,-3,#ff0000", "1x1"},
      {"Mails/day,graph,wide,bars,99999,20,#ff0000", "4096x20"},
      {"Mails/day,graph,../a b,bars,50,40,#ff0000", "50x40"},
      {"<?QZV_STAT_Nothing[Mails/day,graph,none,bars,50,40]?>", "0x0"},
      {"<?QZV_STAT_Single[Mails/day,graph,single,bars,50,40]?>", "0x0"},
  };
  std::string page = "<!DOCTYPE html><html><body>";
  std::string expected;
  for (size_t i = 0; i < std::size(rows); i++) {
    const std::string tag = rows[i].options[0] == '<'
                                ? rows[i].options
                                : std::string("<?QZV_STAT_EmailIn[") + rows[i].options + "]?>";
    page += "<img id=\"row" + std::to_string(i) + "\" src=\"" + tag + "\">";
    expected += "row" + std::to_string(i) + " " + rows[i].size + "\n";
  }
  page += "</body></html>";
  const std::string rendered = folder.Join("rendered.html");
  ASSERT_TRUE(WriteTestFile(rendered, Render(page)));
  std::string output;
  ASSERT_TRUE(RunSeleniumSteps(kLoadImages, {rendered, folder.Join("page.html")}, &output))
      << output;
  EXPECT_EQ(output, expected);
}

}  // namespace
