# Reads one JSON question per line: {"kind": "entity", "claim": <entity appearance document>, "action": ..., "target": ...}
# or {"kind": "reference", "claim": <reference document>, "referentId": ...}, and prints for each the source digest and
# the equivalence digest of the proposal evidence, built here from the claim's own members, separated by a space.
import hashlib
import json
import sys


def digest(record):
    text = json.dumps(record, ensure_ascii=False, separators=(",", ":"))
    return "sha256:" + hashlib.sha256(text.encode("utf-8")).hexdigest()


def span(claim):
    return {"sourceHash": claim["sourceHash"], "lineNumber": claim["lineNumber"], "startByte": claim["startByte"],
            "endByte": claim["endByte"], "sourcePhrase": claim["sourcePhrase"]}


def evidence(question):
    claim = question["claim"]
    record = span(claim)
    if question["kind"] == "entity":
        record.update(entityKind=claim["entityKind"], action=question["action"], target=question["target"])
    else:
        if claim.get("speakerCharacterId"):
            record["speakerCharacterId"] = claim["speakerCharacterId"]
        record.update(referentKind=claim["referentKind"], referent=question["referentId"] or "undecided")
    return record


for line in sys.stdin:
    if not line.strip():
        continue
    record = evidence(json.loads(line))
    source = digest(record)
    record["sourceHash"] = ""
    record["lineNumber"] = 0
    print(source, digest(record))
