"""Reads an export zip with readers that share nothing with the exporter (Python's zipfile,
Info-ZIP's unzip, PyYAML, xmllint and Python's expat) and prints what it found as JSON.

Every rule broken goes into "errors"; the caller also checks the facts it reports.
"""

import base64
import hashlib
import html.parser
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

import yaml

SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
MD_LINK = re.compile(r"\]\(([^)\s]*)\)")


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append([tag, [list(pair) for pair in attrs]])
        for key, value in attrs:
            if (tag, key) in (("img", "src"), ("a", "href")) and value:
                self.found.append(value)


def resolve(base, link):
    """The zip path a relative link points at, or None for an address elsewhere."""
    if SCHEME.match(link) or link.startswith("#"):
        return None
    folder = base.rsplit("/", 1)[0] + "/" if "/" in base else ""
    return urllib.parse.unquote(folder + link)


CHECKLIST = re.compile(r"--en-todo\s*:\s*true")
CHECKED = re.compile(r"--en-checked\s*:\s*true")


def checklist(element, depth=0, out=None):
    """[depth, ticked, text of its line] of every item of the checklists Evernote styles, in order."""
    out = [] if out is None else out
    for child in element:
        if child.tag in ("ul", "ol") and CHECKLIST.search(child.get("style") or ""):
            for item in child:
                line = next((c for c in item if c.tag == "div"), None)
                text = "".join(line.itertext()) if line is not None else ""
                out.append([depth, bool(CHECKED.search(item.get("style") or "")), text])
                checklist(item, depth + 1, out)
        else:
            checklist(child, depth, out)
    return out


def main(path):
    errors = []
    report = {"names": [], "stored": [], "texts": {}, "front": {}, "html": {}, "index": None, "enex": {}, "errors": errors}

    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        if bad is not None:
            errors.append(f"zipfile: bad entry {bad}")
        infos = archive.infolist()
        names = [info.filename for info in infos]
        report["names"] = names
        report["stored"] = [info.filename for info in infos if info.compress_type == zipfile.ZIP_STORED]
        data = {info.filename: archive.read(info) for info in infos}
        for info in infos:
            if any(ord(c) > 127 for c in info.filename) and not info.flag_bits & 0x800:
                errors.append(f"name without the UTF-8 flag: {info.filename}")

    # unzip writes names in the locale's character set, so its output is read leniently.
    tested = subprocess.run(["unzip", "-t", path], capture_output=True)
    out = tested.stdout.decode("utf-8", "replace") + tested.stderr.decode("utf-8", "replace")
    if tested.returncode != 0 or "No errors detected" not in out:
        errors.append("unzip -t: " + out)

    # Unpacked as a user would, by both readers: every entry must land as the file it is.
    with tempfile.TemporaryDirectory() as folder:
        try:
            with zipfile.ZipFile(path) as archive:
                archive.extractall(os.path.join(folder, "zipfile"))
        except OSError as error:
            errors.append(f"extractall: {error}")
        unpacked = subprocess.run(["unzip", "-q", "-o", path, "-d", os.path.join(folder, "unzip")],
                                  capture_output=True, env={**os.environ, "LC_ALL": "C.UTF-8"})
        if unpacked.returncode != 0:
            errors.append("unzip: " + unpacked.stderr.decode("utf-8", "replace"))
        for reader in ("zipfile", "unzip"):
            for name in names:
                file = os.path.join(folder, reader, *name.split("/"))
                if not os.path.isfile(file):
                    errors.append(f"{reader}: {name} is not unpacked")
                    continue
                with open(file, "rb") as unpacked_file:
                    if unpacked_file.read() != data[name]:
                        errors.append(f"{reader}: {name} unpacks other bytes")

    for name in names:
        segments = name.split("/")
        if name.startswith("/") or "\\" in name or any(s in ("", ".", "..") for s in segments):
            errors.append(f"dangerous name: {name!r}")
    keys = [unicodedata.normalize("NFC", n).lower() for n in names]
    if len(set(keys)) != len(keys):
        errors.append("names meet without regard to case: " + ", ".join(sorted(k for k in keys if keys.count(k) > 1)))

    present = set(names)
    for name in names:
        if name.endswith((".md", ".html")):
            report["texts"][name] = data[name].decode("utf-8")
        if name.endswith(".md"):
            text = data[name].decode("utf-8")
            if not text.startswith("---\n"):
                errors.append(f"{name}: no front matter")
                continue
            end = text.index("\n---\n", 3)
            report["front"][name] = yaml.safe_load(text[4:end])
            for link in MD_LINK.findall(text[end:]):
                target = resolve(name, link)
                if target is not None and target not in present:
                    errors.append(f"{name}: link {link} points at nothing")
        elif name.endswith(".html"):
            parser = Links()
            parser.feed(data[name].decode("utf-8"))
            report["html"][name] = parser.tags
            for link in parser.found:
                target = resolve(name, link)
                if target is not None and target not in present:
                    errors.append(f"{name}: {link} points at nothing")

    if "notes.json" in data:
        index = json.loads(data["notes.json"].decode("utf-8"))
        report["index"] = index
        for entry in index:
            if entry.get("file") not in present:
                errors.append(f"notes.json: {entry.get('file')} is not in the zip")

    with tempfile.TemporaryDirectory() as folder:
        for name in names:
            if not name.endswith(".enex"):
                continue
            file = os.path.join(folder, "export.enex")
            with open(file, "wb") as out:
                out.write(data[name])
            lint = subprocess.run(["xmllint", "--noout", "--nonet", file], capture_output=True, text=True)
            if lint.returncode != 0:
                errors.append(f"xmllint {name}: {lint.stderr}")
                continue
            root = ET.fromstring(data[name])
            notes = []
            for note in root.findall("note"):
                resources = [base64.b64decode(r.findtext("data")) for r in note.findall("resource")]
                hashes = {hashlib.md5(b).hexdigest() for b in resources}
                try:
                    content = ET.fromstring(note.findtext("content").encode("utf-8"))
                except ET.ParseError as error:
                    errors.append(f"{name}: content of {note.findtext('title')!r}: {error}")
                    continue
                media = content.iter("en-media")
                medias = [(m.get("hash"), m.get("type")) for m in media]
                for digest, _ in medias:
                    if digest not in hashes:
                        errors.append(f"{name}: en-media {digest} has no resource")
                notes.append({
                    "title": note.findtext("title"),
                    "root": content.tag,
                    "created": note.findtext("created"),
                    "updated": note.findtext("updated"),
                    "tags": [t.text for t in note.findall("tag")],
                    "attributes": [[a.tag, a.text] for a in note.findall("note-attributes/*")],
                    "media": [kind for _, kind in medias],
                    "resources": [{"name": r.findtext("resource-attributes/file-name"),
                                   "mime": r.findtext("mime")} for r in note.findall("resource")],
                    "todos": [t.get("checked") for t in content.iter("en-todo")],
                    "checklist": checklist(content),
                    "links": [a.get("href") for a in content.iter("a")],
                    "text": "".join(content.itertext()),
                })
            report["enex"][name] = {"root": root.tag, "application": root.get("application"), "notes": notes}

    # YAML reads the times as timestamps; they go back as ISO text in UTC.
    json.dump(report, sys.stdout, ensure_ascii=False,
              default=lambda o: o.isoformat(timespec="milliseconds").replace("+00:00", "Z"))


if __name__ == "__main__":
    main(sys.argv[1])
