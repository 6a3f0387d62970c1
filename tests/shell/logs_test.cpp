/*
 * Tests the two logs written by the shell. AppendScriptLog appends one line, consisting of the
 * text, a tab and a timestamp, to kd.log in the given folder. It escapes line breaks in the text
 * and cuts the file to its tail once it has reached kLogMaxSize. DownLog opens kddownlog.log at
 * construction, creating missing folders and trimming a file that has reached kMaxSize to its last
 * half. Its Write formats a printf-style message into a line stamped with the time and the process
 * and thread ids, and writes nothing for levels below one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "shell/down_log.h"
#include "shell/log_file.h"
#include "shell/script_log.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

// Splits on CRLF, the line end both logs use, and fails the test if the content ends mid-line.
std::vector<std::string> linesOf(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(content.substr(start, end - start));
  EXPECT_EQ(start, content.size()) << "the file ends with a whole line";
  return lines;
}

// Bytes that tell their own position, so a kept tail can be checked exactly.
std::string patterned(size_t size) {
  std::string text(size, '\0');
  // Each byte depends on its position, and the i / 253 term shifts the 26-step cycle, so a tail
  // taken from the wrong offset will not compare equal.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + (i * 7 + i / 253) % 26);
  return text;
}

TEST(ScriptLog, EachCallAppendsOneLine) {
  test::Sandbox sandbox;
  EXPECT_TRUE(AppendScriptLog("a", sandbox.folderText()));
  // Without its trailing slash the folder still leads to the same kd.log, which gives the three
  // lines counted below.
  EXPECT_TRUE(AppendScriptLog("a", sandbox.root().string()));
  EXPECT_TRUE(AppendScriptLog("中文 text", sandbox.folderText()));
  auto lines = linesOf(test::readFile(sandbox.path("kd.log")));
  ASSERT_EQ(lines.size(), 3u);
  const auto form = ::testing::MatchesRegex("a\t[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  EXPECT_THAT(lines[0], form);
  EXPECT_THAT(lines[1], form);
  EXPECT_EQ(lines[2].rfind("中文 text\t", 0), 0u);
  // A folder that does not exist, or an empty one, makes the call fail instead of writing
  // elsewhere.
  EXPECT_FALSE(AppendScriptLog("lost", sandbox.folderText() + "no/such/folder/"));
  EXPECT_FALSE(AppendScriptLog("nowhere", "")) << "never the working directory";
}

// A script's text cannot make lines of its own: each call stays one line whatever the text holds.
TEST(ScriptLog, LineBreaksInsideATextAreEscaped) {
  test::Sandbox sandbox;
  const std::pair<std::string, std::string> cases[] = {
      {"forged\r\nfake\t2020-01-01 00:00:00", "forged\\r\\nfake\t2020-01-01 00:00:00"},
      {"a\nb", "a\\nb"},
      {"\r", "\\r"},
      {std::string(1000, '\n'),
       [] {
         std::string escaped;
         for (int i = 0; i < 1000; ++i) escaped += "\\n";
         return escaped;
       }()},
  };
  for (const auto& [text, logged] : cases) EXPECT_TRUE(AppendScriptLog(text, sandbox.folderText()));
  auto lines = linesOf(test::readFile(sandbox.path("kd.log")));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].rfind(cases[i].second + "\t", 0), 0u) << lines[i].substr(0, 80);
  }
}

// The script log is bounded like the download log: from the limit on, each append first cuts it to its tail.
TEST(ScriptLog, CutToItsTailFromTheLimitOn) {
  test::Sandbox sandbox;
  const auto path = sandbox.path("kd.log");
  // One byte short of the limit, the first append only grows the file. The second append finds it
  // over the limit, keeps the last kLogMaxSize / 2 bytes and then appends.
  const std::string content = patterned(kLogMaxSize - 1);
  test::writeFile(path, content);
  ASSERT_TRUE(AppendScriptLog("reaches the limit", sandbox.folderText()));
  const std::string grown = test::readFile(path);
  EXPECT_GT(grown.size(), kLogMaxSize) << "below the limit nothing is cut";
  ASSERT_TRUE(AppendScriptLog("after the cut", sandbox.folderText()));
  const std::string kept = test::readFile(path);
  const std::string tail = grown.substr(grown.size() - kLogMaxSize / 2);
  EXPECT_TRUE(kept.starts_with(tail)) << "the last half of the limit is kept unchanged";
  EXPECT_NE(kept.find("after the cut\t", tail.size()), std::string::npos);
  EXPECT_LT(kept.size(), kLogMaxSize);
  // Many calls keep it bounded.
  const std::string text(200, 'x');
  for (int i = 0; i < 12000; ++i) AppendScriptLog(text, sandbox.folderText());
  // The bound allows one limit's worth of data plus a single line, with 64 bytes of slack for the
  // tab, timestamp and CRLF.
  EXPECT_LE(std::filesystem::file_size(path), kLogMaxSize + text.size() + 64);
}

class DownLogTest : public ::testing::Test {
 protected:
  std::filesystem::path logPath() const { return m_sandbox.path(DownLog::kFileName); }

  test::Sandbox m_sandbox;
};

TEST_F(DownLogTest, LineFormat) {
  {
    DownLog log(m_sandbox.folderText());
    ASSERT_TRUE(log.isOpen());
    // The first line is matched by its prefix only, and its message is compared byte for byte
    // below.
    EXPECT_TRUE(log.Write(4, "发送日志失败 failed, error:%s", "超时"));
    EXPECT_TRUE(log.Write(1, "iRet: %d", 42));
  }
  auto lines = linesOf(test::readFile(logPath()));
  ASSERT_EQ(lines.size(), 2u);
  // P: must be this process's id, while T: accepts any number because thread ids cannot be
  // predicted.
  const std::string pid = std::to_string(getpid());
  const std::string prefix =
      "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} P:" + pid + " T:[0-9]+\\] ";
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(prefix + ".*"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(prefix + "iRet: 42"));
  const std::string message = "发送日志失败 failed, error:超时";
  ASSERT_GE(lines[0].size(), message.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - message.size()), message) << "stored as UTF-8";
}

TEST_F(DownLogTest, LevelBelowOneWritesNothing) {
  DownLog log(m_sandbox.folderText());
  EXPECT_FALSE(log.Write(0, "nothing"));
  EXPECT_FALSE(log.Write(-3, "nothing"));
  // Opening alone creates the log as an empty file, and levels 0 and below leave it that way.
  EXPECT_EQ(std::filesystem::file_size(logPath()), 0u);
}

TEST_F(DownLogTest, TrimmedAtOpenOnlyFromTheLimitOn) {
  struct Case {
    size_t size;
    size_t expectedSize;
  };
  // Reaching exactly kMaxSize already triggers the trim to half, while one byte less keeps the
  // whole file.
  const Case cases[] = {
      {DownLog::kMaxSize - 1, DownLog::kMaxSize - 1},
      {DownLog::kMaxSize, DownLog::kMaxSize / 2},
      {DownLog::kMaxSize + 12345, DownLog::kMaxSize / 2},
  };
  for (const auto& [size, expectedSize] : cases) {
    const std::string content = patterned(size);
    test::writeFile(logPath(), content);
    {
      DownLog log(m_sandbox.folderText());
      EXPECT_TRUE(log.isOpen());
    }
    std::string kept = test::readFile(logPath());
    EXPECT_EQ(kept.size(), expectedSize) << size;
    EXPECT_TRUE(kept == content.substr(size - expectedSize))
        << "the last bytes are kept, unchanged; size " << size;
  }
  // No temporary file is left beside the log.
  size_t files = 0;
  // Counting every entry in the sandbox catches a temporary file left over from trimming.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_sandbox.root())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(DownLogTest, WritesAfterTheKeptTail) {
  const std::string content = patterned(DownLog::kMaxSize);
  test::writeFile(logPath(), content);
  {
    DownLog log(m_sandbox.folderText());
    EXPECT_TRUE(log.Write(1, "after trim"));
  }
  std::string kept = test::readFile(logPath());
  // The first half-limit bytes are the second half of the old file, and the new line follows them.
  EXPECT_EQ(kept.substr(0, DownLog::kMaxSize / 2), content.substr(DownLog::kMaxSize / 2));
  EXPECT_NE(kept.find("] after trim\r\n", DownLog::kMaxSize / 2), std::string::npos);
}

TEST_F(DownLogTest, TwoThreadsNeverInterleave) {
  constexpr int kLinesPerThread = 3000;
  {
    DownLog log(m_sandbox.folderText());
    // Each thread writes 80 copies of its own letter. A line that mixes x and y, or lacks its
    // number, would show interleaved writes.
    auto writer = [&log](char mark) {
      std::string body(80, mark);
      for (int i = 0; i < kLinesPerThread; ++i) log.Write(2, "%s %d", body.c_str(), i);
    };
    std::thread first(writer, 'x');
    std::thread second(writer, 'y');
    first.join();
    second.join();
  }
  auto lines = linesOf(test::readFile(logPath()));
  ASSERT_EQ(lines.size(), 2u * kLinesPerThread);
  const auto form = ::testing::MatchesRegex("\\[[^]]+ T:[0-9]+\\] (x{80}|y{80}) [0-9]+");
  int bad = 0;
  for (const auto& line : lines)
    if (!::testing::Value(line, form)) ++bad;
  EXPECT_EQ(bad, 0);
}

TEST_F(DownLogTest, MissingFolderIsCreatedAndAnUnusableOneDisablesTheLog) {
  {
    // Both missing levels of the folder are created before the log opens.
    DownLog log(m_sandbox.folderText() + "new/root");
    EXPECT_TRUE(log.isOpen());
    EXPECT_TRUE(log.Write(1, "x"));
  }
  EXPECT_TRUE(std::filesystem::exists(m_sandbox.path("new/root/kddownlog.log")));

  test::writeFile(m_sandbox.path("blocker"), "a file");
  // A path that runs through a regular file cannot be created, so the log stays closed and Write
  // returns false.
  DownLog disabled(m_sandbox.folderText() + "blocker/");
  EXPECT_FALSE(disabled.isOpen());
  EXPECT_FALSE(disabled.Write(4, "dropped %s", "silently"));
}

}  // namespace
}  // namespace kelda
