#include "updater/UpdaterArguments.h"

#include <gtest/gtest.h>

#include <functional>

namespace twk {
namespace {

// Parse reports success even for empty lines and unknown tokens, so a false result counts as a
// failure here. EXPECT_TRUE lets the test go on, which a helper that returns a value needs.
UpdaterArguments Parsed(const std::string& line) {
  UpdaterArguments arguments;
  EXPECT_TRUE(arguments.Parse(line));
  return arguments;
}

void ExpectDefaults(const UpdaterArguments& a, const std::string& line) {
  EXPECT_EQ(a.serverDeltaTime, 0) << line;
  EXPECT_FALSE(a.internallyElevated) << line;
  EXPECT_EQ(a.sid, "") << line;
  EXPECT_EQ(a.sessionId, "") << line;
  EXPECT_EQ(a.hostName, DefaultHostName()) << line;
  EXPECT_EQ(a.dataCenters, "") << line;
  EXPECT_TRUE(a.loggedIn) << line;
  EXPECT_TRUE(a.downloadEula) << line;
  EXPECT_FALSE(a.doUninstallCleanup) << line;
  EXPECT_FALSE(a.doRemoveSettings) << line;
  EXPECT_FALSE(a.qmdGlRemove) << line;
  EXPECT_FALSE(a.silent) << line;
  EXPECT_FALSE(a.deleteVexil) << line;
}

TEST(UpdaterArgumentsTest, DefaultsSurviveLinesThatSetNothing) {
  // Pins the default host name itself, since ExpectDefaults compares against the same function and
  // would not notice a changed value.
  EXPECT_EQ(std::string(DefaultHostName()), "www.tarnwick.example");
  // These lines set nothing for different reasons: an option has no value behind it, a forwarding
  // switch stands without its mode, or the mode's token is not in first place because of the "x".
  // The tab after -hostname is a blank and not a value.
  for (const char* line : {"", "-hostname", "program.exe", "-silent", "-silent -delete_vexil",
                           "x -qmd_gl_remove", "-unknown value", "-hostname\t", "-internallyElevated"}) {
    ExpectDefaults(Parsed(line), line);
  }
}

TEST(UpdaterArgumentsTest, Options) {
  struct Case {
    const char* line;
    std::function<bool(const UpdaterArguments&)> check;
  };
  using A = const UpdaterArguments&;
  // Option names match in any letter case, while values keep theirs. The flags differ in their
  // rules: -internallyElevated goes by a number, so 10 sets it and "yes" does not, and a later 0
  // does not take it back. The flags that expect "true" accept it in any letter case, read other
  // words as false, and let the last one win.
  const Case cases[] = {
      {"-HOSTNAME Host.Example -sid S-1-5-21-X",
       [](A a) { return a.hostName == "Host.Example" && a.sid == "S-1-5-21-X"; }},
      {"\"C:\\Program Files\\twk.exe\" \"-internallyElevated\" \"1\" \"-SID\" \"S-1-22-1-7\"",
       [](A a) { return a.internallyElevated && a.sid == "S-1-22-1-7"; }},
      {"-internallyElevated 0", [](A a) { return !a.internallyElevated; }},
      {"-internallyElevated yes", [](A a) { return !a.internallyElevated; }},
      {"-internallyElevated 10", [](A a) { return a.internallyElevated; }},
      {"-internallyElevated 1 -internallyElevated 0", [](A a) { return a.internallyElevated; }},
      {"-downloadEula TRUE", [](A a) { return a.downloadEula; }},
      {"-downloadEula yes", [](A a) { return !a.downloadEula; }},
      {"-downloadEula 1", [](A a) { return !a.downloadEula; }},
      {"-doUninstallCleanup true", [](A a) { return a.doUninstallCleanup && !a.doRemoveSettings; }},
      {"-doRemoveSettings True", [](A a) { return a.doRemoveSettings && !a.doUninstallCleanup; }},
      {"-doRemoveSettings true -doRemoveSettings no", [](A a) { return !a.doRemoveSettings; }},
      {"-sessionId s123 -dataCenters \"eu us\"", [](A a) { return a.sessionId == "s123" && a.dataCenters == "eu us"; }},
      {"-hostname \"\"", [](A a) { return a.hostName.empty(); }},
      {"-UPDATEURL https://cdn.example/Tarnwick/", [](A a) { return a.updateUrl == "https://cdn.example/Tarnwick/"; }},
      // A value that looks like an option is still the value; the next token is tried as a name.
      {"-hostname -SID x", [](A a) { return a.hostName == "-SID" && a.sid.empty(); }},
      {"-hostname -SID x -SID y", [](A a) { return a.hostName == "-SID" && a.sid == "y"; }},
      // An unknown token is skipped alone, so the option after it still reads.
      {"junk -hostname h", [](A a) { return a.hostName == "h"; }},
      {"-hostname h -SID", [](A a) { return a.hostName == "h" && a.sid.empty(); }},
      {"-silent -hostname h", [](A a) { return !a.silent && a.hostName == "h"; }},
      {"-hostname h -qmd_gl_remove -silent", [](A a) { return !a.qmdGlRemove && !a.silent; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.check(Parsed(c.line))) << c.line;
}

// Options appended to a line that ends in an option without its value would be read as that
// value; the parse says so, and the elevated copy's line leaves the unread option out.
TEST(UpdaterArgumentsTest, AnOptionWithoutItsValueAtTheEndIsDangling) {
  struct Case {
    const char* line;
    bool dangling;
  };
  // "-hostname -sessionId" is not dangling, because -sessionId is taken as the host name. In the
  // last row the forwarding mode does not read -sessionId at all, so it cannot be waiting for a
  // value.
  const Case cases[] = {
      {"-ui console -sessionId", true}, {"-SID", true},           {"-hostname h -DATACENTERS", true},
      {"-ui console", false},           {"-sessionId s", false},  {"-hostname -sessionId", false},
      {"-sessionId s junk", false},     {"", false},              {"-qmd_gl_remove -sessionId", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parsed(c.line).danglingOption, c.dangling) << c.line;
    if (c.dangling) {
      // What appending the copy's options to the line would do.
      const UpdaterArguments appended = Parsed(std::string(c.line) + " -internallyElevated 1 -SID S-1-22-1-5");
      EXPECT_FALSE(appended.internallyElevated) << c.line;
    }
  }
}

// -verify is a switch: it stands anywhere, in any letter case, and takes no value from its
// neighbours.
TEST(UpdaterArgumentsTest, VerifyIsASwitch) {
  EXPECT_FALSE(Parsed("updater.exe -hostname h").verify);
  for (const char* line : {"updater.exe -verify", "updater.exe -VERIFY -hostname h", "updater.exe -hostname h -verify"}) {
    const UpdaterArguments arguments = Parsed(line);
    EXPECT_TRUE(arguments.verify) << line;
    // A line may end in -verify without being dangling, as the switch waits for no value.
    EXPECT_FALSE(arguments.danglingOption) << line;
  }
  // The token right after the switch must still be read as an option and not be swallowed as its
  // value.
  EXPECT_EQ(Parsed("updater.exe -verify -hostname h").hostName, "h");
}

// Wherever they stand, also in front of the forwarding mode: the run then only prints.
TEST(UpdaterArgumentsTest, HelpAndVersionAreSwitches) {
  struct Case {
    const char* line;
    bool help;
    bool version;
  };
  const Case cases[] = {
      {"--help", true, false},       {"-h", true, false},
      {"/?", true, false},           {"-ui console -?", true, false},
      {"-qmd_gl_remove --help", true, false}, {"--version", false, true},
      {"-hostname h --version", false, true}, {"-hostname --help", true, false},
      {"-hostname h", false, false}, {"--HELPME", false, false},
  };
  for (const Case& c : cases) {
    const UpdaterArguments a = Parsed(c.line);
    EXPECT_EQ(a.help, c.help) << c.line;
    EXPECT_EQ(a.version, c.version) << c.line;
  }
}

TEST(UpdaterArgumentsTest, ServerDeltaTimeReadsAFloatAndTruncates) {
  struct Case {
    const char* value;
    int32_t expected;
  };
  // The value is read as a float and cut towards zero, so -3.9 gives -3 and -0.5 gives 0. 16777217
  // is 2^24 + 1, which single precision cannot hold, so it comes back as 16777216. Trailing
  // letters are ignored, as in 30abc.
  const Case cases[] = {
      {"12.7", 12},   {"-3.9", -3},   {"30abc", 30}, {"abc", 0},     {"", 0},
      {"16777217", 16777216},          {"1e3", 1000}, {"+5", 5},     {"-0.5", 0},
      // Beyond a 32-bit integer, or not a finite number: the field keeps its value.
      {"3e9", 0},     {"-3e9", 0},    {"1e40", 0},   {"nan", 0},     {"inf", 0},
  };
  for (const Case& c : cases) {
    // The quotes keep an empty value as a token of its own; without them the option would simply
    // lack its value.
    EXPECT_EQ(Parsed(std::string("-serverDeltaTime \"") + c.value + "\"").serverDeltaTime, c.expected) << c.value;
  }
  // The table cannot tell a kept value from a zero, as the field starts at 0. Here "abc" follows a
  // 5, and the 5 must stay.
  EXPECT_EQ(Parsed("-serverDeltaTime 5 -serverDeltaTime abc").serverDeltaTime, 5);
}

TEST(UpdaterArgumentsTest, ForwardingModeReadsOnlyItsSwitches) {
  // The first token chooses the mode, so "-hostname h" and the stray "x" are passed over while the
  // switches around them still count.
  UpdaterArguments a = Parsed("-QMD_GL_REMOVE -hostname h -silent x -DELETE_VEXIL");
  EXPECT_TRUE(a.qmdGlRemove);
  EXPECT_TRUE(a.silent);
  EXPECT_TRUE(a.deleteVexil);
  EXPECT_EQ(a.hostName, DefaultHostName());
  UpdaterArguments alone = Parsed("-qmd_gl_remove");
  EXPECT_TRUE(alone.qmdGlRemove);
  EXPECT_FALSE(alone.silent);
  EXPECT_FALSE(alone.deleteVexil);
}

// The user-interface pair is not an argument of the run: in front of the forwarding mode's token,
// or between its switches, it leaves the mode as it is.
TEST(UpdaterArgumentsTest, UserInterfacePairDoesNotHideTheForwardingMode) {
  struct Case {
    const char* line;
    bool mode;
    bool silent;
  };
  // Several pairs may stand before the mode's token. In the fourth row the "x" after the pair is
  // an ordinary token, so the line is read in the normal way and the mode stays off.
  const Case cases[] = {
      {"-ui console -qmd_gl_remove -silent", true, true},
      {"-UI sdl -ui console -qmd_gl_remove", true, false},
      {"-qmd_gl_remove -ui console -silent", true, true},
      {"-ui console x -qmd_gl_remove", false, false},
      {"-ui", false, false},
  };
  for (const Case& c : cases) {
    UpdaterArguments a = Parsed(c.line);
    EXPECT_EQ(a.qmdGlRemove, c.mode) << c.line;
    EXPECT_EQ(a.silent, c.silent) << c.line;
  }
}

TEST(UpdaterArgumentsTest, CopiesEveryField) {
  // The options are given values that differ from the defaults, such as "no" for -downloadEula,
  // which starts as true. A field lost in copying would therefore show up as its default.
  UpdaterArguments a = Parsed("-hostname h -SID s -serverDeltaTime 4 -internallyElevated 1 -sessionId i "
                              "-dataCenters d -downloadEula no -doUninstallCleanup true -doRemoveSettings true");
  UpdaterArguments b;
  // Assignment to an existing object and construction from another are separate operations, so
  // both are checked.
  b = a;
  UpdaterArguments c(a);
  for (const UpdaterArguments* x : {&b, &c}) {
    EXPECT_EQ(x->hostName, "h");
    EXPECT_EQ(x->sid, "s");
    EXPECT_EQ(x->serverDeltaTime, 4);
    EXPECT_TRUE(x->internallyElevated);
    EXPECT_EQ(x->sessionId, "i");
    EXPECT_EQ(x->dataCenters, "d");
    EXPECT_FALSE(x->downloadEula);
    EXPECT_TRUE(x->doUninstallCleanup);
    EXPECT_TRUE(x->doRemoveSettings);
  }
}

}  // namespace
}  // namespace twk
