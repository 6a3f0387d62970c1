#!/usr/bin/python3
"""The HTML application in the real kelda window, driven through WebKitWebDriver as a person would use it.

Run by ctest under xvfb-run and dbus-run-session against a kelda-sample-service on 127.0.0.1. Every wait is
bounded. A screenshot of each screen goes to KELDA_TEST_OUT: they are the review of the design.
"""
import csv
import io
import os
import shutil
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

KELDA = os.environ["KELDA_BIN"]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from kelda_window import private_home, save_painted_screenshot, start_kelda_driver  # noqa: E402
from sample_service import SampleService  # noqa: E402
SKIN = os.environ["KELDA_SKIN"]
OUT = os.environ.get("KELDA_TEST_OUT", tempfile.gettempdir())
WAIT = 90  # seconds; the machine is shared with other builds
TASK_WAIT = 240
HOSTILE = "<img src=x onerror=alert(1)>样例"


def wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception:  # an element replaced while it was read: ask again
            value = None
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


class WebAppWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kelda-webapp-")
        private_home(cls.root)
        # Opening folders and files goes to a stand-in that records what it was asked.
        bin_dir = os.path.join(cls.root, "bin")
        os.makedirs(bin_dir)
        cls.opened = os.path.join(cls.root, "opened.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as stand_in:
            stand_in.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % cls.opened)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        os.environ["PATH"] = bin_dir + os.pathsep + os.environ["PATH"]

        cls.service = SampleService()
        cls.skin = os.path.join(cls.root, "Skin")
        shutil.copytree(SKIN, cls.skin)
        cls.downloads = os.path.join(cls.root, "downloads")
        os.makedirs(cls.downloads)
        os.makedirs(OUT, exist_ok=True)
        arguments = ["--skin-dir", cls.skin, "--data-dir", os.path.join(cls.root, "data"),
                     "--open-api", cls.service.base, "--download-service", cls.service.base + "api-beta"]
        try:
            cls.driver = start_kelda_driver(KELDA, arguments, os.path.join(OUT, "webdriver-webapp.log"), WAIT)
        except BaseException:
            # unittest skips tearDownClass when setUpClass fails; the service must not outlive the run.
            cls.service.stop()
            raise
        cls.driver.set_window_size(1280, 800)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.service.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    # ---- helpers -------------------------------------------------------------------------------------------

    def q(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def qa(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def t(self, name, scope=None):
        return (scope or self.driver).find_element(By.CSS_SELECTOR, '[data-test="%s"]' % name)

    def visible(self, css):
        return any(e.is_displayed() for e in self.qa(css))

    def click(self, name, scope=None):
        element = wait_for(lambda: self.t(name, scope), name)
        wait_for(lambda: element.is_displayed() and element.is_enabled(), name + " clickable")
        # A screen keeps its scroll position; what sits above the fold would be under the header.
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
        element.click()

    def type_into(self, name, text, scope=None):
        element = self.t(name, scope)
        element.clear()
        element.send_keys(text)

    def shot(self, name):
        save_painted_screenshot(self.driver, os.path.join(OUT, name + ".png"))

    def check(self, name, on=True):
        box = self.t(name)
        if box.is_selected() != on:
            box.click()

    def sign_in(self):
        wait_for(lambda: self.visible("#view-login"), "the sign-in")
        self.type_into("login-user", "demo")
        self.type_into("login-pass", "demo")
        self.click("login-submit")
        wait_for(lambda: self.visible("#view-main") and self.t("current-user").text == "demo", "the signed-in view")

    def task_row(self, title):
        for row in self.qa('[data-test="task"]'):
            if self.t("task-title", row).get_property("textContent") == title:
                return row
        return None

    def wait_status(self, title, statuses, timeout=TASK_WAIT):
        return wait_for(lambda: (self.task_row(title) is not None and
                                 self.task_row(title).get_attribute("data-status") in statuses),
                        "task %s in %s" % (title, statuses), timeout)

    def new_expression_task(self, expression, title, every_type):
        self.click("nav-newtask")
        self.click("newtask-tab-expr")
        self.type_into("expr-raw", expression)
        for key in ("abs", "pdf", "xml", "prs", "cit", "fam"):
            self.check("expr-content-" + key, every_type or key == "abs")
        self.type_into("expr-folder", self.downloads)
        self.type_into("expr-name", title)
        self.click("expr-preview")
        return wait_for(lambda: self.t("hit-total").text, "the hit count")

    # ---- the scenario: one user's session from sign-in to sign-out -------------------------------------

    def test_a_session(self):
        try:
            self.session()
        except Exception:
            self.shot("zz-failure")
            raise

    def session(self):
        d = self.driver
        wait_for(lambda: d.execute_script("return typeof kdApp") == "object", "kdApp")
        self.shot("01-sign-in")
        self.t("login-user").clear()
        self.t("login-pass").clear()
        self.type_into("login-user", "demo")
        self.type_into("login-pass", "wrong")
        self.click("login-submit")
        wait_for(lambda: self.q("#login-message").is_displayed(), "the refusal")
        self.assertIn("用户名或密码错误", self.q("#login-message").text)
        self.shot("02-sign-in-refused")
        self.sign_in()
        self.shot("03-tasks-empty")

        # An expression task of 200 documents with every content type, named with markup that must stay text.
        hits = self.new_expression_task("sample=200", HOSTILE, True)
        self.assertEqual(hits, "200")
        self.shot("04-new-task")
        self.click("expr-create")
        wait_for(lambda: self.task_row(HOSTILE), "the new task in the list")
        self.assertEqual(d.execute_script("return document.querySelectorAll('.task img, .task-title *').length"), 0)
        self.shot("05-task-running")
        self.wait_status(HOSTILE, ("4",))
        row = self.task_row(HOSTILE)
        self.assertEqual(self.t("task-percent", row).text, "100%")
        # The sample corpus lacks some PDFs: the chip says how many, not in the all-good green, and so does the
        # status line; the list of them names each with its reason.
        pdf = wait_for(lambda: self.q('[data-test="task"] .chip[data-type="pdf"].chip-partial'), "the PDF chip")
        note = pdf.find_element(By.CSS_SELECTOR, ".chip-note").text
        self.assertRegex(note, r"^\d+ 件不可用$")
        arrived, selected = (int(n) for n in pdf.find_element(By.CSS_SELECTOR, ".chip-count").text.split(" / "))
        self.assertEqual((arrived + int(note.split(" ")[0]), selected), (200, 200))
        self.assertRegex(self.t("task-status", row).get_property("textContent"), r"^已完成，\d+ 项不可用$")
        self.shot("06-task-done")
        self.click("task-missing", row)
        listed = wait_for(lambda: self.qa('[data-test="missing-list"] tbody tr'), "the missing documents")
        # Rows scrolled out of the list's box have no visible text; their content counts all the same.
        missing_pdfs = [r for r in listed
                        if r.find_elements(By.TAG_NAME, "td")[0].get_property("textContent") == "PDF 全文"]
        self.assertEqual(len(missing_pdfs), int(note.split(" ")[0]))
        self.shot("06b-missing-documents")
        self.q(".modal-layer .modal-head button").click()
        wait_for(lambda: not self.qa(".modal-layer"), "the dialog closed")

        # The task's details beside the list: per-type counts and the same documents without data.
        self.t("task-title", self.task_row(HOSTILE)).click()
        panel = wait_for(lambda: self.t("task-panel").is_displayed() and self.t("task-panel"), "the details panel")
        pdf_row = wait_for(lambda: panel.find_element(By.CSS_SELECTOR, '[data-test="panel-types"] tr[data-type="pdf"]'),
                           "the PDF counts in the panel")
        cells = [c.get_property("textContent") for c in pdf_row.find_elements(By.TAG_NAME, "td")]
        self.assertEqual(cells[1:3], ["%d / 200" % arrived, note.split(" ")[0]])
        items = wait_for(lambda: self.qa('[data-test="panel-missing-list"] li'), "the missing documents in the panel")
        self.assertEqual(len(items), len(listed))
        facts = self.t("panel-facts").get_property("textContent")
        self.assertIn(self.downloads, facts)
        self.assertIn("sample=200", facts)
        self.assertEqual(self.t("panel-percent").text, "100%")
        self.shot("06c-task-details")
        self.click("panel-close")
        wait_for(lambda: not self.t("task-panel").is_displayed(), "the panel closed")

        # Pause and resume a second task.
        self.new_expression_task("sample=400", "暂停测试", True)
        # Slow full texts keep it running long enough to be seen and paused: the engine alone ends 400
        # documents within a second.
        self.service.faults(throttle=4000)
        self.click("expr-create")
        wait_for(lambda: self.task_row("暂停测试"), "the second task")
        # While it runs, its row tells the speed and the time left, from the engine's own counts.
        def speed():
            row = self.task_row("暂停测试")
            status = row.get_attribute("data-status")
            text = self.t("task-rate", row).get_property("textContent")
            return ("done" if status == "4" else "") or (status == "2" and "件/分" in text and text)
        shown = wait_for(speed, "the speed of the running task", TASK_WAIT)
        if shown != "done":
            self.assertRegex(shown, r"件/分")
            self.shot("06d-task-speed")
        self.t("task-toggle", self.task_row("暂停测试")).click()
        self.wait_status("暂停测试", ("3",), WAIT)
        self.shot("07-task-paused")
        self.service.faults(throttle=0)
        self.t("task-toggle", self.task_row("暂停测试")).click()
        self.wait_status("暂停测试", ("1", "2", "4"), WAIT)

        # Browse the first task: page 1, sort by a heading, filter a column.
        self.t("task-browse", self.task_row(HOSTILE)).click()
        wait_for(lambda: len(self.qa('[data-test="browse-row"]')) == 50, "the first page")
        self.assertEqual(self.t("browse-title").get_property("textContent"), HOSTILE)
        self.click("sort-pubNumber")
        # textContent, since rows scrolled out of view have no visible text.
        column = lambda key: d.execute_script(
            "return Array.from(document.querySelectorAll('[data-test=browse-row] [data-col=' + arguments[0] + ']'))"
            ".map(function (c) { return c.textContent; });", key)
        numbers = lambda: column("pubNumber")
        wait_for(lambda: numbers() == sorted(numbers()) and len(numbers()) == 50, "ascending numbers")
        first = numbers()[:3]
        self.click("sort-pubNumber")
        wait_for(lambda: numbers() == sorted(numbers(), reverse=True) and numbers()[0] > first[0], "descending numbers")
        word = column("title")[0][-3:]
        self.type_into("filter-title", word)
        self.t("filter-title").send_keys(Keys.ENTER)
        wait_for(lambda: column("title") and len(column("title")) < 50 and all(word in t for t in column("title")),
                 "the filtered rows")
        self.shot("08-browse")
        # The columns fit the window, the sort column among them; a page number jumps there, and so does the
        # last page.
        self.t("filter-title").clear()
        self.t("filter-title").send_keys(Keys.ENTER)
        wait_for(lambda: len(column("title")) == 50, "the whole first page again")
        self.assertTrue(d.execute_script(
            "const w = document.querySelector('.grid-wrap'); return w.scrollWidth <= w.clientWidth + 1"))
        self.assertTrue(d.execute_script(
            "const w = document.querySelector('.grid-wrap').getBoundingClientRect();"
            "const h = document.querySelector('th[data-col=pubNumber]').getBoundingClientRect();"
            "return h.left >= w.left && h.right <= w.right + 1"))
        self.type_into("browse-jump", "3")
        self.t("browse-jump").send_keys(Keys.ENTER)
        wait_for(lambda: self.t("browse-page").text == "第 3 / 4 页" and len(column("title")) == 50, "page 3")
        self.click("browse-last")
        wait_for(lambda: self.t("browse-page").text == "第 4 / 4 页" and len(column("title")) == 50, "the last page")
        self.assertFalse(self.t("browse-last").is_enabled())
        self.click("browse-first")
        wait_for(lambda: self.t("browse-page").text == "第 1 / 4 页", "the first page again")

        # Export to a folder and read the CSV back.
        export = os.path.join(self.root, "export")
        os.makedirs(export)
        self.t("filter-title").clear()
        self.click("browse-export")
        self.check("export-prs")
        self.type_into("export-folder", export)
        self.click("export-start")
        wait_for(lambda: "导出完成" in self.t("export-result").text, "the export", TASK_WAIT)
        self.shot("09-export")
        self.q(".modal-actions .btn").click()
        wait_for(lambda: not self.qa(".modal-layer"), "the dialog closed")
        names = os.listdir(export)
        bib = [n for n in names if n.startswith("著录项_")]
        self.assertTrue(bib and any(n.startswith("法律状态_") for n in names), names)
        with open(os.path.join(export, bib[0]), encoding="gbk", newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0][:2], ["申请号", "公开（公告）号"])
        self.assertEqual(len(rows), 201)
        self.assertIn(first[0], [r[1] for r in rows])

        # The overview beside the documents: the task's counts as charts, in the page's colours light and dark;
        # a click on a database's bar shows that database's documents.
        self.click("browse-tab-overview")
        wait_for(lambda: self.qa('[data-test="overview-plot-db"] svg'), "the overview charts")
        self.assertRegex(self.t("overview-summary").text, r"^共 200 件文献")
        for group in ("year", "appyear", "db", "applicant", "ipc", "legal", "pdf", "xml"):
            self.assertTrue(self.qa('[data-test="overview-plot-%s"] svg' % group), group)
        self.shot("08b-overview")
        # A chart saved as PNG and as SVG lands in the download folder, an earlier file kept.
        downloads = os.path.join(self.root, "home", "Downloads")
        saved = lambda suffix: [n for n in os.listdir(downloads) if n.endswith(suffix)] if os.path.isdir(downloads) else []
        for kind, magic in (("png", b"\x89PNG"), ("svg", b"<svg")):
            for _ in range(2):
                self.click("overview-%s-db" % kind)
            def written(suffix=kind, magic=magic):
                names = saved("." + suffix)
                heads = []
                for name in names:
                    with open(os.path.join(downloads, name), "rb") as image:
                        heads.append(image.read(4096))
                return len(names) == 2 and all(magic in head for head in heads)
            wait_for(written, "two saved %s files" % kind)
        d.execute_script("""var s = document.documentElement.style;
            var dark = {'--panel': '#1f242c', '--bg': '#15191f', '--ink': '#e7eaef', '--ink-2': '#b9c0cb',
                        '--ink-3': '#8a93a1', '--line': '#343b47', '--line-2': '#2a3039', '--primary': '#6d9bff'};
            for (var k in dark) s.setProperty(k, dark[k]);
            document.body.style.background = 'var(--bg)'; document.body.style.color = 'var(--ink)';""")
        self.click("browse-tab-data")
        self.click("browse-tab-overview")
        wait_for(lambda: self.qa('[data-test="overview-plot-db"] svg'), "the overview charts again")
        self.shot("08c-overview-dark")
        d.execute_script("document.documentElement.removeAttribute('style'); document.body.removeAttribute('style');")
        plot = self.t("overview-plot-db")
        x, y, width, height, label = d.execute_script("""var plot = arguments[0];
            var chart = echarts.getInstanceByDom(plot), option = chart.getOption();
            var p = chart.convertToPixel({seriesIndex: 0}, [0, option.series[0].data[0] / 2]);
            return [p[0], p[1], plot.clientWidth, plot.clientHeight, option.xAxis[0].data[0]];""", plot)
        ActionChains(d).move_to_element_with_offset(plot, int(x - width / 2), int(y - height / 2)).click().perform()
        wait_for(lambda: self.t("filter-dbName").get_property("value") == label, "the database filter")
        wait_for(lambda: column("dbName") and all(v == label for v in column("dbName")), "that database's rows")
        self.shot("08d-overview-filtered")
        # Usage reports the service refuses wait with their task, and its row says so; once the service is back,
        # the next report that reaches it (the number-list task's below) brings the waiting ones.
        self.service.faults(failBurst=1000000, faultMatch="sendpubnolist")
        self.new_expression_task("sample=5", "报告待发送", False)
        self.click("expr-create")
        self.wait_status("报告待发送", ("4",))
        reports = lambda: self.t("task-reports", self.task_row("报告待发送"))
        note = wait_for(lambda: reports().is_displayed() and reports().text, "the waiting reports")
        self.assertRegex(note, r"^\d+ 条用量报告待发送$")
        self.shot("09b-reports-waiting")
        self.service.faults(failBurst=0, faultMatch="")

        # A number-list task of the three first numbers.
        self.click("nav-newtask")
        self.click("newtask-tab-numbers")
        # A file of numbers dropped on the box is read, not its address typed in: its numbers go into the box,
        # and the line that holds no number is named.
        d.execute_script("""
            const data = new DataTransfer();
            data.items.add(new File([arguments[0]], 'nums18.txt', { type: 'text/plain' }));
            const zone = document.querySelector('[data-test=numbers-drop]');
            for (const type of ['dragenter', 'dragover', 'drop'])
              zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
        """, "%s\n%s,%s\n标题\n" % (first[0], first[1], first[2]))
        dropped = wait_for(lambda: self.t("numbers-file-note").text, "the file read")
        self.assertIn("从“nums18.txt”读取了 3 个号码", dropped)
        self.assertIn("第 3 行", dropped)
        self.assertEqual(self.t("numbers-text").get_property("value").split("\n"), first[:3])
        self.assertNotIn("file:", self.t("numbers-text").get_property("value"))
        self.shot("10a-numbers-file")
        self.type_into("numbers-text", "%s, %s；%s %s" % (first[0], first[1], first[2], first[0].lower()))
        wait_for(lambda: "已去除 1 个重复" in self.t("numbers-summary").text, "the parsed list")
        self.check("numbers-kind-6")
        self.type_into("numbers-folder", self.downloads)
        self.type_into("numbers-name", "号码任务")
        self.shot("10-number-list")
        self.click("numbers-create")
        self.wait_status("号码任务", ("4",))
        wait_for(lambda: not reports().is_displayed(), "the waiting reports delivered", TASK_WAIT)

        # Weekly packages are listed.
        self.click("nav-packages")
        wait_for(lambda: self.qa('[data-test="package-row"]'), "the package list")
        self.shot("11-packages")

        # Tokens that last two requests of the open API: the page's own requests (hit preview, topics, weekly
        # packages) renew the sign-in when the service refuses their token and go again; the user stays signed
        # in and sees no error.
        self.service.faults(tokenLife=2)
        try:
            self.new_expression_task("sample=10", "令牌", False)
            for n in range(4):
                expected = str(11 + n)
                self.type_into("expr-raw", "sample=" + expected)
                self.click("expr-preview")
                wait_for(lambda: self.t("hit-total").text == expected, "the hit count " + expected)
            self.click("newtask-tab-topic")
            wait_for(lambda: self.qa('[data-test="topic-item"]'), "the topics")
            for _ in range(2):
                self.click("nav-tasks")
                self.click("nav-packages")
                wait_for(lambda: self.qa('[data-test="package-row"]'), "the package list again")
                self.assertFalse(self.visible("#screen-packages .banner-error"))
            self.assertTrue(self.visible("#view-main"))
            self.assertFalse(self.visible("#view-login"))
        finally:
            self.service.faults(tokenLife=0)

        # The service goes away while a task runs: the task waits as "等待重试" with the time of its next try and
        # the reason naming the address, and finishes by itself once the service is back at the same address.
        self.wait_status("暂停测试", ("4",))
        self.new_expression_task("sample=300", "重试测试", True)
        self.click("expr-create")
        wait_for(lambda: self.task_row("重试测试"), "the outage task")
        self.wait_status("重试测试", ("2",), WAIT)
        port = self.service.base.rstrip("/").rsplit(":", 1)[1]
        self.service.stop()
        self.wait_status("重试测试", ("12",), TASK_WAIT)
        status = wait_for(lambda: self.t("task-status", self.task_row("重试测试")).get_property("textContent"),
                          "the retry status")
        self.assertRegex(status, r"^等待重试（\d\d:\d\d:\d\d）$")
        message = wait_for(lambda: self.task_row("重试测试").find_element(By.CSS_SELECTOR, ".task-message")
                           .get_property("textContent"), "the reason of the failure")
        self.assertIn("127.0.0.1:" + port, message)
        self.shot("11b-task-waiting-to-retry")
        self.__class__.service = SampleService("--port", port)
        self.wait_status("重试测试", ("4",))
        self.assertFalse(self.task_row("重试测试").find_element(By.CSS_SELECTOR, ".task-message").is_displayed())

        # Install and uninstall an extension app.
        self.click("nav-apps")
        card = wait_for(lambda: self.qa('[data-test="app-card"]') and self.qa('[data-test="app-card"]')[0], "the catalogue")
        name = card.get_attribute("data-name")
        self.click("app-install", card)
        card_of = lambda: self.q('[data-test="app-card"][data-name="%s"]' % name)
        wait_for(lambda: self.t("app-state", card_of()).text == "已安装", "the installed app", TASK_WAIT)
        self.shot("12-apps")
        self.click("app-uninstall", card_of())
        self.click("confirm-ok")
        wait_for(lambda: self.t("app-state", card_of()).text == "未安装", "the uninstalled app")

        # A setting survives sign-out and sign-in.
        self.click("nav-settings")
        before = self.t("settings-auto-order").is_selected()
        self.t("settings-auto-order").click()
        self.click("settings-save")
        self.shot("13-settings")
        self.click("logout")
        # With tasks still downloading, signing out asks first; they go on here.
        wait_for(lambda: self.visible("#view-login") or self.qa('[data-test="signout-keep"]'), "signed out or asked")
        if self.qa('[data-test="signout-keep"]'):
            self.click("signout-keep")
        self.sign_in()
        self.click("nav-settings")
        wait_for(lambda: self.t("settings-auto-order").is_selected() != before, "the saved setting")
        self.assertTrue(self.t("settings-version").text.startswith("版本"))

        self.click("nav-tasks")
        wait_for(lambda: self.q("#screen-tasks").is_displayed() and self.task_row("号码任务"), "the task list again")
        self.shot("14-tasks-at-the-end")

        # Each task the page makes has a folder of its own. Deleting the first with its data says how many files
        # go, and takes its folder; the other tasks' files stay.
        self.wait_status("暂停测试", ("4",))
        files_in = lambda: {d: sorted(os.path.join(p, n) for p, _, names in os.walk(os.path.join(self.downloads, d))
                                      for n in names)
                            for d in os.listdir(self.downloads)}
        before = files_in()
        self.t("task-delete", self.task_row(HOSTILE)).click()
        self.check("delete-data")
        self.click("confirm-delete")
        question = lambda: " ".join(p.text for p in self.qa(".modal-layer .modal-body p"))
        wait_for(lambda: "删除后无法恢复" in question(), "the question naming the files")
        self.assertRegex(question(), r"^将永久删除 [1-9]\d* 个已下载的文件。删除后无法恢复")
        self.shot("15-delete-with-data")
        self.click("confirm-ok")
        wait_for(lambda: self.task_row(HOSTILE) is None, "the deleted task gone")
        after = wait_for(lambda: len(files_in()) == len(before) - 1 and files_in(), "the task's folder gone")
        self.assertEqual(after, {d: f for d, f in before.items() if d in after})


    def test_b_waiting_task_goes_first(self):
        # Two tasks download side by side and the others wait in line; a waiting row offers to go first, and
        # the one moved up takes the next free place.
        try:
            self.line_up()
        except Exception:
            self.shot("zz-failure-line")
            raise
        finally:
            self.service.faults(throttle=0)

    def line_up(self):
        self.click("nav-tasks")
        # Nothing left from before takes a place in the line.
        self.click("pause-all")
        # Slow full texts keep the first two running while the line is looked at.
        self.service.faults(throttle=1000)
        titles = ("排队甲", "排队乙", "排队丙", "排队丁")
        for title in titles:
            self.new_expression_task("sample=400", title, True)
            self.click("expr-create")
            wait_for(lambda: self.task_row(title), title)
        status = lambda title: self.task_row(title).get_attribute("data-status")
        wait_for(lambda: [status(t) for t in titles] == ["2", "2", "1", "1"], "two running and two waiting")
        first = lambda title: self.t("task-first", self.task_row(title))
        self.assertFalse(first("排队甲").is_displayed())
        self.assertTrue(first("排队丙").is_displayed())
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", first("排队丁"))
        ActionChains(self.driver).move_to_element(first("排队丁")).perform()
        self.shot("16-waiting-task-first")
        first("排队丁").click()
        wait_for(lambda: any("排队丁”将优先下载" in t.text for t in self.qa("#toasts .toast")), "the toast")
        # A place comes free: the task moved up takes it, the one before it in line waits on.
        self.t("task-toggle", self.task_row("排队甲")).click()
        self.wait_status("排队丁", ("2",), WAIT)
        self.assertEqual(status("排队丙"), "1")
        self.assertFalse(first("排队丁").is_displayed())
        self.shot("17-task-moved-first-running")
        self.click("pause-all")


if __name__ == "__main__":
    unittest.main()
