#!/usr/bin/env python3
"""readme_examples.py README BUILD_DIR: runs the README's examples as written.

An example is an indented line of the README that starts with `build/bin/vuvaziv`,
`build/bin/bink-encode` or `$ ` (a shell prompt), with the lines it continues onto
(a trailing `\\` or `|`). Lines that only show a synopsis (`[OPTIONS]`, FILE, ...)
are not run. Each runs with bash in a scratch folder where `build` is the build
tree, `/tmp/` stands for a scratch folder of its own and the XDG folders are
scratch too, so nothing outside is touched; the examples of one code block share
their scratch folder and run in order (a later one may read what an earlier one
wrote). A `$ ` example must print what the README shows under it (times of day
aside); every example must exit 0. An
example that names http://127.0.0.1:8000/ gets the sample game's chapter server
(build/game-site/serve) on a free port in its place.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PLACEHOLDERS = re.compile(r"\[|\bFILE\b|\bOUT\.|\bCOMMAND\b|\bDIR\b|\bN\b")
STAMP = re.compile(r"\d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}")


def examples(readme):
    lines = open(readme, encoding="utf-8").read().splitlines()
    i = 0
    block = 0
    while i < len(lines):
        line = lines[i]
        if line.strip() and not line.startswith("    "):
            block += 1
        body = line[4:] if line.startswith("    ") else None
        if body is None or not (body.startswith("build/bin/vuvaziv") or body.startswith("build/bin/bink-encode")
                                or body.startswith("$ ")):
            i += 1
            continue
        start = i + 1
        command = [body[2:] if body.startswith("$ ") else body]
        while command[-1].rstrip().endswith(("\\", "|")) and i + 1 < len(lines):
            i += 1
            command.append(lines[i].strip())
        i += 1
        shown = []
        if body.startswith("$ "):
            while i < len(lines) and lines[i].startswith("    ") and not lines[i][4:].startswith("$ "):
                shown.append(lines[i][4:])
                i += 1
        text = "\n".join(command)
        text = re.sub(r"\s+#[^'\"\n]*$", "", text, flags=re.M)  # trailing comments
        yield block, start, text, shown


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def example(work, build, line, command, shown):
    """Runs one example in work; True when it did what the README says."""
    server = None
    try:
        scratch = os.path.join(work, "tmp") + "/"
        command = command.replace("/tmp/", scratch)
        undo = [(scratch, "/tmp/")]
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + "/config", XDG_DATA_HOME=work + "/data",
                   XDG_CACHE_HOME=work + "/cache", SDL_AUDIODRIVER="dummy")
        if "127.0.0.1:8000" in command:
            port = free_port()
            command = command.replace("127.0.0.1:8000", "127.0.0.1:%d" % port)
            undo.append(("127.0.0.1:%d" % port, "127.0.0.1:8000"))
            server = subprocess.Popen([os.path.join(build, "game-site", "serve"), str(port)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.05)
        done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=work, env=env,
                              capture_output=True, text=True, timeout=120)
        problem = None
        if done.returncode != 0:
            problem = "exit status %d" % done.returncode
        elif shown:
            out = done.stdout
            for here, there in undo:
                out = out.replace(here, there)
            got = [STAMP.sub("TIME", l) for l in out.splitlines()]
            want = [STAMP.sub("TIME", l) for l in shown]
            if got != want:
                problem = "printed\n  " + "\n  ".join(got) + "\ninstead of\n  " + "\n  ".join(want)
        if problem:
            print("README line %d: %s\n%s\n%s" % (line, command, problem, done.stderr[-2000:]))
            return False
        print("README line %d: ok" % line)
        return True
    finally:
        if server:
            server.kill()
            server.wait()


def run(readme, build):
    failures = 0
    count = 0
    work = None
    current = None
    try:
        for block, line, command, shown in examples(readme):
            if PLACEHOLDERS.search(command) or "_bench" in command:
                continue
            if block != current:
                if work:
                    shutil.rmtree(work, ignore_errors=True)
                work = tempfile.mkdtemp(prefix="readme-")
                os.symlink(os.path.abspath(build), os.path.join(work, "build"))
                os.makedirs(os.path.join(work, "tmp"))
                current = block
            count += 1
            if not example(work, build, line, command, shown):
                failures += 1
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (count - failures, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(run(sys.argv[1], sys.argv[2]))
