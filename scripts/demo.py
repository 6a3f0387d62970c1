#!/usr/bin/env python3
"""Kelda's main job, headless: sign in to the sample service, download a task with every content type, watch its
progress, browse the first page of what arrived and export it. Talks to kelda-bridge as a page would, one JSON
call per line."""
import json
import os
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
work = tempfile.mkdtemp(prefix="kelda-demo-")
service = subprocess.Popen([f"{build}/tools/sample-service/kelda-sample-service", "--port", "0"],
                           stdout=subprocess.PIPE, text=True)
base = service.stdout.readline().split()[1]
print(f"sample service: {base}  (user demo, password demo)")
print(f"data folder:    {work}  (diagnostics in bridge.log)")
bridge = subprocess.Popen([f"{build}/src/bridge/kelda-bridge", "--data-dir", f"{work}/data", "--open-api", base,
                           "--download-service", base + "api-beta"],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(f"{work}/bridge.log", "w"),
                          text=True,
                          env=dict(os.environ, XDG_RUNTIME_DIR=work))
CB = {"callback": True}


def call(name, *args):
    bridge.stdin.write(json.dumps({"call": name, "args": list(args)}) + "\n")
    bridge.stdin.flush()
    while True:
        line = json.loads(bridge.stdout.readline())
        if line.get("answer") == name:
            return line["values"]


def finish(code):
    bridge.stdin.close()
    bridge.wait(timeout=60)
    service.terminate()
    sys.exit(code)


login = json.loads(call("login", "demo", "demo", False, False, CB)[0])
if login["status"] != 0:
    print("sign-in failed:", login)
    finish(1)
print(f"signed in, PDF quota {login['MaxCntOnPDF']}, already used {login['CntOnPDF']}")

task = {"id": "demo", "downid": "demo-1", "srchExpr": "sample=200", "downType": 1, "byteCheck": 0x3F,
        "sumPat": 200, "fileDes": "demo task", "desFullPath": f"{work}/tasks/demo.pt"}
ok, err = call("newDownTask", json.dumps(task), CB)
print("task created" if ok else f"task refused: {err}")
if not ok:
    finish(1)

status = 1
for _ in range(600):
    listing = json.loads(call("getDownTask", "getType=0&from=0&to=1", CB)[0])
    status = listing["results"][0]["downStatus"]
    detail = json.loads(call("getTaskDownloaded", "id=demo&downid=demo-1", CB)[0] or "{}")
    parts = ", ".join(f"{d['typeName']} {d['sumOK']}/{d['sumSel']}" for d in detail.get("detail", []))
    print(f"\rstatus {status}: {parts}      ", end="", flush=True)
    if status in (4, 5):
        break
    time.sleep(0.5)
print()
if status != 4:
    print("the task did not complete")
    finish(1)

page = json.loads(call("browseTaskPatent", json.dumps(
    {"id": "demo", "downid": "demo-1", "exp": [], "displayCols": "title,pubNumber,pubDate", "from": 0, "to": 5}),
    CB)[0])
for row in page.get("results", []):
    print(" ", row.get("pubNumber", ""), row.get("pubDate", ""), row.get("title", ""))
os.makedirs(f"{work}/export", exist_ok=True)
ok, text = call("exportTaskData", "demo", "demo-1", 1 | 8, 0x7FFFFFFF, f"{work}/export", CB)
print(f"export {'written to ' + work + '/export' if ok else 'failed: ' + text}")
finish(0 if ok else 1)
