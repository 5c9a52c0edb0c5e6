"""A stand-in for the document worker: reads one request line and answers as the operation asks.

Every request is appended to <root>/received.jsonl as {"operation", "args", "owner"}, <root>
being the folder after "--root". A reply in <root>/replies.json under the operation's name
(the whole reply object) is given as it stands; otherwise:

echo        -> ok, with the request, the full command line, the environment and the directory
refuse      -> not ok, with args["code"] as the code (left out when args has no "code")
fail        -> exits with status 3
flood       -> writes args["size"] characters, not JSON
not_object  -> a JSON list
owner_import -> with args["selection_origin"]: ok, with an id made of "owner" (or "guest" without
               "--owner"), args["selection_origin"] and the file's name, joined by "-"; a file
               named "no-id.txt" gets a reply without an id. Without it: the preview of the
               file, one block "line:N" per line, with the file's name as id and name
wait        -> creates args["marker"], says so on its output (an event for the waiting test), then
               waits to be stopped
list, compare, calculate, compose, owner_preview_artifact, preview, owner_prepare_save,
owner_apply_save -> a small plausible result (see the functions below)
"""
import json
import os
import sys
import time


def root():
    return sys.argv[sys.argv.index("--root") + 1]


def file_preview(path):
    name = os.path.basename(path)
    with open(path, encoding="utf-8") as text:
        lines = text.read().split("\n")
    blocks = [{"locator": "line:%d" % number, "text": line} for number, line in enumerate(lines, start=1)]
    return {"id": name, "name": name, "blocks": blocks}


def canned(operation, args):
    if operation == "list":
        return {"artifacts": [], "capabilities": {"ocr_available": False}}
    if operation == "owner_import":
        return file_preview(args["path"])
    if operation == "compare":
        return {"changes": []}
    if operation == "calculate":
        return {"value": "0", "expression": args["expression"]}
    if operation == "compose":
        return {"id": "result-1", "name": args["name"], "size": 10, "sources": args["sources"]}
    if operation == "owner_preview_artifact":
        return {"id": args["artifact_id"], "name": args["artifact_id"], "blocks": []}
    if operation == "preview":
        return {"id": args["ident"], "name": args["ident"], "blocks": []}
    if operation == "owner_prepare_save":
        exists = os.path.exists(args["destination"])
        return {"id": "save-1", "confirmation_digest": "digest-1", "expected_old": "old" if exists else None}
    if operation == "owner_apply_save":
        return {"phase": "verified"}
    return None


request = json.loads(sys.stdin.readline())
operation = request["operation"]
args = request["args"]
with open(os.path.join(root(), "received.jsonl"), "a", encoding="utf-8") as log:
    log.write(json.dumps({"operation": operation, "args": args, "owner": "--owner" in sys.argv}) + "\n")
try:
    with open(os.path.join(root(), "replies.json"), encoding="utf-8") as replies:
        given = json.load(replies)
except FileNotFoundError:
    given = {}

if operation in given:
    print(json.dumps(given[operation]))
elif operation == "echo":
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
elif operation == "owner_import" and "selection_origin" in args:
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
else:
    print(json.dumps({"ok": True, "result": canned(operation, args)}))
