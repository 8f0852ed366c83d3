// The SDL window, its message boxes and the language dialog on a real X display (Xvfb), looked at
// with xwininfo, xdotool and ImageMagick's import, as a player would see them. The server has no
// core fonts but its built-in ones: the boxes draw their own texts.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/E2e.h"
#include "fakes/TempDir.h"

namespace {

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns what it printed on standard output.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A private X server for the suite: Xvfb picks a free display and reports it.
class XServer {
 public:
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-fp",
             "built-ins", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }

  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A child program with its standard input and output on pipes, on the test's display.
class Probe {
 public:
  // environment: further "NAME=value" entries for the child.
  Probe(const std::string& display, const std::vector<std::string>& arguments, const std::string& tmp,
        const std::vector<std::string>& environment = {}) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      setenv("TMPDIR", tmp.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", tmp.c_str(), 1);  // the lock: one per test
      // The display libraries that SDL loads and unloads at run time keep allocations the leak
      // checker of a sanitizer build cannot attribute; leaks of our own code are the unit tests'.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", ((asan != nullptr ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
      std::string path = TWK_PROGRAM_twk_window_probe;
      argv.push_back(path.data());
      std::vector<std::string> copies = arguments;
      for (std::string& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~Probe() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  // The next line of output; empty when the program ended.
  std::string Line() {
    std::string line;
    char c;
    while (read(output_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ssize_t ignored = write(input_, text.data(), text.size());
    (void)ignored;
  }

  // The exit code, waiting at most the given time; -1000 when it did not end.
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -999;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1000;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;
};

class MainWindowDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import", "convert"}) {
      if (!OnPath(tool)) {
        missing_ = std::string(tool) + " is not installed";
        return;
      }
    }
    server_ = new XServer();
    if (!server_->Start()) missing_ = "Xvfb did not start";
  }

  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
  }

  std::string X(const std::string& command) const {
    return Capture("DISPLAY=" + server_->Display() + " " + command + " 2>/dev/null");
  }

  struct XWindow {
    std::string id;
    std::string name;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
  };

  // The top-level windows on the screen whose name holds the text, from `xwininfo -root -tree`.
  std::vector<XWindow> Windows(const std::string& name) const {
    std::vector<XWindow> found;
    std::istringstream tree(X("xwininfo -root -tree"));
    for (std::string line; std::getline(tree, line);) {
      const size_t open = line.find(" \"");
      if (line.find("0x") == std::string::npos || open == std::string::npos) continue;
      const size_t close = line.find("\":", open + 2);
      if (close == std::string::npos) continue;
      XWindow w;
      std::istringstream(line) >> w.id;
      w.name = line.substr(open + 2, close - open - 2);
      if (w.name.find(name) == std::string::npos) continue;
      // Position, size and map state from one snapshot: a window made hidden is listed too, and
      // only one on the screen counts.
      const std::string info = X("xwininfo -id " + w.id);
      if (info.find("IsViewable") == std::string::npos) continue;
      auto field = [&info](const std::string& key) {
        const size_t at = info.find(key + ":");
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size() + 1);
      };
      w.x = field("Absolute upper-left X");
      w.y = field("Absolute upper-left Y");
      w.width = field("Width");
      w.height = field("Height");
      found.push_back(w);
    }
    return found;
  }

