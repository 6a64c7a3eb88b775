// The box driver against real message boxes: boxtest_child.exe shows boxes with known
// captions, texts, icons and buttons and exits with the answers it got.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boxdriver/boxdriver.h"
#include "support/build_paths.h"

namespace {

// Starts boxtest_child.exe with the given arguments. If the child is still running when this
// object goes, the destructor kills it, so a failed test leaves no box behind.
struct Child {
  PROCESS_INFORMATION pi{};
  bool started = false;

  explicit Child(const std::string& arguments) {
    std::string cmd = "\"" + BuildPath("tools/boxtest_child.exe") + "\" " + arguments;
    // CreateProcessA may write into its command line, so it gets a NUL-terminated copy it can
    // change.
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof si;
    started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &si, &pi) != FALSE;
  }
  ~Child() {
    if (!started) return;
    // The zero timeout only asks whether the child is still running; a child that has already
    // ended keeps its own exit code.
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // Exit code, or -1 when the child is still running after timeoutMs (kStillRunning).
  long long Wait(DWORD timeoutMs = 20000) {
    // -1 cannot clash with any DWORD exit code, because the return type is long long.
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
};

const char kStillRunning[] = "(-1: timed out waiting for boxtest_child.exe to end, its boxes unanswered)";

TEST(BoxDriver, RecordsAWarningBoxAndPressesYesByDefault) {
  Child child("0x34 \"Box caption\" \"Some text here\"");  // MB_ICONWARNING | MB_YESNO
  ASSERT_TRUE(child.started);
  BoxDriver driver(child.pi.dwProcessId);
  EXPECT_EQ(child.Wait(), IDYES) << kStillRunning;
  // Each test stops the driver before reading the boxes it recorded.
  driver.Stop();
  std::vector<BoxRecord> boxes = driver.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, "Box caption");
  EXPECT_FALSE(boxes[0].CaptionIsDefault);
  EXPECT_EQ(boxes[0].Text, "Some text here");
  EXPECT_EQ(boxes[0].Icon, BoxIcon::Warning);
  EXPECT_TRUE(boxes[0].HasYes);
  EXPECT_TRUE(boxes[0].HasNo);
  EXPECT_FALSE(boxes[0].HasOk);
  EXPECT_FALSE(boxes[0].HasCancel);
  EXPECT_EQ(boxes[0].Pressed, IDYES);
}

TEST(BoxDriver, FollowsTheAnswerListThenTheDefaults) {
  // Yes/No/Cancel question, an error box with a NULL caption, an OK box without icon.
  Child child("0x23 Q \"question?\" 0x10 - \"error text\" 0x0 Plain \"no icon\"");
  ASSERT_TRUE(child.started);
  // The answer list covers only the first box; the two boxes after it fall back to the default
  // answer, OK.
  BoxDriver driver(child.pi.dwProcessId, {IDCANCEL});
  // The child packs one answer per box into four bits, first box lowest: 2 | 1<<4 | 1<<8 = 0x112.
  EXPECT_EQ(child.Wait(), IDCANCEL | IDOK << 4 | IDOK << 8) << kStillRunning;
  driver.Stop();
  std::vector<BoxRecord> boxes = driver.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].Icon, BoxIcon::Question);
  EXPECT_TRUE(boxes[0].HasYes && boxes[0].HasNo && boxes[0].HasCancel);
  EXPECT_EQ(boxes[0].Pressed, IDCANCEL);
  EXPECT_EQ(boxes[1].Caption, BoxDriver::DefaultCaption());
  EXPECT_TRUE(boxes[1].CaptionIsDefault);
  EXPECT_EQ(boxes[1].Text, "error text");
  EXPECT_EQ(boxes[1].Icon, BoxIcon::Error);
  EXPECT_TRUE(boxes[1].HasOk);
  EXPECT_FALSE(boxes[1].HasYes);
  EXPECT_EQ(boxes[1].Pressed, IDOK);
  EXPECT_EQ(boxes[2].Caption, "Plain");
  EXPECT_EQ(boxes[2].Icon, BoxIcon::None);
}

TEST(BoxDriver, TellsInformationFromTheOtherIcons) {
  // 0x40 is MB_ICONINFORMATION and 0x30 is MB_ICONWARNING, both shown with a single OK button.
  Child child("0x40 I info 0x30 W warn");
  ASSERT_TRUE(child.started);
  BoxDriver driver(child.pi.dwProcessId);
  EXPECT_EQ(child.Wait(), IDOK | IDOK << 4) << kStillRunning;
  driver.Stop();
  std::vector<BoxRecord> boxes = driver.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].Icon, BoxIcon::Information);
  EXPECT_EQ(boxes[1].Icon, BoxIcon::Warning);
}

TEST(BoxDriver, AnswerZeroLeavesTheBoxOpen) {
  Child child("0x30 Stay open");
  ASSERT_TRUE(child.started);
  // Answer 0 presses nothing, so WaitForBoxes is what shows the box was seen.
  BoxDriver driver(child.pi.dwProcessId, {0});
  ASSERT_TRUE(driver.WaitForBoxes(1, 20000));
  // -1 here means the child is still blocked in its box; the Child destructor ends it afterwards.
  EXPECT_EQ(child.Wait(500), -1);
  driver.Stop();
  std::vector<BoxRecord> boxes = driver.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Pressed, 0);
  // The arguments "Stay open" give the caption "Stay" and the text "open".
  EXPECT_EQ(boxes[0].Text, "open");
}

}  // namespace
