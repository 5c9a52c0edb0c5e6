"""A stand-in for the document worker: reads one request line and answers as the operation asks.

echo        -> ok, with the request, the full command line, the environment and the directory
refuse      -> not ok, with args["code"] as the code (left out when args has no "code")
fail        -> exits with status 3
flood       -> writes args["size"] characters, not JSON
not_object  -> a JSON list
owner_import -> ok, with an id made of "owner" (or "guest" without "--owner"), args["selection_origin"]
               and the file's name, joined by "-"; a file named "no-id.txt" gets a reply without an id
wait        -> creates args["marker"], says so on its output (an event for the waiting test), then
               waits to be stopped
"""
import json
import os
import sys
import time

request = json.loads(sys.stdin.readline())
operation = request["operation"]
args = request["args"]

if operation == "echo":
    print(json.dumps({"ok": True, "result": {
        "request": request, "argv": sys.orig_argv, "env": dict(os.environ), "cwd": os.getcwd()}}))
elif operation == "refuse":
    reply = {"ok": False}
    if "code" in args:
        reply["code"] = args["code"]
    print(json.dumps(reply))
elif operation == "fail":
    sys.exit(3)
elif operation == "flood":
    sys.stdout.write("x" * args["size"])
elif operation == "owner_import":
    name = os.path.basename(args["path"])
    result = {}
    if name != "no-id.txt":
        role = "owner" if "--owner" in sys.argv else "guest"
        result["id"] = "-".join([role, args["selection_origin"], name])
    print(json.dumps({"ok": True, "result": result}))
elif operation == "not_object":
    print("[1]")
elif operation == "wait":
    open(args["marker"], "w").close()
    print("waiting", flush=True)
    while True:
        time.sleep(60)
