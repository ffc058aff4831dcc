"""tools/run-local.sh starts the program only once its own stand-in listens.

The script runs from a copy of the checkout's layout where installing and building do nothing
and the program is a small stand-in of its own that asks the notes service for its sign-in
settings; the stand-in itself is the real one. Like every test here that starts the stand-in,
run it in a private network namespace: it needs 127.0.0.1:8787 and 8788.
"""

import json
import os
import shutil
import socket
import subprocess
import textwrap

import pytest

from harness import PYTHON, REPO, TIMEOUT

PROGRAM = textwrap.dedent(f"""\
    #!{PYTHON}
    import sys, urllib.request
    with urllib.request.urlopen("http://127.0.0.1:8787/api/auth/app-config", timeout=30) as r:
        answer = r.read().decode()
    with open(sys.argv[0] + ".ran", "w") as out:
        out.write(repr(sys.argv[1:]) + "\\n" + answer)
""")


@pytest.fixture
def checkout(tmp_path):
    root = tmp_path / "repo"
    (root / "tools").mkdir(parents=True)
    (root / "build").mkdir()
    shutil.copy(REPO / "tools" / "run-local.sh", root / "tools" / "run-local.sh")
    for name in ("install-deps.sh", "build.sh"):
        (root / "tools" / name).write_text("#!/bin/sh\nexit 0\n")
    (root / "service").symlink_to(REPO / "service")
    program = root / "build" / "tessik-notes"
    program.write_text(PROGRAM)
    for path in [program, *(root / "tools").iterdir()]:
        path.chmod(0o755)
    return root


def run_script(root, tmp_path, *args):
    env = {**os.environ, "HOME": str(tmp_path / "home"), "XDG_DATA_HOME": str(tmp_path / "xdg")}
    return subprocess.run([root / "tools" / "run-local.sh", *args], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT * 2)


def hold(port):
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", port))
    holder.listen()
    return holder


def test_starts_the_program_against_its_own_stand_in(checkout, tmp_path):
    result = run_script(checkout, tmp_path, "--hidden")
    assert result.returncode == 0, result.stderr
    ran = (checkout / "build" / "tessik-notes.ran").read_text()
    arguments, answer = ran.split("\n", 1)
    assert arguments == "['--hidden']"
    assert json.loads(answer)["devLogin"] is True, answer
    assert (tmp_path / "xdg" / "tessik-notes-standin" / "notes.sqlite").exists()


@pytest.mark.parametrize("port", [8787, 8788])
def test_a_taken_port_stops_the_script_before_the_program(checkout, tmp_path, port):
    holder = hold(port)
    try:
        result = run_script(checkout, tmp_path)
    finally:
        holder.close()
    assert result.returncode != 0
    assert f"another program already listens on port {port}" in result.stderr
    assert f"ss -ltnp 'sport = :{port}'" in result.stderr
    assert not (checkout / "build" / "tessik-notes.ran").exists()
