#!/usr/bin/env python3
"""Reads one --list table in its three forms and checks that they agree.

    check_list_formats.py TABLE.tsv TABLE.csv TABLE.json

The CSV is read by the csv module and must end every record with CR LF;
the JSON is read by the json module and must be an array of objects whose
keys are the TSV header's names in order, numbers as numbers and null where
the TSV has "-". Prints "N rows agree" or the first differences; exit 1 then.
"""
import csv
import json
import sys

NUMBERS = {"number", "chunk", "width", "height", "palette"}

tsv_path, csv_path, json_path = sys.argv[1:4]
problems = []

with open(tsv_path, encoding="utf-8", newline="") as f:
    tsv_text = f.read()
if not tsv_text.endswith("\n") or "\r" in tsv_text:
    problems.append("the TSV lines do not end in a bare line feed")
tsv_rows = [line.split("\t") for line in tsv_text.split("\n")[:-1]]
header, body = tsv_rows[0], tsv_rows[1:]

raw_csv = open(csv_path, "rb").read()
if raw_csv.count(b"\n") != raw_csv.count(b"\r\n") or not raw_csv.endswith(b"\r\n"):
    problems.append("a CSV record does not end in CR LF")
with open(csv_path, encoding="utf-8", newline="") as f:
    csv_rows = list(csv.reader(f, strict=True))
if csv_rows != tsv_rows:
    diff = next((i for i, (a, b) in enumerate(zip(csv_rows, tsv_rows)) if a != b), min(len(csv_rows), len(tsv_rows)))
    problems.append(f"CSV row {diff} differs: {csv_rows[diff:diff + 1]} against {tsv_rows[diff:diff + 1]} "
                    f"({len(csv_rows)} and {len(tsv_rows)} rows)")

with open(json_path, encoding="utf-8") as f:
    document = json.load(f)
if not isinstance(document, list) or len(document) != len(body):
    problems.append(f"the JSON is not an array of {len(body)} objects")
    document = []


def as_tsv_field(name, value):
    if value is None:
        return "-"
    if name in NUMBERS:
        if not isinstance(value, int) or isinstance(value, bool):
            return f"<{name} is not a number: {value!r}>"
        return str(value)
    if not isinstance(value, str) or value == "-":
        return f"<{name} is not a text: {value!r}>"
    return value


for i, (item, row) in enumerate(zip(document, body)):
    if not isinstance(item, dict) or list(item) != header:
        problems.append(f"JSON object {i} has the keys {list(item) if isinstance(item, dict) else item!r}")
    elif [as_tsv_field(k, item[k]) for k in header] != row:
        problems.append(f"JSON object {i} {item} differs from {row}")
    if len(problems) > 5:
        break

for p in problems[:6]:
    print(p)
if problems:
    sys.exit(1)
print(f"{len(body)} rows agree")
