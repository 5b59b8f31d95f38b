#!/usr/bin/env python3
"""Writes HTMLEntities.inc, the table of HTML's named character references,
from Python's own copy of the HTML table (html.entities.html5).

    python3 Applets/Feedglance/tools/make_html_entities.py

The table is kept in the source tree; run this again only to follow a newer
HTML table. Only the names written with their closing ";" are taken."""

import html.entities
import pathlib


def character(c):
    """One character inside a UTF-16 string literal: printable ASCII as
    itself, everything else escaped."""
    code = ord(c)
    if 0x20 <= code < 0x7F and c not in '"\\':
        return c
    if code < 0x80:
        return "\\x%02X" % code
    return "\\u%04X" % code if code <= 0xFFFF else "\\U%08X" % code


def literal(text):
    return 'u"' + "".join(character(c) for c in text) + '"'


def main():
    rows = sorted(
        (name[:-1], text) for name, text in html.entities.html5.items() if name.endswith(";")
    )
    longest = max(len(name) for name, _ in rows)
    out = pathlib.Path(__file__).resolve().parent.parent / "HTMLEntities.inc"
    lines = [
        "// HTML's named character references, sorted by name (byte order).",
        "// Written by tools/make_html_entities.py; do not edit by hand.",
        "",
        "constexpr qsizetype kLongestEntityName = %d;" % longest,
        "",
        "constexpr HTMLEntity kHTMLEntities[] = {",
    ]
    lines += ['    {"%s", %s},' % (name, literal(text)) for name, text in rows]
    lines += ["};", ""]
    out.write_text("\n".join(lines), encoding="ascii")


if __name__ == "__main__":
    main()
