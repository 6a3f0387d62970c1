/*
 * Exercises the command-line front end's helpers without any network or files. It covers argument
 * parsing into either a request or a usage/help outcome, and content-type and export-column names
 * turned into bit masks. It also checks listings formatted as aligned table, CSV or JSON, task and
 * catalogue JSON parsed and looked up, and exit codes and progress lines derived from per-type
 * counts. Each test feeds literal input to one helper and compares exact strings or values. Parse
 * is the shared entry and supplies the program name a real argv would carry.
 */
#include "cli/cli_core.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelda::cli {
namespace {

// The vector is taken by value so the inserted program name stays local; ParseCommandLine sees
// "kelda-cli" as argv[0], the prefix the error messages below are checked against, and data()
// stays valid because the vector is not touched again before the call returns.
ParseOutcome Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "kelda-cli");
  return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CliCommandLine, CommandsAndTheirOptions) {
  // Options before the command, here --open-api and its value, are kept verbatim in
  // settingsArguments, while those after "get" fill the request's own fields.
  auto get = Parse({"--open-api", "http://127.0.0.1:1/", "get", "sample=20", "--types", "abs,pdf,fam", "--to",
                    "/tmp/x", "--name", "n", "--detach", "--format", "json"});
  ASSERT_TRUE(get.request) << get.err;
  EXPECT_EQ(get.request->command, "get");
  EXPECT_EQ(get.request->expression, "sample=20");
  // "abs,pdf,fam" becomes one mask with abs 0x01, pdf 0x02 and fam 0x20, so the expected value is
  // 0x23.
  EXPECT_EQ(get.request->byteCheck, 0x01 | 0x02 | 0x20);
  EXPECT_EQ(get.request->folder, "/tmp/x");
  EXPECT_TRUE(get.request->detach);
  EXPECT_EQ(get.request->format, OutputFormat::kJson);
  EXPECT_EQ(get.request->settingsArguments, (std::vector<std::string>{"--open-api", "http://127.0.0.1:1/"}));

  // "title=a=b" splits only at the first '=', so the filter value keeps its own '=';
  // "pubDate:desc" turns into the order text "pubDate desc".
  auto browse = Parse({"browse", "ab12", "--cols", "pubNumber,title", "--filter", "title=a=b", "--filter",
                       "applicant=x", "--sort", "pubDate:desc", "--page", "3", "--page-size", "7"});
  ASSERT_TRUE(browse.request) << browse.err;
  EXPECT_EQ(browse.request->taskId, "ab12");
  EXPECT_EQ(browse.request->columns, (std::vector<std::string>{"pubNumber", "title"}));
  ASSERT_EQ(browse.request->filters.size(), 2u);
  EXPECT_EQ(browse.request->filters[0], (std::pair<std::string, std::string>{"title", "a=b"}));
  EXPECT_EQ(browse.request->order, "pubDate desc");
  EXPECT_EQ(browse.request->page, 3);
  EXPECT_EQ(browse.request->pageSize, 7);

  auto tasks = Parse({"tasks", "--done"});
  ASSERT_TRUE(tasks.request);
  EXPECT_EQ(tasks.request->which, "done");
  // "ALL" is taken as the task id here, and yes stays false unless --yes is given, as the next
  // case shows.
  auto rm = Parse({"rm", "ALL", "--data"});
  ASSERT_TRUE(rm.request);
  EXPECT_TRUE(rm.request->withData);
  EXPECT_FALSE(rm.request->yes);
  EXPECT_EQ(rm.request->taskId, "ALL");
  auto confirmed = Parse({"rm", "ab12", "--data", "--yes"});
  ASSERT_TRUE(confirmed.request);
  EXPECT_TRUE(confirmed.request->yes);
}

