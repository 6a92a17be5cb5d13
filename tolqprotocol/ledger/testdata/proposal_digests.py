# Produced the golden digests of proposal_digests_test.cpp and model_decision_checks_test.cpp, the proposal digests of actions 4 and 5 in ledger_rich.json, and the relation candidate digests of the entity folder's relation_candidate_test.cpp.
import copy
import hashlib
import json

HASH = "sha256:" + "5" * 64
OTHER_HASH = "sha256:" + "6" * 64


def span(line, text, start, end):
    phrase = text.encode("utf-8")[start:end].decode("utf-8")
    return {"lineNumber": line, "lineText": text, "startByte": start, "endByte": end, "sourcePhrase": phrase}


def flat(source_hash, s):
    return {"sourceHash": source_hash, "lineNumber": s["lineNumber"], "startByte": s["startByte"],
            "endByte": s["endByte"], "sourcePhrase": s["sourcePhrase"]}


def zero_line(r):
    r["sourceHash"] = ""
    r["lineNumber"] = 0


def zero_relation(r):
    r["sourceHash"] = ""
    r["from"]["lineNumber"] = 0
    r["to"]["lineNumber"] = 0


def zero_headings(r):
    r["sourceHash"] = ""
    for h in r["headings"]:
        h["lineNumber"] = 0
    a, b = r["headings"]
    if (b["lineText"].encode(), b["startByte"], b["endByte"]) < (a["lineText"].encode(), a["startByte"], a["endByte"]):
        r["headings"] = [b, a]


def digests(record, normalise):
    def d(r):
        text = json.dumps(r, ensure_ascii=False, separators=(",", ":"))
        return "sha256:" + hashlib.sha256(text.encode("utf-8")).hexdigest()
    work = copy.deepcopy(record)
    source = d(work)
    normalise(work)
    return source, d(work)


KITCHEN = span(20, "INT. KITCHEN - NIGHT", 5, 12)
LAMP = span(15, "The lamp flickers.", 4, 8)
ODD = span(7, 'Zoë\'s "blue"\tbox\\lid\x07 — CAFÉ', 0, 28)
GARDEN = span(9, "EXT. GARDEN — DAY", 5, 11)

cases = {
    # The rich ledger fixture's model decisions.
    "fixture location": (dict(flat(HASH, KITCHEN), action="existing", target="location_01J0ABCDEFGHJKMNPQRSTVWXN2"),
                         zero_line),
    "fixture kind": (dict(flat(HASH, LAMP), action="reclassify", target="object"), zero_line),
    # Escapes, non-ASCII text and the members left out when empty.
    "kind": (dict(flat(HASH, ODD), action="reclassify", target="place"), zero_line),
    "location named": (dict(flat(HASH, ODD), action="new", target="location_01J0ABCDEFGHJKMNPQRSTVWXN3",
                            displayName="Café \"Sol\""), zero_line),
    "object bare": (dict(flat(HASH, ODD), action="existing", target="object_01J0ABCDEFGHJKMNPQRSTVWXB1"),
                    zero_line),
    "object full": (dict(flat(HASH, ODD), action="member", target="object_01J0ABCDEFGHJKMNPQRSTVWXB1",
                         displayNoun="music box", identityKind="set", member="lid"), zero_line),
    "entity": (dict(flat(HASH, LAMP), entityKind="object", action="identity",
                    target="object_01J0ABCDEFGHJKMNPQRSTVWXB2"), zero_line),
    "reference": (dict(flat(HASH, ODD), speakerCharacterId="character_01J0ABCDEFGHJKMNPQRSTVWXC1",
                       referentKind="character", referent="undecided"), zero_line),
    "relation": ({"sourceHash": HASH, "label": "owns", "from": ODD, "to": LAMP, "fromKind": "character",
                  "toKind": ""}, zero_relation),
    "heading": ({"sourceHash": HASH, "headings": [KITCHEN, GARDEN]}, zero_headings),
}

# The reference proposals of claims_test.cpp: the two-scene fixture's claims
# (claims_testing.cpp), its source hash taken over the same Fountain bytes.
FOUNTAIN = ("INT. KITCHEN - NIGHT\r\n\nAnna opens the old cellar door.\n\nBOB\n(quietly)\n"
            "She went to the garden.\n\nEXT. GARDEN - DAY\n\nRain falls on the garden wall\t\n\tand the gate.\n")
TWO_SCENE = "sha256:" + hashlib.sha256(FOUNTAIN.encode("utf-8")).hexdigest()
SHE = span(7, "She went to the garden.", 0, 3)
BOB = "character_00000000000000000000000001"
cases.update({
    "reference bound": (dict(flat(TWO_SCENE, SHE), speakerCharacterId=BOB, referentKind="entity",
                             referent="character_00000000000000000000000002"), zero_line),
    "reference refused": (dict(flat(TWO_SCENE, SHE), speakerCharacterId=BOB, referentKind="entity",
                               referent="undecided"), zero_line),
    "reference moved": (dict(flat(HASH, dict(SHE, lineNumber=9)), speakerCharacterId=BOB, referentKind="entity",
                             referent="undecided"), zero_line),
    "reference in action": (dict(flat(TWO_SCENE, span(3, "Anna opens the old cellar door.", 19, 25)),
                                 referentKind="object", referent="object_00000000000000000000000001"), zero_line),
})

# The relation candidate of the entity folder's test support (entity_testing.cpp): "Anna" opens
# "cellar door" on line 3, before and after its endpoints are linked to a character and an object.
ANNA = span(3, "Anna opens the old cellar door.", 0, 4)
DOOR = span(3, "Anna opens the old cellar door.", 19, 30)
cases.update({
    "relation candidate": ({"sourceHash": TWO_SCENE, "label": "opens", "from": ANNA, "to": DOOR, "fromKind": "",
                            "toKind": ""}, zero_relation),
    "relation candidate linked": ({"sourceHash": TWO_SCENE, "label": "opens", "from": ANNA, "to": DOOR,
                                   "fromKind": "character", "toKind": "object"}, zero_relation),
})

for name, (record, normalise) in cases.items():
    source, equivalence = digests(record, normalise)
    print(f"{name}\n  {json.dumps(record, ensure_ascii=False, separators=(',', ':'))}\n  {source}\n  {equivalence}")
