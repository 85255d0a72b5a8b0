#!/usr/bin/python3
"""Reads an analysis workbook with openpyxl and prints what the tests check, as JSON.

Usage: dump_analysis_workbook.py WORKBOOK.xlsx
"""
import datetime
import json
import sys

import openpyxl


def value(v):
    if isinstance(v, (datetime.datetime, datetime.date)):
        return v.strftime("%Y-%m-%d")
    return v


def charts(sheet):
    out = []
    for ch in sheet._charts:
        series = []
        for s in ch.series:
            series.append({
                "x": s.xVal.numRef.f if s.xVal is not None and s.xVal.numRef is not None else None,
                "y": s.yVal.numRef.f if s.yVal is not None and s.yVal.numRef is not None else None,
                "trendline": s.trendline.trendlineType if s.trendline is not None else None,
            })
        out.append({"type": ch.tagname, "series": series})
    return out


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    out = {"sheet_order": wb.sheetnames}
    for cs in wb.chartsheets:
        out[cs.title] = {"chartsheet": True, "charts": charts(cs)}
    for ws in wb.worksheets:
        out[ws.title] = {
            "rows": [[value(c.value) for c in row] for row in ws.iter_rows()],
            "formats": [[c.number_format for c in row] for row in ws.iter_rows()],
            "freeze": ws.freeze_panes,
            "filter": ws.auto_filter.ref,
            "charts": charts(ws),
        }
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
