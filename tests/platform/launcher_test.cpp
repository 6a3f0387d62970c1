/*
 * Tests the launcher through a fake xdg-open, placed first on PATH, that writes each argument it
 * gets to a record file. Folders, URLs and plain documents must reach it as single arguments, with
 * no shell text in them acted on. An executable is started directly, with its parameters split by
 * shell word rules.
 */
#include "platform/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/sandbox.h"

namespace kelda {
namespace {

// Records its arguments, NUL-separated, into $KELDA_RECORD; the file appears whole, by rename.
constexpr const char* kRecorder =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$KELDA_RECORD.tmp\"\n"
    "mv \"$KELDA_RECORD.tmp\" \"$KELDA_RECORD\"\n";

class Launcher : public ::testing::Test {
 protected:
  // The sandbox's bin comes ahead of the system folders, so the fake xdg-open is found before any
  // real one.
  Launcher() {
    writeScript(m_sandbox.path("bin/xdg-open"));
    m_env.set("PATH", m_sandbox.folderText() + "bin:/usr/bin:/bin");
    m_env.set("KELDA_RECORD", record().string());
  }

  void writeScript(const std::filesystem::path& path) {
    test::writeFile(path, kRecorder);
    chmod(path.c_str(), 0755);
  }

  std::filesystem::path record() const { return m_sandbox.path("argv.rec"); }

  // The arguments the fake program received, once it has run.
  std::vector<std::string> recordedArguments() {
    // Waits until the record exists, since the launch may finish after the call returns. Because
    // the script writes by rename, the file is never seen half-written.
    EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(record()); }));
    std::string content = test::readFile(record());
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1)
      arguments.push_back(content.substr(start, end - start));
    // Removing the record makes the next call wait for a fresh one instead of reading this one
    // again.
    std::filesystem::remove(record());
    return arguments;
  }

  test::Sandbox m_sandbox;
  Environment m_env;
};

TEST_F(Launcher, PathsReachXdgOpenAsOneUninterpretedArgument) {
  const std::string base = m_sandbox.folderText();
  const std::string paths[] = {
      base + "my folder/with  blanks",     base + "a;touch " + base + "pwned",
      base + "$(touch " + base + "pwned)", base + "`touch " + base + "pwned`",
      base + "quote'\"and|pipe&amp>out",
  };
  for (const auto& path : paths) {
    ASSERT_TRUE(OpenFolder(path, m_env));
    EXPECT_EQ(recordedArguments(), std::vector<std::string>{path});
  }
  // None of the shell text in the paths was run.
  EXPECT_FALSE(std::filesystem::exists(m_sandbox.path("pwned")));
  EXPECT_FALSE(std::filesystem::exists(m_sandbox.path("out")));
}

TEST_F(Launcher, UrlsAndDocumentsGoToXdgOpen) {
  OpenUrl("https://example.invalid/a b?x=1&y=$(id)", m_env);
  EXPECT_EQ(recordedArguments(), std::vector<std::string>{"https://example.invalid/a b?x=1&y=$(id)"});

  const std::string document = m_sandbox.folderText() + "report 1.pdf";
  test::writeFile(document, "%PDF");
  // For a document that is not executable, the parameters are not passed on.
  ASSERT_TRUE(OpenFile(document, "--ignored params", m_env));
  EXPECT_EQ(recordedArguments(), std::vector<std::string>{document});
}

TEST_F(Launcher, ARelativePathStartingWithADashIsNotAnOption) {
  ASSERT_TRUE(OpenFolder("-folder", m_env));
  // The "./" prefix keeps the path from being read as an option.
  EXPECT_EQ(recordedArguments(), std::vector<std::string>{"./-folder"});
}

TEST_F(Launcher, AnExecutableIsStartedItselfWithSplitParameters) {
  const std::string program = m_sandbox.folderText() + "tools dir/run me";
  writeScript(program);
  // Quotes and backslashes are removed, but $HOME and ; stay as literal text.
  ASSERT_TRUE(OpenFile(program, R"(-a "b c" 'd $e' f\ g "h\"i" $HOME;x)", m_env));
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"-a", "b c", "d $e", "f g", "h\"i", "$HOME;x"}));
}

// A missing file, an unterminated quote, no xdg-open on PATH and an empty path all give false.
// None of them reaches the fake launcher.
TEST_F(Launcher, FailuresAreReported) {
  EXPECT_FALSE(OpenFile(m_sandbox.folderText() + "missing.pdf", "", m_env));
  const std::string program = m_sandbox.folderText() + "prog";
  writeScript(program);
  EXPECT_FALSE(OpenFile(program, "\"unterminated", m_env));
  Environment noLauncher;
  noLauncher.set("PATH", m_sandbox.folderText() + "empty");
  EXPECT_FALSE(OpenFolder(m_sandbox.folderText(), noLauncher));
  EXPECT_FALSE(OpenFolder("", m_env));
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST(SplitArguments, FollowsShellWordRules) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", true, {}},
      {"   ", true, {}},
      {"a  b\tc", true, {"a", "b", "c"}},
      {"''", true, {""}},
      {"a\"b c\"d", true, {"ab cd"}},
      {R"("a\\b\$c\d")", true, {R"(a\b$c\d)"}},
      {R"('a\b')", true, {R"(a\b)"}},
      {R"(a\ b)", true, {"a b"}},
      {"'open", false, {}},
      {"\"open", false, {}},
      {"end\\", false, {}},
  };
  for (const auto& [text, ok, words] : cases) {
    std::vector<std::string> result{"untouched"};
    EXPECT_EQ(SplitArguments(text, result), ok) << text;
    EXPECT_EQ(result, ok ? words : std::vector<std::string>{"untouched"}) << text;
  }
}

}  // namespace
}  // namespace kelda