TEST(CliCommandLine, UsageErrorsExitTwoAndHelpExitsZero) {
  // Every case must yield no request, exit code kExitUsage and a non-empty error message; the
  // trailing remarks name the rule each one breaks.
  const std::vector<std::vector<const char*>> wrong = {
      {},                                           // no command
      {"fly"},                                      // unknown command
      {"get"},                                      // neither expression nor numbers
      {"get", "x", "--numbers", "f"},               // both
      {"get", "x", "--types", "abs,bogus"},         // unknown type
      {"get", "x", "--types", ""},                  // no type
      {"tasks", "--done", "--running"},             // exclusive
      {"pause"},                                    // no id
      {"wait", "ALL"},                              // one task only
      {"browse", "x", "--filter", "novalue"},       // COL=TEXT
      {"browse", "x", "--sort", "title:sideways"},  // direction
      {"browse", "x", "--page", "0"},
      {"export", "x"},  // --to required
      {"quota", "--format", "xml"},
      {"apps", "install"},
  };
  for (const auto& arguments : wrong) {
    const auto outcome = Parse(arguments);
    std::string line;
    // The arguments are joined only to label a failing case in the assertion output.
    for (const char* argument : arguments) line += std::string(argument) + " ";
    EXPECT_FALSE(outcome.request) << line;
    EXPECT_EQ(outcome.exitCode, kExitUsage) << line;
    EXPECT_FALSE(outcome.err.empty()) << line;
  }
  // Help, whether alone or after a command, is not an error: no request, exit kExitDone, and the
  // printed text must contain an example.
  for (const auto& arguments : std::vector<std::vector<const char*>>{{"--help"}, {"get", "--help"}}) {
    const auto outcome = Parse(arguments);
    EXPECT_FALSE(outcome.request);
    EXPECT_EQ(outcome.exitCode, kExitDone);
    EXPECT_NE(outcome.out.find("Example"), std::string::npos) << outcome.out;
  }
}

TEST(CliContentBits, NamesToBits) {
  std::string errorText;
  EXPECT_EQ(ContentBitsOf("abs", errorText), 0x01);
  EXPECT_EQ(ContentBitsOf("abs,xml,pdf,prs,cit,fam", errorText), 0x3F);
  // Names are trimmed before lookup, so " xml , prs " gives 0x04 | 0x08 = 0x0C.
  EXPECT_EQ(ContentBitsOf(" xml , prs ", errorText), 0x04 | 0x08);
  // "all" equals the six named types together, 0x3F.
  EXPECT_EQ(ContentBitsOf("all", errorText), 0x3F);
  // Matching is case-sensitive, and the error text quotes the rejected entry.
  EXPECT_FALSE(ContentBitsOf("abs,ABS", errorText));
  EXPECT_NE(errorText.find("ABS"), std::string::npos);
  // A list holding only a separator names no type and fails.
  EXPECT_FALSE(ContentBitsOf(",", errorText));
  // Several arguments, each possibly comma-separated, are combined into one mask, compared as a
  // signed int.
  EXPECT_EQ(ExportColumnBitsOf({"appNumber,title", "more"}, errorText), static_cast<int>(0x80000011u));
  EXPECT_FALSE(ExportColumnBitsOf({"nonsense"}, errorText));
}

TEST(CliListing, TableJsonCsv) {
  const Table table{{"id", "title"}, {{"1", "plain"}, {"22", "with, comma and \"quote\""}, {"3", "名称"}}};
  // Table columns pad to their widest cell plus two spaces: "22" is the widest id, so "1" is
  // followed by three spaces.
  EXPECT_EQ(FormatListing(table, OutputFormat::kTable),
            "id  title\n"
            "1   plain\n"
            "22  with, comma and \"quote\"\n"
            "3   名称\n");
  // A cell with a comma or quote is wrapped in quotes with inner quotes doubled; the CJK cell
  // passes through unquoted.
  EXPECT_EQ(FormatListing(table, OutputFormat::kCsv),
            "id,title\n1,plain\n22,\"with, comma and \"\"quote\"\"\"\n3,名称\n");
  // Each row is an object keyed by the header, quotes are backslash-escaped and non-ASCII text is
  // written as is.
  EXPECT_EQ(FormatListing(table, OutputFormat::kJson),
            "[{\"id\":\"1\",\"title\":\"plain\"},{\"id\":\"22\",\"title\":\"with, comma and \\\"quote\\\"\"},"
            "{\"id\":\"3\",\"title\":\"名称\"}]\n");
  // A table with no rows still gives a JSON array, just an empty one.
  EXPECT_EQ(FormatListing(Table{{"a"}, {}}, OutputFormat::kJson), "[]\n");
  // Wide cells widen their column; a short row leaves its cells empty.
  EXPECT_EQ(FormatListing(Table{{"a", "b"}, {{"名称名称"}}}, OutputFormat::kTable),
            "a         b\n名称名称  \n");
}

