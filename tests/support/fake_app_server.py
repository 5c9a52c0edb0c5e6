#!/usr/bin/python3
r"""A scripted stand-in for the agent's app-server, for faults the real one does not produce.

It reads JSON lines on standard input and answers each request by the actions that the JSON
object in FAKE_APP_SERVER_SCRIPT lists for its method, in order:
  {"reply": R}       the reply {"id": <id>, "result": R}
  {"error": E}       the reply {"id": <id>, "error": E}
  {"write": X}       a string X written as it stands (no line end added; a lone surrogate
                     \udcXX stands for the raw byte XX), or an object X as one line, with every
                     "$id" in it replaced by the request's id; with "repeat": N, written N times
  {"silent": true}   no reply; the request is remembered as the last unanswered one
  {"late": true}     the reply {"id": <last unanswered id>, "result": {"late": true}}
  {"report": true}   the reply with its arguments, working directory, environment and every
                     line it has received
  {"exit": N}        ends with status N
  {"kill": N}        sends itself signal N
An action with "when": {K: V, ...} runs only for a request whose params hold every K with V
(a V of null also matches a missing K).
A method the script does not name is answered with {"id": <id>, "method": <method>}, except
"account/read", answered as by an agent that needs no sign-in.
With FAKE_APP_SERVER_LOG set, every line received is also appended to that file as it comes.
With FAKE_APP_SERVER_ON_TERM "exit" or "ignore", the end of the input no longer ends it: a SIGTERM
appends the line "SIGTERM" to the log and then ends it with status 0, or is ignored; the log
starts with the line "pid <its process id>".
"""
import json
import os
import signal
import sys

script = json.loads(os.environ.get("FAKE_APP_SERVER_SCRIPT", "{}"))
log_path = os.environ.get("FAKE_APP_SERVER_LOG")
received = []
unanswered = None


def write_line(message):
    sys.stdout.write(json.dumps(message, separators=(",", ":"), ensure_ascii=False) + "\n")


def with_id(value, request_id):
    if value == "$id":
        return request_id
    if isinstance(value, dict):
        return {key: with_id(item, request_id) for key, item in value.items()}
    if isinstance(value, list):
        return [with_id(item, request_id) for item in value]
    return value


def run(action, request_id):
    global unanswered
    if "reply" in action:
        write_line({"id": request_id, "result": action["reply"]})
    elif "error" in action:
        write_line({"id": request_id, "error": action["error"]})
    elif "write" in action:
        repeat = action.get("repeat", 1)
        if isinstance(action["write"], str):
            sys.stdout.flush()
            sys.stdout.buffer.write(action["write"].encode("utf-8", "surrogateescape") * repeat)
        else:
            for _ in range(repeat):
                write_line(with_id(action["write"], request_id))
    elif "silent" in action:
        unanswered = request_id
    elif "late" in action:
        write_line({"id": unanswered, "result": {"late": True}})
    elif "report" in action:
        write_line({"id": request_id, "result": {
            "argv": sys.argv[1:], "cwd": os.getcwd(), "environment": dict(os.environ), "received": received}})
    elif "exit" in action:
        sys.stdout.flush()
        os._exit(action["exit"])
    elif "kill" in action:
        sys.stdout.flush()
        os.kill(os.getpid(), action["kill"])
    sys.stdout.flush()


def main():
    for line in sys.stdin:
        line = line.rstrip("\n")
        received.append(line)
        if log_path:
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(line + "\n")
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if not isinstance(message, dict) or "method" not in message or "id" not in message:
            continue
        method, request_id = message["method"], message["id"]
        actions = script.get(method)
        if actions is None and method == "account/read":
            actions = [{"reply": {"account": None, "requiresOpenaiAuth": False}}]
        elif actions is None:
            actions = [{"reply": {"id": request_id, "method": method}}]
        params = message.get("params") or {}
        for action in actions:
            if all(params.get(key) == value for key, value in action.get("when", {}).items()):
                run(action, request_id)


def on_term(number, frame):
    if log_path:
        with open(log_path, "a", encoding="utf-8") as log:
            log.write("SIGTERM\n")
    if on_term_action == "exit":
        os._exit(0)


on_term_action = os.environ.get("FAKE_APP_SERVER_ON_TERM")
if on_term_action in ("exit", "ignore"):
    signal.signal(signal.SIGTERM, on_term)
    if log_path:
        with open(log_path, "a", encoding="utf-8") as log:
            log.write("pid %d\n" % os.getpid())
main()
while on_term_action in ("exit", "ignore"):
    signal.pause()
