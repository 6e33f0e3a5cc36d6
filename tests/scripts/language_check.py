#!/usr/bin/python3
"""Every text the windows show, and whether each shipped language file has it.

The texts are found where they are written, so a new window's texts show up
without a list to keep:
  - every <string> of every .ui file (except notr="true" and empty ones);
  - in the C++ sources, every Tr("...") and UiText("..."), every message
    literal given to ShowMessageBox(owner, kMessageTitle, "...") and every
    text literal given to the companion's ShowMessage("...", caption, style);
  - the device type names of resources/config/DeviceModel.xml.
Tests, build trees and hidden folders are not searched.

Usage: language_check.py ROOT                 fails (exit 1) listing the texts a
                                              shipped language file lacks
       language_check.py ROOT --list          prints every text, one a line
       language_check.py ROOT --missing NAME  prints the lines NAME.txt lacks,
                                              ready to translate and append
English.txt holds no entries (its texts are the keys) and is not checked.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

SKIP_DIRS = {"tests", "bench", "screenshots"}
LITERALS = r'((?:"(?:[^"\\\n]|\\.)*"\s*)+)'
CALLS = [
    re.compile(r'\b(?:Tr|UiText)\(\s*' + LITERALS + r'\)'),
    re.compile(r'\bShowMessageBox\([^;]*?,\s*kMessageTitle\s*,\s*' + LITERALS + r'[,)]'),
    re.compile(r'\bShowMessage\(\s*' + LITERALS + r','),
]
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'"}


def c_literal(text):
    """The value of adjacent C string literals."""
    out = []
    for part in re.findall(r'"((?:[^"\\\n]|\\.)*)"', text):
        out.append(re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), part))
    return "".join(out)


def walk(root, suffixes):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs
                         if not d.startswith(".") and not d.startswith("build") and
                         not (folder == root and d in SKIP_DIRS))
        for name in sorted(files):
            if name.endswith(suffixes):
                yield os.path.join(folder, name)


def ui_texts(path):
    for element in ET.parse(path).iter("string"):
        if element.get("notr") == "true" or not element.text:
            continue
        yield element.text


def code_texts(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    for pattern in CALLS:
        for match in pattern.finditer(source):
            text = c_literal(match.group(1))
            if text:
                yield text


def catalogue_texts(root):
    path = os.path.join(root, "resources", "config", "DeviceModel.xml")
    if os.path.exists(path):
        for element in ET.parse(path).iter("DeviceType"):
            if element.get("name"):
                yield element.get("name")


def all_texts(root):
    """{text: first place it was found}"""
    found = {}
    for path in walk(root, (".ui",)):
        for text in ui_texts(path):
            found.setdefault(text, os.path.relpath(path, root))
    for path in walk(root, (".cpp", ".h")):
        for text in code_texts(path):
            found.setdefault(text, os.path.relpath(path, root))
    for text in catalogue_texts(root):
        found.setdefault(text, "resources/config/DeviceModel.xml")
    return found


def escape_key(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("=", "\\=")


def language_keys(path):
    """Keys with a non-empty translation, read as the program's translator reads them."""
    keys = set()
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            line = line.rstrip("\r")
            if not line or line.startswith("#"):
                continue
            parts, part, i = ["", ""], 0, 0
            while i < len(line):
                c = line[i]
                if c == "\\" and i + 1 < len(line):
                    i += 1
                    parts[part] += "\n" if line[i] == "n" else line[i]
                elif c == "=" and part == 0:
                    part = 1
                else:
                    parts[part] += c
                i += 1
            if part == 1 and parts[0] and parts[1]:
                keys.add(parts[0])
    return keys


def shipped_languages(root):
    folder = os.path.join(root, "resources", "Language")
    return {name[:-4]: os.path.join(folder, name) for name in sorted(os.listdir(folder))
            if name.endswith(".txt") and name != "English.txt"}


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    texts = all_texts(root)
    if "--list" in argv:
        for text in texts:
            print(escape_key(text))
        return 0
    languages = shipped_languages(root)
    if "--missing" in argv:
        name = argv[argv.index("--missing") + 1]
        keys = language_keys(languages[name])
        for text in texts:
            if text not in keys:
                print(escape_key(text) + "=")
        return 0
    failed = False
    for name, path in languages.items():
        keys = language_keys(path)
        missing = [t for t in texts if t not in keys]
        for text in missing:
            print(f"{os.path.relpath(path, root)}: no translation of \"{escape_key(text)}\" ({texts[text]})")
        failed = failed or bool(missing)
    print(f"language check: {len(texts)} texts, {len(languages)} language file(s): "
          f"{'incomplete' if failed else 'complete'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
