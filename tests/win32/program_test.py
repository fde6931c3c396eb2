"""valdrun.exe under Wine, where no web view runtime is installed: start-up ends with exactly
one line on stderr naming the runtime's failure, no dialog (the run ends by itself), and exit
code 101. The same holds when the runtime's loader DLL is missing from beside the program,
and command-line arguments change nothing."""
import os
import shutil
import subprocess
import sys
import tempfile

PREFIX = "Failed to setup app: runtime error: failed to create webview: WebView2 error: "


def run(program, *args):
    # A dialog would wait for a click; the timeout turns that into a failure.
    done = subprocess.run([os.environ["VALDRUN_WINE_LOADER"], program, *args], capture_output=True,
                          timeout=60, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def check(label, program, *args):
    code, out, err = run(program, *args)
    lines = err.splitlines()
    failures = []
    if code != 101:
        failures.append(f"exit code {code}, expected 101")
    if len(lines) != 1 or not lines[0].startswith(PREFIX) or len(lines[0]) == len(PREFIX):
        failures.append(f"stderr is not one line starting {PREFIX!r}: {err!r}")
    if not err.endswith("\n") or "\r" in err:
        failures.append("the line does not end with a line feed alone")
    if out:
        failures.append(f"stdout is not empty: {out!r}")
    print(f"{label}: exit {code}, stderr {err!r}")
    return failures


def main():
    program = sys.argv[1]
    failures = check("no runtime", program)
    failures += check("no runtime, with arguments", program, "--flag", "C:\\some path")
    with tempfile.TemporaryDirectory(dir=os.path.dirname(program)) as alone:
        copy = os.path.join(alone, os.path.basename(program))
        shutil.copy(program, copy)
        failures += check("no loader DLL", copy)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
