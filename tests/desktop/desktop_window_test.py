#!/usr/bin/python3
"""The real kelda window, driven through WebKitWebDriver on pages of the test's own skin.

Run by ctest under xvfb-run and dbus-run-session; a gnome-keyring in that D-Bus session keeps remembered
passwords. Talks only to a kelda-sample-service on 127.0.0.1. Every wait is bounded.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

KELDA = os.environ["KELDA_BIN"]
KELDA_CLI = os.environ["KELDA_CLI"]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from kelda_window import private_home, start_kelda_driver  # noqa: E402
from sample_service import SampleService  # noqa: E402
from engine_host import host_call  # noqa: E402
from process_tree import descendants  # noqa: E402
PAGES = os.environ["KELDA_TEST_PAGES"]
SKIN = os.environ["KELDA_SKIN"]
OUT = os.environ.get("KELDA_TEST_OUT", tempfile.gettempdir())
APP_ID = "org.kelda.Desktop"
APP_PATH = "/org/kelda/Desktop"
WAIT = 90  # seconds; the machine is shared with other builds


def wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class LineReader:
    """Collects a process's stderr lines as they come."""

    def __init__(self, process):
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(process,), daemon=True)
        self._thread.start()

    def _read(self, process):
        for raw in process.stderr:
            with self._lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def snapshot(self):
        with self._lock:
            return list(self.lines)

    def has(self, text):
        return any(text in line for line in self.snapshot())

    def index(self, line_text):
        """Position of the first line that is exactly `line_text`; -1 when there is none."""
        lines = self.snapshot()
        return lines.index(line_text) if line_text in lines else -1


def make_skin(folder, main_browser=True):
    os.makedirs(os.path.join(folder, "MRQ"), exist_ok=True)
    with open(os.path.join(SKIN, "WndSimpleFrame.xml"), encoding="utf-8") as source:
        xml = source.read()
    if not main_browser:
        xml = xml.replace('id="main_browser"', 'id="no_browser_here"')
    with open(os.path.join(folder, "WndSimpleFrame.xml"), "w", encoding="utf-8") as target:
        target.write(xml)
    for name in os.listdir(PAGES):
        shutil.copy(os.path.join(PAGES, name), os.path.join(folder, "MRQ", name))
    return folder


def command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except OSError:
        return ""


def namespaces(pid):
    kinds = ("pid", "net", "mnt", "user")
    return {kind: os.readlink("/proc/%d/ns/%s" % (pid, kind)) for kind in kinds}


def web_processes(pid):
    """The WebKit web processes below kelda `pid`."""
    return [child for child in descendants(pid) if command_name(child).startswith("WebKitWebProc")]


def environment_of(pid):
    """The environment process `pid` was started with, by name."""
    with open("/proc/%d/environ" % pid, "rb") as environ:
        entries = [entry.decode(errors="replace") for entry in environ.read().split(b"\0") if entry]
    return dict(entry.split("=", 1) if "=" in entry else (entry, "") for entry in entries)


def gl_drivers(pid):
    """The GL drivers (Mesa's DRI drivers, its EGL and GLX vendors) process `pid` has loaded."""
    with open("/proc/%d/maps" % pid) as maps:
        paths = {line.split()[-1] for line in maps if "/" in line}
    return sorted(path for path in paths
                  if "/dri/" in path or "libEGL_mesa" in path or "libGLX_mesa" in path or "libLLVM" in path)


def activate(action, parameter=None):
    """Activates one of kelda's application actions over the session bus, as any client of the session can."""
    argument = "[]" if parameter is None else "[<'%s'>]" % parameter
    subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", APP_PATH, "--method",
                    "org.gtk.Actions.Activate", action, argument, "{}"],
                   check=True, stdout=subprocess.DEVNULL, timeout=WAIT)


class DesktopWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kelda-desktop-")
        # Everything kelda and its helpers keep goes below the test's folder.
        home = private_home(cls.root, KELDA_DEBUG="1")
        # A stand-in default browser that records what it is asked to open.
        bin_dir = os.path.join(cls.root, "bin")
        os.makedirs(bin_dir)
        cls.opened = os.path.join(cls.root, "opened.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as stand_in:
            stand_in.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % cls.opened)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        os.environ["PATH"] = bin_dir + os.pathsep + os.environ["PATH"]
        # A real Secret Service in this D-Bus session, its login keyring unlocked.
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"],
                       input=b"kelda-test\n", check=True, stdout=subprocess.DEVNULL, timeout=WAIT)

        cls.service = SampleService()
        cls.skin = make_skin(os.path.join(cls.root, "skin"))
        cls.data = os.path.join(cls.root, "data")
        cls.driver = None
        try:
            cls.driver = cls.start_driver("first")
        except BaseException:
            # unittest skips tearDownClass when setUpClass fails; the service must not outlive the run.
            cls.service.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        cls.service.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def kelda_arguments(cls):
        return ["--skin-dir", cls.skin, "--data-dir", cls.data, "--open-api", cls.service.base,
                "--download-service", cls.service.base + "api-beta"]

    @classmethod
    def start_driver(cls, label):
        log = os.path.join(OUT, "webdriver-%s.log" % label)
        return start_kelda_driver(KELDA, cls.kelda_arguments(), log, WAIT)

    def home(self):
        return "file://" + os.path.join(self.skin, "MRQ", "index.html")

    def call_async(self, body, *arguments):
        return self.driver.execute_async_script("var done = arguments[arguments.length - 1];\n" + body,
                                                *arguments)

    def load_home(self):
        self.driver.get(self.home())
        wait_for(lambda: self.driver.execute_script("return typeof kdApp") == "object", "kdApp on the home page")

    def test_login_returns_undefined_and_newDownTask_true(self):
        self.load_home()
        result = self.call_async("""
            var r = {};
            function check() { if (r.loginAnswer && r.taskAnswer) done(r); }
            r.login = typeof kdApp.login('demo', 'demo', true, true, function(json, error) {
              r.loginAnswer = [json, error]; check(); });
            r.newDownTask = kdApp.newDownTask('{}', function(ok, error) { r.taskAnswer = [ok, error]; check(); });
        """)
        self.assertEqual(result["login"], "undefined")
        self.assertIs(result["newDownTask"], True)
        self.assertEqual(result["loginAnswer"][1], "", result["loginAnswer"])
        self.assertIsInstance(result["taskAnswer"][0], bool)

    def test_two_quick_gets_answer_the_second_callback_twice(self):
        self.load_home()
        counts = self.call_async("""
            var first = 0, second = 0;
            kdApp.get(arguments[0], function() { first++; });
            kdApp.get(arguments[0], function() { if (++second == 2) done([first, second]); });
        """, self.service.base + "_sample/log")
        self.assertEqual(counts, [0, 2])

    def test_get_without_callback_and_wrong_signatures_answer_nothing(self):
        self.load_home()
        result = self.call_async("""
            var got = 0, r = {}, url = arguments[0];
            kdApp.get(url, function() {
              if (++got > 1) return;
              r.get = typeof kdApp.get(url);
              // Commands run in order: once this answers, an answer to the get above would have come first.
              kdApp.getRealTimeDownCnt(function() { r.got = got; done(r); });
            });
        """, self.service.base + "_sample/log")
        self.assertEqual(result, {"get": "undefined", "got": 1})
        types = self.driver.execute_script("""
            return [typeof kdApp.showWindow('x'), typeof kdApp.deleteFile(5), typeof kdApp.openFile('/a', 5),
                    typeof NativeLogin(), typeof kdApp.newGUID(), kdApp.newGUID().length];
        """)
        self.assertEqual(types, ["undefined", "undefined", "undefined", "undefined", "string", 36])

    def test_answer_after_reload_is_dropped(self):
        self.load_home()
        self.driver.execute_script("""
            window.beforeReload = true;
            kdApp.get(arguments[0], function() { document.title = 'old page answered'; });
            location.reload();
        """, self.service.base + "_sample/log")
        wait_for(lambda: self.driver.execute_script(
            "return document.readyState == 'complete' && !window.beforeReload && typeof kdApp == 'object'"),
            "the reloaded page")
        got = self.call_async("""
            var got = [], url = arguments[0];
            // Commands run in order: once this answers, the answer to the old page's get has come and gone.
            kdApp.getRealTimeDownCnt(function() {
              kdApp.get(url, function(body) { got.push(body.length); });
              kdApp.getRealTimeDownCnt(function() { done(got.length); });
            });
        """, self.service.base + "_sample/log")
        self.assertEqual(got, 1)

    def test_hostile_calls_leave_the_window_responsive(self):
        self.load_home()
        result = self.call_async("""
            var big = 'x'.repeat(10 * 1024 * 1024), deep = {}, r = {};
            for (var d = deep, i = 0; i < 10000; i++) d = d.next = {};
            r.save = kdApp.saveLoginUserInfo(big);
            r.open = kdApp.openFile(big, 'a\u0000b');
            r.nul = kdApp.newDownTask('a\u0000b', function() {});
            r.deep = kdApp.exportTaskData(deep, deep, deep, deep, deep, function() {});
            for (var n = 0; n < 10000; n++) kdApp.uninstallExApp('no id here ' + n);
            kdApp.getRealTimeDownCnt(function(json, error) { r.after = error === ''; done(r); });
        """)
        self.assertEqual(result, {"save": True, "open": False, "nul": True, "deep": True, "after": True})
        self.assertEqual(self.driver.execute_script("return kdApp.newGUID().length"), 36)

    ALWAYS_ANSWER = ["login", "getRealTimeDownCnt", "newDownTask", "newSubDownOnTaskNums", "getDownTask",
                     "getTaskDownloaded", "getTaskMissing", "getDeletePlan", "browseTaskPatent",
                     "getExAppDownloaded", "getExAppSize", "downloadExApp", "exportTaskData"]

    def test_every_member_from_a_page_answers_once_in_order_with_200_calls_in_flight(self):
        self.load_home()
        result = self.call_async("""
            var base = arguments[0], files = base + 'files/', stats = base + '_sample/stats';
            var bad = 'http://127.0.0.1:9/nothing-listens-here';
            // Each member's calls share one callback, as the slot rule has it; the answers are counted there.
            var calls = {}, answers = {}, immediate = {}, inFlight = 0, r = {};
            function callback(member) {
              return function() { (answers[member] = answers[member] || []).push([].slice.call(arguments)); };
            }
            var plan = [
              ['get', [files]], ['get', [stats]], ['get', [bad]], ['gets', [files]], ['post', [bad, 'a=1']],
              ['posts', [bad, 'a=1']],
              ['uploadFile', [bad, '/nonexistent/file']], ['downloadFile', [bad, '/nonexistent/file']],
              ['login', ['nobody', 'wrong', false, false]], ['getRealTimeDownCnt', []],
              ['newDownTask', ['{}']], ['newSubDownOnTaskNums', ['{}']], ['getDownTask', ['{}']],
              ['getTaskDownloaded', ['id=none&downid=none']], ['getTaskMissing', ['{"id":"none","downid":"none"}']],
              ['getDeletePlan', ['id=none&downid=none']], ['browseTaskPatent', ['{}']],
              ['getExAppDownloaded', ['']], ['getExAppSize', ['id=none']], ['downloadExApp', ['{}']],
              ['exportTaskData', ['none', 'none', 1, 1, '/nonexistent/folder']]];
            var callbacks = {};
            plan.forEach(function(p) { callbacks[p[0]] = callbacks[p[0]] || callback(p[0]); });
            for (var i = 0; inFlight < 200; i++) {
              var p = plan[i % plan.length], member = p[0];
              var value = kdApp[member].apply(kdApp, p[1].concat([callbacks[member]]));
              (immediate[member] = immediate[member] || []).push(value);
              calls[member] = (calls[member] || 0) + 1;
              inFlight++;
            }
            // The members without a callback and the local ones, once each, between the calls in flight.
            r.sync = [kdApp.showWindow(5), kdApp.ctrlDownTask('id=none&downid=none', 0, 0),
                      kdApp.saveLoginUserInfo('{}'), kdApp.uninstallExApp('id=none'), kdApp.resetUserCfg('{}'),
                      kdApp.move(), typeof kdApp.getIniInfo(), typeof kdApp.getHisLogin(),
                      kdApp.newGUID().length, typeof kdApp.getAutoRun(), typeof kdApp.getAdapterInfo(),
                      kdApp.getCurExeParDir().slice(-1), kdApp.getDownTaskFilePath('demo').slice(-12),
                      kdApp.log('two hundred in flight'), kdApp.openUrl('mailto:nobody@example.org'),
                      typeof kdApp.selectFolder('no callback, no chooser'), kdApp.sendMessage('x', []),
                      kdApp.GetId(), typeof NativeLogin()];
            r.calls = calls;
            r.immediate = immediate;
            // Every answer is awaited (bounded); then a pause, so that an answer that came twice would show.
            var always = arguments[1], waited = 0;
            (function settle() {
              var missing = always.some(function(m) { return (answers[m] || []).length < calls[m]; }) ||
                  (answers.get || []).length < calls.get;
              if (missing && waited++ < 1200) {
                setTimeout(settle, 50);
                return;
              }
              setTimeout(function() { r.answers = answers; done(r); }, 1000);
            })();
        """, self.service.base, self.ALWAYS_ANSWER)
        calls, answers = result["calls"], result["answers"]
        self.assertEqual(sum(calls.values()), 200)
        # The members that always answer answer every call once; the others never more often than called.
        for member, count in calls.items():
            got = len(answers.get(member, []))
            if member in self.ALWAYS_ANSWER:
                self.assertEqual(got, count, member)
            else:
                self.assertLessEqual(got, count, member)
        # get: every call answers; the ones to a closed port with no text and the reason. Answers keep their
        # request's order: each stats answer counts the file-list requests made before it, more each time.
        self.assertEqual(len(answers["get"]), calls["get"])
        refused = [values for values in answers["get"] if values[0] == ""]
        self.assertEqual(len(refused), calls["get"] // 3)
        self.assertTrue(all(values[1] for values in refused), refused[:3])
        counts = [json.loads(values[0])["requests"].get("/files/", 0) for values in answers["get"]
                  if '"connections"' in values[0]]
        self.assertEqual(len(counts), calls["get"] // 3)
        self.assertEqual(counts, sorted(set(counts)), counts)
        for member, values in result["immediate"].items():
            self.assertEqual(set(map(str, values)), {"None" if member == "login" else "True"}, member)
        self.assertEqual(result["sync"],
                         [True, True, True, True, True, None, "string", "string", 36, "boolean", "string", "/",
                          "/DownTask.db", None, None, "undefined", None, None, "undefined"])

    def test_window_open_opens_nothing(self):
        self.load_home()
        opened = self.driver.execute_script(
            "return [window.open('other.html'), window.open('http://127.0.0.1:9/')];")
        self.assertEqual(opened, [None, None])
        self.assertEqual(len(self.driver.window_handles), 1)

    def test_web_page_goes_to_the_default_browser_without_kdApp(self):
        self.load_home()
        target = self.service.base + "elsewhere.html"
        self.driver.execute_script("location.href = arguments[0];", target)
        def recorded():
            if not os.path.exists(self.opened):
                return False
            with open(self.opened, encoding="utf-8") as record:
                return target in record.read()
        wait_for(recorded, "the stand-in default browser")
        self.assertTrue(self.driver.current_url.endswith("/MRQ/index.html"))
        self.assertEqual(self.driver.execute_script("return typeof kdApp"), "object")

    def test_reload_button_loads_home_and_devtools_leave_the_bridge_working(self):
        self.driver.get("file://" + os.path.join(self.skin, "MRQ", "other.html"))
        wait_for(lambda: self.driver.current_url.endswith("/MRQ/other.html"), "the other page")
        activate("skin-click", "reloadbtn")
        wait_for(lambda: self.driver.current_url.endswith("/MRQ/index.html"), "home after reload")
        activate("show-devtools")
        activate("close-devtools")
        answered = self.call_async("kdApp.getRealTimeDownCnt(function(json, error) { done(error === ''); });")
        self.assertTrue(answered)

    def test_back_and_forward_buttons_follow_the_history(self):
        self.load_home()
        self.driver.get("file://" + os.path.join(self.skin, "MRQ", "other.html"))
        wait_for(lambda: self.driver.current_url.endswith("/MRQ/other.html"), "the other page")
        activate("skin-click", "btn_goback")
        wait_for(lambda: self.driver.current_url.endswith("/MRQ/index.html"), "back on the home page")
        activate("skin-click", "btn_goforward")
        wait_for(lambda: self.driver.current_url.endswith("/MRQ/other.html"), "forward to the other page")

    def test_second_instance_exits_and_opens_nothing(self):
        second = subprocess.run([KELDA] + self.kelda_arguments(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=WAIT)
        self.assertEqual(second.returncode, 0)
        self.assertIn(b"another kelda runs", second.stderr)
        self.assertNotIn(b"After CreateMainWnd", second.stderr)
        self.assertEqual(len(self.driver.window_handles), 1)

    def test_screenshot_of_the_window(self):
        self.load_home()
        page = os.path.join(OUT, "desktop-page.png")
        self.assertTrue(self.driver.save_screenshot(page))
        self.assertGreater(os.path.getsize(page), 1000)
        # The whole screen, so that the window's own caption row shows too.
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        root = Gdk.get_default_root_window()
        shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        screen = os.path.join(OUT, "desktop-window.png")
        shot.savev(screen, "png", [], [])
        self.assertGreater(os.path.getsize(screen), 1000)

    def test_zz_remembered_password_is_read_back_after_a_restart(self):
        self.load_home()
        # The page signs in with "remember password" and then saves the user's record, as the application does;
        # the next command's answer tells that the save has run.
        error = self.call_async("""
            kdApp.login('demo', 'demo', true, true, function(json, error) {
              kdApp.saveLoginUserInfo(JSON.stringify({strUserName: 'demo', strPassword: 'demo', bSavePass: true,
                                                      bAutoLogin: true, bLastLoginUser: true}));
              kdApp.getRealTimeDownCnt(function() { done(error); });
            });
        """)
        self.assertEqual(error, "")
        self.driver.quit()
        type(self).driver = None
        type(self).driver = self.start_driver("second")
        self.load_home()
        text = self.driver.execute_script("var h = kdApp.getHisLogin(); return typeof h == 'string' ? h : String(h);")
        history = json.loads(text)
        users = {record["strUserName"]: record for record in history["HisUser"]}
        self.assertIn("demo", users)
        self.assertEqual(users["demo"]["strPassword"], "demo")
        self.assertTrue(users["demo"]["bSavePass"])
        self.assertTrue(users["demo"]["bAutoLogin"])


def kelda_running():
    reply = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID],
                           capture_output=True, text=True, timeout=WAIT)
    return "true" in reply.stdout


class EngineHostWindowTest(unittest.TestCase):
    """The window as a client of the user's engine host: kelda-cli beside it, and the three close settings."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kelda-host-window-")
        self.service = SampleService()
        self.skin = make_skin(os.path.join(self.root, "skin"))
        self.data = os.path.join(self.root, "data")
        self.socket = os.path.join(self.data, "run", "engine.sock")
        os.makedirs(os.path.join(self.root, "out"))
        self.driver = None

    def tearDown(self):
        self.quit_driver()
        if os.path.exists(self.socket):
            try:
                host_call(self.socket, "hostStop")
            except OSError:
                pass
            wait_for(lambda: not os.path.exists(self.socket), "the engine host to leave")
        self.service.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def arguments(self):
        return ["--skin-dir", self.skin, "--data-dir", self.data, "--open-api", self.service.base,
                "--download-service", self.service.base + "api-beta"]

    def start_window(self, label):
        self.driver = start_kelda_driver(KELDA, self.arguments(), os.path.join(OUT, "webdriver-%s.log" % label), WAIT)
        self.driver.get("file://" + os.path.join(self.skin, "MRQ", "index.html"))
        wait_for(lambda: self.driver.execute_script("return typeof kdApp") == "object", "kdApp on the home page")

    def quit_driver(self):
        if self.driver:
            try:
                self.driver.quit()
            except Exception:  # the window may have closed itself
                pass
            self.driver = None

    def sign_in(self, **close):
        """Signs in through the page and saves the user's record with the given close settings."""
        record = dict(strUserName="demo", strPassword="", bSavePass=False, bAutoLogin=True, bLastLoginUser=True,
                      **close)
        error = self.driver.execute_async_script("""
            var done = arguments[arguments.length - 1], record = arguments[0];
            kdApp.login('demo', 'demo', true, false, function(json, error) {
              kdApp.saveLoginUserInfo(JSON.stringify(record));
              kdApp.getRealTimeDownCnt(function() { done(error); });
            });
        """, record)
        self.assertEqual(error, "")

    def close_window(self, answer=None):
        activate("skin-click", "closebtn")
        if answer:
            # A picture of the question, to look at; the time is only for it to be drawn.
            time.sleep(1.5)
            import gi
            gi.require_version("Gdk", "3.0")
            from gi.repository import Gdk
            root = Gdk.get_default_root_window()
            Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(
                os.path.join(OUT, "desktop-close-question.png"), "png", [], [])
        deadline = time.monotonic() + WAIT
        while kelda_running() and time.monotonic() < deadline:
            if answer:
                subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", APP_PATH,
                                "--method", "org.gtk.Actions.Activate", "close-answer", "[<'%s'>]" % answer, "{}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
            time.sleep(0.3)
        self.assertFalse(kelda_running(), "the window did not close")
        self.quit_driver()

    def test_kelda_cli_beside_the_window_and_minimize_to_background(self):
        self.start_window("host-minimize")
        self.sign_in(bClosePrompt=False, bCloseMinimize=True)
        made = self.driver.execute_async_script("""
            var done = arguments[arguments.length - 1];
            kdApp.newDownTask(JSON.stringify({id: 'window-task', downid: '1', downType: 1, srchExpr: 'sample=5',
                                              sumPat: 5, byteCheck: 1, dbs: '', fileDes: 'from the window',
                                              desFullPath: arguments[0]}),
                              function(ok, error) { done([ok, error]); });
        """, os.path.join(self.root, "out", "window.pt"))
        self.assertTrue(made[0], made)
        pid, _ = host_call(self.socket, "hostState")
        # kelda-cli, a client of the same host, lists the window's task while the window is open.
        cli = subprocess.run([KELDA_CLI, *self.arguments()[2:], "tasks", "--format", "json"], capture_output=True,
                             text=True, timeout=WAIT, stdin=subprocess.DEVNULL)
        self.assertEqual(cli.returncode, 0, cli.stderr)
        self.assertIn("window-task", [task["id"] for task in json.loads(cli.stdout)])
        self.assertEqual(host_call(self.socket, "hostState")[0], pid)

        self.close_window()
        # The downloads go on: the host that served the window still runs.
        state_pid, values = host_call(self.socket, "hostState")
        self.assertEqual(state_pid, pid)
        self.assertTrue(json.loads(values[0])["signedIn"])

    def test_exit_stops_the_host(self):
        self.start_window("host-exit")
        self.sign_in(bClosePrompt=False, bCloseMinimize=False)
        self.assertTrue(os.path.exists(self.socket))
        self.close_window()
        wait_for(lambda: not os.path.exists(self.socket), "the engine host to stop")

    def test_ask_then_remember_exit(self):
        self.start_window("host-ask")
        self.sign_in(bClosePrompt=True, bCloseMinimize=True)
        self.close_window(answer="exit+remember")
        wait_for(lambda: not os.path.exists(self.socket), "the engine host to stop")
        # Remembered: the next close exits without asking.
        self.start_window("host-ask-again")
        self.close_window()
        wait_for(lambda: not os.path.exists(self.socket), "the engine host to stop again")


class DirectStartTest(unittest.TestCase):
    """kelda started by hand, without WebDriver: skins, signals, the lock without a session bus."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kelda-direct-")
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=WAIT)
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, skin, env_changes=None, data="data"):
        env = dict(os.environ, KELDA_DEBUG="1")
        env.update(env_changes or {})
        for name, value in list(env.items()):
            if value is None:
                del env[name]
        process = subprocess.Popen([KELDA, "--skin-dir", skin, "--data-dir", os.path.join(self.root, data),
                                    "--open-api", "http://127.0.0.1:9/"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self.processes.append(process)
        return process, LineReader(process)

    # Without a session bus the per-user lock decides; no bus also keeps these starts apart from the window
    # the other tests drive.
    NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}

    def test_skin_without_main_browser_and_stop_by_signal_in_order(self):
        process, log = self.start(make_skin(os.path.join(self.root, "skin"), main_browser=False), self.NO_BUS)
        wait_for(lambda: log.has("After CreateMainWnd"), "the window")
        self.assertFalse(log.has("After m_pCefUI->SetAttribute"))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=WAIT), 0)
        order = [log.index(text) for text in ("main window destroyed", "task manager stopped", "web views gone",
                                              "exit")]
        self.assertTrue(all(i >= 0 for i in order), log.snapshot())
        self.assertEqual(order, sorted(order), log.snapshot())

    def test_web_process_runs_in_namespaces_of_its_own_and_the_page_still_works(self):
        skin = make_skin(os.path.join(self.root, "skin"))
        with open(os.path.join(skin, "MRQ", "index.html"), "w", encoding="utf-8") as page:
            page.write("""<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
              kdApp.log('local member ' + kdApp.newGUID().length);
              kdApp.getRealTimeDownCnt(function(json, error) { kdApp.log('answered ' + (error === '')); });
            </script></body></html>""")
        process, log = self.start(skin, self.NO_BUS)
        wait_for(lambda: log.has("page painted"), "the painted page")
        web = wait_for(lambda: web_processes(process.pid), "the web process")
        ui = namespaces(process.pid)
        # The sandbox needs no user namespace of its own where the program already runs as root.
        kinds = ("pid", "net", "mnt") + (("user",) if os.geteuid() != 0 else ())
        for pid in web:
            own = namespaces(pid)
            for kind in kinds:
                self.assertNotEqual(own[kind], ui[kind], kind)

        # The script's log lines are written by the window's process, in a folder the web process cannot see.
        def logged():
            for folder, _, files in os.walk(os.path.join(self.root, "data")):
                if "kd.log" in files:
                    with open(os.path.join(folder, "kd.log"), encoding="utf-8", errors="replace") as lines:
                        text = lines.read()
                    if "answered" in text:
                        return text
            return None
        text = wait_for(logged, "the page's log lines")
        self.assertIn("local member 36", text)
        self.assertIn("answered true", text)

        # The page is drawn without GL: the window's process loads no GL driver, while the web process, which
        # draws with GL of its own, gets the environment the window was started with.
        self.assertEqual([], gl_drivers(process.pid))
        for pid in web:
            environment = environment_of(pid)
            self.assertNotIn("__EGL_VENDOR_LIBRARY_FILENAMES", environment)
            self.assertNotIn("GDK_GL", environment)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=WAIT), 0)

    def test_gl_settings_of_the_user_are_kept(self):
        # A vendor list of the user's own governs the window's process too, and reaches the web process as it was.
        vendors = "/usr/share/glvnd/egl_vendor.d/50_mesa.json"
        skin = make_skin(os.path.join(self.root, "skin"))
        process, log = self.start(skin, dict(self.NO_BUS, __EGL_VENDOR_LIBRARY_FILENAMES=vendors))
        wait_for(lambda: log.has("page painted"), "the painted page")
        web = wait_for(lambda: web_processes(process.pid), "the web process")
        self.assertNotEqual([], gl_drivers(process.pid))
        self.assertEqual(environment_of(web[0]).get("__EGL_VENDOR_LIBRARY_FILENAMES"), vendors)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=WAIT), 0)

    def test_second_start_without_a_session_bus_leaves_quietly(self):
        skin = make_skin(os.path.join(self.root, "skin"))
        first, first_log = self.start(skin, self.NO_BUS)
        wait_for(lambda: first_log.has("After CreateMainWnd"), "the first window")
        second, second_log = self.start(skin, self.NO_BUS)
        self.assertEqual(second.wait(timeout=WAIT), 0)
        self.assertFalse(second_log.has("After CreateMainWnd"))
        first.send_signal(signal.SIGINT)
        self.assertEqual(first.wait(timeout=WAIT), 0)

    def test_unloadable_skin_exits_with_1(self):
        empty = os.path.join(self.root, "empty-skin")
        os.makedirs(empty)
        # A mistyped key in the settings file is named, with the key meant, before anything else.
        config = os.path.join(self.root, "config")
        os.makedirs(os.path.join(config, "kelda"))
        with open(os.path.join(config, "kelda", "kelda.ini"), "w") as ini:
            ini.write("[engine]\ntransfer = 3\n")
        headless, log = self.start(empty, {"DISPLAY": None, "WAYLAND_DISPLAY": None, "XDG_CONFIG_HOME": config})
        self.assertEqual(headless.wait(timeout=WAIT), 1)
        wait_for(lambda: log.has("cannot load the skin"), "the message on stderr")
        self.assertTrue(log.has("transfers"), log.snapshot())
        # With a display the message is a dialog; the test closes it with a signal.
        shown, shown_log = self.start(empty, self.NO_BUS)
        wait_for(lambda: shown_log.has("cannot load the skin"), "the error dialog")
        shown.send_signal(signal.SIGTERM)
        self.assertEqual(shown.wait(timeout=WAIT), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
