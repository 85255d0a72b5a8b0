#!/usr/bin/python3
"""Reads a workbook with openpyxl and prints what the export tests check, as JSON.

Usage: dump_workbook.py WORKBOOK.xlsx
"""
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter


def color(c):
    if c is None or c.type != "rgb":
        return None
    return c.rgb


def cell_info(cell):
    font = cell.font
    fill = cell.fill
    return {
        "v": cell.value,
        "t": cell.data_type,
        "fmt": cell.number_format,
        "valign": cell.alignment.vertical,
        "wrap": bool(cell.alignment.wrap_text),
        "bold": bool(font.b),
        "font": color(font.color) if font is not None else None,
        "fill": color(fill.fgColor) if fill is not None and fill.fill_type == "solid" else None,
    }


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    out = []
    for ws in wb.worksheets:
        widths = []
        for c in range(1, ws.max_column + 1):
            dim = ws.column_dimensions.get(get_column_letter(c))
            widths.append(dim.width if dim is not None else None)
        out.append({
            "title": ws.title,
            "freeze": ws.freeze_panes,
            "filter": ws.auto_filter.ref,
            "header_height": ws.row_dimensions[1].height,
            "max_row": ws.max_row,
            "max_column": ws.max_column,
            "widths": widths,
            "rows": [[cell_info(c) for c in row] for row in ws.iter_rows()],
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