  // Waits up to fifteen seconds (a loaded machine, a sanitizer build) for exactly count windows
  // named with the text.
  std::vector<XWindow> WaitForWindows(const std::string& name, size_t count) const {
    std::vector<XWindow> found;
    for (int i = 0; i < 300; ++i) {
      found = Windows(name);
      if (found.size() == count) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
  }

  // The window of the list that is not the given one (a box that opened over it).
  static XWindow Other(const std::vector<XWindow>& windows, const XWindow& known) {
    for (const XWindow& w : windows) {
      if (w.id != known.id) return w;
    }
    return XWindow{};
  }

  // Moves the pointer in from outside (so that the window sees it enter) and clicks.
  void Click(int x, int y) const {
    X("xdotool mousemove 0 0 sleep 0.05 mousemove " + std::to_string(x) + " " + std::to_string(y) +
      " sleep 0.1 click 1");
  }

  // Gives a box the keyboard (there is no window manager) and presses a key in it; presses again
  // while the box stays open, since a busy machine may map the box before it takes keys.
  // One key to a window that stays open.
  void Type(const XWindow& window, const std::string& key) const {
    X("xdotool windowfocus " + window.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    X("xdotool key " + key);
  }

  void Press(const XWindow& box, const std::string& key) const {
    for (int attempt = 0; attempt < 3; ++attempt) {
      X("xdotool windowfocus " + box.id);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      X("xdotool key " + key);
      for (int i = 0; i < 40; ++i) {
        if (X("xwininfo -id " + box.id).find("IsViewable") == std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  struct Rgb {
    int r = -1;
    int g = -1;
    int b = -1;
    bool operator==(const Rgb&) const = default;
  };

  std::string Screenshot(const std::string& name) const {
    const std::string file = tmp_.File(name + ".png");
    X("import -window root " + file);
    return file;
  }

  // The colour at (x, y) of a screenshot.
  Rgb Pixel(const std::string& shot, int x, int y) const {
    Rgb c;
    const std::string text = Capture("convert " + shot + " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                     " +repage -depth 8 txt:- | tail -1");
    // "0,0: (239,162,93)  #EFA25D  srgb(239,162,93)"
    const size_t open = text.find('(');
    if (open != std::string::npos) std::sscanf(text.c_str() + open + 1, "%d,%d,%d", &c.r, &c.g, &c.b);
    return c;
  }

  // One row of a screenshot: width pixels from (x, y).
  std::vector<Rgb> Row(const std::string& shot, int x, int y, int width) const {
    std::vector<Rgb> row(static_cast<size_t>(width));
    std::istringstream text(Capture("convert " + shot + " -crop " + std::to_string(width) + "x1+" + std::to_string(x) +
                                    "+" + std::to_string(y) + " +repage -depth 8 txt:-"));
    for (std::string line; std::getline(text, line);) {
      int i = -1;
      Rgb c;
      // "12,0: (239,162,93)  #EFA25D  srgb(239,162,93)"
      if (std::sscanf(line.c_str(), "%d,0: (%d,%d,%d", &i, &c.r, &c.g, &c.b) == 4 && i >= 0 && i < width) {
        row[static_cast<size_t>(i)] = c;
      }
    }
    return row;
  }

  // The last lit column of the main window's bar (0 for its first column), -1 when none is lit.
  int BarEnd(const std::string& shot, const XWindow& main) const {
    const std::vector<Rgb> row = Row(shot, main.x + 26, main.y + 443, 330);
    int end = -1;
    for (size_t i = 0; i < row.size(); ++i) {
      if (Lit(row[i])) end = static_cast<int>(i);
    }
    return end;
  }

  static bool Inside(const XWindow& inner, int left, int top, int right, int bottom) {
    return inner.x >= left && inner.y >= top && inner.x + inner.width <= right && inner.y + inner.height <= bottom;
  }

  static XWindow MainOf(const std::vector<XWindow>& windows) {
    for (const XWindow& w : windows) {
      if (w.width == 532 && w.height == 481) return w;
    }
    return XWindow{};
  }

  bool Viewable(const XWindow& window) const {
    return X("xwininfo -id " + window.id).find("IsViewable") != std::string::npos;
  }

  // The process that made the window, as SDL records it on the window.
  int ProcessOf(const XWindow& window) const {
    const std::string text = X("xprop -id " + window.id + " _NET_WM_PID");
    const size_t at = text.find("= ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 2);
  }

  static bool Lit(const Rgb& c) { return c.r > 120 && c.b < 110; }
  static bool Dark(const Rgb& c) { return c.r >= 0 && c.r < 40 && c.g < 40 && c.b < 40; }

  twk::test::TempDir tmp_;
  static inline XServer* server_ = nullptr;
  static inline std::string missing_;
};

const char* const kTitle = "Tarnwick\u2122 - Updater";
const char* const kFrenchTitle = "Tarnwick\u2122 - Programme de mise \u00e0 jour";

TEST_F(MainWindowDisplayTest, WindowAppearsCentredWithTitleSizeAndShape) {
  Probe probe(server_->Display(), {"window", "850"}, tmp_.Path());
  ASSERT_EQ(probe.Line(), "ui sdl");
  ASSERT_EQ(probe.Line(), "ready");
  std::vector<XWindow> windows = WaitForWindows("Tarnwick", 1);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].name, kTitle);
  EXPECT_EQ(windows[0].width, 532);
  EXPECT_EQ(windows[0].height, 481);
  EXPECT_EQ(windows[0].x, (1024 - 532) / 2);
  EXPECT_EQ(windows[0].y, (768 - 481) / 2);
  // One pixel is cut off on every side, and the rounded corners are see-through.
  const std::string shape = X("xwininfo -shape -id " + windows[0].id);
  EXPECT_NE(shape.find("Window shape extents:  530x479+1+1"), std::string::npos) << shape;
  const std::string shot = Screenshot("window");
  EXPECT_TRUE(Dark(Pixel(shot, windows[0].x + 2, windows[0].y + 2)));
  EXPECT_FALSE(Dark(Pixel(shot, windows[0].x + 515, windows[0].y + 15)));  // the close mark
  probe.Send("quit");
  EXPECT_EQ(probe.Line(), "closed");
  EXPECT_EQ(probe.Wait(10), 0);
}

// The bar on screen at a few totals: its fill and caps end where the layout says.
TEST_F(MainWindowDisplayTest, ProgressBarWidthAndCapsOnScreen) {
  const int row = 432 + 11;
  std::string reference;  // the bar at a total of 1: nothing drawn
  for (int total : {1, 6, 850}) {
    SCOPED_TRACE(total);
    Probe probe(server_->Display(), {"window", std::to_string(total)}, tmp_.Path());
    ASSERT_EQ(probe.Line(), "ui sdl");
    ASSERT_EQ(probe.Line(), "ready");
    std::vector<XWindow> windows = WaitForWindows("Tarnwick", 1);
    ASSERT_EQ(windows.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string shot = Screenshot("bar" + std::to_string(total));
    const int x0 = windows[0].x;
    const int y = windows[0].y + row;
    if (total == 1) {
      reference = shot;
      EXPECT_TRUE(Dark(Pixel(shot, x0 + 26, y)));
      EXPECT_TRUE(Dark(Pixel(shot, x0 + 27, y)));
    } else if (total == 6) {
      // A 1-pixel fill and the begin cap at 26, the end cap drawn from x 22 over the frame.
      EXPECT_TRUE(Lit(Pixel(shot, x0 + 26, y)));
      EXPECT_TRUE(Lit(Pixel(shot, x0 + 27, y)));
      EXPECT_TRUE(Dark(Pixel(shot, x0 + 28, y)));
      EXPECT_FALSE(Pixel(shot, x0 + 23, y) == Pixel(reference, x0 + 23, y));
    } else {
      // 280 pixels: x 26 to 305, the end cap's last column at 305.
      for (int x : {26, 150, 300, 305}) EXPECT_TRUE(Lit(Pixel(shot, x0 + x, y))) << x;
      for (int x : {306, 310, 354}) EXPECT_TRUE(Dark(Pixel(shot, x0 + x, y))) << x;
    }
    probe.Send("quit");
    EXPECT_EQ(probe.Line(), "closed");
    EXPECT_EQ(probe.Wait(10), 0);
  }
}

TEST_F(MainWindowDisplayTest, CancelButtonAsksAndYesEndsTheRunAsCancelled) {
  Probe probe(server_->Display(), {"window", "400"}, tmp_.Path());
  ASSERT_EQ(probe.Line(), "ui sdl");
  ASSERT_EQ(probe.Line(), "ready");
  std::vector<XWindow> windows = WaitForWindows("Tarnwick", 1);
  ASSERT_EQ(windows.size(), 1u);
  const XWindow main = windows[0];
  Click(main.x + 435, main.y + 443);
  windows = WaitForWindows(kTitle, 2);
  ASSERT_EQ(windows.size(), 2u) << "no confirmation";
  const XWindow box = Other(windows, main);
  // The question belongs to the main window.
  EXPECT_NE(X("xprop -id " + box.id + " WM_TRANSIENT_FOR").find(main.id.substr(2)), std::string::npos);
  Press(box, "Return");  // Yes is the default
  EXPECT_EQ(probe.Line(), "cancelled");
  EXPECT_EQ(probe.Wait(10), 1);
  EXPECT_TRUE(Windows("Tarnwick").empty());
}

TEST_F(MainWindowDisplayTest, CloseMarkAsksAndNoKeepsTheWindowOpen) {
  Probe probe(server_->Display(), {"window", "400"}, tmp_.Path());
  ASSERT_EQ(probe.Line(), "ui sdl");
  ASSERT_EQ(probe.Line(), "ready");
  std::vector<XWindow> windows = WaitForWindows("Tarnwick", 1);
  ASSERT_EQ(windows.size(), 1u);
  const XWindow main = windows[0];
  Click(main.x + 515, main.y + 15);
  windows = WaitForWindows(kTitle, 2);
  ASSERT_EQ(windows.size(), 2u) << "no confirmation";
  Press(Other(windows, main), "Escape");  // No
  windows = WaitForWindows(kTitle, 1);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].id, main.id);
  probe.Send("quit");
  EXPECT_EQ(probe.Line(), "closed");
  EXPECT_EQ(probe.Wait(10), 0);
}

TEST_F(MainWindowDisplayTest, WorkflowQuestionInFrenchIsOwnedByTheWindow) {
  Probe probe(server_->Display(), {"ask", "French"}, tmp_.Path());
  ASSERT_EQ(probe.Line(), "ui sdl");
  ASSERT_EQ(probe.Line(), "ready");
  std::vector<XWindow> windows = WaitForWindows(kFrenchTitle, 2);
  ASSERT_EQ(windows.size(), 2u);
  const XWindow main = windows[0].width == 532 ? windows[0] : windows[1];
  const XWindow box = Other(windows, main);
  EXPECT_NE(X("xprop -id " + box.id + " WM_TRANSIENT_FOR").find(main.id.substr(2)), std::string::npos);
  Press(box, "Return");
  EXPECT_EQ(probe.Line(), "yes");
  EXPECT_EQ(probe.Wait(10), 0);
}

TEST_F(MainWindowDisplayTest, LanguageDialog) {
  struct Case {
    const char* current;  // nullptr: English, the default
    const char* title;
    const char* action;   // "enter", "escape" or "french" (one row down from English, then OK)
    const char* expected;
  };
  const Case cases[] = {{nullptr, kTitle, "enter", "ok English"},
                        {nullptr, kTitle, "french", "ok French"},
                        {nullptr, kTitle, "escape", "cancel"},
                        {"French", kFrenchTitle, "enter", "ok French"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + (c.current ? c.current : "English"));
    std::vector<std::string> arguments = {"language"};
    if (c.current != nullptr) arguments.push_back(c.current);
    Probe probe(server_->Display(), arguments, tmp_.Path());
    ASSERT_EQ(probe.Line(), "ui sdl");
    std::vector<XWindow> windows = WaitForWindows("Tarnwick", 1);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].name, c.title);
    const XWindow dialog = windows[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (std::string(c.action) == "enter") {
      Press(dialog, "Return");
    } else if (std::string(c.action) == "escape") {
      Press(dialog, "Escape");
    } else {
      // Keys rather than a click on the row: a click that arrives before the list is laid out
      // lands nowhere on a loaded machine, while keys wait in the window's queue.
      Type(dialog, "Down");
      Press(dialog, "Return");
    }
    EXPECT_EQ(probe.Line(), c.expected);
    EXPECT_EQ(probe.Wait(10), 0);
  }
}

// The real updater on a patch whose copying is slowed down: the update question is a box owned by
// the window, and cancelling from the window's button ends the run with nothing changed.
TEST_F(MainWindowDisplayTest, UpdaterCancelledFromTheWindowChangesNothing) {
  twk::test::UpdaterFixture fixture(tmp_.File("run"));
  fixture.Install(twk::test::OldGameTree(), "590000");
  fixture.PublishPatch(twk::test::OldGameTree(), twk::test::NewGameTree(), "600100");
  fixture.PlaceUpdater(TWK_PROGRAM_twk_updater_under_test);
  twk::test::RunOptions options;
  options.environment = {"DISPLAY=" + server_->Display(), "TWK_TEST_SLOW_COPY_MS=1500",
                         std::string("ASAN_OPTIONS=") + (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                             ":detect_leaks=0"};
  options.timeoutSeconds = 60;
  twk::test::RunResult run;
  std::thread updater([&] { run = fixture.RunProgramHere(fixture.UpdaterCopy(), {"-ui", "sdl"}, options); });
  // A failed step leaves the run to its time-out rather than to a thread left unjoined.
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{updater};

  std::vector<XWindow> windows = WaitForWindows(kTitle, 2);
  ASSERT_EQ(windows.size(), 2u) << "no update question";
  const XWindow main = windows[0].width == 532 ? windows[0] : windows[1];
  Press(Other(windows, main), "Return");  // update: Yes
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Screenshot("updating");
  Click(main.x + 435, main.y + 443);
  windows = WaitForWindows(kTitle, 2);
  ASSERT_EQ(windows.size(), 2u) << "no cancel question";
  Press(Other(windows, main), "Return");  // cancel: Yes
  updater.join();

  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_TRUE(twk::test::SameTree(fixture.InstalledGame(), twk::test::OldGameTree()));
  EXPECT_EQ(fixture.RecordVersion(), "590000");
  EXPECT_TRUE(fixture.GameStarts().empty());
  const std::string log = twk::test::ReadFileBytes(fixture.LogFile());
  EXPECT_NE(log.find("User interface: sdl"), std::string::npos) << log;
}

// Nothing of what follows needs the server's core fonts, which it has not got.
TEST_F(MainWindowDisplayTest, TheServerHasOnlyItsBuiltInFonts) {
  const std::string fonts = X("xlsfonts");
  EXPECT_NE(fonts.find("fixed"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("helvetica"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("-adobe-"), std::string::npos) << fonts;
}

// While the window's own confirmation is open the GUI thread goes on: the bar moves behind it.
TEST_F(MainWindowDisplayTest, BarKeepsMovingBehindAnOpenConfirmation) {
  Probe probe(server_->Display(), {"window", "moving"}, tmp_.Path());
  ASSERT_EQ(probe.Line(), "ui sdl");
  ASSERT_EQ(probe.Line(), "ready");
  std::vector<XWindow> windows = WaitForWindows("Tarnwick", 1);
  ASSERT_EQ(windows.size(), 1u);
  const XWindow main = windows[0];
  Click(main.x + 435, main.y + 443);
  windows = WaitForWindows(kTitle, 2);
  ASSERT_EQ(windows.size(), 2u) << "no confirmation";
  const XWindow box = Other(windows, main);
  std::set<int> ends;
  for (int shot = 0; shot < 6 && ends.size() < 3; ++shot) {
    const std::string file = Screenshot("moving" + std::to_string(shot));
    ends.insert(BarEnd(file, main));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_GE(ends.size(), 3u) << "the bar stood still behind the confirmation";
  EXPECT_TRUE(Viewable(box));
  Press(box, "Escape");  // No
  probe.Send("quit");
  EXPECT_EQ(probe.Line(), "closed");
  EXPECT_EQ(probe.Wait(10), 0);
}

// The run reaches its next question while the window's confirmation is open: the confirmation
// goes (answered No) and the question alone is on the screen; nothing is left once it is answered.
TEST_F(MainWindowDisplayTest, AConfirmationGivesWayToTheRunsNextQuestion) {
  Probe probe(server_->Display(), {"confirm-then-ask"}, tmp_.Path());
  ASSERT_EQ(probe.Line(), "ui sdl");
  ASSERT_EQ(probe.Line(), "ready");
  std::vector<XWindow> windows = WaitForWindows("Tarnwick", 1);
  ASSERT_EQ(windows.size(), 1u);
  const XWindow main = windows[0];
  Click(main.x + 435, main.y + 443);
  windows = WaitForWindows(kTitle, 2);
  ASSERT_EQ(windows.size(), 2u) << "no confirmation";
  const XWindow confirmation = Other(windows, main);
  ASSERT_EQ(probe.Line(), "confirmation open");
  probe.Send("ask");
  XWindow question;
  for (int i = 0; i < 300 && question.id.empty(); ++i) {
    windows = Windows(kTitle);
    if (windows.size() == 2 && Other(windows, main).id != confirmation.id) question = Other(windows, main);
    if (question.id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string seen;
  for (const XWindow& w : Windows(kTitle)) seen += " " + w.id + ":" + std::to_string(w.width) + "x" + std::to_string(w.height);
  ASSERT_FALSE(question.id.empty()) << "the question did not replace the confirmation " << confirmation.id << ";" << seen
                                    << "\n" << X("xwininfo -root -tree");
  EXPECT_FALSE(Viewable(confirmation));
  EXPECT_EQ(Windows(kTitle).size(), 2u);
  Press(question, "Return");
  EXPECT_EQ(probe.Line(), "yes");
  EXPECT_EQ(probe.Line(), "cancelled 0");
  EXPECT_EQ(probe.Wait(10), 0);
  EXPECT_TRUE(Windows("Tarnwick").empty());
}

// The French update question fits: inside the main window when that is centred, and on the screen
// when the window stands partly off it; answered by Tab and Space as well as by Return.
TEST_F(MainWindowDisplayTest, BoxesStayInsideTheWindowAndOnTheScreen) {
  struct Case {
    int left;  // where the main window is moved first; -1: where it appears
    int top;
    const char* keys;
    const char* answer;
  };
  const Case cases[] = {{-1, -1, "Return", "yes"}, {700, 500, "Tab space", "no"}, {-300, -200, "Escape", "no"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
    Probe probe(server_->Display(), {"ask-on-cue", "French"}, tmp_.Path());
    ASSERT_EQ(probe.Line(), "ui sdl");
    ASSERT_EQ(probe.Line(), "ready");
    std::vector<XWindow> windows = WaitForWindows(kFrenchTitle, 1);
    ASSERT_EQ(windows.size(), 1u);
    XWindow main = windows[0];
    if (c.left != -1) {
      X("xdotool windowmove " + main.id + " " + std::to_string(c.left) + " " + std::to_string(c.top));
      for (int i = 0; i < 100 && (main.x != c.left || main.y != c.top); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        windows = Windows(kFrenchTitle);
        if (windows.size() == 1) main = windows[0];
      }
    }
    probe.Send("ask");
    windows = WaitForWindows(kFrenchTitle, 2);
    ASSERT_EQ(windows.size(), 2u);
    const XWindow box = Other(windows, main);
    EXPECT_TRUE(Inside(box, 0, 0, 1024, 768)) << box.x << "," << box.y << " " << box.width << "x" << box.height;
    if (c.left == -1) {
      EXPECT_TRUE(Inside(box, main.x, main.y, main.x + main.width, main.y + main.height))
          << box.x << "," << box.y << " " << box.width << "x" << box.height;
      // Centred on the window.
      EXPECT_LE(std::abs((box.x + box.width / 2) - (main.x + main.width / 2)), 1);
      EXPECT_LE(std::abs((box.y + box.height / 2) - (main.y + main.height / 2)), 1);
    }
    Press(box, c.keys);
    EXPECT_EQ(probe.Line(), c.answer);
    EXPECT_EQ(probe.Wait(10), 0);
  }
}

// A notice shown before any main window: its own window, centred on the screen, closed by Return.
TEST_F(MainWindowDisplayTest, NoticeWithoutAMainWindow) {
  Probe probe(server_->Display(), {"error"}, tmp_.Path());
  ASSERT_EQ(probe.Line(), "ui sdl");
  std::vector<XWindow> windows = WaitForWindows(kTitle, 1);
  ASSERT_EQ(windows.size(), 1u);
  const XWindow box = windows[0];
  EXPECT_LE(std::abs((box.x + box.width / 2) - 512), 1);
  EXPECT_LE(std::abs((box.y + box.height / 2) - 384), 1);
  EXPECT_LT(box.width, 532);
  Press(box, "Return");
  EXPECT_EQ(probe.Line(), "ok");
  EXPECT_EQ(probe.Wait(10), 0);
}

// Start-up fails before the run (no temporary folder for the log): the error is a box on the
// display, not a line on a terminal nobody sees.
TEST_F(MainWindowDisplayTest, StartUpFailureIsShownInABox) {
  std::ofstream(tmp_.File("plain-file")) << "x";
  twk::test::RunOptions options;
  options.environment = {"DISPLAY=" + server_->Display(), "TMPDIR=" + tmp_.File("plain-file/below"),
                         std::string("ASAN_OPTIONS=") + (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                             ":detect_leaks=0"};
  twk::test::RunResult run;
  std::thread updater([&] { run = twk::test::RunProgram(TWK_UPDATER_PATH, {}, options); });
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{updater};
  std::vector<XWindow> windows = WaitForWindows(kTitle, 1);
  ASSERT_EQ(windows.size(), 1u) << "no error box";
  EXPECT_NE(windows[0].width, 532);
  Press(windows[0], "Return");
  updater.join();
  EXPECT_EQ(run.exitCode, -1) << run.error;
}

// A standard user patches through an elevated copy; the stand-in elevation tool drops the display
// as pkexec does, and the copy still asks in a window of its own.
TEST_F(MainWindowDisplayTest, ElevatedCopyAsksInAWindow) {
  twk::test::UpdaterFixture fixture(tmp_.File("run"));
  fixture.Install(twk::test::OldGameTree(), "590000");
  fixture.PublishPatch(twk::test::OldGameTree(), twk::test::NewGameTree(), "600100");
  fixture.PlaceUpdater(TWK_PROGRAM_twk_updater_under_test);
  const std::string elevate = tmp_.File("elevate.sh");
  twk::test::WriteFileBytes(elevate, "#!/bin/sh\necho \"$@\" > \"$0.args\"\n"
                                     "exec env -u DISPLAY -u XAUTHORITY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR "
                                     "TWK_TEST_STANDARD_USER= \"$@\"\n");
  std::filesystem::permissions(elevate, std::filesystem::perms::owner_all);
  twk::test::RunOptions options;
  options.environment = {"DISPLAY=" + server_->Display(), "TWK_TEST_STANDARD_USER=1", "TWK_ELEVATION_COMMAND=" + elevate,
                         std::string("ASAN_OPTIONS=") + (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                             ":detect_leaks=0"};
  options.timeoutSeconds = 90;
  twk::test::RunResult run;
  std::thread updater([&] { run = fixture.RunProgramHere(fixture.UpdaterCopy(), {}, options); });
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{updater};

  // The first copy asks, then hands over; the elevated copy opens its own window and asks again.
  std::vector<XWindow> windows = WaitForWindows(kTitle, 2);
  ASSERT_EQ(windows.size(), 2u) << "no update question";
  const XWindow first = MainOf(windows);
  Press(Other(windows, first), "Return");
  windows = WaitForWindows(kTitle, 3);
  ASSERT_EQ(windows.size(), 3u) << "the elevated copy shows no window";
  XWindow question;
  for (const XWindow& w : windows) {
    if (w.id != first.id && w.width != 532) question = w;
  }
  ASSERT_FALSE(question.id.empty());
  EXPECT_NE(ProcessOf(question), ProcessOf(first));
  Press(question, "Return");  // update: Yes
  // The elevated copy's closing question: play now? No.
  XWindow closing;
  for (int i = 0; i < 600 && closing.id.empty(); ++i) {
    for (const XWindow& w : Windows(kTitle)) {
      if (w.id != first.id && w.id != question.id && w.width != 532) closing = w;
    }
    if (closing.id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(closing.id.empty()) << "no closing question";
  Press(closing, "Escape");
  updater.join();

  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(twk::test::ReadFileBytes(elevate + ".args").find("DISPLAY=" + server_->Display()), std::string::npos);
  EXPECT_TRUE(twk::test::SameTree(fixture.InstalledGame(), twk::test::NewGameTree()));
  EXPECT_EQ(fixture.RecordVersion(), "600100");
  EXPECT_TRUE(fixture.GameStarts().empty());
}

// A logout sends SIGTERM: the run ends within seconds as a confirmed quit, and the installation is
// the old one or, after the next run, the new one.
TEST_F(MainWindowDisplayTest, TerminationEndsTheWindowedRunAndTheNextRunFinishes) {
  twk::test::UpdaterFixture fixture(tmp_.File("run"));
  fixture.Install(twk::test::OldGameTree(), "590000");
  fixture.PublishPatch(twk::test::OldGameTree(), twk::test::NewGameTree(), "600100");
  fixture.PlaceUpdater(TWK_PROGRAM_twk_updater_under_test);
  twk::test::RunOptions options;
  options.environment = {"DISPLAY=" + server_->Display(), "TWK_TEST_SLOW_COPY_MS=1500",
                         std::string("ASAN_OPTIONS=") + (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                             ":detect_leaks=0"};
  options.timeoutSeconds = 60;
  twk::test::RunResult run;
  std::thread updater([&] { run = fixture.RunProgramHere(fixture.UpdaterCopy(), {"-ui", "sdl"}, options); });
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{updater};

  std::vector<XWindow> windows = WaitForWindows(kTitle, 2);
  ASSERT_EQ(windows.size(), 2u) << "no update question";
  const XWindow main = MainOf(windows);
  Press(Other(windows, main), "Return");  // update: Yes
  const int pid = ProcessOf(main);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  updater.join();
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sent);
  EXPECT_LT(took.count(), 30) << "the run did not end on SIGTERM";
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_TRUE(Windows("Tarnwick").empty());
  const std::string log = twk::test::ReadFileBytes(fixture.LogFile());
  EXPECT_NE(log.find("asked to end"), std::string::npos) << log;

  const bool unchanged = twk::test::SameTree(fixture.InstalledGame(), twk::test::OldGameTree());
  if (!unchanged) {
    // Stopped past the point of no return: the next run finishes the patch.
    twk::test::RunOptions again;
    again.input = "yes\nno\n";
    const twk::test::RunResult next = fixture.RunProgramHere(fixture.UpdaterCopy(), {"-ui", "console"}, again);
    EXPECT_EQ(next.exitCode, 1) << next.error;
    EXPECT_TRUE(twk::test::SameTree(fixture.InstalledGame(), twk::test::NewGameTree()));
  } else {
    EXPECT_EQ(fixture.RecordVersion(), "590000");
  }
}

// A box that cannot be drawn (the face fontconfig names is no font any more) is asked on the
// console instead, and the log says why: it is never answered unseen.
TEST_F(MainWindowDisplayTest, ABoxThatCannotBeDrawnIsAskedOnTheConsole) {
  const std::string fonts = tmp_.File("fonts");
  std::filesystem::create_directories(fonts);
  std::filesystem::copy_file(std::string(TWK_SOURCE_DIR) + "/resources/fonts/DejaVuSans-Bold.ttf", fonts + "/face.ttf");
  const std::string conf = tmp_.File("fonts.conf");
  twk::test::WriteFileBytes(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts + "</dir><cachedir>" +
                                      tmp_.File("cache") + "</cachedir></fontconfig>\n");
  ASSERT_EQ(std::system(("FONTCONFIG_FILE='" + conf + "' fc-cache '" + fonts + "'").c_str()), 0);
  // The face turns into something else behind fontconfig's back: its folder keeps its time, so
  // the cache still names it.
  const auto stamp = std::filesystem::last_write_time(fonts);
  twk::test::WriteFileBytes(fonts + "/face.ttf", "not a font");
  std::filesystem::last_write_time(fonts, stamp);

  Probe probe(server_->Display(), {"error"}, tmp_.Path(), {"FONTCONFIG_FILE=" + conf});
  ASSERT_EQ(probe.Line(), "ui sdl");
  probe.Send("ok");
  EXPECT_EQ(probe.Line(), "ok");
  EXPECT_EQ(probe.Wait(10), 0);
  EXPECT_TRUE(Windows("Tarnwick").empty());
  const std::string log = twk::test::ReadFileBytes(twk::test::PrivateTemporaryFolder(tmp_.Path()) + "/twk_window_probe.log");
  EXPECT_NE(log.find("Warning: Message box not shown (no font for the box); asking on the console."), std::string::npos)
      << log;
}

}  // namespace
