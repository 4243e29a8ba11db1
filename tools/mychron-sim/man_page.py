#!/usr/bin/python3
"""Writes the manual page mychron-sim(1) from the program's own --help text.

Usage: man_page.py MYCHRON_SIM VERSION OUT
"""
import re
import subprocess
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def option(words):
    """`--dir DIR` as bold option names and italic values."""
    return " ".join("\\fI%s\\fR" % roff(w) if re.fullmatch(r"[A-Z][A-Z0-9]*", w) else "\\fB%s\\fR" % roff(w)
                    for w in words.split(" "))


def main():
    sim, version, out = sys.argv[1:]
    lines = subprocess.run([sim, "--help"], check=True, capture_output=True, text=True).stdout.splitlines()
    usage = lines.pop(0)
    assert usage.startswith("Usage: mychron-sim"), usage
    page = ['.TH MYCHRON-SIM 1 "" "mychron-sim %s" "User Commands"' % version,
            ".SH NAME", "mychron-sim \\- a MyChron logger simulated on 127.0.0.1, for trying Ombrel Link without a kart",
            ".SH SYNOPSIS", ".B mychron-sim", "[\\fIoptions\\fR]", ".SH DESCRIPTION"]
    example = False
    for line in lines:
        m = re.fullmatch(r"  (-\S.*?)  +(\S.*)", line)
        if line.startswith("  ") and not m:
            if not example:
                page += [".PP", ".RS 4", ".nf"]
                example = True
            page.append(roff(line.strip()))
            continue
        if example:
            page += [".fi", ".RE"]
            example = False
        if not line.strip():
            page.append(".PP")
        elif m:
            page += [".TP", option(m.group(1).replace(", ", ",  ").replace(",  ", ", ")), roff(m.group(2))]
        elif line.endswith(":") and line[0].isupper():
            page += [".SS %s" % roff(line[:-1])]
        else:
            page.append(roff(line))
    if example:
        page += [".fi", ".RE"]
    page += [".SH SEE ALSO", "\\fBombrel\\-link\\fR(1)"]
    # An empty paragraph before a heading is none.
    text = "\n".join(page) + "\n"
    text = re.sub(r"\.PP\n(\.S[SH] )", r"\1", text)
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
