#!/usr/bin/env python3
"""Builds three admission requests and prints their request digests.

Independent of the engine's encoder: the JSON is laid out here by hand rules
(compact, members in the documented order, <, > and & escaped, absent values
null) and hashed with hashlib. Prints "name sha256:..." lines.
"""
import hashlib
import json


def enc(value):
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def voice(speaker="", ref_audio=None, instruct=""):
    return {"Instruct": instruct, "Speaker": speaker, "RefAudio": ref_audio, "RefText": ""}


requests = {
    "image": {
        "task": {"kind": "image", "image": {"Prompt": "a <b> & c", "Seed": 0, "Width": 512}},
        "provider": {"Provider": "local", "Model": "flux", "Profile": ""},
        "cost": {"Ceiling": {"Amount": 2.5, "Unit": "usd"}, "UnpricedConsent": False},
        "labels": {"a": "2", "z": "1"},
    },
    "speech": {
        "task": {"kind": "speech", "speech": {
            "Text": "Hi\nthere \u00e9", "Instruct": "", "LangCode": "en",
            "Voice": voice(speaker="Vivian", ref_audio="UklGRg=="),
            "Temperature": 0.7, "TopK": 0, "TopP": 0, "RepetitionPenalty": 0}},
        "provider": {"Provider": "local", "Model": "qwen", "Profile": ""},
        "cost": {"Ceiling": None, "UnpricedConsent": True},
    },
    "dialogue": {
        "task": {"kind": "dialogue", "dialogue": {
            "Lines": [{"Role": "A", "Voice": voice(), "Text": "x", "Language": "en"}],
            "PauseSeconds": 0.25}},
        "provider": {"Provider": "local", "Model": "qwen", "Profile": ""},
        "cost": {"Ceiling": None, "UnpricedConsent": True},
    },
}

for name in ("image", "speech", "dialogue"):
    print(name, "sha256:" + hashlib.sha256(enc(requests[name]).encode()).hexdigest())