TEST(CliManners, CommandLine) {
  struct Case {
    std::vector<const char*> arguments;
    int exitCode;  // -1: a request to run
    std::string out;
    std::string err;
    // Only the cases expecting a request compare verbosity; the others leave it at zero.
    int verbosity = 0;
  };
  // Error texts are compared as prefixes, so a case expecting "kelda-cli: " only checks that the
  // message carries the program prefix.
  const Case cases[] = {
      {{"--version"}, kExitDone, "kelda-cli 0.1.0\n", ""},
      {{"tsks"}, kExitUsage, "", "kelda-cli: unknown command tsks; did you mean tasks?\n"},
      {{"--format", "json", "--data-dir", "tasks", "rn", "x"},
       kExitUsage,
       "",
       "kelda-cli: unknown command rn; did you mean rm?"},
      {{"xyzzy"}, kExitUsage, "", "kelda-cli: unknown command xyzzy\n"},
      {{}, kExitUsage, "", "kelda-cli: A subcommand is required"},
      {{"get", "x", "--types", "abs,bogus"}, kExitUsage, "", "kelda-cli: unknown content type 'bogus'"},
      {{"tasks", "--bogus"}, kExitUsage, "", "kelda-cli: "},
      {{"--quiet", "tasks"}, -1, "", "", -1},
      {{"tasks", "-v"}, -1, "", "", 1},
      {{"-q", "--verbose", "tasks"}, kExitUsage, "", "kelda-cli: "},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* argument : c.arguments) line += std::string(argument) + " ";
    SCOPED_TRACE(line);
    const auto outcome = Parse(c.arguments);
    // A negative exit code marks a case that must yield a runnable request; --quiet gives
    // verbosity -1, -v gives 1, and both together are a usage error.
    if (c.exitCode < 0) {
      ASSERT_TRUE(outcome.request) << outcome.err;
      EXPECT_EQ(outcome.request->verbosity, c.verbosity);
      continue;
    }
    EXPECT_FALSE(outcome.request);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.out, c.out);
    // When the actual error is shorter than the expected prefix, substr returns all of it and the
    // comparison fails as it should.
    EXPECT_EQ(outcome.err.substr(0, c.err.size()), c.err);
  }
  // A lone "-" after --numbers is kept as the numbers file name rather than read as an option, and
  // satisfies the rule that get needs an expression or numbers.
  const auto piped = Parse({"get", "--numbers", "-"});
  ASSERT_TRUE(piped.request) << piped.err;
  EXPECT_EQ(piped.request->numbersFile, "-");
}

TEST(CliManners, TerminalCellsColourAndKeys) {
  // Widths are terminal cells: CJK and fullwidth forms take two, a combining accent adds none,
  // halfwidth katakana takes one, the emoji two, and the tab in "a\tb" adds none.
  const std::pair<std::string, std::size_t> widths[] = {
      {"abc", 3}, {"名称", 4}, {"é", 1}, {"e\u0301", 1}, {"😀", 2}, {"ﾃ", 1}, {"Ｋ", 2}, {"a\tb", 2}, {"", 0},
  };
  for (const auto& [text, width] : widths) EXPECT_EQ(DisplayWidth(text), width) << text;

  // Colour is wanted only when the first argument is true, the terminal name is not "dumb" and the
  // third argument is empty; any value there, such as "1", turns colour off.
  EXPECT_TRUE(ColourWanted(true, "xterm-256color", ""));
  EXPECT_FALSE(ColourWanted(false, "xterm", ""));
  EXPECT_FALSE(ColourWanted(true, "dumb", ""));
  EXPECT_FALSE(ColourWanted(true, "xterm", "1"));

  // JsonKey turns snake_case and spaced words into lowerCamelCase and leaves names already in that
  // form untouched.
  const std::pair<std::string, std::string> keys[] = {
      {"file_size", "fileSize"}, {"pubNumber", "pubNumber"}, {"File size", "fileSize"}, {"id", "id"}};
  for (const auto& [column, key] : keys) EXPECT_EQ(JsonKey(column), key);

  // A near miss, including a swapped pair of letters as in "expotr", returns the closest
  // candidate; a name close to none returns an empty string.
  EXPECT_EQ(NearestName("tsks", {"tasks", "show"}), "tasks");
  EXPECT_EQ(NearestName("expotr", {"export", "get"}), "export");
  EXPECT_EQ(NearestName("fly", {"login", "get"}), "");
}

