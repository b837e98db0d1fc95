#!/usr/bin/env python3
"""Runs the REXX examples of README.md and docs/*.md.

Every fenced block whose info string begins with ``rexx`` is an example and
must say ``runnable`` (it is run) or ``fragment`` (a piece of a larger
program shown for its syntax; it is not run, and the reason belongs in the
text). A REXX example in an indented code block is refused: it could not be
marked, so it would never be run.

Attributes after ``runnable`` (shell-like words):
  args="..."      the script's arguments
  image=FILE      before the block, read FILE into img., pal. and pixels
  ftp             a pyftpdlib server runs on 127.0.0.1; FTP_HOST, FTP_USER
                  and FTP_PASSWORD name it, and the block's program logs on
                  through them (a block without FtpSetUser gets a log-on
                  in front)
  creates="A B"   files the block must have made; image files among them
                  must be readable by ImageMagick's identify
  expect="TEXT"   standard output must contain TEXT

A block that calls no RxFuncAdd itself gets the loading lines in front,
as a user's program would have them. Each block runs with regina in a fresh
folder that holds the sample files the examples name (made from
examples/data). It passes when regina exits 0, writes nothing to standard
error, prints no line beginning with ERROR, and the creates/expect checks
hold.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SRC = Path(__file__).resolve().parents[2]
DOCS = [SRC / "README.md"] + sorted((SRC / "docs").glob("*.md"))
DATA = SRC / "examples" / "data"
FTPSERV = SRC / "tests" / "support" / "ftpserv" / "ftpserv.sh"
IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".gif", ".webp", ".ppm", ".pgm"}
REXX_HINT = re.compile(r"\b(RxFuncAdd|PXK_\w+|Ftp[A-Z]\w*)\s*[ (']")

LOAD_PXK = """options NOEXT_COMMANDS_AS_FUNCS
if RxFuncAdd('PXK_LoadFuncs', 'pxkfuncs', 'PXK_LoadFuncs') <> 0 then do
  say 'cannot load pxkfuncs'; exit 1
end
call PXK_LoadFuncs
"""
LOAD_FTP = """options NOEXT_COMMANDS_AS_FUNCS
if RxFuncAdd('FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs') <> 0 then do
  say 'cannot load xferlib'; exit 1
end
call FtpLoadFuncs 'quiet'
"""
LOGON_FTP = """call FtpSetUser value('FTP_HOST', , 'ENVIRONMENT'), value('FTP_USER', , 'ENVIRONMENT'),,
  value('FTP_PASSWORD', , 'ENVIRONMENT')
