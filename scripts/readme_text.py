#!/usr/bin/env python3
"""Prints the user's part of README.md as plain text for the release's
README.txt: what Notepad shows well. The opening paragraphs, the usage on
Windows first and then on Linux, and every section up to the tests, without
the notes on building, releasing and testing; headings underlined, lines
wrapped at 80 columns, tables as indented lists, no Markdown marks.

    python3 scripts/readme_text.py README.md VERSION
"""
import re
import sys
import unicodedata

WIDTH = 80
END_HEADING = "Tests, sanitizers and fuzzing"
SKIPPED_SECTIONS = {"Two commands", "Building"}
SKIPPED_SUBSECTIONS = {"Building for Windows", "Release archives", "Testing on Windows", "Archives made to be slow"}
FIRST_SECTIONS = ["Usage on Windows", "Usage on Linux"]


def sections_of(lines):
    """The opening lines, then (heading, lines) for each '## ' section up to
    the tests, '### ' subsections left out when they are build notes."""
    opening, sections, current, skipping = [], [], None, False
    for line in lines[1:]:
        if line.startswith("## "):
            heading = line[3:].strip()
            if heading == END_HEADING:
                break
            current = (heading, [])
            skipping = heading in SKIPPED_SECTIONS
            if not skipping:
                sections.append(current)
            continue
        if line.startswith("### "):
            skipping_sub = line[4:].strip() in SKIPPED_SUBSECTIONS
            if skipping_sub:
                skipping = True
                continue
            skipping = current is not None and current[0] in SKIPPED_SECTIONS
        if skipping:
            continue
        (current[1] if current else opening).append(line)
    else:
        sys.exit("README.md lacks the heading '## %s'" % END_HEADING)
    found = [heading for heading, _ in sections]
    for heading in FIRST_SECTIONS:
        if heading not in found:
            sys.exit("README.md lacks the heading '## %s'" % heading)
    first = [s for h in FIRST_SECTIONS for s in sections if s[0] == h]
    return opening, first + [s for s in sections if s[0] not in FIRST_SECTIONS]


def plain(text):
    """Inline Markdown as plain text: links, code marks, emphasis, escapes."""
    text = re.sub(r"\[([^\]]+)\]\(#[^)]*\)", r'"\1"', text)  # a section of this text
    text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 (\2)", text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)
    text = re.sub(r"`([^`]+)`", code_as_text, text)
    return text.replace("\\|", "|")


def code_as_text(match):
    """A word of code stands bare; a phrase (a message, a command line) is
    quoted, unless it holds quotes of its own."""
    code = match.group(1)
    if " " in code and '"' not in code:
        return '"' + code + '"'
    return code


def code_lines(line):
    """A line of an example, its comment put above it when the line would
    pass the width."""
    line = line.rstrip()
    if columns(line) <= WIDTH or "  # " not in line:
        return [line]
    command, comment = line.split("  # ", 1)
    indent = line[: len(line) - len(line.lstrip())]
    return [indent + "# " + comment.strip(), command.rstrip()]


def columns(text):
    """The columns a console or Notepad gives `text`: two for a wide
    character (katakana, kanji), one for any other."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def wrapped(text, first="", rest=""):
    """`text` in lines of at most WIDTH columns, broken between words."""
    lines, line, words_on_line = [], first, 0
    for word in plain(text).split():
        if words_on_line and columns(line + " " + word) > WIDTH:
            lines.append(line)
            line, words_on_line = rest, 0
        line += (" " if words_on_line else "") + word
        words_on_line += 1
    if words_on_line or not lines:
        lines.append(line.rstrip())
    return lines


def table_cells(line):
    cells = re.split(r"(?<!\\)\|", line.strip())[1:-1]
    return [cell.strip() for cell in cells]


def blocks_text(lines):
    """The lines of one section as plain text."""
    out, paragraph, item, table_rows = [], [], None, 0

    def flush():
        nonlocal paragraph, item
        if item is not None:
            out.extend(wrapped(" ".join(item), "- ", "  "))
            item = None
        if paragraph:
            out.extend(wrapped(" ".join(paragraph)))
            paragraph = []

    for line in lines:
        if line.startswith("### "):
            flush()
            heading = plain(line[4:].strip())
            out.extend(["", heading, "-" * len(heading)])
        elif line.startswith("|"):
            flush()
            table_rows += 1
            cells = table_cells(line)
            if table_rows <= 2 or not cells:  # the head row and its rule
                continue
            out.extend(wrapped(cells[0]))
            for cell in cells[1:]:
                out.extend(wrapped(cell, "    ", "    "))
        elif line.startswith("    ") and item is None and not paragraph:
            out.extend(code_lines(line))
        elif line.startswith("- "):
            flush()
            item = [line[2:].strip()]
        elif line.startswith("  ") and item is not None and line.strip():
            item.append(line.strip())
        elif not line.strip():
            flush()
            table_rows = 0
            if out and out[-1] != "":
                out.append("")
        else:
            if item is not None:
                flush()
            paragraph.append(line.strip())
    flush()
    return out


def main():
    readme, version = sys.argv[1], sys.argv[2]
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    opening, sections = sections_of(lines)
    title = "dat2bmp " + version
    out = [title, "=" * len(title), ""] + blocks_text(opening)
    for heading, body in sections:
        heading = plain(heading)
        while out and out[-1] == "":
            out.pop()
        out.extend(["", "", heading, "=" * len(heading), ""])
        out.extend(blocks_text(body))
    while out and out[-1] == "":
        out.pop()
    sys.stdout.write("\n".join(out) + "\n")


main()
