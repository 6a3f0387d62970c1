// The parts of the desktop program that need no display: the context-menu edit, the show commands, the
// requests between the two processes and their replies, the message values and the rule of which pages are
// the application's.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/callback_table.h"
#include "bridge/kdapp_script.h"
#include "desktop/context_menu_plan.h"
#include "desktop/desktop_options.h"
#include "desktop/glib_values.h"
#include "desktop/page_download.h"
#include "desktop/show_command.h"
#include "desktop/skin_location.h"
#include "desktop/window_geometry.h"
#include "desktop/window_requests.h"

namespace kelda {
namespace {

// Each action becomes an entry with an empty label and a source equal to its position in the list,
// 0 upward. A later test can then tell which input item a kept entry came from.
std::vector<MenuEntry> Entries(std::initializer_list<MenuAction> actions) {
  std::vector<MenuEntry> entries;
  int source = 0;
  for (MenuAction action : actions) entries.push_back({action, "", source++});
  return entries;
}

// Reduces a menu to action and label pairs, leaving the source out, so the expected lists below
// compare only what the user would see.
std::vector<std::pair<MenuAction, std::string>> Shown(const std::vector<MenuEntry>& menu) {
  std::vector<std::pair<MenuAction, std::string>> shown;
  for (const MenuEntry& entry : menu) shown.emplace_back(entry.action, entry.label);
  return shown;
}

using M = MenuAction;

// With the context {true, false}, which the later test names the page case, the edit drops Back,
// Forward, Print and ViewSource. Once Back is gone the separator would lead the menu, so it goes
// too. It relabels Stop and Redo, leaves Other unlabelled and appends the two developer-tools
// entries.
TEST(ContextMenuTest, PageMenuGetsDeveloperToolsAndLosesNavigationAndALeadingSeparator) {
  auto menu = EditContextMenu(
      Entries({M::Back, M::Separator, M::Forward, M::Stop, M::Other, M::Print, M::ViewSource, M::Redo}),
      {true, false});
  // The expected list holds five entries: three kept from eight, plus two added at the end.
  EXPECT_EQ(Shown(menu), (std::vector<std::pair<MenuAction, std::string>>{
                             {M::Stop, "停止加载"},
                             {M::Other, ""},
                             {M::Redo, "重复"},
                             {M::ShowDevTools, "&Show DevTools"},
                             {M::CloseDevTools, "Close DevTools"},
                         }));
  // Items the edit keeps still name the engine's item they came from.
  EXPECT_EQ(menu[0].source, 3);
  // Stop and Other sat at positions 3 and 4 of the input, so the dropped items before them do not
  // shift their sources.
  EXPECT_EQ(menu[1].source, 4);
}

// The same six editing actions get Chinese labels in the field case {false, true}. In the page
// case their labels stay empty.
TEST(ContextMenuTest, EditingItemsAreRelabelledOnlyOnASelectionOrField) {
  const auto editing = Entries({M::Undo, M::Cut, M::Copy, M::Paste, M::Delete, M::SelectAll});
  auto onField = EditContextMenu(editing, {false, true});
  EXPECT_EQ(Shown(onField), (std::vector<std::pair<MenuAction, std::string>>{{M::Undo, "撤销"},
                                                                             {M::Cut, "剪切"},
                                                                             {M::Copy, "复制"},
                                                                             {M::Paste, "粘贴"},
                                                                             {M::Delete, "删除"},
                                                                             {M::SelectAll, "全选"}}));
  // The page case may also append entries of its own, so only some entries are checked below.
  auto onPage = EditContextMenu(editing, {true, false});
  for (const MenuEntry& entry : onPage) {
    // Entries with a negative source are skipped, so any entry added with its own label is not
    // held to an empty one.
    if (entry.source >= 0) {
      EXPECT_EQ(entry.label, "") << static_cast<int>(entry.action);
    }
  }
}

// Every input item is removed, and in the context {false, false} nothing is appended, so the edit
// yields an empty menu.
TEST(ContextMenuTest, AMenuOfOnlyRemovedItemsEndsEmptyWithoutAPage) {
  EXPECT_TRUE(EditContextMenu(Entries({M::Separator, M::Back, M::Forward}), {false, false}).empty());
}

TEST(ShowCommandTest, Win32ShowCommandsMapToWindowActions) {
  // The keys are Win32 ShowWindow commands. 5 goes to Restore while 4, 8 and 10 only show the
  // window. 2, 6 and 7 all minimize.
  const std::map<int32_t, WindowShow> cases = {
      {0, WindowShow::Hide},     {1, WindowShow::Restore},  {5, WindowShow::Restore},
      {9, WindowShow::Restore},  {2, WindowShow::Minimize}, {6, WindowShow::Minimize},
      {7, WindowShow::Minimize}, {3, WindowShow::Maximize}, {4, WindowShow::Show},
      {8, WindowShow::Show},     {10, WindowShow::Show},    {-1, WindowShow::Show},
  };
  // -1 lies outside the listed commands and still maps to Show, so unknown values fall back to
  // plain showing.
  for (const auto& [command, expected] : cases) EXPECT_EQ(MapShowCommand(command), expected) << command;
}

// Records the work the web process hands over, as the window's local members would do it.
class RecordingMembers : public LocalMembers {
 public:
  // The comma operator runs Note first and then returns the value after the comma. The getters
  // answer with empty or fixed values because the tests only read what was noted.
  std::string GetAdapterInfo() override { return Note("getAdapterInfo"), ""; }
  bool GetAutoRun() override { return Note("getAutoRun"), false; }
  std::string NewGuid() override { return Note("newGUID"), ""; }
  std::string GetIniInfo() override { return Note("getIniInfo"), ""; }
  std::string GetHisLogin() override { return Note("getHisLogin"), ""; }
  std::string GetCurExeParDir() override { return Note("getCurExeParDir"), ""; }
  void OpenUrl(const std::string& url) override { Note("openUrl " + url); }
  std::optional<std::string> SelectFolder(const std::string& title) override {
    return Note("selectFolder " + title), std::nullopt;
  }
  bool OpenFolder(const std::string& path) override { return Note("openFolder " + path), true; }
  bool DeleteFile(const std::string& path) override { return Note("deleteFile " + path), true; }
  std::string GetDownTaskFilePath(const std::string& user) override {
    return Note("getDownTaskFilePath " + user), "";
  }
  void Log(const std::string& text) override { Note("log " + text); }
  bool SetAutoRun(bool flag) override { return Note(flag ? "setAutoRun true" : "setAutoRun false"), true; }
  bool OpenFile(const std::string& path, const std::string& parameters) override {
    return Note("openFile " + path + " " + parameters), true;
  }
  // The work done, in call order, each as the member's script name followed by its arguments
  // joined with spaces.
  std::vector<std::string> done;