TEST(CliManners, ChineseTitlesAlignInTerminalCells) {
  const Table table{{"title", "pubNumber"},
                    {{"锂离子电池正极材料", "CN1"}, {"battery", "CN22"}, {"电池 pack 结构", "CN333"}}};
  const std::string text = FormatListing(table, OutputFormat::kTable);
  std::size_t column = std::string::npos;
  std::size_t start = 0;
  // For every line, including the header, the second column starts after the last double space;
  // measured in cells, that offset must be the same throughout. The single spaces inside "电池 pack
  // 结构" are not matched by rfind.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const std::size_t second = line.rfind("  ") + 2;
    const std::size_t cells = DisplayWidth(line.substr(0, second));
    if (column == std::string::npos) column = cells;
    EXPECT_EQ(cells, column) << line;
  }
}

TEST(CliManners, JsonIsTypedWithOneKeyStyle) {
  // The third and fourth Table members name the columns typed as numbers and as booleans; such
  // cells print as JSON numbers or true, and an empty or unreadable cell ("", "maybe", "x")
  // becomes null. Keys pass through JsonKey, so file_size is written fileSize.
  const Table table{{"id", "done", "damaged", "file_size"},
                    {{"a", "5", "true", "12"}, {"b", "", "maybe", "x"}},
                    {"done", "file_size"},
                    {"damaged"}};
  EXPECT_EQ(
      FormatListing(table, OutputFormat::kJson),
      R"([{"id":"a","done":5,"damaged":true,"fileSize":12},{"id":"b","done":null,"damaged":null,"fileSize":null}])"
      "\n");
  const Table hits{{"pubNumber"}, {{"CN1"}}};
  // The search listing carries the hit count: JSON wraps the rows in an object with "hits", the
  // table adds a closing "120 hits" line, and CSV leaves the count out so it stays rows only.
  EXPECT_EQ(FormatSearchListing(hits, OutputFormat::kJson, 120),
            R"({"hits":120,"rows":[{"pubNumber":"CN1"}]})"
            "\n");
  EXPECT_EQ(FormatSearchListing(hits, OutputFormat::kTable, 120), "pubNumber\nCN1\n120 hits\n");
  EXPECT_EQ(FormatSearchListing(hits, OutputFormat::kCsv, 120), "pubNumber\nCN1\n");
}

TEST(CliTasks, ListCountsAndLookup) {
  const std::string list =
      R"({"total":2,"from":0,"to":100,"results":[)"
      R"({"id":"3f2a-1","downid":"1","downStatus":4,"downType":1,"byteCheck":3,"sumPat":20,"fileDes":"a","desFullPath":"/x/a.pt","downOKTime":"t"},)"
      R"({"id":"3f9c-2","downid":"1","downStatus":2,"downType":6,"byteCheck":1,"sumPat":5,"fileDes":"b","desFullPath":"/x/b.pt","downOKTime":""}]})";
  // downStatus is read into status and sumPat into documents.
  const auto tasks = ParseTaskList(list);
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[0].status, 4);
  EXPECT_EQ((*tasks)[1].documents, 5);
  // Text that is not JSON and an object without results both fail.
  EXPECT_FALSE(ParseTaskList("not json"));
  EXPECT_FALSE(ParseTaskList("{}"));

  std::string errorText;
  // A task is found by its full id or a prefix matching exactly one id; "3f" matches both and
  // fails with an error saying so, while "77" and an empty id match nothing and fail.
  EXPECT_EQ(FindTask(*tasks, "3f2a-1", errorText)->downid, "1");
  EXPECT_EQ(FindTask(*tasks, "3f9", errorText)->id, "3f9c-2");
  EXPECT_FALSE(FindTask(*tasks, "3f", errorText));
  EXPECT_NE(errorText.find("more than one"), std::string::npos);
  EXPECT_FALSE(FindTask(*tasks, "77", errorText));
  EXPECT_FALSE(FindTask(*tasks, "", errorText));

  const std::string counts =
      R"({"total":"0","id":"a","downid":"1","detail":[{"typeName":"pdf","sumOK":"7","sumSel":"20"},)"
      R"({"typeName":"abs","sumOK":"20","sumSel":"20"}]})";
  // The mask 0x07 selects abs, pdf and xml; counts arrive as strings inside "detail" and are read
  // as numbers.
  const auto progress = ParseTaskCounts(counts, 0x01 | 0x02 | 0x04);
  ASSERT_TRUE(progress);
  // In the content types' order; a selected type the statistics have not reached counts nothing yet.
  EXPECT_EQ(*progress, (std::vector<TypeProgress>{{"abs", 20, 20}, {"pdf", 7, 20}, {"xml", 0, 0}}));
  // A top-level array instead of an object is rejected.
  EXPECT_FALSE(ParseTaskCounts("[]", 1));
}

