"""A real kelda-sample-service on a free loopback port, for the Python tests that drive Kelda's programs."""
import os
import subprocess


class SampleService:
    def __init__(self, program=None):
        program = program or os.environ["KELDA_SAMPLE_SERVICE"]
        self.process = subprocess.Popen([program, "--bind", "127.0.0.1", "--port", "0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        first = self.process.stdout.readline().decode().strip()
        if not first.startswith("listening "):
            raise RuntimeError("sample service did not start: " + first)
        self.base = first.split(" ", 1)[1]
        if not self.base.endswith("/"):
            self.base += "/"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
