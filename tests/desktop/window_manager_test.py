#!/usr/bin/python3
"""The kelda window as a window manager and a person at the keyboard see it: resize edges and a minimum size,
the geometry remembered between starts, the caption's double-click, the keyboard in the sign-in field from the
start, Ctrl+Q, the dark page, and the desktop notification of a task's end seen on the session bus.

Run by ctest under xvfb-run and dbus-run-session; the test starts openbox on that display and a stand-in
notification service on that bus, and drives the pointer and keys with xdotool. Talks only to a
kelda-sample-service on 127.0.0.1. Every wait is bounded.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

KELDA = os.environ["KELDA_BIN"]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from kelda_window import private_home, save_painted_screenshot, start_kelda_driver  # noqa: E402
from sample_service import SampleService  # noqa: E402
SKIN = os.environ["KELDA_SKIN"]
OUT = os.environ.get("KELDA_TEST_OUT", tempfile.gettempdir())
WAIT = 90  # seconds; the machine is shared with other builds

# A notification service that records every Notify call as a JSON line; GLib sends GNotifications to it when
# no org.gtk.Notifications is on the bus.
FAKE_NOTIFICATIONS = r'''
import json, sys
from gi.repository import Gio, GLib
XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""
log = open(sys.argv[1], "a", buffering=1)
count = [0]
def call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        count[0] += 1
        log.write(json.dumps({"app": app, "summary": summary, "body": body, "actions": actions}) + "\n")
        invocation.return_value(GLib.Variant("(u)", (count[0],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "kelda-test", "1", "1.2")))
    else:
        invocation.return_value(None)
def acquired(conn, name):
    conn.register_object("/org/freedesktop/Notifications", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                         call, None, None)
    print("ready", flush=True)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", 0, None, acquired, None)
GLib.MainLoop().run()
'''


def wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception:  # a window or element replaced while it was read: ask again
            value = None
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=True, capture_output=True, text=True,
                          timeout=WAIT).stdout.strip()


class WindowManagerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kelda-wm-")
        private_home(cls.root, GTK_THEME="Adwaita")
        os.makedirs(OUT, exist_ok=True)
        cls.children = []
        cls.notices = os.path.join(cls.root, "notifications.jsonl")
        notifier = subprocess.Popen(["/usr/bin/python3", "-c", FAKE_NOTIFICATIONS, cls.notices],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.children.append(notifier)
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        cls.children.append(cls.wm)
        cls.service = SampleService()
        try:
            if notifier.stdout.readline().strip() != "ready":
                raise AssertionError("the stand-in notification service did not start")
            # The window manager is up once it has claimed the screen.
            wait_for(lambda: "_NET_SUPPORTING_WM_CHECK" in subprocess.run(
                ["xprop", "-root"], capture_output=True, text=True, timeout=WAIT).stdout, "openbox")
        except BaseException:
            cls.tearDownClass()
            raise
        cls.driver = None

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        cls.service.stop()
        for child in cls.children:
            child.terminate()
            try:
                child.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                child.kill()
            if child.stdout:
                child.stdout.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def tearDown(self):
        # One kelda per user at a time: a window left by a failed test would take the next test's start.
        if self.driver:
            try:
                self.driver.quit()
            except Exception:  # the program has ended already
                pass
            type(self).driver = None

    def start(self, label, theme="Adwaita", person="first"):
        # Each test is a person of their own: own data and own window state.
        os.environ["GTK_THEME"] = theme
        os.environ["XDG_STATE_HOME"] = os.path.join(self.root, person, "state")
        arguments = ["--data-dir", os.path.join(self.root, person, "data"), "--open-api", self.service.base,
                     "--download-service", self.service.base + "api-beta"]
        type(self).driver = start_kelda_driver(KELDA, arguments, os.path.join(OUT, "webdriver-wm-%s.log" % label),
                                               WAIT)
        self.window = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^Kelda$").split()[0],
                               "the kelda window")
        wait_for(lambda: self.driver.execute_script(
            "return !!(window.Kelda && Kelda.app && Kelda.app.kd) && !document.getElementById('view-login').hidden"),
            "the sign-in page")

    def quit_with_ctrl_q(self):
        xdotool("windowactivate", "--sync", self.window)
        xdotool("key", "ctrl+q")
        wait_for(lambda: not subprocess.run(["xdotool", "search", "--name", "^Kelda$"], capture_output=True,
                                            text=True, timeout=WAIT).stdout.strip(), "the window gone after Ctrl+Q")
        try:
            self.driver.quit()
        except Exception:  # the program has ended; the driver may already know
            pass
        type(self).driver = None

    def geometry(self):
        out = xdotool("getwindowgeometry", self.window)
        x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
        w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
        return x, y, w, h

    def maximized(self):
        state = subprocess.run(["xprop", "-id", self.window, "_NET_WM_STATE"], capture_output=True, text=True,
                               timeout=WAIT).stdout
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def double_click_caption(self, want_maximized):
        # The pointer goes to the middle of the caption row; on a loaded machine a double-click can reach the
        # window while it is still settling from the last change, so a person's second try is allowed.
        for _ in range(3):
            x, y, w, h = self.geometry()
            xdotool("mousemove", "--sync", str(x + w // 2), str(y + 14))
            time.sleep(0.6)  # apart from any click before: not a triple click
            xdotool("click", "--repeat", "2", "--delay", "80", "1")
            try:
                return wait_for(lambda: self.maximized() == want_maximized, "the caption's double-click", 6)
            except AssertionError:
                continue
        self.fail("a double-click on the caption did not %s the window" % ("maximise" if want_maximized else "restore"))

    def shot(self, name):
        self.assertTrue(save_painted_screenshot(self.driver, os.path.join(OUT, name + ".png")))

    def sign_in_by_keyboard(self, first_time=True):
        # The keyboard is in the first empty sign-in field from the start: typing signs in with no click.
        active = self.driver.execute_script("return document.activeElement.id")
        self.assertEqual(active, "login-user" if first_time else "login-pass")
        xdotool("windowactivate", "--sync", self.window)
        if first_time:
            xdotool("type", "--delay", "30", "demo")
            xdotool("key", "Tab")
        xdotool("type", "--delay", "30", "demo")
        xdotool("key", "Return")
        wait_for(lambda: self.driver.execute_script("return !document.getElementById('view-main').hidden"),
                 "signed in by the keyboard alone")

    def test_window_geometry_caption_keyboard_and_notifications(self):
        self.start("first")
        # A first start opens at the default size, which fits the header: the page is 1280 wide, the window
        # that much and its frame.
        self.assertEqual(self.driver.execute_script("return innerWidth"), 1280)
        x, y, w, h = self.geometry()
        self.assertGreaterEqual(w, 1280)
        self.sign_in_by_keyboard()
        self.assertFalse(self.driver.execute_script(
            "const q = document.getElementById('quota'); return q.scrollWidth > q.clientWidth + 1"),
            "the quota meters fit the header")
        self.shot("wm-01-tasks-1280")

        # The minimum size holds against the window manager.
        first = self.geometry()
        xdotool("windowsize", "--sync", self.window, "500", "400")
        wait_for(lambda: self.geometry()[2:] != first[2:], "the window resized")
        x, y, w, h = self.geometry()
        self.assertGreaterEqual(w, 960)
        self.assertGreaterEqual(h, 640)
        self.assertLess(w, 1000)
        self.shot("wm-02-tasks-minimum")
        # Each quota meter still says its figures, under its bar.
        self.assertTrue(self.driver.execute_script(
            "const v = [...document.querySelectorAll('#quota .meter-value')];"
            "return v.length > 0 && v.every(e => e.offsetHeight > 0 && /\\d/.test(e.textContent))"),
            "the quota meters show their values at the minimum size")
        # Nothing of the page overflows its header at the minimum size.
        self.assertFalse(self.driver.execute_script(
            "const t = document.querySelector('.topbar'); return t.scrollWidth > t.clientWidth + 1"))

        # The bottom-right corner drags the window larger.
        x, y, w, h = self.geometry()
        xdotool("mousemove", "--sync", str(x + w - 1), str(y + h - 1))
        xdotool("mousedown", "1")
        xdotool("mousemove", "--sync", str(x + w + 60), str(y + h + 40))
        xdotool("mousemove", "--sync", str(x + w + 120), str(y + h + 80))
        xdotool("mouseup", "1")
        wait_for(lambda: self.geometry()[2] > w + 60, "the window widened by its corner")

        # Double-click on the caption maximises, and a second double-click restores.
        self.double_click_caption(True)
        self.double_click_caption(False)

        # A task that ends is told to the desktop.
        self.driver.execute_script("""
            const kd = Kelda.app.kd;
            kd.newDownTask({ id: kd.newGUID(), downid: kd.newGUID(), srchExpr: 'sample=3', downType: 1, dbs: '',
              byteCheck: 1, sumPat: 3, fileDes: '通知测试', desFullPath: arguments[0] });
        """, os.path.join(self.root, "dl", "notice", "notice.pt"))

        def notices():
            if not os.path.exists(self.notices):
                return []
            with open(self.notices, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        done = wait_for(lambda: [n for n in notices() if n["summary"] == "下载完成：通知测试"],
                        "a notification of the task's end", timeout=240)
        self.assertEqual(done[0]["body"], "3 件文献已下载")

        # Signing out while a task downloads asks first; pausing stops it.
        self.driver.execute_script("""
            const kd = Kelda.app.kd;
            kd.newDownTask({ id: kd.newGUID(), downid: kd.newGUID(), srchExpr: 'sample=3000', downType: 1, dbs: '',
              byteCheck: 3, sumPat: 3000, fileDes: '退出测试', desFullPath: arguments[0] });
        """, os.path.join(self.root, "dl", "signout", "signout.pt"))
        status = lambda: self.driver.execute_async_script(
            "const done = arguments[0]; Kelda.app.kd.downTasks('getType=0&from=0&to=100').then("
            "(a) => done((a.results.find((t) => t.fileDes === '退出测试') || {}).downStatus));")
        wait_for(lambda: status() in (1, 2), "the big task under way")
        self.driver.find_element("css selector", '[data-test="logout"]').click()
        wait_for(lambda: self.driver.execute_script("return !!document.querySelector('[data-test=signout-pause]')"),
                 "the question on signing out")
        self.shot("wm-02b-sign-out-question")
        self.driver.find_element("css selector", '[data-test="signout-pause"]').click()
        wait_for(lambda: self.driver.execute_script("return !document.getElementById('view-login').hidden"),
                 "signed out")
        wait_for(lambda: status() == 3, "the task paused by signing out")

        # Size, place and state are kept for the next start: first a plain window moved and sized.
        xdotool("windowsize", "--sync", self.window, "1100", "700")
        xdotool("windowmove", "--sync", self.window, "60", "40")
        time.sleep(0.5)
        before = self.geometry()
        self.quit_with_ctrl_q()
        state = os.path.join(os.environ["XDG_STATE_HOME"], "kelda", "window.ini")
        with open(state, encoding="utf-8") as f:
            saved = f.read()
        # Kept as GTK counts it: the window without the frame and caption the program draws around the page.
        self.assertRegex(saved, r"width=10\d\d\n")
        self.assertIn("maximized=false", saved)

        self.start("second")
        # The user is remembered now, without the password: the keyboard waits in the password field.
        self.assertEqual(self.driver.execute_script("return document.activeElement.id"), "login-pass")
        after = self.geometry()
        # Within the few pixels by which a size the window manager set and GTK's account of the program's own
        # frame may differ the first time.
        self.assertLessEqual(abs(after[2] - before[2]), 8)
        self.assertLessEqual(abs(after[3] - before[3]), 8)
        self.assertLessEqual(abs(after[0] - before[0]), 12)
        self.assertLessEqual(abs(after[1] - before[1]), 40)
        # Then maximised: it comes back maximised.
        xdotool("windowactivate", "--sync", self.window)
        self.double_click_caption(True)
        self.quit_with_ctrl_q()
        self.start("third")
        wait_for(self.maximized, "maximised again at the next start")
        # Restored, it has the size it had before it was maximised; starts do not make it creep.
        self.double_click_caption(False)
        wait_for(lambda: self.geometry()[2:] == after[2:], "the size from before maximising")
        self.quit_with_ctrl_q()

    def test_dark_desktop_gives_a_dark_page(self):
        self.start("dark", theme="Adwaita:dark", person="dark")
        self.assertEqual(self.driver.execute_script("return matchMedia('(prefers-color-scheme: dark)').matches"),
                         True)
        self.assertEqual(self.driver.execute_script(
            "return getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()"), "#161a20")
        self.shot("wm-03-login-dark")
        self.sign_in_by_keyboard()
        wait_for(lambda: self.driver.execute_script(
            "return !document.getElementById('screen-tasks').hidden && !!document.querySelector('.empty h3').offsetParent"),
            "the task list")
        self.shot("wm-04-tasks-dark")
        self.quit_with_ctrl_q()


if __name__ == "__main__":
    unittest.main(verbosity=2)
