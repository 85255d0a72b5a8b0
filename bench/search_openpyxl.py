#!/usr/bin/python3
"""The same identifier search as `meridora --search … --teryt …`, with openpyxl
in read-only mode: row text of the non-empty cells joined by spaces, lower
case, one hit per sheet at its first matching row.

Usage: search_openpyxl.py QUERY WORKBOOK.xlsx...
"""
import sys

import openpyxl

query = sys.argv[1].lower()
hits = 0
for path in sys.argv[2:]:
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    for ws in wb.worksheets:
        for row in ws.iter_rows(values_only=True):
            text = " ".join(str(v) for v in row if v is not None and v != "")
            if query in text.lower():
                print(f"{path}\t{ws.title}\t{text[:120]}")
                hits += 1
                break
    wb.close()
print(f"{hits} hits", file=sys.stderr)
