// The SDL window, its message boxes and the language dialog on a real X display (Xvfb), looked at
// with xwininfo, xdotool and ImageMagick's import, as a player would see them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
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
  Probe(const std::string& display, const std::vector<std::string>& arguments, const std::string& tmp) {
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
      std::vector<char*> argv;
      std::string program = TWK_PROGRAM_twk_window_probe;
      argv.push_back(program.data());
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

  // The ids of visible windows whose name holds the text, waiting up to a few seconds for one.
  std::vector<std::string> WaitForWindows(const std::string& name, size_t count = 1) const {
    std::vector<std::string> ids;
    for (int i = 0; i < 100; ++i) {
      ids.clear();
      std::istringstream found(X("xdotool search --onlyvisible --name '" + name + "'"));
      for (std::string id; found >> id;) ids.push_back(id);
      if (ids.size() >= count) return ids;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ids;
  }

  // One field of `xwininfo` ("Width", "Absolute upper-left X", ...) of a window.
  int WindowInfo(const std::string& id, const std::string& field) const {
    std::istringstream info(X("xwininfo -id " + id));
    for (std::string line; std::getline(info, line);) {
      const size_t at = line.find(field + ":");
      if (at != std::string::npos) return std::atoi(line.c_str() + at + field.size() + 1);
    }
    return -1;
  }

  // The colour at (x, y) of a screenshot of the whole screen, as "r,g,b".
  std::string ScreenPixel(const std::string& shot, int x, int y) const {
    std::string out = Capture("convert " + shot + " -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}.b)]' info:");
    return out;
  }

  twk::test::TempDir tmp_;
  static inline XServer* server_ = nullptr;
  static inline std::string missing_;
};

TEST_F(MainWindowDisplayTest, WindowAppearsCentredWithTitleSizeAndShape) {
  Probe probe(server_->Display(), {"window", "850"}, tmp_.Path());
  ASSERT_EQ(probe.Line(), "ui sdl");
  ASSERT_EQ(probe.Line(), "ready");
  std::vector<std::string> ids = WaitForWindows("Tarnwick");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(X("xdotool getwindowname " + ids[0]), "Tarnwick\u2122 - Updater\n");
  EXPECT_EQ(WindowInfo(ids[0], "Width"), 532);
  EXPECT_EQ(WindowInfo(ids[0], "Height"), 481);
  EXPECT_EQ(WindowInfo(ids[0], "Absolute upper-left X"), (1024 - 532) / 2);
  EXPECT_EQ(WindowInfo(ids[0], "Absolute upper-left Y"), (768 - 481) / 2);
  // The shape leaves out the border and the rounded corners.
  std::string shape = X("xwininfo -shape -id " + ids[0]);
  EXPECT_NE(shape.find("Window is shaped"), std::string::npos) << shape;
  probe.Send("quit");
  EXPECT_EQ(probe.Line(), "closed");
  EXPECT_EQ(probe.Wait(10), 0);
}

}  // namespace