TEST(CliTasks, ExitCodeOfAStoppedTask) {
  const struct {
    int status;
    std::vector<TypeProgress> counts;
    int code;
  } cases[] = {
      {4, {{"abs", 20, 20}, {"pdf", 20, 20}}, kExitDone},
      {4, {{"abs", 20, 20}, {"pdf", 18, 20}}, kExitNotAvailable},
      // Looked at, but the service had no PDF of two.
      {4, {{"abs", 20, 20}, {"pdf", 20, 20, 2}}, kExitNotAvailable},
      {5, {{"abs", 20, 20, 1}}, kExitFailed},
      {4, {}, kExitDone},
      {5, {{"abs", 20, 20}}, kExitFailed},
      {11, {{"abs", 1, 20}}, kExitFailed},
  };
  // Status 4 with every type complete gives kExitDone, as does status 4 with no counts at all. A
  // shortfall, or a nonzero fourth field, gives kExitNotAvailable. Statuses 5 and 11 give
  // kExitFailed whatever the counts.
  for (const auto& c : cases) EXPECT_EQ(ExitCodeOfTask(c.status, c.counts), c.code) << c.status;
}

TEST(CliTasks, DeletePlanReadAndSaid) {
  const struct {
    const char* json;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"remove":10,"keep":0,"keptFor":[],"outside":0})", "10 files will be deleted"},
      {R"({"remove":1,"keep":12,"keptFor":["B","C"],"outside":0})",
       "1 file will be deleted; 12 files are kept, used by B, C"},
      {R"({"remove":0,"keep":1,"outside":2})",
       "0 files will be deleted; 1 file is kept, used by other tasks; 2 files are kept outside the task "
       "folders"},
      {R"({"keep":1})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // "file" and "files" follow the counts, the kept and outside clauses appear only when nonzero,
    // and with no keptFor the kept files are said to be used by other tasks. A reply lacking
    // "remove", or not JSON, is no plan.
    const auto plan = ParseDeletePlan(c.json);
    // A plan must parse exactly when a text is expected, so a wrongly accepted reply fails here
    // rather than at the dereference.
    ASSERT_EQ(plan.has_value(), c.text.has_value());
    if (plan) {
      EXPECT_EQ(DeletePlanText(*plan), *c.text);
    }
  }
}

TEST(CliProgress, BarAndPlainLine) {
  RateMeter meter;
  const auto start = RateMeter::Clock::now();
  meter.add(start, 0);
  // No rate is given until the samples span at least a second; from 0 at the start to 20 two
  // seconds later the rate is 20 / 2 = 10 per second.
  EXPECT_FALSE(meter.perSecond());
  meter.add(start + std::chrono::milliseconds(500), 5);
  EXPECT_FALSE(meter.perSecond()) << "under a second says nothing yet";
  meter.add(start + std::chrono::seconds(2), 20);
  ASSERT_TRUE(meter.perSecond());
  EXPECT_DOUBLE_EQ(*meter.perSecond(), 10.0);

  // In an 8-cell bar, 20 of 80 fills 2 cells; the 60 left at 10 per second take 6 seconds, shown
  // as 0:06.
  EXPECT_EQ(ProgressBarLine({"abs", 20, 80}, 10.0, 8),
            "abs    [##......]     20/80        10.0/s  0:06 left");
  // Without a rate, the rate and time-left fields are dropped and only the padding after the count
  // remains.
  EXPECT_EQ(ProgressBarLine({"pdf", 80, 80}, std::nullopt, 4), "pdf    [####]     80/80    ");
  // More done than selected (a late count) never overflows the bar.
  EXPECT_EQ(ProgressBarLine({"xml", 9, 3}, std::nullopt, 2), "xml    [##]      9/3     ");
  // Nothing selected fills no cell rather than dividing by zero.
  EXPECT_EQ(ProgressBarLine({"fam", 0, 0}, std::nullopt, 2), "fam    [..]      0/0     ");
  EXPECT_EQ(ProgressPlainLine({"abs", 3, 20}), "abs 3/20");
}

