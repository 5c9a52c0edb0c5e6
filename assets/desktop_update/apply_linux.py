#!/usr/bin/env python3
"""The apply step of a desktop update handover, run by systemd-run outside the application.

Installing an update is not part of this build: the step reads the request it was handed,
changes nothing, and reports in result.json, beside the request, that it stopped before
stopping the application, so the application keeps running as it is and may try again.
"""
import argparse
import json
import os
import sys


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--request", required=True)
    parser.add_argument("--unit", required=True)
    arguments = parser.parse_args()
    with open(arguments.request, encoding="utf-8") as request:
        json.load(request)
    result = os.path.join(os.path.dirname(os.path.abspath(arguments.request)), "result.json")
    written = result + ".tmp"
    with open(written, "w", encoding="utf-8") as out:
        json.dump({"state": "failed_before_stop"}, out)
    os.replace(written, result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
