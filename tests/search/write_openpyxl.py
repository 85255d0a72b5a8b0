#!/usr/bin/python3
"""Writes the reader's comparison workbook with openpyxl.

Usage: write_openpyxl.py OUT.xlsx
"""
import datetime
import sys

import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Niezabudowane"
ws.append(["Numer transakcji", "Data transakcji", "Cena transakcji brutto [zł]", "Id działek"])
ws.append(["PL.1", datetime.date(2021, 5, 4), 300000, "020101_1.0001.123/4\n020101_1.0001.124"])
ws.append(["Łąka & staw <1>", 1234.5, True, -0.25])
ws["B2"].number_format = "yyyy-mm-dd"
wb.create_sheet("Lokalowe").append(["Id lokali", "Powierzchnia lokali łącznie [m2]"])
wb.save(sys.argv[1])