TEST(CliFileName, TaskNamesBecomeOneFileName) {
  EXPECT_EQ(FileNameOf("sample=20"), "sample=20");
  // No path separator survives, so "../../etc/passwd" becomes the single name "_.._etc_passwd"; a
  // newline becomes an underscore, and a name left with only dots falls back to "task".
  EXPECT_EQ(FileNameOf("../../etc/passwd"), "_.._etc_passwd");
  EXPECT_EQ(FileNameOf("a\nb"), "a_b");
  EXPECT_EQ(FileNameOf("..."), "task");
}

TEST(CliApps, CatalogueAddressFollowsTheOpenApi) {
  const struct {
    const char* address;
    const char* base;
    const char* resolved;
  } cases[] = {
      {"files/", "http://127.0.0.1:7630/", "http://127.0.0.1:7630/files/"},
      {"/files/", "http://127.0.0.1:7630", "http://127.0.0.1:7630/files/"},
      {" files/ ", "http://h/api/", "http://h/api/files/"},
      {"https://apps.example/catalogue", "http://127.0.0.1:7630/", "https://apps.example/catalogue"},
      {"", "http://127.0.0.1:7630/", ""},
      {"  ", "http://127.0.0.1:7630/", ""},
      // A colon later in a relative address is no scheme.
      {"apps/list:all", "http://h/", "http://h/apps/list:all"},
  };
  // A relative address is joined to the base with exactly one slash between them, surrounding
  // spaces are trimmed, an address with its own scheme is used as is, and a blank one resolves to
  // empty.
  for (const auto& c : cases) EXPECT_EQ(ResolveAddress(c.address, c.base), c.resolved) << c.address;
}

TEST(CliApps, CatalogueFormsAndLookup) {
  const std::string entries =
      R"([{"key":"6F1C-A","name":"viewer","author":"a","version":"1.2","img_url":"http://h/v.png",)"
      R"("file_size":827,"src_zip_url":"http://h/v.zip"},)"
      R"({"id":"12","key":"9A4B-B","name":"stats","file_size":"811","src_zip_url":"http://h/s.zip"},)"
      R"({"key":"no-name"},7,)"
      R"({"key":"C-1","name":"twin"},{"key":"C-2","name":"twin"}])";
  // The catalogue is accepted as a bare array or under "apps" or "results". Entries without a name
  // and non-objects such as 7 are dropped, and file_size may be a number or text.
  for (const std::string& form :
       {entries, R"({"apps":)" + entries + "}", R"({"results":)" + entries + R"(,"total":5})"}) {
    const auto apps = ParseCatalogue(form);
    ASSERT_TRUE(apps) << form;
    ASSERT_EQ(apps->size(), 4u) << "entries without a name are left out";
    EXPECT_EQ((*apps)[0].fileSize, 827);
    EXPECT_EQ((*apps)[0].srcZipUrl, "http://h/v.zip");
    EXPECT_EQ((*apps)[1].fileSize, 811) << "a size given as text";
  }
  // Anything else fails: text that is not JSON, an object without a list, "apps" holding an
  // object, and a bare number.
  for (const char* wrong : {"not json", "{}", R"({"apps":{}})", "12"})
    EXPECT_FALSE(ParseCatalogue(wrong)) << wrong;

  const auto apps = *ParseCatalogue(entries);
  // Lookup goes by name, by id, or by key ignoring case ("6f1c-a"); names match case-sensitively,
  // so "VIEWER" fails, and a name shared by two apps fails as ambiguous, although either one is
  // still found by its key.
  const struct {
    const char* wanted;
    const char* name;  // nullptr: no app
    const char* error;
  } lookups[] = {
      {"viewer", "viewer", ""},
      {"6f1c-a", "viewer", ""},
      {"12", "stats", ""},
      {"9A4B-B", "stats", ""},
      {"C-2", "twin", ""},
      {"nothing", nullptr, "no app nothing"},
      {"twin", nullptr, "more than one"},
      {"VIEWER", nullptr, "no app"},
      {"", nullptr, "no app"},
  };
  for (const auto& l : lookups) {
    std::string errorText;
    const auto found = FindCatalogueApp(apps, l.wanted, errorText);
    ASSERT_EQ(found.has_value(), l.name != nullptr) << l.wanted;
    if (found)
      EXPECT_EQ(found->name, l.name);
    else
      EXPECT_NE(errorText.find(l.error), std::string::npos) << l.wanted << ": " << errorText;
  }
}

