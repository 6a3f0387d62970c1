#!/usr/bin/python3
"""Desktop program figures, run by hand (not a test), under a display, e.g.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/desktop_bench.py build

1. start-up: from starting kelda to the home page's first kdApp call (the page logs one line at load);
2. resident memory of kelda plus its WebKit processes with the home page loaded (target: 200 MB together);
3. getDownTask round trips from the page after sign-in against the sample service (target: p99 under 16 ms).
   The signed-in user's task list is as the sample service's demo user has it, not 10 000 tasks.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("KELDA_BIN", os.path.join(build, "src/desktop/kelda"))
os.environ.setdefault("KELDA_SAMPLE_SERVICE", os.path.join(build, "tools/sample-service/kelda-sample-service"))
os.environ.setdefault("KELDA_TEST_PAGES", os.path.join(source, "tests/desktop/pages"))
os.environ.setdefault("KELDA_SKIN", os.path.join(source, "Skin"))
os.environ.setdefault("KELDA_TEST_OUT", tempfile.gettempdir())
sys.path.insert(0, os.path.join(source, "tests/desktop"))
import desktop_window_test as window  # noqa: E402
sys.path.insert(0, os.path.join(source, "tests", "support"))
from process_tree import descendants, resident_kb  # noqa: E402

FIRST_CALL = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script>kdApp.log('first kdApp call');</script></body></html>"""


def startup_and_memory(root):
    skin = window.make_skin(os.path.join(root, "skin"))
    with open(os.path.join(skin, "MRQ", "index.html"), "w") as page:
        page.write(FIRST_CALL)
    work = os.path.join(root, "cwd")
    os.makedirs(work)
    log = os.path.join(work, "kd.log")
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    started = time.monotonic()
    process = subprocess.Popen([os.environ["KELDA_BIN"], "--skin-dir", skin, "--data-dir",
                                os.path.join(root, "data"), "--open-api", "http://127.0.0.1:9/"],
                               cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window.wait_for(lambda: os.path.exists(log) and os.path.getsize(log) > 0, "the first kdApp call")
    first_call = time.monotonic() - started
    time.sleep(2)  # let the page settle before reading memory; this is a measurement, not a wait for a condition
    processes = descendants(process.pid)
    total_kb = sum(resident_kb(pid) for pid in processes)
    for pid in processes:
        with open("/proc/%d/comm" % pid) as name:
            print("  %-22s %6.0f MB" % (name.read().strip(), resident_kb(pid) / 1024))
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=60)
    return first_call, total_kb, len(processes)


def round_trips(count=300):
    window.DesktopWindowTest.setUpClass()
    try:
        test = window.DesktopWindowTest()
        test.load_home()
        times = test.call_async("""
            var times = [], n = arguments[0];
            kdApp.login('demo', 'demo', false, false, function() {
              (function next() {
                var t0 = performance.now();
                kdApp.getDownTask('{}', function() {
                  times.push(performance.now() - t0);
                  if (times.length < n) next(); else done(times);
                });
              })();
            });
        """, count)
    finally:
        window.DesktopWindowTest.tearDownClass()
    times.sort()
    return times[len(times) // 2], times[int(len(times) * 0.99) - 1], len(times)


def main():
    root = tempfile.mkdtemp(prefix="kelda-bench-")
    try:
        first_call, total_kb, process_count = startup_and_memory(root)
        print("start-up to the first kdApp call: %.0f ms" % (first_call * 1000))
        print("resident memory, kelda and its %d WebKit processes: %.0f MB (target 200 MB)"
              % (process_count - 1, total_kb / 1024))
        p50, p99, n = round_trips()
        print("getDownTask round trip over %d calls: p50 %.1f ms, p99 %.1f ms (target p99 < 16 ms)" % (n, p50, p99))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
