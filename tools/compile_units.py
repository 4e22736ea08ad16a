"""The translation units of a compile_commands.json and the source files each
compiles: the file itself, or, for a batch of a unity build, the files it
includes."""

import json
import pathlib
import re

BATCHED = re.compile(r'^#include "(.*)"$', re.MULTILINE)


def compile_units(compile_commands):
    """(unit, sources, entry) for each entry, paths resolved."""
    for entry in json.loads(pathlib.Path(compile_commands).read_text()):
        unit = pathlib.Path(entry["directory"], entry["file"]).resolve()
        if "Unity" in unit.parts:
            sources = [pathlib.Path(name).resolve() for name in BATCHED.findall(unit.read_text())]
        else:
            sources = [unit]
        yield unit, sources, entry
