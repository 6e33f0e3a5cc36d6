#!/usr/bin/python3
"""openpyxl, the peer of the catalogue workbook benchmark (bench/bench_catalog.sh).

write FILE ROWS OPTIONS  writes the benchmark catalogue sheet: the same cells
                         bench_workbook.cpp writes, every cell in the text
                         format "@", notes on the header cells
read FILE                loads the workbook (comments included) and reads every
                         cell of "Sheet1"
Prints what it did and the seconds it took as one JSON line.
"""
import json
import sys
import time

import openpyxl
from openpyxl.comments import Comment

HEADERS = ["ID", "Type", "PrimaryDirectory", "SecondaryDirectory", "GroupName", "ItemName",
           "ItemType", "ItemCmd1", "ItemCmd2", "ItemValue", "Option", "DescInfo"]
REQUIRED = "Required field with 63 characters maximum."
NOTES = {1: "Fill in as follows:\nIndoor\nDoor\nVideo Phone\nAccess Control", 2: REQUIRED, 3: REQUIRED,
         4: REQUIRED, 5: REQUIRED, 6: "Fill in as follows:\n0\uff1aSelection\n1\uff1aInput\n2\uff1aPool",
         7: "Required field with a valid command."}


def bench_row(i, options):
    cell = "".join(f"Option {o}:{o};" for o in range(options))
    return [str(i + 1), "Indoor", f"Directory {i // 1000}", f"Leaf {i // 100}", f"Group {i // 20}",
            f"Item {i}", "0", f"Config.Bench.Item{i}.Value", "", "0", cell, f"Benchmark item {i}"]


def write(path, rows, options):
    start = time.monotonic()
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for r, values in enumerate([HEADERS] + [bench_row(i, options) for i in range(rows)], start=1):
        for c, value in enumerate(values, start=1):
            cell = ws.cell(row=r, column=c, value=value if value else None)
            cell.number_format = "@"
    for column, text in NOTES.items():
        ws.cell(row=1, column=column + 1).comment = Comment(text, "Torvane")
    wb.save(path)
    return {"wrote": rows, "seconds": round(time.monotonic() - start, 3)}


def read(path):
    start = time.monotonic()
    wb = openpyxl.load_workbook(path)
    ws = wb["Sheet1"]
    cells = comments = 0
    for row in ws.iter_rows():
        for cell in row:
            cells += 1
            if cell.comment is not None:
                comments += 1
    return {"rows": ws.max_row, "cells": cells, "comments": comments,
            "seconds": round(time.monotonic() - start, 3)}


def main(argv):
    if len(argv) == 5 and argv[1] == "write":
        print(json.dumps(write(argv[2], int(argv[3]), int(argv[4]))))
    elif len(argv) == 3 and argv[1] == "read":
        print(json.dumps(read(argv[2])))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
