// The picture of a campaign as a tester sees it: the HTML page opened in a headless
// Chromium, its screenshot decoded and looked at (a bar of each reset kind in boot
// order, the modules' band, the halt's marker), and the document the browser built
// from it (the answers' keys, the boot line as text, never as markup).
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "CommandRun.h"
#include "Report.h"

namespace {

using namespace campaign_test;
using campaign::BootSummary;
using campaign::CampaignReport;
using campaign::ReportFormat;

// The campaign: a reset of each kind (two by each module, the last one returned once
// first), the prompt answered with an ignored key and G, a cold reset from the driver,
// then a halt.
std::string FixturePage() {
  CampaignReport report(
      "campaign: kind random, point before-memory, count 4; board 81, fresh board, not kept");
  const char *kinds[] = {"cold", "warm", "power-cycle", "cpu-init"};
  for (uint64_t boot = 1; boot <= 4; boot++) {
    BootSummary reset;
    reset.boot = boot;
    reset.ending = BootSummary::Ending::Reset;
    reset.resetKind = kinds[boot - 1];
    reset.module = boot <= 2 ? "RebootLoopPei" : "RebootLoopDxe";
    reset.counterWord = static_cast<uint16_t>(0x8000 | boot);
    reset.line = "boot " + std::to_string(boot) + ": reset " + kinds[boot - 1] + " by " + reset.module;
    if (boot == 4) {
      reset.returnedResets.push_back({"warm", "RebootLoopDxe"});
      reset.line += " <script>document.title='x'</script>&\"";
    }
    report.Add(reset);
  }
  BootSummary handoff;
  handoff.boot = 5;
  handoff.ending = BootSummary::Ending::OsHandoff;
  handoff.answers = {{"F7", false}, {"G", true}};
  handoff.line = "boot 5: OS hand-off; CMOS word 0x0000";
  report.Add(handoff);
  BootSummary cold;
  cold.boot = 6;
  cold.ending = BootSummary::Ending::Reset;
  cold.resetKind = "cold";
  cold.module = "RebootLoopDxe";
  cold.counterWord = 0;
  cold.line = "boot 6: reset cold by RebootLoopDxe at ready-to-boot";
  report.Add(cold);
  BootSummary halt;
  halt.boot = 7;
  halt.ending = BootSummary::Ending::Halted;
  halt.counterWord = 0x8001;
  halt.failure = "ASSERT RebootLoopPei: count out of range";
  halt.line = "boot 7: halted";
  report.Add(halt);
  report.End(
      "campaign: 7 boots; resets: cold 2, warm 1, power-cycle 1, cpu-init 1; ended: RebootLoopPei halted");
  return report.Render(ReportFormat::Html);
}

// The texts of the elements with this tag whose start tag holds `attribute`.
std::vector<std::string> ElementTexts(const std::string &document, const std::string &tag,
                                      const std::string &attribute) {
  std::vector<std::string> texts;
  for (size_t at = document.find("<" + tag + " "); at != std::string::npos;
       at = document.find("<" + tag + " ", at + 1)) {
    const size_t end = document.find('>', at);
    const size_t close = document.find("</" + tag + ">", end);
    if (end == std::string::npos || close == std::string::npos) {
      break;
    }
    if (document.substr(at, end - at).find(attribute) != std::string::npos) {
      texts.push_back(document.substr(end + 1, close - end - 1));
    }
  }
  return texts;
}

// The browser's command, from PATH.
std::string Chromium() {
  const char *path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= folders.size();) {
    size_t end = folders.find(':', at);
    if (end == std::string::npos) {
      end = folders.size();
    }
    const fs::path candidate = fs::path(folders.substr(at, end - at)) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    at = end + 1;
  }
  return "";
}

struct BrowserRun {
  bool finished = false; // within the time allowed
  int status = -1;
  std::string out;
  std::string err;
};