"""


class Block:
    def __init__(self, path, line, info, code):
        self.path, self.line, self.code = path, line, code
        words = shlex.split(info)
        self.kind = words[1] if len(words) > 1 else ""
        self.attrs = {}
        for w in words[2:]:
            key, _, value = w.partition("=")
            self.attrs[key] = value if _ else True

    def where(self):
        return f"{self.path.relative_to(SRC)}:{self.line}"


def extract(path):
    """Fenced rexx blocks and the line numbers of unfenced REXX examples."""
    blocks, unfenced = [], []
    lines = path.read_text(encoding="utf-8").splitlines()
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        m = re.match(r"^(\s*)(```+)\s*(.*)$", line)
        if m:
            indent, fence, info = m.groups()
            body, j = [], i + 1
            while j < len(lines) and not lines[j].strip().startswith(fence):
                body.append(lines[j][len(indent):] if lines[j].startswith(indent) else lines[j])
                j += 1
            if info.split()[:1] == ["rexx"]:
                blocks.append(Block(path, i + 1, info, "\n".join(body) + "\n"))
            i = j + 1
            previous_blank = False
            continue
        if previous_blank and line.startswith("    ") and not line.lstrip().startswith(("-", "*", "|")):
            start, chunk = i, []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                chunk.append(lines[i])
                i += 1
            if any(REXX_HINT.search(c) for c in chunk):
                unfenced.append(start + 1)
            previous_blank = True
            continue
        previous_blank = not line.strip()
        i += 1
    return blocks, unfenced


def convert(source, target):
    subprocess.run(["convert", str(source), str(target)], check=True)


def sample_folder(folder):
    rose, camera = DATA / "pxkfuncs-rose.png", DATA / "shotmeta-camera.jpg"
    for name in ("photo.png", "scan.png", "a.png", "logo.png"):
        shutil.copy(rose, folder / name)
    for name in ("photo.jpg", "b.jpg"):
        shutil.copy(camera, folder / name)
    convert(rose, folder / "logo.gif")
    convert(rose, folder / "scan.tif")
    (folder / "report.txt").write_text("quarterly report\n")


class FtpServer:
    def __init__(self, state):
        self.state = state
        out = subprocess.run(["bash", str(FTPSERV), "start", "pyftpd", str(state), "300"],
                             check=True, capture_output=True, text=True).stdout.strip()
        self.env = {"FTP_HOST": out, "FTP_USER": (state / "user").read_text().strip(),
                    "FTP_PASSWORD": (state / "password").read_text().strip()}
        root = state / "root"
        (root / "pub").mkdir()
        (root / "www").mkdir()
        (root / "pub" / "report.txt").write_text("from the server\n")
        (root / "notes.txt").write_text("notes\r\n")
        (root / "more.txt").write_text("more\r\n")

    def stop(self):
        subprocess.run(["bash", str(FTPSERV), "stop", str(self.state)], check=False)


def program_of(block):
    code = block.code
    head = ""
    ftp = "ftp" in block.attrs
    if "RxFuncAdd" not in code:
        head += LOAD_FTP if ftp else LOAD_PXK
        if ftp and "FtpSetUser" not in code:
            head += LOGON_FTP
        image = block.attrs.get("image")
        if image:
            head += (f"if PXK_FileHeader('{image}', '', 'img') \\= '0' then exit 1\n"
                     f"call PXK_FilePalette '{image}', '', 'pal'\n"
                     f"call PXK_FileData '{image}', '', 'pixels'\n")
    return head + code


def run_block(block, top, number):
    folder = top / f"example-{number}"
    folder.mkdir()
    sample_folder(folder)
    env = dict(os.environ)
    server = None
    problems = []
    try:
        if "ftp" in block.attrs:
            server = FtpServer(top / f"ftp-{number}")
            env.update(server.env)
        script = folder / "example.rexx"
        script.write_text(program_of(block))
        args = shlex.split(block.attrs.get("args", "")) if block.attrs.get("args") is not True else []
        if os.environ.get("REGINA_PRELOAD"):
            env["LD_PRELOAD"] = os.environ["REGINA_PRELOAD"]
        proc = subprocess.run(["regina", "./example.rexx", *args], cwd=folder, env=env,
                              capture_output=True, text=True, timeout=120)
        out = proc.stdout
        if proc.returncode != 0:
            problems.append(f"regina exited {proc.returncode}")
        if proc.stderr.strip():
            problems.append("standard error: " + proc.stderr.strip())
        for line in out.splitlines():
            if line.lstrip().startswith("ERROR") or "not found" in line:
                problems.append("printed: " + line)
        expect = block.attrs.get("expect")
        if isinstance(expect, str) and expect not in out:
            problems.append(f"output lacks {expect!r}")
        for name in shlex.split(block.attrs.get("creates", "") or ""):
            made = folder / name
            if not made.is_file() or made.stat().st_size == 0:
                problems.append(f"did not create {name}")
            elif made.suffix.lower() in IMAGE_SUFFIXES:
                check = subprocess.run(["identify", str(made)], capture_output=True, text=True)
                if check.returncode != 0:
                    problems.append(f"{name} is not a readable image: {check.stderr.strip()}")
        return problems, out
    finally:
        if server:
            server.stop()


def main():
    blocks, errors = [], []
    for doc in DOCS:
        found, unfenced = extract(doc)
        blocks += found
        for line in unfenced:
            errors.append(f"{doc.relative_to(SRC)}:{line}: a REXX example in an indented block "
                          "(fence it as ```rexx runnable or ```rexx fragment)")
    for b in blocks:
        if b.kind not in ("runnable", "fragment"):
            errors.append(f"{b.where()}: a rexx block marked neither runnable nor fragment")
    runnable = [b for b in blocks if b.kind == "runnable"]
    if not runnable:
        errors.append("no runnable REXX example found")
    top = Path(tempfile.mkdtemp(prefix="doc-examples."))
    os.chmod(top, 0o755)
    passed = 0
    try:
        for n, b in enumerate(runnable, 1):
            problems, out = run_block(b, top, n)
            if problems:
                errors.append(f"{b.where()}: " + "; ".join(problems))
                print(f"FAIL {b.where()}\n" + "".join("    " + l + "\n" for l in out.splitlines()))
            else:
                passed += 1
                print(f"ok   {b.where()}")
    finally:
        shutil.rmtree(top, ignore_errors=True)
    fragments = sum(1 for b in blocks if b.kind == "fragment")
    print(f"{passed} of {len(runnable)} runnable examples passed; {fragments} fragment(s) not run")
    for e in errors:
        print("ERROR:", e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