 private:
  void Note(std::string what) { done.push_back(std::move(what)); }
};

// A compromised web process may send anything: only the work of the local members, with their value types,
// is done; the readers and everything else are refused.
TEST(LocalRequestTest, OnlyTheLocalMembersWorkWithItsValueTypesIsDone) {
  // A path with a space shows that the text reaches the member whole and is not split.
  const ScriptValue t = ScriptValue::Text("/home/u/a b");
  // A case whose done is empty must be refused with nothing recorded.
  struct Case {
    const char* name;
    ValueList values;
    std::optional<std::string> done;
  };
  // Refused cases: openFile with one value instead of two, and deleteFile given an integer. Also
  // setAutoRun given the text "true", the readers selectFolder, getHisLogin and newGUID, a name
  // without the "kelda:" prefix, and the bare prefix.
  const std::vector<Case> cases = {
      {"kelda:openUrl", {ScriptValue::Text("https://example.org/")}, "openUrl https://example.org/"},
      {"kelda:openFolder", {t}, "openFolder /home/u/a b"},
      {"kelda:openFile", {t, ScriptValue::Text("-x")}, "openFile /home/u/a b -x"},
      {"kelda:deleteFile", {t}, "deleteFile /home/u/a b"},
      {"kelda:log", {ScriptValue::Text("页面")}, "log 页面"},
      {"kelda:setAutoRun", {ScriptValue::Boolean(false)}, "setAutoRun false"},
      {"kelda:getDownTaskFilePath", {ScriptValue::Text("demo")}, "getDownTaskFilePath demo"},
      {"kelda:openFile", {t}, std::nullopt},
      {"kelda:deleteFile", {ScriptValue::Integer(5)}, std::nullopt},
      {"kelda:setAutoRun", {ScriptValue::Text("true")}, std::nullopt},
      {"kelda:selectFolder", {t}, std::nullopt},
      {"kelda:getHisLogin", {}, std::nullopt},
      {"kelda:newGUID", {}, std::nullopt},
      {"openFolder", {t}, std::nullopt},
      {"kelda:", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case keeps one case's notes out of the next case's check.
    RecordingMembers members;
    // The result must be true exactly when the request's work was done.
    EXPECT_EQ(RunLocalRequest(members, c.name, c.values), c.done.has_value());
    // An accepted request runs its member once, and a refused one runs none.
    EXPECT_EQ(members.done, c.done ? std::vector<std::string>{*c.done} : std::vector<std::string>{});
  }
}

TEST(LocalStateTest, TheStateCrossesWholeAndDataOfAnotherFormIsRefused) {
  // In order, the fields are the ini text, the login history, the executable's parent folder, the
  // adapter line, the data root and the auto-run flag, matching the checks below.
  LocalState state{R"({"openQuorv":"http://127.0.0.1:9/"})",
                   R"({"HisUser":[{"strUserName":"张三"}]})",
                   "/opt/kelda/bin/",
                   "eth0@00:11:22:33:44:55@10.0.0.2",
                   "/home/u/.local/share/kelda/",
                   true};
  // g_variant_ref_sink takes ownership of the floating reference, so the single unref after
  // reading frees the variant.
  GVariant* data = g_variant_ref_sink(VariantOfLocalState(state));
  LocalState back;
  ASSERT_TRUE(LocalStateOfVariant(data, back));
  g_variant_unref(data);
  EXPECT_EQ(back.iniInfo, state.iniInfo);
  EXPECT_EQ(back.hisLogin, state.hisLogin);
  EXPECT_EQ(back.exeParDir, state.exeParDir);
  EXPECT_EQ(back.adapterInfo, state.adapterInfo);
  EXPECT_EQ(back.dataRoot, state.dataRoot);
  EXPECT_TRUE(back.autoRun);

  // A tuple of two strings is a different form and must be rejected. So must a null variant on the
  // next line.
  GVariant* other = g_variant_ref_sink(g_variant_new("(ss)", "a", "b"));
  EXPECT_FALSE(LocalStateOfVariant(other, back));
  EXPECT_FALSE(LocalStateOfVariant(nullptr, back));
  g_variant_unref(other);
}

// What each request's reply carried: its values, or "none" when it was let go without an answer.
struct ReplyLog {
  // Each entry is the label, a colon, and then one of three things. That is the first value's
  // text, "()" for an empty list, or "none" when the reply got a null pointer because the request
  // was let go.
  std::vector<std::string> replies;
  // The reply captures this, so the log must outlive every request that holds one of its replies.
  PendingRequests::Reply For(const std::string& label) {
    return [this, label](const ValueList* values) {
      replies.push_back(label + ":" + (values ? (values->empty() ? "()" : values->front().text()) : "none"));
    };
  }
};

TEST(PendingRequestsTest, EachRequestIsAnsweredOnceOldestFirstOrLetGoWhenItsCommandRanWithoutAnswer) {
  PendingRequests pending;
  ReplyLog log;
  // Three requests share the command "get", so the test shows which one an answer reaches.
  const uint64_t get1 = pending.Add("get", log.For("get1"));
  const uint64_t get2 = pending.Add("get", log.For("get2"));
  const uint64_t show = pending.Add("showWindow", log.For("show"));
  const uint64_t get3 = pending.Add("get", log.For("get3"));
  // Commands run in order; each one's answers come before the note that it ran.
  pending.Answer("get", {ScriptValue::Text("a")});
  pending.Ran(get1);
  pending.Ran(get2);  // a failed request: no answer
  pending.Ran(show);
  // get1 and get2 are settled by now, so "c" reaches get3 and not get2.
  pending.Answer("get", {ScriptValue::Text("c")});
  pending.Ran(get3);
  EXPECT_EQ(log.replies, (std::vector<std::string>{"get1:a", "get2:none", "show:none", "get3:c"}));
  // Every request has been answered or let go, so none stays pending.
  EXPECT_EQ(pending.size(), 0u);
  // An answer nobody waits for is dropped; a second note for a request changes nothing.
  EXPECT_FALSE(pending.Answer("get", {ScriptValue::Text("late")}));
  // get3 is already gone, so a second Ran for it records no reply.
  pending.Ran(get3);
  EXPECT_EQ(log.replies.size(), 4u);
}

TEST(PendingRequestsTest, WorkerCommandsKeepTheirRequestUntilTheAnswerAndAGoingPageLetsAllGo) {
  PendingRequests pending;
  ReplyLog log;
  const uint64_t exported = pending.Add("exportTaskData", log.For("export"));
  const uint64_t app = pending.Add("downloadExApp", log.For("app"));
  pending.Add("getDownTask", log.For("tasks"));
  // Unlike "get" above, these two commands are not let go when they run. They wait for their
  // answer.
  pending.Ran(exported);
  pending.Ran(app);
  EXPECT_TRUE(log.replies.empty());
  // The export answer releases only the export request. The app download still waits.
  pending.Answer("exportTaskData", {ScriptValue::Text("ok")});
  EXPECT_EQ(log.replies, (std::vector<std::string>{"export:ok"}));
  // ReleaseAll lets every remaining request go with a null reply, in the order they were added.
  pending.ReleaseAll();
  EXPECT_EQ(log.replies, (std::vector<std::string>{"export:ok", "app:none", "tasks:none"}));
  EXPECT_EQ(pending.size(), 0u);
}

ScriptValue RoundTrip(const ScriptValue& value) {
  // The value travels alone inside a one-element tuple, the form the messages use.
  GVariant* tuple = g_variant_ref_sink(VariantOfValues({value}));
  ValueList values = ValuesOfVariant(tuple);
  g_variant_unref(tuple);
  // "<lost>" stands in when the count is not exactly one, so a dropped or extra value fails the
  // comparison visibly.
  return values.size() == 1 ? values[0] : ScriptValue::Text("<lost>");
}

TEST(MessageValuesTest, ValuesKeepTheirTypesAndNestedListsStayLists) {
  const ValueList kept = {
      ScriptValue::Text("中文 \"quoted\""),
      ScriptValue::Integer(-7),
      ScriptValue::Double(2.5),
      ScriptValue::Boolean(true),
      ScriptValue::Null(),
      ScriptValue::List({ScriptValue::Integer(1), ScriptValue::List({ScriptValue::Text("x")})}),
  };
  // The nested list checks that a list inside a list comes back as a list and not as text.
  for (const ScriptValue& value : kept) EXPECT_EQ(RoundTrip(value), value) << value;
}

// What the page's callback receives for an answer message: nested lists as arrays, a dictionary (or any other
// form the window never sends) as null.
TEST(MessageValuesTest, AnswerMessagesBecomeCallbackArgumentsAsThePageExpects) {
  // A dictionary of type a{sv}: the window never sends this form, so the page must receive it as
  // null.
  GVariantBuilder dictionary;
  g_variant_builder_init(&dictionary, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&dictionary, "{sv}", "k", g_variant_new_int32(1));
  GVariantBuilder nested;
  g_variant_builder_init(&nested, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&nested, "v", g_variant_new_string("inner"));
  g_variant_builder_add(&nested, "v", g_variant_new_boolean(FALSE));
  // The tuple holds a string, the dictionary, the variant list, a 64-bit integer and a byte
  // string. Each becomes one received value.
  GVariant* message = g_variant_ref_sink(
      g_variant_new("(s@a{sv}@avx@ay)", "text", g_variant_builder_end(&dictionary),
                    g_variant_builder_end(&nested), static_cast<gint64>(5), g_variant_new_bytestring("raw")));
  ValueList received;
  for (const ScriptValue& value : ValuesOfVariant(message)) received.push_back(AnswerValueForScript(value));
  g_variant_unref(message);
  // Only the text and the nested list come through. The dictionary, the 64-bit 5 and the byte
  // string all arrive as null.
  EXPECT_EQ(received, (ValueList{ScriptValue::Text("text"), ScriptValue::Null(),
                                 ScriptValue::List({ScriptValue::Text("inner"), ScriptValue::Boolean(false)}),
                                 ScriptValue::Null(), ScriptValue::Null()}));
  // A null message gives no values at all.
  EXPECT_TRUE(ValuesOfVariant(nullptr).empty());
}

TEST(SkinLocationTest, OnlyFilesInsideTheApplicationFolderAreTheApplication) {
  const std::string skin = "/opt/kelda/Skin/";
  // Accepted are pages under MRQ, with a query or fragment, through the host "localhost", or with
  // percent-encoded names. Refused are a ".." step out of MRQ, encoded slashes, the sibling folder
  // MRQX, the MRQ folder itself, any other host or scheme, about:blank and the empty string.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"file:///opt/kelda/Skin/MRQ/index.html", true},
      {"file:///opt/kelda/Skin/MRQ/sub/page.html?x=1#top", true},
      {"file://localhost/opt/kelda/Skin/MRQ/index.html", true},
      {"file:///opt/kelda/Skin/MRQ/%E4%B8%AD.html", true},
      {"file:///opt/kelda/Skin/MRQ/../WndSimpleFrame.xml", false},
      {"file:///opt/kelda/Skin/MRQ%2F..%2F..%2Fsecret", false},
      {"file:///opt/kelda/Skin/MRQX/index.html", false},
      {"file:///opt/kelda/Skin/MRQ/", false},
      {"file://evil.example/opt/kelda/Skin/MRQ/index.html", false},
      {"http://127.0.0.1/opt/kelda/Skin/MRQ/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(IsSkinAppUri(uri, skin), expected) << uri;
  // The home page is MRQ/index.html inside the skin folder, as a file URI.
  EXPECT_EQ(HomePageUri(skin), "file:///opt/kelda/Skin/MRQ/index.html");
}

TEST(DesktopOptionsTest, WindowOptionsAreTakenAndTheRestAreTheSettingsOptions) {
  DesktopOptions options;
  std::string errorText;
  // --automation and --skin-dir belong to the window. --open-api is read into the settings and
  // also kept unchanged in settingsArguments.
  ASSERT_TRUE(ParseDesktopOptions({"--automation", "--skin-dir", "/s", "--open-api", "http://127.0.0.1:9/"},
                                  Environment(), options, errorText))
      << errorText;
  EXPECT_TRUE(options.automation);
  EXPECT_EQ(options.skinDir, "/s");
  EXPECT_EQ(options.settings.openApiUrl, "http://127.0.0.1:9/");
  EXPECT_EQ(options.settingsArguments, (std::vector<std::string>{"--open-api", "http://127.0.0.1:9/"}));

  DesktopOptions rejected;
  // An option missing its value fails, and so does an option nobody knows.
  EXPECT_FALSE(ParseDesktopOptions({"--skin-dir"}, Environment(), rejected, errorText));
  EXPECT_FALSE(ParseDesktopOptions({"--bogus"}, Environment(), rejected, errorText));

  // The setup carries the skin folder and a whole LocalState. A round trip must keep both.
  WebProcessSetup setup{"/opt/kelda/Skin/", LocalState{"{}", "", "/opt/kelda/bin/", "", "/d/", false}};
  GVariant* data = g_variant_ref_sink(VariantOfWebProcessSetup(setup));
  WebProcessSetup back;
  ASSERT_TRUE(WebProcessSetupOfVariant(data, back));
  g_variant_unref(data);
  EXPECT_EQ(back.skinFolder, setup.skinFolder);
  EXPECT_EQ(back.state.exeParDir, setup.state.exeParDir);
  EXPECT_EQ(back.state.dataRoot, setup.state.dataRoot);
}

// The web process's engine has no native-function declarations; the script it runs takes every member's
// function from the holder object instead, and nothing else of the script changes.
TEST(KdAppScriptTest, EveryNativeDeclarationTakesItsFunctionFromTheHolder) {
  // "H" is the holder object's name inside the generated script.
  const std::string script = KdAppScriptWithNativesFrom("H");
  EXPECT_EQ(script.find("native function"), std::string::npos);
  for (const KdAppMember& member : kKdAppMembers) {
    const std::string name(member.name);
    // Each member is bound from the holder, and kdApp still defines it with the member's own
    // parameter list.
    EXPECT_NE(script.find("var " + name + " = H." + name + ";"), std::string::npos) << name;
    EXPECT_NE(script.find("kdApp." + name + " = function(" + std::string(member.parameters) + ")"),
              std::string::npos)
        << name;
  }
}

}  // namespace
}  // namespace kelda

namespace kelda {
namespace {

TEST(WindowGeometryTest, SavedTextReadsBackAndDamagedTextGivesNothing) {
  // The third field is the one the fitting test below clears for a lost position. The other fields
  // are all set, so each reaches the text.
  const WindowGeometry placed{40, -20, true, 1100, 700, true};
  EXPECT_EQ(ParseWindowGeometry(WindowGeometryText(placed)), placed);
  const WindowGeometry unplaced{0, 0, false, 1300, 820, false};
  EXPECT_EQ(ParseWindowGeometry(WindowGeometryText(unplaced)), unplaced);
  // Rejected are empty text, a missing height, a non-numeric width, the wrong section, a negative
  // width and a number with trailing characters.
  for (const char* text : {"", "[window]\nwidth=1000\n", "[window]\nwidth=abc\nheight=700\n",
                           "[other]\nwidth=1000\nheight=700\n", "[window]\nwidth=-5\nheight=700\n",
                           "[window]\nwidth=1000x\nheight=700\n"}) {
    EXPECT_FALSE(ParseWindowGeometry(text)) << text;
  }
  // Comments, blanks and unknown keys are passed over.
  const auto read = ParseWindowGeometry("# kept by kelda\n[window]\n width = 1000 \nheight=700\nzoom=2\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 1000);
  // The text gives no x or y, so the geometry has no position.
  EXPECT_FALSE(read->hasPosition);
}

TEST(WindowGeometryTest, TheWindowOpensWithinTheScreenAndNeverBelowItsMinimum) {
  const WindowArea screen{0, 0, 1440, 900};
  struct Case {
    const char* what;
    std::optional<WindowGeometry> saved;
    WindowArea area;
    WindowGeometry expected;
  };
  const Case cases[] = {
      {"first start", std::nullopt, screen, {0, 0, false, kDefaultWidth, kDefaultHeight, false}},
      {"first start on a small screen", std::nullopt, {0, 0, 1100, 700}, {0, 0, false, 1100, 700, false}},
      {"as left", WindowGeometry{100, 50, true, 1000, 700, false}, screen, {100, 50, true, 1000, 700, false}},
      {"too small",
       WindowGeometry{100, 50, true, 300, 200, false},
       screen,
       {100, 50, true, kMinimumWidth, kMinimumHeight, false}},
      {"larger than the screen",
       WindowGeometry{0, 0, true, 4000, 3000, true},
       screen,
       {0, 0, true, 1440, 900, true}},
      {"on a monitor no longer there",
       WindowGeometry{3000, 100, true, 1000, 700, false},
       screen,
       {3000, 100, false, 1000, 700, false}},
      {"caption above the screen",
       WindowGeometry{100, -200, true, 1000, 700, false},
       screen,
       {100, -200, false, 1000, 700, false}},
      {"screen below the minimum",
       std::nullopt,
       {0, 0, 800, 600},
       {0, 0, false, kMinimumWidth, kMinimumHeight, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(FitWindowGeometry(c.saved, c.area), c.expected) << c.what;
}

TEST(WindowGeometryTest, StateFileUnderXdgStateHomeAndPageColoursByLuminance) {
  Environment env;
  env.set("HOME", "/home/u");
  EXPECT_EQ(WindowGeometryPath(env), "/home/u/.local/state/kelda/window.ini");
  // A relative XDG_STATE_HOME is ignored, as the XDG base-directory rules require. The home
  // fallback is used.
  env.set("XDG_STATE_HOME", "relative/state");
  EXPECT_EQ(WindowGeometryPath(env), "/home/u/.local/state/kelda/window.ini");
  env.set("XDG_STATE_HOME", "/srv/state");
  EXPECT_EQ(WindowGeometryPath(env), "/srv/state/kelda/window.ini");

  EXPECT_TRUE(IsDarkColor(0.19, 0.19, 0.19));      // Adwaita dark's window background
  EXPECT_FALSE(IsDarkColor(0.965, 0.961, 0.957));  // Adwaita's
  // Each page background must fall on the same side of the luminance test as the theme it is
  // picked for.
  const RgbColor dark = PageBackground(true);
  const RgbColor light = PageBackground(false);
  EXPECT_TRUE(IsDarkColor(dark.red, dark.green, dark.blue));
  EXPECT_FALSE(IsDarkColor(light.red, light.green, light.blue));
}

}  // namespace
TEST(PageDownloadTest, OnlyThePagesOwnDataIsSavedAndNothingIsOverwritten) {
  // Only data: and blob: URIs, which hold the page's own content, are saved. Files, web addresses
  // and script URIs are not.
  for (const auto& [uri, download] :
       std::vector<std::pair<std::string, bool>>{{"data:image/png;base64,AAAA", true},
                                                 {"blob:file:///skin/3f2a", true},
                                                 {"file:///usr/share/kelda/Skin/MRQ/index.html", false},
                                                 {"https://example.org/a.png", false},
                                                 {"javascript:alert(1)", false}})
    EXPECT_EQ(IsPageDownloadUri(uri), download) << uri;

  // Both the plain name and its "(2)" copy are taken, so the next free name for 图表.png is "(3)".
  std::set<std::string> taken = {"/home/u/Downloads/图表.png", "/home/u/Downloads/图表 (2).png"};
  const auto exists = [&](const std::string& path) { return taken.count(path) > 0; };
  const struct {
    std::string folder, suggested, want;
  } cases[] = {
      {"/home/u/Downloads", "概览.svg", "/home/u/Downloads/概览.svg"},
      {"/home/u/Downloads/", "图表.png", "/home/u/Downloads/图表 (3).png"},
      // A name from the page cannot climb out of the folder or hide itself.
      {"/home/u/Downloads", "../../.bashrc", "/home/u/Downloads/bashrc"},
      {"/home/u/Downloads", "..", "/home/u/Downloads/下载"},
      {"/home/u/Downloads", "", "/home/u/Downloads/下载"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PageDownloadPath(c.folder, c.suggested, exists), c.want) << c.suggested;
  // When every candidate exists, the result is an empty path rather than an overwrite.
  EXPECT_EQ(PageDownloadPath("/d", "x", [](const std::string&) { return true; }), "");
}

}  // namespace kelda