// Runs headless Chromium on a page, a profile of its own in the folder, and waits at
// most a minute: a browser that hangs is killed with every process it started.
BrowserRun RunChromium(const std::string &chromium, const fs::path &folder,
                       std::vector<std::string> arguments) {
  const fs::path out = folder / "chromium.out", err = folder / "chromium.err";
  std::vector<std::string> command = {chromium,
                                      "--headless",
                                      "--no-sandbox",
                                      "--disable-gpu",
                                      "--hide-scrollbars",
                                      "--force-device-scale-factor=1",
                                      "--no-first-run",
                                      "--user-data-dir=" + (folder / "profile").string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(out.c_str(), "w", stdout) ||
        !std::freopen(err.c_str(), "w", stderr)) {
      ::_exit(127);
    }
    std::vector<char *> argv;
    for (std::string &argument : command) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(child, child);
  BrowserRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Seen ended but not yet reaped: its process group is still its own.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      run.finished = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The browser's helpers go with it (the process group it leads), then it is reaped.
  ::kill(-child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = FileText(out);
  run.err = FileText(err);
  return run;
}

// A screenshot as rows of RGB pixels.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
  std::array<uint8_t, 3> At(uint32_t x, uint32_t y) const {
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};

std::optional<Image> ReadPng(const fs::path &file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, file.c_str())) {
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGB;
  Image image;
  image.width = png.width;
  image.height = png.height;
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

using Colour = std::array<uint8_t, 3>;

Colour Hex(uint32_t value) {
  return {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

bool Near(const Colour &a, const Colour &b) {
  for (size_t k = 0; k < 3; k++) {
    if (std::abs(int(a[k]) - int(b[k])) > 6) {
      return false;
    }
  }
  return true;
}

// Where a colour fills horizontal runs at least `least` pixels long: the box around
// them, empty when there are none.
struct Box {
  uint32_t left = UINT32_MAX, right = 0, top = UINT32_MAX, bottom = 0;
  bool Empty() const { return left == UINT32_MAX; }
};

Box Runs(const Image &image, const Colour &colour, uint32_t least, uint32_t fromY = 0) {
  Box box;
  for (uint32_t y = fromY; y < image.height; y++) {
    uint32_t start = 0, length = 0;
    for (uint32_t x = 0; x <= image.width; x++) {
      if (x < image.width && Near(image.At(x, y), colour)) {
        start = length == 0 ? x : start;
        length++;
        continue;
      }
      if (length >= least) {
        box.left = std::min(box.left, start);
        box.right = std::max(box.right, start + length - 1);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
      length = 0;
    }
  }
  return box;
}

// Pixels of a colour in a box.
size_t PixelsIn(const Image &image, const Colour &colour, uint32_t left, uint32_t right, uint32_t top,
                uint32_t bottom) {
  size_t count = 0;
  for (uint32_t y = top; y <= bottom && y < image.height; y++) {
    for (uint32_t x = left; x <= right && x < image.width; x++) {
      count += Near(image.At(x, y), colour) ? 1 : 0;
    }
  }
  return count;
}

// The browser is among what the tests need: a machine without it fails them, naming
// the package.
std::string NeedChromium() {
  const std::string chromium = Chromium();
  if (chromium.empty()) {
    ADD_FAILURE() << "chromium is not installed: the report's browser tests need Debian's package chromium "
                     "(./firmware test installs it)";
  }
  return chromium;
}

TEST(ReportInBrowser, TheScreenshotShowsEachResetKindInBootOrderTheModulesAndTheHalt) {
  const std::string chromium = NeedChromium();
  ASSERT_FALSE(chromium.empty());
  TempFolder folder;
  const fs::path page = folder.Path() / "campaign.html", shot = folder.Path() / "campaign.png";
  WriteFile(page, FixturePage());
  const BrowserRun run =
      RunChromium(chromium, folder.Path(),
                  {"--screenshot=" + shot.string(), "--window-size=1200,900", "file://" + page.string()});
  ASSERT_TRUE(run.finished) << "chromium took more than a minute\n" << run.err;
  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<Image> image = ReadPng(shot);
  ASSERT_TRUE(image) << "no screenshot decoded from " << shot << "\n" << run.err;
  ASSERT_EQ(image->width, 1200u);
  ASSERT_EQ(image->height, 900u);

  // The bars of the timeline, in boot order: a bar is a run of one colour far wider
  // than any legend swatch.
  struct Bar {
    const char *what;
    Colour colour;
  };
  const Bar bars[] = {{"reset cold (boots 1 and 6)", Hex(0x0072B2)},
                      {"reset warm", Hex(0xE69F00)},
                      {"reset power-cycle", Hex(0xCC79A7)},
                      {"reset cpu-init", Hex(0x56B4E9)},
                      {"OS hand-off", Hex(0x009E73)},
                      {"halted", Hex(0xD55E00)}};
  std::vector<Box> boxes;
  for (const Bar &bar : bars) {
    boxes.push_back(Runs(*image, bar.colour, 60));
    const Box &box = boxes.back();
    ASSERT_FALSE(box.Empty()) << bar.what << ": no bar of its colour";
    EXPECT_GE(box.bottom - box.top, 80u) << bar.what << ": a bar, not a line";
  }
  for (size_t at = 1; at < boxes.size(); at++) {
    SCOPED_TRACE(bars[at].what);
    EXPECT_LT(boxes[at - 1].left, boxes[at].left) << "after " << bars[at - 1].what;
    EXPECT_NEAR(boxes[at].top, boxes[0].top, 1) << "one band with " << bars[0].what;
    EXPECT_NEAR(boxes[at].bottom, boxes[0].bottom, 1);
  }
  EXPECT_GT(boxes[0].right, boxes[4].right) << "the cold reset of boot 6 is right of the hand-off";
  const uint32_t barBottom = boxes[0].bottom;

  // Under the bars, the modules: the boots of RebootLoopPei first, then RebootLoopDxe.
  const Box pei = Runs(*image, Hex(0x332288), 60, barBottom + 1);
  const Box dxe = Runs(*image, Hex(0x999933), 60, barBottom + 1);
  ASSERT_FALSE(pei.Empty()) << "the band of RebootLoopPei";
  ASSERT_FALSE(dxe.Empty()) << "the band of RebootLoopDxe";
  EXPECT_LT(pei.top, barBottom + 20);
  EXPECT_LT(pei.right, dxe.left);
  EXPECT_GT(dxe.right, boxes[4].right) << "boot 6 too";

  // The halt's marker, under its column and below the band.
  const Box &halted = boxes[5];
  EXPECT_GE(PixelsIn(*image, Hex(0xD55E00), halted.left, halted.right, dxe.bottom + 1, dxe.bottom + 30), 12u)
      << "the halt's marker";
  EXPECT_EQ(PixelsIn(*image, Hex(0xD55E00), boxes[0].left, boxes[3].right, dxe.bottom + 1, dxe.bottom + 30),
            0u)
      << "no halt under the resets";
}

TEST(ReportInBrowser, TheDocumentHoldsTheAnswersAndTheLinesAsText) {
  const std::string chromium = NeedChromium();
  ASSERT_FALSE(chromium.empty());
  TempFolder folder;
  const fs::path page = folder.Path() / "campaign.html";
  WriteFile(page, FixturePage());
  const BrowserRun run = RunChromium(chromium, folder.Path(), {"--dump-dom", "file://" + page.string()});
  ASSERT_TRUE(run.finished) << "chromium took more than a minute\n" << run.err;
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string &dom = run.out;
  ASSERT_NE(dom.find("<svg"), std::string::npos) << dom;
  // The keys at the prompt: F7 ignored, G taken.
  EXPECT_EQ(ElementTexts(dom, "tspan", "class=\"ignored\""), std::vector<std::string>({"F7", "x"}))
      << "the answer's, the legend's sample";
  EXPECT_EQ(ElementTexts(dom, "tspan", "class=\"taken\""), std::vector<std::string>({"G", "G"}));
  EXPECT_NE(dom.find("boot 5, at the prompt: F7 (ignored), G (taken)"), std::string::npos);
  EXPECT_NE(dom.find("boot 7: ASSERT RebootLoopPei: count out of range"), std::string::npos);
  // The module's bytes stayed text: no script element, the page's title unchanged.
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_NE(dom.find("&lt;script&gt;document.title='x'&lt;/script&gt;&amp;\""), std::string::npos);
  EXPECT_NE(dom.find("<title>campaign: kind random"), std::string::npos);
  // The table of endings.
  EXPECT_NE(dom.find("<td>reset cold</td><td class=\"count\">2</td>"), std::string::npos);
  EXPECT_NE(dom.find("<td>halted</td><td class=\"count\">1</td>"), std::string::npos);
}

} // namespace
