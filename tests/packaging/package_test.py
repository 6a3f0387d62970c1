#!/usr/bin/env python3
"""Builds the .deb from the build tree with cpack, checks its file list, unpacks it into a scratch root and runs
the installed programs: kelda-cli and kelda-bridge sign in to kelda-sample-service on 127.0.0.1, kelda finds its
skin. Every wait is bounded."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.environ["KELDA_BUILD_DIR"]
DESKTOP = os.environ.get("KELDA_DESKTOP") == "1"
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sample_service import SampleService  # noqa: E402
TIMEOUT = 300

LAYOUT = [
    "./usr/bin/kelda-cli",
    "./usr/bin/kelda-bridge",
    "./usr/share/kelda/kdconfig.ini",
    "./usr/share/applications/org.kelda.Desktop.desktop",
    "./usr/share/icons/hicolor/scalable/apps/org.kelda.Desktop.svg",
    "./usr/share/metainfo/org.kelda.Desktop.metainfo.xml",
    "./usr/lib/systemd/user/kelda-engine.socket",
    "./usr/lib/systemd/user/kelda-engine.service",
]
DESKTOP_LAYOUT = [
    "./usr/bin/kelda",
    "./usr/lib/kelda/webext/libkelda-webext.so",
    "./usr/share/kelda/Skin/WndSimpleFrame.xml",
    "./usr/share/kelda/Skin/MRQ/index.html",
]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = tempfile.TemporaryDirectory(prefix="kelda-package-")
        out = os.path.join(cls.box.name, "deb")
        subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                       check=True, timeout=TIMEOUT, stdout=subprocess.DEVNULL)
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.box.name, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=TIMEOUT)
        cls.service = SampleService()
        cls.url = cls.service.url

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.box.cleanup()

    def env(self, name):
        folder = os.path.join(self.box.name, name)
        os.makedirs(folder, exist_ok=True)
        return {"PATH": "/usr/bin:/bin", "HOME": folder, "XDG_RUNTIME_DIR": folder, "KELDA_PASSWORD": "demo"}

    def settings(self, name):
        return ["--open-api", self.url, "--download-service", self.url + "api-beta",
                "--data-dir", os.path.join(self.box.name, name, "data")]

    def test_file_list_and_dependencies(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True, text=True,
                                 timeout=TIMEOUT).stdout
        paths = {line.split()[-1] for line in listing.splitlines()}
        for path in LAYOUT + (DESKTOP_LAYOUT if DESKTOP else []):
            self.assertIn(path, paths)
        # The test peer is not shipped.
        self.assertFalse([p for p in paths if "sample-service" in p])
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], check=True, capture_output=True,
                                 text=True, timeout=TIMEOUT).stdout
        for library in ("libsqlcipher", "libcurl", "libpoco"):
            self.assertIn(library, depends)
        if DESKTOP:
            self.assertIn("libwebkit2gtk-4.1", depends)

    def test_installed_cli_signs_in(self):
        cli = os.path.join(self.root, "usr/bin/kelda-cli")
        result = subprocess.run([cli, *self.settings("cli"), "login", "demo"], env=self.env("cli"),
                                capture_output=True, text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("signed in as demo", result.stderr)
        # The engine host it started, the installed kelda-bridge beside it, is asked to leave.
        engine = os.path.join(self.env("cli")["XDG_RUNTIME_DIR"], "kelda", "engine.sock")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(TIMEOUT)
            connection.connect(engine)
            connection.sendall(b'{"call": "hostStop", "args": []}\n')
            reply = b""
            while b'"answer":"hostStop"' not in reply:
                piece = connection.recv(4096)
                if not piece:
                    break
                reply += piece
        self.assertIn(b'"values":[true]', reply)
        deadline = time.monotonic() + TIMEOUT
        while os.path.exists(engine) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(os.path.exists(engine))

    def test_installed_bridge_signs_in(self):
        bridge = os.path.join(self.root, "usr/bin/kelda-bridge")
        call = json.dumps({"call": "login", "args": ["demo", "demo", False, False, {"callback": True}]})
        result = subprocess.run([bridge, *self.settings("bridge")], env=self.env("bridge"), input=call + "\n",
                                capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        answers = [json.loads(line) for line in result.stdout.splitlines()]
        login = [a for a in answers if a.get("answer") == "login"]
        self.assertEqual(len(login), 1, result.stdout)
        self.assertEqual(json.loads(login[0]["values"][0])["status"], 0)

    @unittest.skipUnless(DESKTOP, "built without the desktop program")
    def test_installed_desktop_program_finds_its_skin(self):
        kelda = os.path.join(self.root, "usr/bin/kelda")
        # Without a display it stops before the window, after looking for the skin: what it says tells which.
        result = subprocess.run([kelda], env=self.env("desktop"), capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no display", result.stderr)
        self.assertNotIn("cannot load the skin", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
