#!/usr/bin/env python3
"""Builds the .debs from the build tree with cpack, lints them, checks the split and the file lists, unpacks them
into a scratch root and runs the installed programs: kelda-cli and kelda-bridge sign in to kelda-sample-service on
127.0.0.1, kelda finds its skin. Every wait is bounded."""

import json
import os
import socket
import re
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

CLI_LAYOUT = [
    "./usr/bin/kelda-cli",
    "./usr/libexec/kelda/kelda-bridge",
    "./usr/share/kelda/kdconfig.ini",
    "./usr/share/doc/kelda-cli/copyright",
    "./usr/share/doc/kelda-cli/changelog.Debian.gz",
    "./usr/share/man/man1/kelda-cli.1.gz",
    "./usr/share/man/man1/kelda-cli-get.1.gz",
    "./usr/share/man/man1/kelda-bridge.1.gz",
    "./usr/share/bash-completion/completions/kelda-cli",
    "./usr/share/zsh/vendor-completions/_kelda-cli",
    "./usr/share/fish/vendor_completions.d/kelda-cli.fish",
    "./usr/lib/systemd/user/kelda-engine.socket",
    "./usr/lib/systemd/user/kelda-engine.service",
]
DESKTOP_LAYOUT = [
    "./usr/bin/kelda",
    "./usr/lib/kelda/webext/libkelda-webext.so",
    "./usr/share/kelda/Skin/WndSimpleFrame.xml",
    "./usr/share/kelda/Skin/MRQ/index.html",
    "./usr/share/applications/org.kelda.Desktop.desktop",
    "./usr/share/icons/hicolor/scalable/apps/org.kelda.Desktop.svg",
    "./usr/share/metainfo/org.kelda.Desktop.metainfo.xml",
    "./usr/share/doc/kelda/copyright",
    "./usr/share/doc/kelda/changelog.Debian.gz",
    "./usr/share/man/man1/kelda.1.gz",
]
GRAPHICAL = ("libgtk", "libwebkit", "libjavascriptcore", "libgdk", "libsoup")


def listing(deb):
    out = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True,
                         timeout=TIMEOUT).stdout
    return {line.split()[-1] for line in out.splitlines()}


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], check=True, capture_output=True, text=True,
                          timeout=TIMEOUT).stdout.strip()


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = tempfile.TemporaryDirectory(prefix="kelda-package-")
        out = os.path.join(cls.box.name, "deb")
        subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                       check=True, timeout=TIMEOUT, stdout=subprocess.DEVNULL)
        debs = {field(os.path.join(out, name), "Package"): os.path.join(out, name)
                for name in os.listdir(out) if name.endswith(".deb")}
        assert set(debs) == ({"kelda-cli", "kelda"} if DESKTOP else {"kelda-cli"}), debs
        cls.debs = debs
        cls.root = os.path.join(cls.box.name, "root")
        for deb in debs.values():
            subprocess.run(["dpkg-deb", "-x", deb, cls.root], check=True, timeout=TIMEOUT)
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

    def test_file_lists_and_the_split(self):
        cli = listing(self.debs["kelda-cli"])
        for path in CLI_LAYOUT:
            self.assertIn(path, cli)
        for path in ("./usr/bin/kelda-bridge", "./usr/bin/kdconfig.ini"):
            self.assertNotIn(path, cli)
        # The test peer and version-control files are not shipped.
        every = set(cli)
        if DESKTOP:
            desktop = listing(self.debs["kelda"])
            for path in DESKTOP_LAYOUT:
                self.assertIn(path, desktop)
            self.assertFalse(cli & {p for p in desktop if not p.endswith("/")}, "a file in both packages")
            every |= desktop
        self.assertFalse([p for p in every if "sample-service" in p or "/.git" in p])
        # Installing only kelda-cli pulls no graphical library.
        depends = field(self.debs["kelda-cli"], "Depends")
        for library in ("libsqlcipher", "libcurl", "libpoco"):
            self.assertIn(library, depends)
        for library in GRAPHICAL:
            self.assertNotIn(library, depends)
        if DESKTOP:
            depends = field(self.debs["kelda"], "Depends")
            self.assertIn("libwebkit2gtk-4.1", depends)
            self.assertIn("kelda-cli (= %s)" % field(self.debs["kelda"], "Version"), depends)
        for deb in self.debs.values():
            description = field(deb, "Description")
            self.assertFalse([line for line in description.splitlines() if line.startswith(";") or len(line) > 80],
                             description)

    def test_lintian_finds_no_error_and_no_warning(self):
        for name, deb in self.debs.items():
            with self.subTest(package=name):
                result = subprocess.run(["lintian", "--allow-root", deb], capture_output=True, text=True,
                                        timeout=TIMEOUT)
                found = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
                self.assertEqual(found, [], result.stdout + result.stderr)

    def test_installed_cli_signs_in(self):
        cli = os.path.join(self.root, "usr/bin/kelda-cli")
        result = subprocess.run([cli, *self.settings("cli"), "login", "demo"], env=self.env("cli"),
                                capture_output=True, text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("signed in as demo", result.stderr)
        # The engine host it started, the installed kelda-bridge in libexec, is asked to leave.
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
        version = subprocess.run([cli, "--version"], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual((version.returncode, version.stdout.split()[0]), (0, "kelda-cli"))

    def test_completions_and_man_pages_name_every_command(self):
        cli = os.path.join(self.root, "usr/bin/kelda-cli")
        help_text = subprocess.run([cli, "--help"], capture_output=True, text=True, timeout=TIMEOUT).stdout
        section = help_text.split("Subcommands:", 1)[1].split("\n\n", 1)[0]
        commands = {line.split()[0] for line in section.splitlines() if line.strip()}
        self.assertIn("tasks", commands)
        share = os.path.join(self.root, "usr/share")
        with open(os.path.join(share, "bash-completion/completions/kelda-cli")) as bash:
            listed = re.search(r'commands="([^"]*)"', bash.read()).group(1).split()
        self.assertEqual(set(listed), commands)
        for path in ("zsh/vendor-completions/_kelda-cli", "fish/vendor_completions.d/kelda-cli.fish"):
            with open(os.path.join(share, path)) as completion:
                text = completion.read()
            for command in commands:
                self.assertRegex(text, r"\b%s\b" % command, path)
        for command in commands:
            self.assertTrue(os.path.exists(os.path.join(share, "man/man1/kelda-cli-%s.1.gz" % command)), command)

    def test_installed_bridge_signs_in(self):
        bridge = os.path.join(self.root, "usr/libexec/kelda/kelda-bridge")
        call = json.dumps({"call": "login", "args": ["demo", "demo", False, False, {"callback": True}]})
        # From libexec/kelda/ it finds the one installed kdconfig.ini.
        ini = json.dumps({"call": "getIniInfo", "args": []})
        result = subprocess.run([bridge, *self.settings("bridge")], env=self.env("bridge"),
                                input=call + "\n" + ini + "\n", capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        answers = [json.loads(line) for line in result.stdout.splitlines()]
        login = [a for a in answers if a.get("answer") == "login"]
        self.assertEqual(len(login), 1, result.stdout)
        self.assertEqual(json.loads(login[0]["values"][0])["status"], 0)
        [settings] = [a for a in answers if a.get("call") == "getIniInfo"]
        self.assertEqual(json.loads(settings["result"])["kdExAppUrl"], "files/")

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
