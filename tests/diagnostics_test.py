#!/usr/bin/env python3
"""Every message a program can print is in its man page's DIAGNOSTICS.

Reads each fixed text of src/text/messages.h (meldry) and
src/text/split_messages.h (quarn), renders doc/meldry.1 and doc/quarn.1 with
groff, and checks that each line of each message, cut at its "%s" and "%d",
stands in the page's DIAGNOSTICS section. The banners, usages and help are
shown by the help itself and are left out.

Usage: diagnostics_test.py SOURCE_DIR GROFF
"""
import re
import subprocess
import sys

SHOWN_BY_THE_HELP = {
    "banner", "usage", "help", "more_help", "version", "short_usage_1", "short_usage_2",
    "long_help_1", "long_help_2", "long_help_3", "long_help_4", "long_help_5",
    "line_end", "byte_unit", "bytes_unit", "piece_unit", "pieces_unit",
    "progress_back", "progress_wipe",
}


def texts(header):
    """The fixed texts of a header, by name, with C escapes read."""
    source = open(header, encoding="utf-8").read()
    found = {}
    for name, literals in re.findall(
            r'inline constexpr std::string_view (\w+) =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', source):
        parts = re.findall(r'"((?:[^"\\]|\\.)*)"', literals)
        found[name] = "".join(parts).encode().decode("unicode_escape")
    return found


def normal(text):
    """Text with every dash alike, quotes plain and each run of space one space."""
    text = re.sub("[\u2010\u2011\u2212\u2013]", "-", text)
    text = re.sub("[\u201c\u201d]", '"', text).replace("\u2019", "'")
    return re.sub(r"\s+", " ", text)


def diagnostics(page, groff):
    rendered = subprocess.run([groff, "-t", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", "-rHY=0", page],
                              check=True, capture_output=True, text=True).stdout
    start = rendered.index("\nDIAGNOSTICS\n")
    end = re.compile(r"\n[A-Z][A-Z ]+\n").search(rendered, start + 13).start()
    return normal(rendered[start:end])


def main():
    source, groff = sys.argv[1], sys.argv[2]
    failed = 0
    for header, page in (("messages.h", "meldry.1"), ("split_messages.h", "quarn.1")):
        section = diagnostics(f"{source}/doc/{page}", groff)
        for name, message in texts(f"{source}/src/text/{header}").items():
            if name in SHOWN_BY_THE_HELP:
                continue
            for line in message.split("\n"):
                for fragment in re.split(r"%[sd]", line):
                    fragment = normal(fragment).strip(" .")
                    if len(fragment) > 2 and fragment not in section:
                        print(f"{page}: DIAGNOSTICS lacks {fragment!r} of {name}")
                        failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
