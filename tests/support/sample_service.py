"""A real kelda-sample-service on a free loopback port, for the Python tests that drive Kelda's programs."""
import json
import os
import select
import subprocess
import time
import urllib.request

START_WAIT = 30  # seconds for the service's first line


class SampleService:
    """Starts the service and waits for its "listening http://HOST:PORT/" line; `extra` are further options
    (faults, throttling). Stop it with stop(), or use it as a context manager."""

    def __init__(self, *extra, program=None):
        program = program or os.environ["KELDA_SAMPLE_SERVICE"]
        self.process = subprocess.Popen([program, "--bind", "127.0.0.1", "--port", "0", *extra],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            first = self._first_line()
            if not first.startswith("listening "):
                raise RuntimeError("sample service did not start: " + first)
        except BaseException:
            self.stop()
            raise
        self.base = first.split(" ", 1)[1]
        if not self.base.endswith("/"):
            self.base += "/"

    def _first_line(self):
        # Read without Python's buffering, so that nothing waits past the deadline for more than the line.
        fd = self.process.stdout.fileno()
        deadline = time.monotonic() + START_WAIT
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise RuntimeError("sample service wrote no first line in %d s" % START_WAIT)
            chunk = os.read(fd, 1)
            if not chunk:
                break
            line += chunk
        return line.decode("utf-8", "replace").strip()

    @property
    def url(self):
        """The open-API base, ending with "/"."""
        return self.base

    @property
    def download_service(self):
        return self.base + "api-beta"

    def faults(self, **changes):
        request = urllib.request.Request(self.base + "_sample/faults", data=json.dumps(changes).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=30) as answer:
            answer.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=30)
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
