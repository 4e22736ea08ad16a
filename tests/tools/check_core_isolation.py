"""Checks that the platform-neutral core never sees a toolkit header: no
compile command of a core source carries a GTK, GLib or WebKit include path,
and no core source includes one."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
from compile_units import compile_units  # noqa: E402

CORE_FOLDERS = ("shell", "window", "integration", "bridge", "app", "access", "web")
TOOLKIT_PATH = re.compile(r"gtk|glib|gio-|webkit|gdk|cairo|pango|atk-|harfbuzz|libsoup|javascriptcore")
TOOLKIT_INCLUDE = re.compile(
    r'^\s*#\s*include\s*[<"](gtk|gdk|glib|gio|webkit|webkit2|JavaScriptCore|jsc|libsoup|cairo|pango)',
    re.IGNORECASE | re.MULTILINE)


def main(compile_commands, source_root):
    source_root = pathlib.Path(source_root).resolve()
    core_roots = [source_root / folder for folder in CORE_FOLDERS]
    problems = []
    checked = 0
    for unit, sources, entry in compile_units(compile_commands):
        core = [source for source in sources
                if any(root in source.parents for root in core_roots)]
        if not core:
            continue
        source = core[0] if len(sources) == 1 else unit
        checked += len(core)
        command = entry.get("command") or " ".join(entry.get("arguments", []))
        for flag in re.findall(r"-(?:I|isystem\s*)(\S+)", command):
            if TOOLKIT_PATH.search(flag.lower()):
                problems.append(f"{source}: compiled with toolkit include path {flag}")
    for root in core_roots:
        for source in sorted(root.rglob("*.[ch]pp")):
            for match in TOOLKIT_INCLUDE.finditer(source.read_text()):
                problems.append(f"{source}: includes {match.group(0).strip()}")
    if checked == 0:
        problems.append("no core source found in the compile commands")
    print(f"checked {checked} core compile commands")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
