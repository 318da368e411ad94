#!/usr/bin/python3
"""Reads the book list as a screen reader does, with books in the download folder.

Run it through scripts/a11y_books.sh, which gives it a display and a session
bus of its own. It writes a few small DAISY books into a temporary download
folder, starts the program, waits for the first scan to fill the list, prints
every row of the list as the accessibility bus gives it (name, description,
states of the title cell), unticks the first book through the cell's action
and reads it again (one more book, held open by this script, must read as
not ticked and not available), and with a second argument saves a screenshot there.
The exit code is the number of problems found (0 when all is well).

Usage: a11y_books.py path/to/KavreloMinnesKort [screenshot.png]
"""
import os
import subprocess
import sys
import tempfile
import time
import zipfile

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_dump import find_app, start_program, state_names, wait_for  # noqa: E402

BOOKS = [
    ("roda-rummet.zip", "MTM-1001", "Röda rummet", "August Strindberg", "Anna Läsare",
     "Arvid Falk lämnar ämbetsmannabanan för att bli författare i 1870-talets Stockholm."),
    ("gosta-berling.zip", "MTM-1002", "Gösta Berlings saga", "Selma Lagerlöf", "Bertil Uppläsare",
     "Berättelsen om den avsatte prästen Gösta Berling och kavaljererna på Ekeby."),
    ("utvandrarna.zip", "MTM-1003", "Utvandrarna", "Vilhelm Moberg", "", ""),
]
# Held open by this script while the program runs: another process has it,
# so the list shows it grey and it cannot be ticked.
HELD = ("nedladdas.zip", "MTM-1004", "Kristina från Duvemåla", "Vilhelm Moberg", "", "")


def meta(name, content):
    return '    <meta name="%s" content="%s"/>\n' % (name, content) if content else ""


def write_book(path, ident, title, author, narrator, description):
    smil = ('<?xml version="1.0" encoding="UTF-8"?>\n<smil>\n  <head>\n' + meta("dc:identifier", ident)
            + meta("dc:title", title) + '  </head>\n  <body/>\n</smil>\n')
    ncc = ('<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml">\n  <head>\n'
           + meta("dc:title", title) + meta("dc:creator", author) + meta("ncc:narrator", narrator)
           + meta("dc:description", description) + '  </head>\n  <body/>\n</html>\n')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("master.smil", smil)
        z.writestr("ncc.html", ncc)
        z.writestr("a0001.mp3", os.urandom(300000))


def find(acc, role, depth=0):
    if acc is None or depth > 12:
        return None
    if acc.getRole() == role:
        return acc
    for i in range(acc.childCount):
        found = find(acc.getChildAtIndex(i), role, depth + 1)
        if found is not None:
            return found
    return None


def print_rows(table):
    t = table.queryTable()
    headers = [t.getColumnHeader(c).name for c in range(t.nColumns)]
    print("list %r: %d rows, columns %s" % (table.name, t.nRows, headers))
    for r in range(t.nRows):
        cell = t.getAccessibleAt(r, 0)
        print("  row %d: %r" % (r, cell.name))
        print("         description: %r" % cell.description)
        print("         states: %s" % ",".join(state_names(cell)))
        print("         cells: %s" % [t.getAccessibleAt(r, c).name for c in range(1, t.nColumns)])


def main():
    program = os.path.abspath(sys.argv[1])
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    problems = []
    with tempfile.TemporaryDirectory(prefix="kavrelo-books-") as home:
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads)
        for book in BOOKS + [HELD]:
            write_book(os.path.join(downloads, book[0]), *book[1:])
        held = open(os.path.join(downloads, HELD[0]), "rb")
        proc = start_program(program, home)
        try:
            app = find_app()
            if app is None:
                print("the program did not appear on the accessibility bus")
                return 1
            table = wait_for(lambda: find(app, pyatspi.ROLE_TREE) or find(app, pyatspi.ROLE_TABLE), 10)
            if table is None:
                print("no book list on the accessibility bus")
                return 1
            # The first scan comes five seconds after start-up.
            if not wait_for(lambda: table.queryTable().nRows == len(BOOKS) + 1, 15):
                problems.append("the list did not fill with %d books" % (len(BOOKS) + 1))
            time.sleep(0.5)
            if not table.name:
                problems.append("the list has no name")
            print_rows(table)
            t = table.queryTable()
            for r in range(t.nRows):
                cell = t.getAccessibleAt(r, 0)
                held_row = cell.name.startswith(HELD[2])
                if ("checked" in state_names(cell)) == held_row:
                    problems.append("row %d does not say whether it is ticked: %s" % (r, state_names(cell)))
                if held_row and "tillgänglig" not in cell.description:
                    problems.append("the held book does not say it cannot be ticked")
            if t.nRows:
                cell = t.getAccessibleAt(0, 0)
                action = cell.queryAction()
                if action.nActions != 1 or action.getName(0) != "toggle":
                    problems.append("the first row's check box has no action 'toggle'")
                action.doAction(0)
                if not wait_for(lambda: "checked" not in state_names(t.getAccessibleAt(0, 0)), 3):
                    problems.append("the first row's action did not untick it")
                print("after the first row's action: %s" % ",".join(state_names(t.getAccessibleAt(0, 0))))
            if screenshot:
                subprocess.run(["import", "-window", "root", screenshot], check=False)
            for p in problems:
                print("PROBLEM:", p)
            print("%d problem(s)" % len(problems))
            return len(problems)
        finally:
            held.close()
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()


if __name__ == "__main__":
    sys.exit(main())
