"""Files dragged from another program onto the page: the window reports the
drag with its paths and positions, and the page itself never sees it."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ChatHarness  # noqa: E402

GTK_PROBE, DRAG_SOURCE = sys.argv[1], sys.argv[2]
SKIPPED = 77
PAGE_COLOUR, TOUCHED_COLOUR = "#20a060", "#c02020"

# The page turns red if any drag or drop event reaches it.
WATCHING_PAGE = f"""<!DOCTYPE html>
<html><head><title>drop watcher</title>
<style>html, body {{ margin: 0; height: 100%; background: {PAGE_COLOUR}; }}</style></head>
<body><script>
for (const name of ["dragenter", "dragover", "drop"]) {{
  document.addEventListener(name, event => {{
    event.preventDefault();
    document.body.style.background = "{TOUCHED_COLOUR}";
  }});
}}
</script></body></html>"""


class FileDrop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.TemporaryDirectory()
        cls.paths = [os.path.join(cls.files.name, name) for name in ("notes.txt", "with space.txt")]
        for path in cls.paths:
            with open(path, "w") as file:
                file.write("dropped")
        cls.h = ChatHarness(routes={"quorvane.chat": {"/chat": WATCHING_PAGE}})

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        cls.files.cleanup()

    def setUp(self):
        self.log = tempfile.TemporaryFile("w+")
        self.probe = self.h.start([GTK_PROBE], stdout=self.log)
        self.window = self.h.wait_for(lambda: self.h.x.visible_windows(self.probe.pid),
                                      "the main window")[0]
        self.h.wait_for(lambda: self.h.requests(host="quorvane.chat", path="/chat"), "the page")
        time.sleep(1)

    def tearDown(self):
        self.probe.terminate()
        self.probe.wait(timeout=30)
        self.log.close()

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def drag(self, source_arguments, drop):
        """Drags from a source window to the middle of the page, then drops
        there or moves back out before letting go."""
        source = self.h.start([DRAG_SOURCE, *source_arguments], quiet=True)
        source_window = self.h.wait_for(lambda: self.h.x.visible_windows(source.pid), "the source")[0]
        time.sleep(0.5)
        sx, sy, _, _ = self.h.x.window_geometry(source_window)
        px, py, width, height = self.h.x.window_geometry(self.window)
        start, target = (sx + 50, sy + 50), (px + width // 2, py + height // 2)
        self.h.x.xdotool("mousemove", *map(str, start))
        self.h.x.xdotool("mousedown", "1")
        steps = 10
        for step in range(1, steps + 1):
            point = [start[i] + step * (target[i] - start[i]) // steps for i in (0, 1)]
            self.h.x.xdotool("mousemove", *map(str, point))
            time.sleep(0.1)
        if not drop:
            for point in ((px + width // 2, py - 200), start):
                self.h.x.xdotool("mousemove", *map(str, point))
                time.sleep(0.2)
        self.h.x.xdotool("mouseup", "1")
        time.sleep(1)
        source.terminate()
        source.wait(timeout=10)
        return (target[0] - px, target[1] - py)

    def assert_page_untouched(self):
        shot = self.h.screenshot()
        px, py, width, height = self.h.x.window_geometry(self.window)
        self.assertGreater(shot.fraction(PAGE_COLOUR, (px, py, width, height)), 0.95)

    def test_dropped_files_are_reported_and_the_page_sees_nothing(self):
        x, y = self.drag(self.paths, drop=True)
        lines = [line for line in self.output().splitlines() if line.startswith("drag-")]
        joined = "|".join(self.paths)
        self.assertEqual(lines[:2], [f"drag-enter first {joined} {lines[0].split()[-1]}",
                                     f"drag-enter second {joined} {lines[1].split()[-1]}"])
        self.assertIn("drag-over first", "\n".join(lines))
        self.assertEqual(lines[-2:], [f"drag-drop first {joined} {x},{y}",
                                      f"drag-drop second {joined} {x},{y}"])
        self.assertNotIn("drag-leave", "\n".join(lines))
        self.assert_page_untouched()

    def test_a_drag_that_leaves_is_reported_as_leaving(self):
        self.drag(self.paths, drop=False)
        lines = [line for line in self.output().splitlines() if line.startswith("drag-")]
        self.assertTrue(lines and lines[0].startswith("drag-enter first"), lines)
        self.assertIn("drag-leave first", lines)
        self.assertFalse([line for line in lines if line.startswith("drag-drop")], lines)
        self.assert_page_untouched()

    def test_dragged_text_gives_no_reports_and_does_not_reach_the_page(self):
        self.drag(["--text"], drop=True)
        self.assertNotIn("drag-", self.output())
        self.assert_page_untouched()


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the harness needs root for its network namespace")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
