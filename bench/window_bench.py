#!/usr/bin/python3
"""The window's memory and start-up figures, run by hand (not a test), under a display and a session bus:

    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- /usr/bin/python3 bench/window_bench.py build \\
        [--starts 5] [--soak-minutes 10] [--browse-documents 300000] [--skip-startup] [--skip-soak]

1. start-up: from starting kelda to the painted sign-in page ("page painted" of KELDA_DEBUG=1), median of
   `--starts` warm starts, beside a bare WebKitGTK view (bench/bare_webview.c, built here) showing the same
   index.html without the extension, started the same way in the same run (goal: ≤ 0.8 s, ≤ 1.2× the bare view);
2. proportional set size (smaps_rollup) of kelda and its WebKit processes at the sign-in page (goal: ≤ 200 MB);
3. soak: signed in through the page, a 300-document task running (the sample service answers each request
   after KELDA_BENCH_LATENCY_MS, 4000 by default, so the task stays running) with the task list shown; PSS
   and private memory are sampled every 30 s for `--soak-minutes` (goal: growth ≤ 20 MB over 10 minutes).
   PSS shares libraries with every other process that maps them, so on a shared machine the private figure
   is the one to compare over time. Driven through WebDriver, with the page drawn as in a person's window
   (without compositing);
4. with --browse-documents N: signed in, a completed task of N documents browsed for 20 pages, 3 sorts and
   3 filters, then one minute idle (goal for 300 000: ≤ 60 MB above the signed-in figure); the figure after
   each step is printed too.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(source, "tests", "support"))
from process_tree import descendants, pss_kb, private_kb  # noqa: E402


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def memory(pid, measure=pss_kb):
    """{process name: MB} over `pid` and its descendants that hold memory (not bwrap or the proxy)."""
    figures = {}
    for child in descendants(pid):
        name = name_of(child)
        if name in ("bwrap", "xdg-dbus-proxy"):
            continue
        figures[name] = figures.get(name, 0) + measure(child) / 1024
    return figures


def breakdown(figures):
    """The figures of a `memory` result on one line: kelda 56.4, WebKitWebProces 106.8, ..."""
    return ", ".join("%s %.1f" % item for item in sorted(figures.items()))


def until_line(process, text, timeout=60):
    """Seconds from now until `process` writes a stderr line containing `text`; the reader keeps draining."""
    started = time.monotonic()
    seen = threading.Event()

    def read():
        for raw in process.stderr:
            if text.encode() in raw:
                seen.set()
    threading.Thread(target=read, daemon=True).start()
    if not seen.wait(timeout):
        raise AssertionError("no '%s' within %d s" % (text, timeout))
    return time.monotonic() - started


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def startup(build, root, starts):
    kelda = os.path.join(build, "src/desktop/kelda")
    skin = os.path.join(root, "Skin")
    shutil.copytree(os.path.join(source, "Skin"), skin)
    bare = os.path.join(root, "bare_webview")
    subprocess.run("cc -O2 -o %s %s $(pkg-config --cflags --libs webkit2gtk-4.1)"
                   % (bare, os.path.join(source, "bench/bare_webview.c")), shell=True, check=True)
    index = "file://" + os.path.join(skin, "MRQ", "index.html")
    # Both as a person starts them: composited as WebKit chooses (the driven window's setting left out).
    plain = {name: value for name, value in os.environ.items() if name != "WEBKIT_DISABLE_COMPOSITING_MODE"}
    env = dict(plain, KELDA_DEBUG="1")
    window_times, bare_times, sign_in_memory = [], [], None
    # One start of each first, not counted: the warm starts are the ones compared.
    for attempt in range(starts + 1):
        started = time.monotonic()
        process = subprocess.Popen([bare, index], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=plain)
        until_line(process, "painted")
        if attempt:
            bare_times.append(time.monotonic() - started)
        stop(process)

        started = time.monotonic()
        process = subprocess.Popen([kelda, "--skin-dir", skin, "--data-dir", os.path.join(root, "data"),
                                    "--open-api", "http://127.0.0.1:9/"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        until_line(process, "page painted")
        if attempt:
            window_times.append(time.monotonic() - started)
        if attempt == starts:
            time.sleep(3)  # the page settles before its memory is read; a measurement, not a wait for a state
            sign_in_memory = (memory(process.pid), memory(process.pid, private_kb))
        stop(process)
    return statistics.median(window_times), statistics.median(bare_times), window_times, sign_in_memory


def window_test(build, root, out):
    """The window test's module, set up to drive this build's kelda with its output under `root`/`out`."""
    os.environ.setdefault("KELDA_BIN", os.path.join(build, "src/desktop/kelda"))
    os.environ.setdefault("KELDA_SAMPLE_SERVICE", os.path.join(build, "tools/sample-service/kelda-sample-service"))
    os.environ.setdefault("KELDA_SKIN", os.path.join(source, "Skin"))
    os.environ["KELDA_TEST_OUT"] = os.path.join(root, out)
    # A driven window composites with GL, which its screenshots need and a person's window does not do: some
    # 100 MB more in the web process, and it grows with what is drawn. These figures are the person's
    # window's, so the page is drawn without compositing, as it is then (no screenshot is taken here). The
    # window's own process still loads the GL driver under WebDriver: some 30 MB, the same before and after.
    os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    sys.path.insert(0, os.path.join(source, "tests/webapp"))
    sys.path.insert(0, os.path.join(source, "tests/support"))
    import webapp_window_test
    return webapp_window_test


def kelda_below():
    """The pid of the kelda the window test started."""
    kelda = [pid for pid in descendants(os.getpid()) if name_of(pid) == "kelda"]
    if not kelda:
        raise AssertionError("kelda not found below the bench")
    return kelda[0]


def soak(build, root, minutes):
    webapp = window_test(build, root, "out")
    import sample_service
    # A slow service keeps the task running for the whole soak.
    original = sample_service.SampleService.__init__

    def slow(self, *extra, program=None):
        original(self, "--latency", os.environ.get("KELDA_BENCH_LATENCY_MS", "4000"), *extra, program=program)
    sample_service.SampleService.__init__ = slow
    webapp.WebAppWindowTest.setUpClass()
    samples = []
    try:
        test = webapp.WebAppWindowTest()
        test.sign_in()
        test.new_expression_task("sample=300", "soak", True)
        test.click("expr-create")
        webapp.wait_for(lambda: test.task_row("soak"), "the task in the list")
        kelda = kelda_below()
        end = time.monotonic() + minutes * 60
        while True:
            figures = memory(kelda)
            private = sum(memory(kelda, private_kb).values())
            status = test.task_row("soak").get_attribute("data-status")
            samples.append((time.monotonic(), sum(figures.values()), figures, status, private))
            print("  %5.0f s  PSS %6.1f MB (%s), private %6.1f MB, task status %s" % (
                samples[-1][0] - samples[0][0], samples[-1][1],
                breakdown(figures), private, status), flush=True)
            if time.monotonic() >= end:
                break
            time.sleep(30)
    finally:
        webapp.WebAppWindowTest.tearDownClass()
    return samples


def browse_session(build, root, documents):
    """Memory at the signed-in task list, and again one minute after a browse session over a completed task of
    `documents` documents: 20 pages, 3 sorts, 3 filters (goal: ≤ 60 MB above the first figure)."""
    webapp = window_test(build, root, "out-browse")
    from selenium.webdriver.common.keys import Keys
    webapp.WebAppWindowTest.setUpClass()
    try:
        test = webapp.WebAppWindowTest()
        test.sign_in()
        kelda = kelda_below()
        time.sleep(3)  # the page settles before its memory is read; a measurement, not a wait for a state
        before = memory(kelda)
        phases = [("signed in", before)]
        test.new_expression_task("sample=%d" % documents, "browse", False)
        test.click("expr-create")
        started = time.monotonic()
        test.wait_status("browse", ("4",), 1800)
        print("  the %d-document task completed in %.0f s" % (documents, time.monotonic() - started), flush=True)
        phases.append(("task completed", memory(kelda)))
        # The indexes and summaries are made in the background after the task completes; a browse before
        # then is slower but the memory is the same.
        test.t("task-browse", test.task_row("browse")).click()
        rows = lambda: len(test.qa('[data-test="browse-row"]'))

        def press(name):
            # As a key press would: a toast of the finished task may lie over the button.
            test.driver.execute_script("arguments[0].click();", test.t(name))
        page = lambda: test.t("browse-page").text
        webapp.wait_for(lambda: rows() == 50, "the first page")
        seen = 1
        for _ in range(9):
            shown = page()
            press("browse-next")
            webapp.wait_for(lambda: page() != shown and rows() == 50, "the next page")
            seen += 1
        last = (documents + 49) // 50
        jumps = [max(1, last * k // 60) for k in (1, 10, 30, 59, 40, 5, 20)] + [2, last]
        for number in map(str, jumps):
            test.type_into("browse-jump", number)
            test.t("browse-jump").send_keys(Keys.ENTER)
            webapp.wait_for(lambda: page().startswith("第 %s / " % number) and rows() > 0, "page %s" % number, 120)
            seen += 1
        press("browse-first")
        webapp.wait_for(lambda: page().startswith("第 1 / "), "the first page again")
        seen += 1
        phases.append(("20 pages", memory(kelda)))
        for key in ("title", "applicantName", "pubDate"):
            first_row = lambda: test.q('[data-test="browse-row"]').get_property("textContent")
            shown = first_row()
            press("sort-" + key)
            webapp.wait_for(lambda: rows() == 50 and first_row() != shown,
                            "sorted by " + key, 120)
        phases.append(("3 sorts", memory(kelda)))
        for key, word in (("title", "电池"), ("applicantName", "公司"), ("mainIpc", "H01")):
            test.type_into("filter-" + key, word)
            test.t("filter-" + key).send_keys(Keys.ENTER)
            time.sleep(0.5)  # the filter's page is asked for; a wait for its answer follows
            webapp.wait_for(lambda: not test.qa('[data-test="browse-busy"]'), "filtered by " + key, 120)
            test.t("filter-" + key).clear()
            test.t("filter-" + key).send_keys(Keys.ENTER)
        phases.append(("3 filters", memory(kelda)))
        press("browse-back")
        phases.append(("back to the task list", memory(kelda)))
        time.sleep(60)  # one minute idle, as the goal says
        after = memory(kelda)
        phases.append(("one minute idle", after))
        for name, figures in phases:
            print("  %-22s PSS %6.1f MB (%s)" % (name, sum(figures.values()), breakdown(figures)))
        return before, after, seen
    finally:
        webapp.WebAppWindowTest.tearDownClass()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--soak-minutes", type=float, default=10)
    parser.add_argument("--skip-soak", action="store_true")
    parser.add_argument("--browse-documents", type=int, default=0,
                        help="also the browse session over a task of this many documents (300000 for the goal)")
    parser.add_argument("--skip-startup", action="store_true")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    root = tempfile.mkdtemp(prefix="kelda-window-bench-")
    try:
        if options.browse_documents:
            before, after, pages = browse_session(build, root, options.browse_documents)
            print("browse session over %d documents (%d pages, 3 sorts, 3 filters): PSS %.1f MB signed in → %.1f MB"
                  " one minute after (+%.1f MB; goal ≤ 60 MB) (%s)"
                  % (options.browse_documents, pages, sum(before.values()), sum(after.values()),
                     sum(after.values()) - sum(before.values()),
                     breakdown(after)), flush=True)
        if options.skip_startup:
            return
        median, bare, times, sign_in = startup(build, root, options.starts)
        print("start to painted sign-in page: median %.0f ms over %d warm starts (%s)"
              % (median * 1000, len(times), ", ".join("%.0f" % (t * 1000) for t in times)))
        print("bare WebKitGTK view, same page: median %.0f ms; ratio %.2f (goal ≤ 0.8 s and ≤ 1.2×)"
              % (bare * 1000, median / bare))
        pss, private = sign_in
        print("PSS at the sign-in page: %.1f MB (%s) (goal ≤ 200 MB); private %.1f MB"
              % (sum(pss.values()), breakdown(pss),
                 sum(private.values())))
        if not options.skip_soak:
            samples = soak(build, root, options.soak_minutes)
            print("soak: PSS %.1f MB → %.1f MB, private %.1f MB → %.1f MB over %.1f min with the task list shown"
                  " (goal: growth ≤ 20 MB over 10 min)" % (samples[0][1], samples[-1][1], samples[0][4],
                                                          samples[-1][4], (samples[-1][0] - samples[0][0]) / 60))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
