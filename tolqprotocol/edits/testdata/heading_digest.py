# The heading-pair proposal digests, computed apart from the library: reads
# a JSON list of cases {"sourceHash", "canonical", "retired"} (two source
# spans) on standard input and prints, for each, its source digest and its
# equivalence digest on one line.
import copy
import hashlib
import json
import sys


def digest(record):
    text = json.dumps(record, ensure_ascii=False, separators=(",", ":"))
    return "sha256:" + hashlib.sha256(text.encode("utf-8")).hexdigest()


def span(s):
    return {"lineNumber": s["lineNumber"], "lineText": s["lineText"], "startByte": s["startByte"],
            "endByte": s["endByte"], "sourcePhrase": s["sourcePhrase"]}


def evidence(case):
    a, b = span(case["canonical"]), span(case["retired"])
    # Smaller line number first, then smaller start byte; the canonical
    # heading first when both are equal.
    if (b["lineNumber"], b["startByte"]) < (a["lineNumber"], a["startByte"]):
        a, b = b, a
    return {"sourceHash": case["sourceHash"], "headings": [a, b]}


def equivalent(record):
    out = copy.deepcopy(record)
    out["sourceHash"] = ""
    for h in out["headings"]:
        h["lineNumber"] = 0
    a, b = out["headings"]
    if (b["lineText"].encode("utf-8"), b["startByte"], b["endByte"]) < \
            (a["lineText"].encode("utf-8"), a["startByte"], a["endByte"]):
        out["headings"] = [b, a]
    return out


for case in json.load(sys.stdin):
    record = evidence(case)
    print(digest(record), digest(equivalent(record)))