TEST(CliApps, InstallParamKeepsThePackageInTheAppsFolder) {
  CatalogueApp app;
  app.key = "K";
  app.name = "viewer";
  app.author = "a";
  app.version = "1.2";
  app.imgUrl = "http://h/v.png";
  app.srcZipUrl = "http://h/v.zip";
  app.fileSize = 827;
  // The local zip and exe paths are built from the apps folder and the app name, and local_size
  // starts at 0.
  EXPECT_EQ(ExAppInstallParam(app, "/data/ExApps"),
            R"({"key":"K","name":"viewer","author":"a","version":"1.2","img_url":"http://h/v.png",)"
            R"("file_size":827,"local_zip_path":"/data/ExApps/viewer.zip","local_size":0,)"
            R"("local_exe_path":"/data/ExApps/viewer/viewer","src_zip_url":"http://h/v.zip"})");
  // A name from the catalogue cannot lead the package out of the folder.
  app.name = "../../home/x/.bashrc";
  // A trailing slash on the folder does not double, and a hostile name is flattened to one file
  // name inside the folder, as FileNameOf does.
  EXPECT_NE(ExAppInstallParam(app, "/data/ExApps/")
                .find(R"("local_zip_path":"/data/ExApps/_.._home_x_.bashrc.zip")"),
            std::string::npos)
      << ExAppInstallParam(app, "/data/ExApps/");
}

TEST(CliApps, ListingMarksWhatIsInstalledAndWhatIsAvailable) {
  const auto installed = ParseInstalledApps(
      R"({"total":2,"detail":[{"id":3,"key":"K1","name":"viewer","author":"a","version":"1.2","timestamp":"",)"
      R"("file_size":827,"local_size":827,"local_zip_path":"/x/viewer.zip","local_exe_path":"","status":2},)"
      R"({"id":4,"key":"K2","name":"stats","author":"a","version":"0.9","timestamp":"","file_size":811,)"
      R"("local_size":100,"local_zip_path":"/x/stats.zip","local_exe_path":"","status":0}]})");
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->size(), 2u);
  EXPECT_EQ((*installed)[0].zipPath, "/x/viewer.zip");
  // A reply without "detail" is rejected even when total is present.
  EXPECT_FALSE(ParseInstalledApps(R"({"total":0})"));

  CatalogueApp offered;
  offered.key = "K9";
  offered.name = "mapper";
  offered.version = "2.0";
  offered.fileSize = 5000;
  CatalogueApp alreadyThere;
  alreadyThere.name = "stats";
  // Installed apps come first, status 2 shown as complete and 0 as incomplete. Catalogue apps not
  // yet installed follow as available, with an empty id and local_size 0. "stats" is matched by
  // name to an installed app and is not listed twice.
  EXPECT_EQ(FormatListing(AppsListing(*installed, {offered, alreadyThere}), OutputFormat::kCsv),
            "id,key,name,version,author,status,file_size,local_size\n"
            "3,K1,viewer,1.2,a,complete,827,827\n"
            "4,K2,stats,0.9,a,incomplete,811,100\n"
            ",K9,mapper,2.0,,available,5000,0\n");
}

}  // namespace
}  // namespace kelda::cli
