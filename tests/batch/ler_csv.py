"""Reads the CSV log at argv[1] as a spreadsheet or a script would, with Python's
csv module, and prints its records as a JSON list of lists of texts."""
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    json.dump(list(csv.reader(f)), sys.stdout, ensure_ascii=False)
