#!/usr/bin/env python3
"""kelda-cli through the real executable against kelda-sample-service on 127.0.0.1: each case runs the program
as a person or a script would and checks its output and exit code. Every wait is bounded."""

import collections
import csv
import fcntl
import io
import json
import os
import pty
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

CLI = os.environ["KELDA_CLI"]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sample_service import SampleService  # noqa: E402
import engine_host  # noqa: E402
from process_tree import wait_for_exit  # noqa: E402
COMMAND_TIMEOUT = 240


class User:
    """One user's folders and the environment kelda-cli runs in, against one sample service."""

    def __init__(self, service, folder):
        self.folder = folder
        self.service = service
        for name in ("home", "data", "runtime", "out"):
            os.makedirs(os.path.join(folder, name), exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(folder, "home"),
            "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
            "XDG_CONFIG_HOME": os.path.join(folder, "home", ".config"),
            "KELDA_PASSWORD": "demo",
        }
        # No D-Bus session: no keyring, so passwords come from KELDA_PASSWORD.
        self.options = ["--open-api", service.url, "--download-service", service.url + "api-beta",
                        "--data-dir", os.path.join(folder, "data")]
        # The engine host that kelda-cli starts leaves soon after the test has no more use for it.
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "kelda")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "kelda.ini"), "w") as ini:
            ini.write("[host]\nidle_exit = 30\n")

    def socket_path(self):
        return os.path.join(self.env["XDG_RUNTIME_DIR"], "kelda", "engine.sock")

    def host_call(self, name, *args):
        """One call straight to the engine host; the process id of the host and the answer's values."""
        return engine_host.host_call(self.socket_path(), name, args, COMMAND_TIMEOUT)

    def stop_host(self):
        """Asks the user's engine host to stop, when one runs, and waits until it has gone."""
        try:
            pid, values = self.host_call("hostStop")
        except OSError:
            return
        if values == [True]:
            wait_for_exit(pid, COMMAND_TIMEOUT)

    def wait_for_status(self, task_id, wanted, timeout=COMMAND_TIMEOUT):
        """Lists the tasks until `task_id` has status `wanted`; the last status seen."""
        deadline = time.monotonic() + timeout
        status = None
        while time.monotonic() < deadline:
            code, out, err = self.run("tasks", "--format", "json")
            if code == 0:
                status = {t["id"]: t["status"] for t in json.loads(out)}.get(task_id)
                if status == wanted:
                    break
            time.sleep(0.5)
        return status

    def start(self, *arguments, env=None):
        return subprocess.Popen([CLI, *self.options, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, text=True, env={**self.env, **(env or {})})

    def run(self, *arguments, env=None):
        process = self.start(*arguments, env=env)
        out, err = process.communicate(timeout=COMMAND_TIMEOUT)
        return process.returncode, out, err

    def run_at_terminal(self, answer, *arguments):
        """Runs with a terminal as standard input, on which `answer` has been typed."""
        main, side = pty.openpty()
        try:
            os.write(main, answer.encode())
            process = subprocess.Popen([CLI, *self.options, *arguments], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, stdin=side, text=True, env=self.env)
            out, err = process.communicate(timeout=COMMAND_TIMEOUT)
            return process.returncode, out, err
        finally:
            os.close(side)
            os.close(main)


class CliCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = tempfile.TemporaryDirectory(prefix="kelda-cli-test-")
        cls.service = SampleService()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.box.cleanup()

    def user(self, name):
        user = User(self.service, os.path.join(self.box.name, name))
        self.addCleanup(user.stop_host)
        return user

    def assertExit(self, result, code):
        self.assertEqual(result[0], code, "stdout:\n%s\nstderr:\n%s" % (result[1], result[2]))

    def signed_in(self, name):
        user = self.user(name)
        self.assertExit(user.run("login", "demo"), 0)
        return user

    def test_usage_errors_and_help(self):
        user = self.user("usage")
        for arguments in (["fly"], ["get"], ["get", "x", "--types", "abs,nope"], ["browse", "x", "--page", "0"],
                          ["tasks", "--format", "yaml"]):
            with self.subTest(arguments=arguments):
                code, out, err = user.run(*arguments)
                self.assertEqual(code, 2, err)
                self.assertTrue(err)
        code, out, _ = user.run("get", "--help")
        self.assertEqual(code, 0)
        self.assertIn("--types", out)
        self.assertIn("Example", out)

    def run_with_terminal_stderr(self, user, env, *arguments):
        """Runs with standard error on a terminal; returns the exit code and what reached the terminal."""
        main, side = pty.openpty()
        try:
            process = subprocess.Popen([CLI, *user.options, *arguments], stdout=subprocess.PIPE, stderr=side,
                                       stdin=subprocess.DEVNULL, env={**user.env, **env})
            os.close(side)
            seen = b""
            deadline = time.monotonic() + COMMAND_TIMEOUT
            while time.monotonic() < deadline:
                try:
                    chunk = os.read(main, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            process.communicate(timeout=COMMAND_TIMEOUT)
            return process.returncode, seen.decode(errors="replace")
        finally:
            os.close(main)

    def test_manners(self):
        """The command line's manners, a row each: version, quiet, standard input, suggestion, typed JSON."""
        user = self.signed_in("manners")
        numbers = subprocess.run([CLI, *user.options, "search", "sample=3", "--rows", "3", "--format", "json"],
                                 capture_output=True, text=True, env=user.env, timeout=COMMAND_TIMEOUT)
        listing = json.loads(numbers.stdout)
        self.assertEqual(listing["hits"], 3)
        self.assertEqual(len(listing["rows"]), 3)
        stdin_numbers = "\n".join(row["pubNumber"] for row in listing["rows"]) + "\n"
        cases = [
            # arguments, standard input, exit code, in stdout, in stderr, not in stderr
            (["--version"], "", 0, "kelda-cli 0.1.0", "", None),
            (["tsks"], "", 2, "", "kelda-cli: unknown command tsks; did you mean tasks?", None),
            (["--format", "json", "serch", "x"], "", 2, "", "did you mean search?", None),
            ([], "", 2, "", "kelda-cli: ", None),
            (["tasks", "--bogus"], "", 2, "", "kelda-cli: ", None),
            (["--quiet", "get", "sample=2", "--name", "quiet"], "", 0, "", "", "abs 2/2"),
            (["get", "--numbers", "-", "--name", "piped", "--format", "json"], stdin_numbers, 0, '"done":3', "",
             "cannot read"),
            (["search", "sample=3", "--rows", "1"], "", 0, "3 hits", "", None),
        ]
        for arguments, given, code, out_part, err_part, not_err in cases:
            with self.subTest(arguments=arguments):
                process = subprocess.run([CLI, *user.options, *arguments], input=given, capture_output=True,
                                         text=True, env=user.env, timeout=COMMAND_TIMEOUT)
                self.assertEqual(process.returncode, code, process.stderr)
                self.assertIn(out_part, process.stdout)
                self.assertIn(err_part, process.stderr)
                if not_err:
                    self.assertNotIn(not_err, process.stderr)
        # --quiet leaves only errors: the notes of what was done go.
        for arguments in (["login", "demo"], ["get", "sample=2", "--name", "hushed"], ["pause", "ALL"],
                          ["search", "sample=3", "--rows", "1"], ["resume", "ALL"]):
            with self.subTest(quiet=arguments):
                process = subprocess.run([CLI, *user.options, "--quiet", *arguments], capture_output=True,
                                         text=True, env=user.env, timeout=COMMAND_TIMEOUT, stdin=subprocess.DEVNULL)
                self.assertEqual((process.returncode, process.stderr), (0, ""))
        # Colour and drawn bars only on a terminal that can show them.
        for env, coloured in (({"TERM": "xterm"}, True), ({"TERM": "dumb"}, False),
                              ({"TERM": "xterm", "NO_COLOR": "1"}, False)):
            with self.subTest(env=env):
                code, seen = self.run_with_terminal_stderr(user, env, "get", "sample=2", "--name", "coloured")
                self.assertEqual(code, 0, seen)
                self.assertEqual("\x1b[32m" in seen, coloured, seen)
                if env["TERM"] == "dumb":
                    self.assertNotIn("\x1b[", seen)

    def test_sign_in_wrong_password_and_logout(self):
        user = self.user("signin")
        code, _, err = user.run("tasks")
        self.assertEqual(code, 1)
        self.assertIn("not signed in", err)
        code, _, err = user.run("login", "demo", env={"KELDA_PASSWORD": "wrong"})
        self.assertEqual(code, 1)
        self.assertIn("failed", err)
        self.assertExit(user.run("login", "demo"), 0)
        # The engine host keeps the sign-in for every later command, which needs no password then.
        self.assertExit(user.run("quota", env={"KELDA_PASSWORD": ""}), 0)
        # A new host signs in from the saved record; without a password anywhere the command says what to
        # do, while the tasks, which need no service, still list.
        user.stop_host()
        code, _, err = user.run("quota", env={"KELDA_PASSWORD": ""})
        self.assertEqual(code, 1)
        self.assertIn("KELDA_PASSWORD", err)
        self.assertExit(user.run("tasks", env={"KELDA_PASSWORD": ""}), 0)
        self.assertExit(user.run("logout"), 0)
        code, _, err = user.run("tasks")
        self.assertEqual(code, 1)
        self.assertIn("not signed in", err)

    def test_locked_engine(self):
        user = self.signed_in("locked")
        user.stop_host()
        with open(os.path.join(user.env["XDG_RUNTIME_DIR"], "kelda.lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            code, _, err = user.run("tasks")
            self.assertEqual(code, 1)
            self.assertIn("another Kelda program", err)
            fcntl.flock(lock, fcntl.LOCK_UN)
        self.assertExit(user.run("tasks"), 0)

    def test_get_then_list_browse_export_in_every_form(self):
        user = self.signed_in("get")
        target = os.path.join(user.folder, "out")
        code, out, err = user.run("get", "sample=20", "--types", "abs,prs", "--to", target, "--name", "twenty",
                                  "--format", "json")
        self.assertExit((code, out, err), 0)
        summary = json.loads(out)
        self.assertEqual({row["type"]: (row["done"], row["selected"]) for row in summary},
                         {"abs": (20, 20), "prs": (20, 20)})
        task_id = summary[0]["id"]
        # Without a terminal the progress comes as plain lines.
        self.assertIn("abs 20/20", err)
        self.assertNotIn("\x1b[", err)

        code, out, err = user.run("tasks", "--done", "--format", "csv")
        self.assertExit((code, out, err), 0)
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual([(r["id"], r["status"], r["documents"], r["types"], r["name"]) for r in rows],
                         [(task_id, "completed", "20", "abs,prs", "twenty")])
        code, out, _ = user.run("tasks", "--running", "--format", "json")
        self.assertEqual((code, json.loads(out)), (0, []))
        code, out, _ = user.run("tasks")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("id "), out)
        self.assertIn(task_id, out)

        # A unique start of the id names the task.
        code, out, err = user.run("browse", task_id[:8], "--cols", "pubNumber,title", "--sort", "pubNumber",
                                  "--page-size", "8", "--page", "3", "--format", "json")
        self.assertExit((code, out, err), 0)
        page = json.loads(out)
        self.assertEqual(len(page), 4)
        self.assertEqual(sorted(page, key=lambda r: r["pubNumber"]), page)
        self.assertTrue(all(r["title"] for r in page))
        code, out, err = user.run("browse", task_id, "--cols", "pubNumber", "--filter", "pubNumber=" +
                                  page[0]["pubNumber"], "--format", "csv")
        self.assertExit((code, out, err), 0)
        self.assertEqual(out.splitlines(), ["pubNumber", page[0]["pubNumber"]])
        code, _, err = user.run("browse", task_id, "--cols", "nonsense")
        self.assertEqual(code, 1)
        code, _, err = user.run("browse", "no-such-task")
        self.assertEqual(code, 1)
        self.assertIn("no task", err)

        # The overview's counts: the years of the documents as browse lists them, ranked lists cut to --top.
        code, out, err = user.run("browse", task_id, "--cols", "pubDate", "--page-size", "1000", "--format", "json")
        self.assertExit((code, out, err), 0)
        years = collections.Counter(r["pubDate"][:4] for r in json.loads(out))
        code, out, err = user.run("stats", task_id, "--by", "year", "--format", "json")
        self.assertExit((code, out, err), 0)
        self.assertEqual({r["year"]: int(r["documents"]) for r in json.loads(out)}, dict(years))
        self.assertIn("20 documents", err)
        code, out, err = user.run("stats", task_id[:8], "--by", "applicant", "--top", "3", "--format", "csv")
        self.assertExit((code, out, err), 0)
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertTrue(0 < len(rows) <= 3, rows)
        self.assertEqual([int(r["documents"]) for r in rows], sorted((int(r["documents"]) for r in rows), reverse=True))
        code, out, err = user.run("stats", task_id, "--by", "legal")
        self.assertExit((code, out, err), 0)
        self.assertTrue(out.startswith("legal "), out)
        for wrong in (["stats", task_id], ["stats", task_id, "--by", "colour"], ["stats", task_id, "--by", "db", "--top", "0"]):
            self.assertEqual(user.run(*wrong)[0], 2, wrong)

        export = os.path.join(user.folder, "export")
        self.assertExit(user.run("export", task_id, "--to", export, "--types", "abs,prs"), 0)
        files = os.listdir(export)
        self.assertTrue(any(name.endswith(".csv") for name in files), files)

        code, out, _ = user.run("quota", "--format", "json")
        self.assertEqual(code, 0)
        self.assertIsInstance(json.loads(out), list)

        self.assertExit(user.run("rm", task_id, "--data", "--yes"), 0)
        code, out, _ = user.run("tasks", "--format", "json")
        self.assertEqual([t["id"] for t in json.loads(out) if t["status"] != "deleted"], [])

    def test_two_tasks_in_one_folder_share_their_files(self):
        user = self.signed_in("shared")
        folder = os.path.join(user.folder, "out")
        ids = {}
        for name in ("A", "B"):
            code, out, err = user.run("get", "sample=10", "--types", "pdf", "--to", folder, "--name", name,
                                      "--format", "json")
            # The sample service lacks the PDF of some documents.
            self.assertIn(code, (0, 3), err)
            ids[name] = json.loads(out)[0]["id"]

        def pdfs():
            found = []
            for place, _, names in os.walk(os.path.join(folder, "PDF")):
                found += [os.path.relpath(os.path.join(place, n), folder) for n in names]
            return sorted(found)

        def folders():
            return sorted(os.path.relpath(place, folder) for place, _, _ in os.walk(folder))

        shared = pdfs()
        self.assertGreater(len(shared), 0)
        # Without a terminal, deleting files needs --yes; nothing is touched without it.
        for task in (ids["A"], "ALL"):
            code, _, err = user.run("rm", task, "--data")
            self.assertEqual(code, 2, err)
            self.assertIn("--yes", err)
            self.assertEqual(pdfs(), shared)
        # At a terminal it asks; anything but yes deletes nothing.
        code, _, err = user.run_at_terminal("n\n", "rm", ids["A"], "--data")
        self.assertEqual(code, 1, err)
        self.assertIn("Delete them? [y/N]", err)
        self.assertEqual(pdfs(), shared)
        self.assertEqual(len(self.live_tasks(user)), 2)

        code, _, err = user.run("rm", ids["A"], "--data", "--yes")
        self.assertExit((code, "", err), 0)
        self.assertIn("0 files will be deleted; %d files are kept, used by B" % len(shared), err)
        self.assertIn("%d 个文件仍被任务 B 使用，已保留" % len(shared), err)
        self.assertEqual(pdfs(), shared)
        self.assertFalse(os.path.exists(os.path.join(folder, "A.pt")))
        self.assertEqual([t["name"] for t in self.live_tasks(user)], ["B"])

        cases = [
            # (what is done to B's files first, export exit code, text expected on stderr)
            ("nothing", 0, "exported to"),
            ("one removed", 3, "PDF 导出 %d 个，缺少 1 个" % (len(shared) - 1)),
        ]
        for step, exit_code, text in cases:
            with self.subTest(step):
                if step == "one removed":
                    os.remove(os.path.join(folder, shared[0]))
                export = os.path.join(user.folder, "export-" + step.replace(" ", "-"))
                code, out, err = user.run("export", ids["B"], "--to", export, "--types", "pdf")
                self.assertExit((code, out, err), exit_code)
                self.assertIn(text, err)
                copied = sorted(os.path.relpath(os.path.join(p, n), export)
                                for p, _, names in os.walk(os.path.join(export, "PDF")) for n in names)
                self.assertEqual(copied, pdfs())

        # The last task of the folder takes the files, its database and the folders they leave empty.
        before = folders()
        self.assertExit(user.run_at_terminal("y\n", "rm", ids["B"], "--data"), 0)
        self.assertEqual(pdfs(), [])
        self.assertFalse(os.path.exists(os.path.join(folder, "B.pt")))
        self.assertEqual(folders(), ["."], before)

    def live_tasks(self, user):
        code, out, err = user.run("tasks", "--format", "json")
        self.assertExit((code, out, err), 0)
        return [t for t in json.loads(out) if t["status"] != "deleted"]

    def test_documents_not_available_exit_three(self):
        user = self.signed_in("missing")
        out_folder = os.path.join(user.folder, "out")
        code, out, err = user.run("get", "sample=5", "--to", out_folder, "--format", "json")
        self.assertExit((code, out, err), 0)
        task_id = json.loads(out)[0]["id"]
        code, out, err = user.run("browse", task_id, "--cols", "pubNumber", "--format", "json")
        numbers = [row["pubNumber"] for row in json.loads(out)]
        self.assertEqual(len(numbers), 5)
        # Two numbers the service does not know: the task finishes without them.
        numbers_file = os.path.join(user.folder, "numbers.txt")
        with open(numbers_file, "w") as f:
            f.write("\n".join(numbers + ["CN999999999A", "XX1"]) + "\n")
        code, out, err = user.run("get", "--numbers", numbers_file, "--types", "abs,pdf", "--to", out_folder,
                                  "--format", "json")
        self.assertExit((code, out, err), 3)
        # Every document was looked at; the two the service does not know are counted apart, for every type.
        counts = {row["type"]: (int(row["done"]), int(row["selected"]), int(row["unavailable"]))
                  for row in json.loads(out)}
        self.assertEqual(counts, {"abs": (7, 7, 2), "pdf": (7, 7, 2)})
        self.assertIn("not available", err)
        # show names them, per type, with the reason.
        listed_id = json.loads(out)[0]["id"]
        code, out, err = user.run("show", listed_id, "--format", "json")
        self.assertExit((code, out, err), 0)
        missing = {(m["type"], m["pubNumber"], m["reason"]) for m in json.loads(out)["missing"]}
        self.assertEqual(missing, {(t, n, "notAvailable") for t in ("abs", "pdf") for n in ("CN999999999A", "XX1")})

    def test_documents_without_content_exit_three_and_are_counted(self):
        # The sample service has no PDF of about one document in twenty and no XML of some more; the task looks
        # at every document, so its done counts reach the selected ones, but the files are not all there.
        user = self.signed_in("unavailable")
        out_folder = os.path.join(user.folder, "out")
        code, out, err = user.run("get", "sample=60", "--types", "abs,pdf,xml", "--to", out_folder,
                                  "--format", "json")
        self.assertExit((code, out, err), 3)
        rows = {row["type"]: row for row in json.loads(out)}
        files = {kind: 0 for kind in ("PDF", "XML")}
        for _, _, names in os.walk(out_folder):
            for name in names:
                kind = name.rsplit(".", 1)[-1]
                if kind in files:
                    files[kind] += 1
        for kind, count in files.items():
            row = rows[kind.lower()]
            self.assertEqual((row["done"], row["selected"]), (60, 60))
            self.assertEqual(int(row["unavailable"]), 60 - count, kind)
        self.assertGreater(int(rows["pdf"]["unavailable"]), 0, "the sample should lack some PDFs")
        self.assertEqual(rows["abs"]["unavailable"], 0)
        self.assertIn("not available (pdf %s, xml %s)" % (rows["pdf"]["unavailable"], rows["xml"]["unavailable"]),
                      err)

    def test_weekly_package_listing_and_download(self):
        user = self.signed_in("packages")
        code, out, err = user.run("packages", "--format", "json")
        self.assertExit((code, out, err), 0)
        packages = json.loads(out)
        self.assertTrue(packages)
        smallest = min(packages, key=lambda p: int(p["bytes"]))
        folder = os.path.join(user.folder, "packages")
        code, out, err = user.run("packages", "--get", smallest["id"], "--to", folder, "--format", "json")
        self.assertExit((code, out, err), 0)
        self.assertEqual([(r["type"], r["status"]) for r in json.loads(out)], [("weekzip", "completed")])
        self.assertEqual(os.path.getsize(os.path.join(folder, smallest["name"])), int(smallest["bytes"]))
        code, _, err = user.run("packages", "--get", "no-such-package")
        self.assertEqual(code, 1)
        self.assertIn("no package", err)

    def test_apps_install_list_remove(self):
        user = self.signed_in("apps")
        apps_folder = os.path.join(user.folder, "data", "users", "demo", "ExApps")

        def listed():
            code, out, err = user.run("apps", "--format", "json")
            self.assertExit((code, out, err), 0)
            return {(a["name"], a["status"]) for a in json.loads(out)}

        # Nothing installed yet: the catalogue's apps are there to install.
        self.assertEqual(listed(), {("kelda-viewer", "available"), ("kelda-stats", "available")})
        for arguments, code, message in ((["apps", "install", "no-such-app"], 1, "no app no-such-app in the catalogue"),
                                         (["apps", "remove", "5"], 1, "no app 5"),
                                         (["apps", "install"], 2, "needs the app's id")):
            with self.subTest(arguments=arguments):
                result = user.run(*arguments)
                self.assertExit(result, code)
                self.assertIn(message, result[2])

        code, out, err = user.run("apps", "install", "kelda-viewer", "--format", "json")
        self.assertExit((code, out, err), 0)
        [viewer] = json.loads(out)
        self.assertEqual((viewer["name"], viewer["status"]), ("kelda-viewer", "complete"))
        self.assertEqual(viewer["localSize"], viewer["fileSize"])
        self.assertRegex(err, r"(?m)^app \d+/\d+$")
        self.assertNotIn("\x1b[", err)
        with open(os.path.join(apps_folder, "kelda-viewer", "kelda-viewer", "README.txt")) as f:
            self.assertEqual(f.read(), "kelda-viewer 1.2.0\n")
        self.assertTrue(os.path.isfile(os.path.join(apps_folder, "kelda-viewer", "kelda-viewer", "bin",
                                                    "kelda-viewer")))
        self.assertEqual(listed(), {("kelda-viewer", "complete"), ("kelda-stats", "available")})

        # The key names an app too, in any case; installing an installed app again replaces it.
        code, out, err = user.run("apps", "install", "9a4b3c2d-1e0f-4a5b-8c7d-6e5f4a3b2c1d")
        self.assertExit((code, out, err), 0)
        code, out, err = user.run("apps", "install", "kelda-viewer", "--format", "json")
        self.assertExit((code, out, err), 0)
        [again] = json.loads(out)
        self.assertNotEqual(again["id"], viewer["id"])
        self.assertEqual(listed(), {("kelda-viewer", "complete"), ("kelda-stats", "complete")})

        code, out, err = user.run("apps", "remove", again["id"])
        self.assertExit((code, out, err), 0)
        self.assertEqual(listed(), {("kelda-viewer", "available"), ("kelda-stats", "complete")})
        self.assertFalse(os.path.exists(os.path.join(apps_folder, "kelda-viewer.zip")))
        # The unpacked folder stays, as the desktop program leaves it.
        self.assertTrue(os.path.isdir(os.path.join(apps_folder, "kelda-viewer")))
        code, _, err = user.run("apps", "remove", again["id"])
        self.assertEqual(code, 1)
        self.assertIn("no app " + again["id"], err)

    def test_apps_when_the_package_or_the_catalogue_fails(self):
        user = self.signed_in("apps-faults")
        try:
            self.service.faults(failEvery=1, faultMatch="apps/kelda-stats.zip")
            code, out, err = user.run("apps", "install", "kelda-stats", "--format", "json")
            self.assertEqual((code, out), (1, ""), err)
            self.assertIn("installing kelda-stats failed", err)
            # The catalogue and the packages share a folder; with every request of it failing only the
            # installed apps are listed, and nothing can be installed.
            self.service.faults(failEvery=1, faultMatch="/files/")
            code, out, err = user.run("apps", "--format", "json")
            self.assertEqual(code, 0, err)
            self.assertIn("cannot read the app catalogue", err)
            self.assertEqual([(a["name"], a["status"]) for a in json.loads(out)], [("kelda-stats", "incomplete")])
            code, _, err = user.run("apps", "install", "kelda-viewer")
            self.assertEqual(code, 1)
            self.assertIn("cannot read the app catalogue", err)
        finally:
            self.service.faults(failEvery=0, faultMatch="")
        self.assertExit(user.run("apps", "install", "kelda-stats"), 0)

    def test_detach_pause_resume_wait(self):
        user = self.signed_in("detach")
        code, out, err = user.run("get", "sample=30", "--types", "abs", "--to", os.path.join(user.folder, "out"),
                                  "--detach")
        self.assertExit((code, out, err), 0)
        task_id = out.strip()
        self.assertTrue(task_id)
        self.assertExit(user.run("pause", "ALL"), 0)
        code, out, _ = user.run("tasks", "--format", "json")
        status = {t["id"]: t["status"] for t in json.loads(out)}[task_id]
        self.assertIn(status, ("paused", "completed"))
        self.assertExit(user.run("resume", task_id), 0)
        code, out, err = user.run("wait", task_id, "--format", "csv")
        self.assertExit((code, out, err), 0)
        self.assertIn("%s,completed,abs,30,30" % task_id, out)


    def test_detached_task_completes_with_no_command_following_it(self):
        user = self.signed_in("detached")
        code, out, err = user.run("get", "sample=30", "--types", "abs,prs", "--to", os.path.join(user.folder, "out"),
                                  "--detach")
        self.assertExit((code, out, err), 0)
        task_id = out.strip()
        self.assertEqual(user.wait_for_status(task_id, "completed"), "completed")
        code, out, err = user.run("show", task_id, "--format", "json")
        self.assertExit((code, out, err), 0)
        self.assertEqual({c["type"]: c["done"] for c in json.loads(out)["counts"]}, {"abs": 30, "prs": 30})

    def test_reading_tasks_needs_no_service(self):
        """Listing, browsing and exporting open the saved user's tasks without the service."""
        user = self.signed_in("offline")
        code, out, err = user.run("get", "sample=5", "--types", "abs", "--to", os.path.join(user.folder, "out"),
                                  "--format", "json")
        self.assertExit((code, out, err), 0)
        task_id = json.loads(out)[0]["id"]
        user.stop_host()
        # The next host starts with a service nobody answers at.
        user.options = ["--open-api", "http://127.0.0.1:9/", "--download-service", "http://127.0.0.1:9/api-beta",
                        "--data-dir", os.path.join(user.folder, "data")]
        for command in (["tasks"], ["browse", task_id], ["export", task_id, "--to", os.path.join(user.folder, "x")]):
            with self.subTest(command=command[0]):
                code, out, err = user.run(*command)
                self.assertExit((code, out, err), 0)
        code, out, err = user.run("search", "sample=5")
        self.assertEqual(code, 1, err)

    def test_show_a_task(self):
        user = self.signed_in("show")
        code, out, err = user.run("get", "sample=6", "--types", "abs,prs", "--to", os.path.join(user.folder, "out"),
                                  "--name", "six", "--format", "json")
        self.assertExit((code, out, err), 0)
        task_id = json.loads(out)[0]["id"]
        code, out, err = user.run("show", task_id[:8], "--format", "json")
        self.assertExit((code, out, err), 0)
        shown = json.loads(out)
        self.assertEqual((shown["id"], shown["status"], shown["kind"], shown["documents"], shown["types"],
                          shown["name"], shown["damaged"]),
                         (task_id, "completed", "expression", 6, "abs,prs", "six", False))
        self.assertEqual({c["type"]: (c["done"], c["selected"], c["failed"]) for c in shown["counts"]},
                         {"abs": (6, 6, 0), "prs": (6, 6, 0)})
        code, out, err = user.run("show", task_id)
        self.assertExit((code, out, err), 0)
        self.assertIn("six", out)
        self.assertEqual(user.run("show", "no-such-task")[0], 1)

    def test_sign_in_rides_out_a_passing_failure(self):
        user = self.signed_in("signin-retry")
        # One HTTP 500 on each request of the sign-in in turn: every command signs in first, and none fails.
        for match, command in (("oauth2/json/user/login", ["tasks"]), ("user/config", ["tasks"]),
                               ("getuserdowncount", ["tasks"]),
                               ("oauth2/json/user/login", ["get", "sample=2", "--types", "abs", "--to",
                                                           os.path.join(user.folder, "out"), "--name", "two"])):
            with self.subTest(match=match, command=command[0]):
                self.service.faults(failBurst=1, faultMatch=match)
                try:
                    self.assertExit(user.run(*command), 0)
                finally:
                    self.service.faults(failBurst=0, faultMatch="")
        # A refusal is final: a wrong password is not tried again.
        code, _, err = user.run("login", "demo", env={"KELDA_PASSWORD": "wrong"})
        self.assertEqual(code, 1)

    def test_show_says_when_usage_reports_wait(self):
        user = self.signed_in("reports-waiting")
        self.service.faults(failBurst=1000000, faultMatch="sendpubnolist")
        try:
            code, out, err = user.run("get", "sample=4", "--types", "abs", "--to", os.path.join(user.folder, "out"),
                                      "--name", "kept", "--format", "json")
            self.assertExit((code, out, err), 0)
            task_id = json.loads(out)[0]["id"]
            code, out, err = user.run("show", task_id, "--format", "json")
            self.assertExit((code, out, err), 0)
            self.assertGreater(json.loads(out)["reportsWaiting"], 0)
            code, out, err = user.run("show", task_id)
            self.assertExit((code, out, err), 0)
            self.assertIn("reports waiting", out)
        finally:
            self.service.faults(failBurst=0, faultMatch="")

    def test_damaged_task_database(self):
        """A task database cut short, overwritten, emptied or deleted while no Kelda program ran: the task is
        listed as damaged, and every command on it says which task and file instead of reporting its data."""
        user = self.signed_in("damaged")
        out_folder = os.path.join(user.folder, "out")
        code, out, err = user.run("get", "sample=40", "--types", "abs", "--to", out_folder, "--name", "forty",
                                  "--format", "json")
        self.assertExit((code, out, err), 0)
        task_id = json.loads(out)[0]["id"]
        path = os.path.join(out_folder, "forty.pt")
        with open(path, "rb") as f:
            sound = f.read()

        def cut(f):
            f.write(sound[:len(sound) // 2])

        damages = {"cut short": cut, "garbage": lambda f: f.write(b"\x5a" * len(sound)), "emptied": None,
                   "deleted": None}
        for name, damage in damages.items():
            with self.subTest(damage=name):
                # Damaged while no Kelda program runs: the engine host leaves first.
                user.stop_host()
                if name == "deleted":
                    os.remove(path)
                else:
                    with open(path, "wb") as f:
                        if damage:
                            damage(f)
                code, out, _ = user.run("tasks", "--format", "json")
                self.assertEqual(code, 0)
                self.assertEqual({t["id"]: t["status"] for t in json.loads(out)}[task_id], "damaged")
                for command in (["wait", task_id], ["show", task_id, "--format", "json"]):
                    code, out, err = user.run(*command)
                    self.assertEqual(code, 1, (command, out, err))
                    self.assertIn(task_id, err)
                    self.assertIn("任务数据库损坏或缺失：" + path, err)
                code, out, err = user.run("browse", task_id, "--format", "json")
                self.assertEqual(code, 1, err)
                self.assertIn(task_id, err)
                self.assertIn(path, err)
                self.assertEqual(os.path.exists(path), name != "deleted", "browse made no database")
                export = os.path.join(user.folder, "export-" + name.replace(" ", "-"))
                code, out, err = user.run("export", task_id, "--to", export)
                self.assertEqual(code, 1, err)
                self.assertIn(task_id, err)
                self.assertIn(path, err)
                user.stop_host()
                with open(path, "wb") as f:
                    f.write(sound)
        # Sound again, the task is what it was.
        code, out, err = user.run("wait", task_id, "--format", "json")
        self.assertExit((code, out, err), 0)
        user.stop_host()
        os.remove(path)
        # Downloading it again replaces the database and ends complete.
        self.assertExit(user.run("resume", task_id), 0)
        code, out, err = user.run("wait", task_id, "--format", "json")
        self.assertExit((code, out, err), 0)
        self.assertEqual({row["type"]: row["done"] for row in json.loads(out)}, {"abs": 40})


def interrupt_when(process, ready):
    """Reads what the program writes on standard error until `ready(line)` holds, sends it SIGINT and waits
    for its end; returns the lines before the interrupt and the rest of standard error."""
    lines = []
    deadline = time.monotonic() + COMMAND_TIMEOUT
    while time.monotonic() < deadline:
        line = process.stderr.readline()
        if not line:
            break
        lines.append(line)
        if ready(line):
            break
    process.send_signal(signal.SIGINT)
    _, err = process.communicate(timeout=COMMAND_TIMEOUT)
    process.stdout.close()
    process.stderr.close()
    return lines, err


class ThrottledServiceTest(unittest.TestCase):
    """A signed-in user of a sample service slow enough that a command is still running when Ctrl-C comes."""

    throttle = None

    def setUp(self):
        self.box = tempfile.TemporaryDirectory(prefix="kelda-cli-int-")
        self.service = SampleService("--throttle", str(self.throttle))
        self.user = User(self.service, self.box.name)
        self.assertEqual(self.user.run("login", "demo")[0], 0)

    def tearDown(self):
        self.user.stop_host()
        self.service.stop()
        self.box.cleanup()


class CliInterruptTest(ThrottledServiceTest):
    """Ctrl-C in the middle of get pauses the task; resume and wait finish it with every document there."""

    throttle = 20000

    def test_interrupt_then_resume(self):
        user = self.user
        documents = 60
        process = user.start("get", "sample=%d" % documents, "--types", "abs,pdf", "--to",
                             os.path.join(user.folder, "out"))
        # Interrupt once some documents are done and some are not.
        lines, err = interrupt_when(process, lambda line: line.startswith("abs ") and not line.startswith("abs 0/")
                                    and "pdf %d/" % documents not in line)
        task_id = next((line.split()[1] for line in lines if line.startswith("task ")), None)
        self.assertTrue(task_id, "".join(lines))
        self.assertEqual(process.returncode, 130, "".join(lines) + err)
        self.assertIn("kelda-cli resume", err)
        code, out, _ = user.run("tasks", "--format", "json")
        status = {t["id"]: t["status"] for t in json.loads(out)}[task_id]
        # Interrupted with PDFs still to fetch: the task must be paused, not run on to the end.
        self.assertEqual(status, "paused")

        # Resumed, the task goes on in the engine host with no command following it.
        self.assertEqual(user.run("resume", task_id)[0], 0)
        self.assertEqual(user.wait_for_status(task_id, "completed"), "completed")
        code, out, err = user.run("wait", task_id, "--format", "json")
        self.assertIn(code, (0, 3), err)
        counts = {row["type"]: (int(row["done"]), int(row["selected"])) for row in json.loads(out)}
        self.assertEqual(counts["abs"], (documents, documents))
        code, out, err = user.run("browse", task_id, "--cols", "pubNumber", "--page-size", "1000", "--format", "json")
        self.assertEqual(code, 0, err)
        numbers = [row["pubNumber"] for row in json.loads(out)]
        self.assertEqual(len(numbers), documents)
        self.assertEqual(len(set(numbers)), documents)


class CliBesideEachOtherTest(ThrottledServiceTest):
    """Several kelda-cli commands at once, all clients of one engine host, and a host that is killed."""

    throttle = 20000

    def test_list_and_browse_while_another_command_follows_a_task(self):
        user = self.user
        code, out, err = user.run("get", "sample=3", "--types", "abs", "--to", os.path.join(user.folder, "out"),
                                  "--format", "json")
        self.assertEqual(code, 0, err)
        small = json.loads(out)[0]["id"]
        follower = user.start("get", "sample=100", "--types", "abs,pdf", "--to", os.path.join(user.folder, "out"))
        try:
            deadline = time.monotonic() + COMMAND_TIMEOUT
            line = ""
            while not line.startswith("task ") and time.monotonic() < deadline:
                line = follower.stderr.readline()
                if not line:
                    break
            self.assertTrue(line.startswith("task "), line)
            big = line.split()[1]
            for command in (["tasks", "--format", "json"], ["browse", small, "--format", "json"], ["quota"]):
                with self.subTest(command=command[0]):
                    code, out, err = user.run(*command)
                    self.assertEqual(code, 0, err)
            self.assertIsNone(follower.poll(), "the followed task ended before the other commands ran")
            code, out, _ = user.run("tasks", "--format", "json")
            self.assertEqual({t["id"]: t["status"] for t in json.loads(out)}[big], "running")
        finally:
            follower.send_signal(signal.SIGINT)
            follower.communicate(timeout=COMMAND_TIMEOUT)
        self.assertEqual(follower.returncode, 130)

    def running_task(self):
        """A 150-document task started with --detach and seen running; its id."""
        user = self.user
        code, out, err = user.run("get", "sample=150", "--types", "abs,pdf", "--to", os.path.join(user.folder, "out"),
                                  "--detach")
        self.assertEqual(code, 0, err)
        task_id = out.strip()
        self.assertEqual(user.wait_for_status(task_id, "running"), "running")
        return task_id

    def test_logout_pauses_what_runs_rather_than_failing_it(self):
        user = self.user
        task_id = self.running_task()
        self.assertEqual(user.run("logout")[0], 0)
        # Read from the host itself: after the sign-out no command opens the tasks.
        _, values = user.host_call("getDownTask", "getType=0&from=0&to=100", {"callback": True})
        row = [r for r in json.loads(values[0])["results"] if r["id"] == task_id][0]
        self.assertEqual(row["downStatus"], 3, row)

    def test_a_host_of_another_data_folder_is_not_used(self):
        user = self.user
        self.assertEqual(user.run("tasks")[0], 0)
        options = [o for o in user.options]
        options[options.index("--data-dir") + 1] = os.path.join(user.folder, "other-data")
        process = subprocess.run([CLI, *options, "tasks"], capture_output=True, text=True, env=user.env,
                                 timeout=COMMAND_TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertEqual(process.returncode, 1)
        self.assertIn("with the data folder " + os.path.join(user.folder, "data"), process.stderr)

    def test_a_stop_signal_ends_the_host_in_order(self):
        user = self.user
        self.assertEqual(user.run("tasks")[0], 0)
        pid, _ = user.host_call("hostState")
        os.kill(pid, signal.SIGTERM)
        wait_for_exit(pid, COMMAND_TIMEOUT)
        self.assertFalse(os.path.exists(user.socket_path()), "the host left its socket behind")
        # The next command is served by a new host.
        self.assertEqual(user.run("tasks")[0], 0)
        self.assertNotEqual(user.host_call("hostState")[0], pid)

    def test_killed_host_is_replaced_and_the_task_resumes(self):
        user = self.user
        task_id = self.running_task()
        # Killed once the task's database holds documents, as a restart in the middle of a download finds it.
        deadline = time.monotonic() + COMMAND_TIMEOUT
        while time.monotonic() < deadline:
            code, out, _ = user.run("show", task_id, "--format", "json")
            done = {c["type"]: c["done"] for c in json.loads(out)["counts"]} if code == 0 else {}
            if done.get("abs", 0) > 0:
                break
            time.sleep(0.2)
        pid, _ = user.host_call("hostState")
        os.kill(pid, signal.SIGKILL)
        wait_for_exit(pid, COMMAND_TIMEOUT)
        # The next command starts a new host, which finds the task as a restart would: paused.
        code, out, err = user.run("tasks", "--format", "json")
        self.assertEqual(code, 0, err)
        self.assertEqual({t["id"]: t["status"] for t in json.loads(out)}[task_id], "paused")
        self.assertNotEqual(user.host_call("hostState")[0], pid)
        self.assertEqual(user.run("resume", task_id)[0], 0)
        code, out, err = user.run("wait", task_id, "--format", "json")
        self.assertIn(code, (0, 3), err)
        self.assertEqual({row["type"]: row["done"] for row in json.loads(out)}["abs"], 150)


class CliAppInterruptTest(ThrottledServiceTest):
    """Ctrl-C during apps install stops the download; the app stays incomplete and a second install finishes."""

    # A few seconds for the sample app's package.
    throttle = 200

    def test_interrupt_then_install_again(self):
        user = self.user
        process = user.start("apps", "install", "kelda-viewer")
        # Interrupt once the package is arriving.
        lines, err = interrupt_when(process, lambda line: line.startswith("app "))
        self.assertEqual(process.returncode, 130, "".join(lines) + err)
        self.assertIn("kelda-cli apps install kelda-viewer", err)
        code, out, err = user.run("apps", "--format", "json")
        self.assertEqual(code, 0, err)
        viewer = [a for a in json.loads(out) if a["name"] == "kelda-viewer"]
        self.assertEqual([a["status"] for a in viewer], ["incomplete"])
        self.assertLess(viewer[0]["localSize"], viewer[0]["fileSize"])

        code, out, err = user.run("apps", "install", "kelda-viewer", "--format", "json")
        self.assertEqual(code, 0, err)
        self.assertEqual([a["status"] for a in json.loads(out)], ["complete"])
        code, out, err = user.run("apps", "--format", "json")
        self.assertEqual([a["status"] for a in json.loads(out) if a["name"] == "kelda-viewer"], ["complete"])


class CliSilentServiceTest(unittest.TestCase):
    """A service that takes connections and never answers: the sign-in gives up within its limit naming the
    address, and Ctrl-C or SIGTERM end it within a second."""

    def setUp(self):
        self.box = tempfile.TemporaryDirectory(prefix="kelda-cli-silent-")
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        url = "http://%s/" % self.address
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.box.name,
            "XDG_RUNTIME_DIR": self.box.name,
            "XDG_CONFIG_HOME": os.path.join(self.box.name, "config"),
            "KELDA_PASSWORD": "demo",
        }
        self.command = [CLI, "--open-api", url, "--download-service", url + "api-beta",
                        "--data-dir", os.path.join(self.box.name, "data")]

    def tearDown(self):
        self.listener.close()
        self.box.cleanup()

    def test_sign_in_gives_up_naming_the_address(self):
        config = os.path.join(self.box.name, "kelda.ini")
        with open(config, "w") as f:
            f.write("[service]\nrequest_timeout = 2\n")
        started = time.monotonic()
        result = subprocess.run(self.command[:1] + ["--config", config] + self.command[1:] + ["login", "demo"],
                                capture_output=True, text=True, env=self.env, timeout=COMMAND_TIMEOUT)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertLess(time.monotonic() - started, 30)
        self.assertIn(self.address, result.stderr)
        self.assertNotRegex(result.stderr, r"\(\d+\)|错误 \d+")

    def test_a_signal_ends_the_sign_in_within_a_second(self):
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig):
                process = subprocess.Popen(self.command + ["login", "demo"], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                                           env=self.env)
                # Long enough to be waiting for the answer that never comes.
                time.sleep(1.5)
                self.assertIsNone(process.poll())
                sent = time.monotonic()
                process.send_signal(sig)
                _, err = process.communicate(timeout=COMMAND_TIMEOUT)
                self.assertLess(time.monotonic() - sent, 1.0, err)
                self.assertEqual(process.returncode, code, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
