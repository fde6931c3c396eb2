"""valdrun.exe under Wine against the stand-in web view runtime (standin/standin.cpp), which
sits beside a copy of the program: the set-up as the runtime sees it, the wire cases that the
headless bridge-driver answers (the same table, the same texts), and what the program does
when the runtime answers late, fails, loses a process, or the user closes the window while
it starts. Every run also checks that the runtime's objects were only touched on the thread
that made them.

    standin_test.py <valdrun.exe> <stand-in WebView2Loader.dll> <wire_cases.json>"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

START = "https://play.valdrun.com/yun.html?pub_id=valdrun_orbis"
ARGS = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required"
failures = []


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Program:
    def __init__(self, folder, program):
        self.folder = folder
        self.program = program

    def run(self, steps, answers=None, heap_checks=False):
        """Plays the steps; returns exit code, stderr, the page's lines and the runtime's calls."""
        script = os.path.join(self.folder, "script.jsonl")
        with open(script, "w", encoding="utf-8") as f:
            if answers:
                f.write(json.dumps({"answers": answers}) + "\n")
            for step in steps:
                f.write(json.dumps(step) + "\n")
        files = {name: os.path.join(self.folder, name + ".jsonl") for name in ("output", "calls")}
        for path in files.values():
            if os.path.exists(path):
                os.remove(path)
        env = dict(os.environ,
                   VALDRUN_STANDIN_SCRIPT=windows_path(script),
                   VALDRUN_STANDIN_OUTPUT=windows_path(files["output"]),
                   VALDRUN_STANDIN_CALLS=windows_path(files["calls"]))
        if heap_checks:
            env["WINEDEBUG"] = "-all,warn+heap"
        try:
            done = subprocess.run([os.environ["VALDRUN_WINE_LOADER"], self.program], capture_output=True,
                                  timeout=60, stdin=subprocess.DEVNULL, env=env)
            code, err = done.returncode, done.stderr.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as e:
            # A crash waits for its dialog under Wine: the run never ends by itself.
            code, err = None, "(no end within 60 s) " + (e.stderr or b"").decode("utf-8", "replace")

        def lines(path):
            if not os.path.exists(path):
                return []
            with open(path, encoding="utf-8") as f:
                return [line for line in f.read().split("\n") if line]

        calls = lines(files["calls"])
        wrong = [call for call in calls if call.startswith("wrong thread: ")]
        if wrong:
            failures.append(f"runtime objects touched off the UI thread: {wrong[:5]}")
        return code, err, [json.loads(line) for line in lines(files["output"])], calls


def expect(label, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + label)
    if not condition:
        failures.append(f"{label}: {detail}")


def ends_quietly(label, code, err):
    expect(f"{label}: exit 0, nothing on stderr", code == 0 and err == "", f"exit {code}, stderr {err!r}")


def setup_calls(calls):
    """The calls of the set-up and of the end, without the readings of requests and events."""
    keep = ("CreateCoreWebView2EnvironmentWithOptions", "ICoreWebView2Environment.Create",
            "ICoreWebView2Controller.", "ICoreWebView2.", "ICoreWebView2Settings.")
    return [call for call in calls if call.startswith(keep)]


def check_setup(program):
    code, err, _, calls = program.run([])
    ends_quietly("set-up", code, err)
    got = setup_calls(calls)
    scripts = [call for call in got if call == "ICoreWebView2.AddScriptToExecuteOnDocumentCreated"]
    data = next((call for call in got if call.startswith("CreateCoreWebView2EnvironmentWithOptions")), "")
    expect("the environment gets the installed runtime, the profile folder and the browser arguments",
           data.startswith("CreateCoreWebView2EnvironmentWithOptions browser=(none) data=")
           and data.endswith("\\AppData\\Local\\com.valdrun.app args=" + ARGS), data)
    expected = [
        data,
        "ICoreWebView2Environment.CreateCoreWebView2Controller window 800x600",
        "ICoreWebView2Controller.get_CoreWebView2",
        "ICoreWebView2Controller.put_Bounds 0 0 800 600",
        "ICoreWebView2.get_Settings",
        "ICoreWebView2Settings.put_IsStatusBarEnabled 0",
        "ICoreWebView2Settings.put_AreDefaultContextMenusEnabled 1",
        "ICoreWebView2Settings.put_IsZoomControlEnabled 0",
        "ICoreWebView2Settings.put_AreDevToolsEnabled 0",
        "ICoreWebView2Settings.put_AreBrowserAcceleratorKeysEnabled 0",
        "ICoreWebView2Settings.put_IsPinchZoomEnabled 0",
        "ICoreWebView2Settings.put_IsSwipeNavigationEnabled 0",
        "ICoreWebView2.AddWebResourceRequestedFilter http://ipc.localhost/* 0",
        "ICoreWebView2.AddWebResourceRequestedFilter http://host.localhost/* 0",
        "ICoreWebView2.add_WebResourceRequested",
        *scripts,
        "ICoreWebView2.add_WebMessageReceived",
        "ICoreWebView2.add_ContentLoading",
        "ICoreWebView2.add_ProcessFailed",
        "ICoreWebView2.add_PermissionRequested",
        "ICoreWebView2.add_NewWindowRequested",
        "ICoreWebView2Controller.add_AcceleratorKeyPressed",
        "ICoreWebView2.Navigate " + START,
        "ICoreWebView2Controller.MoveFocus 0",
        "ICoreWebView2.remove_WebResourceRequested",
        "ICoreWebView2.remove_WebMessageReceived",
        "ICoreWebView2Controller.remove_AcceleratorKeyPressed",
        "ICoreWebView2.remove_ContentLoading",
        "ICoreWebView2.remove_ProcessFailed",
        "ICoreWebView2.remove_PermissionRequested",
        "ICoreWebView2.remove_NewWindowRequested",
        "ICoreWebView2Controller.Close",
    ]
    expect("the set-up's calls, in order, and the view closed at the end", got == expected,
           "\n  got:      " + "\n            ".join(got) + "\n  expected: " + "\n            ".join(expected))
    expect("the bridge's document scripts are added", len(scripts) >= 3, f"{len(scripts)} scripts")
    # The runtime says when each script is in place; the first document must not start before.
    in_place = [i for i, call in enumerate(calls) if call == "(document script in place)"]
    navigate = next((i for i, call in enumerate(calls) if call.startswith("ICoreWebView2.Navigate ")), -1)
    expect("the first navigation waits until every document script is in place",
           len(in_place) == len(scripts) and navigate > max(in_place, default=len(calls)),
           f"{len(in_place)} of {len(scripts)} in place, the last at {max(in_place, default=None)}, navigation at {navigate}")
    unknown = [call for call in calls if call.endswith("(not implemented)")]
    expect("no call the stand-in does not answer", not unknown, str(unknown))


def check_wire_cases(program, cases):
    for case in cases:
        code, err, lines, _ = program.run(case["input"])
        got = lines + [{"exit": code}]
        expect(f"wire case: {case['name']}", got == case["output"] and err == case["stderr"],
               "\n  got:      " + "\n            ".join(map(json.dumps, got)) +
               "\n  expected: " + "\n            ".join(map(json.dumps, case["output"])) +
               f"\n  stderr: {err!r}, expected {case['stderr']!r}")


def check_answers(program):
    """Creation answers that come at once, later, or fail (at once or through the handler)."""
    for answers in ({"environment": "now", "controller": "now"}, {"environment": "later", "controller": "later"}):
        code, err, _, calls = program.run([], answers=answers)
        ends_quietly(f"answers {answers}", code, err)
        expect(f"answers {answers}: the page is loaded", "ICoreWebView2.Navigate " + START in calls)
    prefix = "Failed to setup app: runtime error: failed to create webview: WebView2 error: "
    for answers in ({"environment": "fail"}, {"environment": "fail-later"}, {"controller": "fail"},
                    {"controller": "fail-later"}):
        code, err, _, _ = program.run([], answers=answers)
        lines = err.splitlines()
        expect(f"answers {answers}: exit 101 with the runtime's failure",
               code == 101 and len(lines) == 1 and lines[0].startswith(prefix) and len(lines[0]) > len(prefix),
               f"exit {code}, stderr {err!r}")


def check_faults(program):
    # The user closes the window while the runtime is still starting: its answer comes right
    # behind the click, or once the window and the loop are long gone.
    for how in ("close", "close-slow"):
        code, err, _, calls = program.run([], answers={"controller": how}, heap_checks=True)
        ends_quietly(f"closed while the view is made ({how}, with Wine's heap checks)", code, err)
        expect(f"closed while the view is made ({how}): nothing is set up in a closed window",
               not any(call.startswith(("ICoreWebView2Controller.put_Bounds", "ICoreWebView2.Navigate"))
                       for call in calls), str(setup_calls(calls)))

    # Focus follows the window's activation; moves reach the runtime.
    code, err, _, calls = program.run([{"activate": True}, {"move": [40, 30]}])
    ends_quietly("activation and move", code, err)
    focus = [i for i, call in enumerate(calls) if call.startswith("ICoreWebView2Controller.MoveFocus")]
    expect("the page takes the keyboard at start and again on activation", len(focus) >= 2, str(focus))
    expect("a move of the window reaches the runtime",
           "ICoreWebView2Controller.NotifyParentWindowPositionChanged" in calls)

    # A renderer that ends is replaced by loading the page again; a browser process that ends
    # ends the program with a clear line.
    code, err, _, calls = program.run([{"processFailed": "render"}])
    ends_quietly("renderer failure", code, err)
    expect("a renderer failure reloads the page", "ICoreWebView2.Reload" in calls)
    # A busy renderer is reported every few seconds; one report is no reason to reload.
    code, err, _, calls = program.run([{"processFailed": "unresponsive"}, {"processFailed": "unresponsive"}])
    ends_quietly("unresponsive renderer", code, err)
    expect("an unresponsive renderer is not reloaded at once", "ICoreWebView2.Reload" not in calls)

    # Minimised, the view is hidden at its size, not sized to nothing; restored, shown again.
    code, err, _, calls = program.run([{"minimise": True}, {"restore": True}])
    ends_quietly("minimise and restore", code, err)
    shown = [call for call in calls if call.startswith("ICoreWebView2Controller.put_IsVisible")]
    expect("minimised the view is hidden and restored shown again",
           shown == ["ICoreWebView2Controller.put_IsVisible 0", "ICoreWebView2Controller.put_IsVisible 1"], str(shown))
    expect("minimised the view keeps its size", "ICoreWebView2Controller.put_Bounds 0 0 0 0" not in calls)

    # The host's permission rule; 0 leaves the question to the runtime's prompt, 1 allows,
    # 2 refuses (COREWEBVIEW2_PERMISSION_STATE). Kinds: 1 microphone, 2 camera, 6 clipboard
    # read, 9 autoplay, 3 geolocation.
    for kind, uri, state in ((1, START, 0), (6, START, 0), (1, "https://ads.example.com/", 2),
                             (6, "http://127.0.0.1:8000/", 2), (2, START, 2), (3, START, 2),
                             (9, "https://ads.example.com/", 1)):
        code, err, _, calls = program.run([{"permission": kind, "uri": uri}])
        answered = [call for call in calls if call.startswith("ICoreWebView2PermissionRequestedEventArgs.put_State")]
        expect(f"permission {kind} asked by {uri}: state {state}",
               code == 0 and answered == [f"ICoreWebView2PermissionRequestedEventArgs.put_State {state}"],
               f"exit {code}, {answered}")

    code, err, _, _ = program.run([{"processFailed": "browser"}])
    expect("a browser process failure ends with 101 and one line",
           code == 101 and err == "thread 'main' panicked: the web view's browser process ended\n",
           f"exit {code}, stderr {err!r}")


def main():
    program, standin, cases_path = sys.argv[1:4]
    with open(cases_path, encoding="utf-8") as f:
        cases = json.load(f)
    build = os.path.dirname(os.path.abspath(standin))
    with tempfile.TemporaryDirectory(dir=build) as folder:
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy(program, copy)
        shutil.copy(standin, os.path.join(folder, "WebView2Loader.dll"))
        p = Program(folder, copy)
        check_setup(p)
        check_wire_cases(p, cases)
        check_answers(p)
        check_faults(p)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
