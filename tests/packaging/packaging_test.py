"""What the program ships: the icons and the Windows resources in resources/,
what `cmake --install` puts in a prefix (checked by the desktop's own
validators), and the Debian package: its control fields, its exact contents,
and an install and purge in a throw-away dpkg root that leaves nothing.

    packaging_test.py SOURCE_DIR BUILD_DIR CMAKE CPACK
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

SOURCE, BUILD, CMAKE, CPACK = sys.argv[1:5]
RESOURCES = os.path.join(SOURCE, "resources")
APP_ID = "chat.quorvane.desktop"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

COLLECTOR = "lib/quorvane/web-process/libquorvane_collector.so"
INSTALLED = {
    "bin/quorvane",
    COLLECTOR,
    f"share/applications/{APP_ID}.desktop",
    f"share/metainfo/{APP_ID}.metainfo.xml",
    f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    *(f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png" for size in ICON_SIZES),
}


def run(*command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}):\n"
                             f"{result.stdout}{result.stderr}")
    return result.stdout


def png_header(data):
    """(width, height, bit depth, colour type) of a PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError("not a PNG")
    return struct.unpack(">IIBB", data[16:26])


def png_file_header(path):
    with open(path, "rb") as file:
        return png_header(file.read(64))


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def desktop_entry(path):
    with open(path, encoding="utf-8") as file:
        lines = [line.strip() for line in file]
    return dict(line.split("=", 1) for line in lines if "=" in line and not line.startswith("#"))


class BundleIcons(unittest.TestCase):
    """The icons the installers take, rendered from quorvane.svg."""

    def icon(self, name):
        return os.path.join(RESOURCES, "icons", name)

    def test_the_drawing_is_an_svg(self):
        root = ElementTree.parse(self.icon("quorvane.svg")).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")

    def test_the_pngs_have_their_sizes(self):
        for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256),
                           ("16x16.png", 16), ("24x24.png", 24), ("48x48.png", 48),
                           ("64x64.png", 64)]:
            with self.subTest(name):
                self.assertEqual(png_file_header(self.icon(name)), (size, size, 8, 6))

    def test_the_ico_holds_six_32_bit_pngs(self):
        with open(self.icon("icon.ico"), "rb") as file:
            data = file.read()
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        sizes = []
        for index in range(count):
            (width, height, colours, zero, planes, bits, length,
             offset) = struct.unpack("<BBBBHHII", data[6 + 16 * index:22 + 16 * index])
            width, height = width or 256, height or 256
            self.assertEqual((colours, zero, planes, bits), (0, 0, 1, 32))
            self.assertLessEqual(offset + length, len(data))
            image = data[offset:offset + length]
            self.assertEqual(png_header(image), (width, height, 8, 6), "the entry's own PNG")
            self.assertTrue(image.endswith(b"IEND\xaeB`\x82"), "a whole PNG")
            sizes.append(width)
        self.assertEqual(sizes, [16, 24, 32, 48, 64, 256])


class WindowsResources(unittest.TestCase):
    """The version resource and manifest kept for the Windows build."""

    LANGUAGES = {"LANG_NEUTRAL": 0x00, "LANG_ENGLISH": 0x09}
    SUBLANGUAGES = {"SUBLANG_NEUTRAL": 0x00, "SUBLANG_DEFAULT": 0x01, "SUBLANG_ENGLISH_US": 0x01}

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(RESOURCES, "windows", "quorvane.rc"), encoding="utf-8") as file:
            # Comments out; string literals hold no "//" here.
            cls.rc = re.sub(r"//[^\n]*", "", file.read())

    def statement(self, name):
        match = re.search(rf"^\s*{name}\s+(.+?)\s*$", self.rc, re.MULTILINE)
        self.assertIsNotNone(match, name)
        return match[1]

    def number(self, text):
        return int(text.rstrip("Ll"), 0)

    def language_id(self, statement):
        """MAKELANGID of a LANGUAGE statement's two values, named or numbers."""
        language, sublanguage = (part.strip() for part in statement.split(","))
        def value(text, names):
            return names[text] if text in names else self.number(text)
        return value(sublanguage, self.SUBLANGUAGES) << 10 | value(language, self.LANGUAGES)

    def test_version_info(self):
        self.assertRegex(self.rc, r"(?m)^\s*(1|VS_VERSION_INFO)\s+VERSIONINFO\s*$")
        for field in ("FILEVERSION", "PRODUCTVERSION"):
            parts = [self.number(part.strip()) for part in self.statement(field).split(",")]
            self.assertEqual(parts, [1, 0, 0, 0], field)
        self.assertEqual(self.statement("FILETYPE"), "VFT_APP")
        self.assertEqual(self.statement("FILEOS"), "VOS_NT_WINDOWS32")

    def test_one_string_table_neutral_unicode(self):
        blocks = re.findall(r'BLOCK\s+"([0-9A-Fa-f]{8})"', self.rc)
        self.assertEqual(blocks, ["000004B0"])
        self.assertEqual((int(blocks[0][:4], 16), int(blocks[0][4:], 16)), (0, 1200))
        self.assertRegex(self.rc, r'VALUE\s+"Translation"\s*,\s*0x0+\s*,\s*1200')
        values = dict(re.findall(r'VALUE\s+"(\w+)"\s*,\s*"([^"]*)"', self.rc))
        self.assertEqual({key: values.get(key) for key in
                          ("CompanyName", "FileDescription", "ProductName", "FileVersion",
                           "ProductVersion")},
                         {"CompanyName": "Quorvane", "FileDescription": "Quorvane",
                          "ProductName": "Quorvane", "FileVersion": "1.0.0",
                          "ProductVersion": "1.0.0"})
        self.assertRegex(values.get("LegalCopyright", ""), r"^Copyright .*Quorvane")

    def test_the_application_icon_in_us_english(self):
        match = re.search(r'(?ms)^\s*LANGUAGE\s+([^\n]+?)\s*\n(?:\s*\n)*\s*(\w+)\s+ICON\s+"([^"]+)"',
                          self.rc)
        self.assertIsNotNone(match, "LANGUAGE followed by the ICON")
        self.assertEqual(self.language_id(match[1]), 1033)
        self.assertEqual(self.number(match[2]), 32512)
        self.assertEqual(match[3], "icons/icon.ico")
        self.assertTrue(os.path.isfile(os.path.join(RESOURCES, match[3])),
                        "the path is relative to resources/")

    def test_manifest_asks_for_common_controls_6(self):
        namespace = {"asm": "urn:schemas-microsoft-com:asm.v1"}
        root = ElementTree.parse(os.path.join(RESOURCES, "windows", "quorvane.manifest")).getroot()
        self.assertEqual(root.tag, "{urn:schemas-microsoft-com:asm.v1}assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        identities = root.findall("asm:dependency/asm:dependentAssembly/asm:assemblyIdentity",
                                  namespace)
        self.assertEqual(len(identities), 1)
        self.assertEqual(dict(identities[0].attrib), {
            "type": "win32", "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0", "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df", "language": "*"})


class Install(unittest.TestCase):
    """cmake --install into a fresh prefix."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quorvane-install-")
        cls.prefix = os.path.join(cls.folder, "prefix")
        run(CMAKE, "--install", BUILD, "--prefix", cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_installs_exactly_the_program_and_its_desktop_files(self):
        self.assertEqual(files_under(self.prefix), INSTALLED)

    def test_the_program_is_an_executable(self):
        self.assertTrue(os.access(self.path("bin/quorvane"), os.X_OK))
        with open(self.path("bin/quorvane"), "rb") as file:
            self.assertEqual(file.read(4), b"\x7fELF")

    def test_the_collector_module_offers_the_engine_its_entry_and_nothing_else(self):
        # The program looks for the module's folder this way from its own.
        folder = os.path.relpath(os.path.dirname(self.path(COLLECTOR)), self.path("bin"))
        with open(self.path("bin/quorvane"), "rb") as program:
            self.assertIn(folder.encode() + b"\0", program.read())
        exported = run("nm", "--dynamic", "--defined-only", self.path(COLLECTOR))
        self.assertEqual([line.split()[-1] for line in exported.splitlines()
                          if line.split()[-2] in ("T", "W")],
                         ["webkit_web_extension_initialize"])

    def test_the_desktop_entry_is_valid_and_names_what_is_installed(self):
        entry_path = self.path(f"share/applications/{APP_ID}.desktop")
        self.assertEqual(run("desktop-file-validate", entry_path), "")
        entry = desktop_entry(entry_path)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Exec"], "quorvane")
        self.assertTrue(os.path.isfile(self.path(f"bin/{entry['Exec']}")))
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Terminal"], "false")
        self.assertEqual(entry["Categories"], "Network;InstantMessaging;Chat;")
        self.assertEqual(entry["StartupWMClass"], "Quorvane")

    def test_the_metainfo_is_valid(self):
        metainfo = self.path(f"share/metainfo/{APP_ID}.metainfo.xml")
        output = run("appstreamcli", "validate", "--no-net", metainfo)
        self.assertIn("Validation was successful", output)
        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual(component.find("launchable").get("type"), "desktop-id")
        self.assertEqual(component.findtext("url[@type='homepage']"), "https://quorvane.chat/")
        self.assertEqual(component.find("content_rating").get("type"), "oars-1.1")
        self.assertEqual([release.get("version") for release in component.iter("release")],
                         ["1.0.0"])

    def test_the_theme_icons_have_their_sizes(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                path = self.path(f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
                self.assertEqual(png_file_header(path), (size, size, 8, 6))
        svg = ElementTree.parse(self.path(f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"))
        self.assertEqual(svg.getroot().tag, "{http://www.w3.org/2000/svg}svg")


class DebianPackage(unittest.TestCase):
    """cpack -G DEB, then the package itself."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quorvane-deb-")
        run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
            "-B", cls.folder, cwd=cls.folder)
        packages = [name for name in os.listdir(cls.folder) if name.endswith(".deb")]
        if len(packages) != 1:
            raise AssertionError(f"cpack made {packages}")
        cls.deb = os.path.join(cls.folder, packages[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).strip()

    def test_control_fields(self):
        info = run("dpkg-deb", "--info", self.deb)
        self.assertIn(" Package: quorvane\n", info)
        self.assertEqual(self.field("Package"), "quorvane")
        self.assertEqual(self.field("Version"), "1.0.0")
        self.assertEqual(self.field("Architecture"),
                         run("dpkg", "--print-architecture").strip())
        depends = [item.split()[0] for item in self.field("Depends").split(",")]
        for runtime in ("libwebkit2gtk-4.1-0", "libgtk-3-0"):
            self.assertIn(runtime, depends)
        recommends = [item.strip() for item in self.field("Recommends").split(",")]
        self.assertEqual(recommends, ["gstreamer1.0-pulseaudio", "gstreamer1.0-plugins-good",
                                      "gstreamer1.0-plugins-bad", "gstreamer1.0-nice"])

    def test_holds_exactly_the_installed_files(self):
        entries = [line.split()[-1] for line in
                   run("dpkg-deb", "--contents", self.deb).splitlines()]
        files = {entry[len("./usr/"):] for entry in entries if not entry.endswith("/")}
        self.assertEqual(files, INSTALLED)
        folders = {entry for entry in entries if entry.endswith("/")}
        parents = {"./usr/"}
        for path in INSTALLED:
            parts = path.split("/")[:-1]
            parents.update("./usr/" + "/".join(parts[:n]) + "/" for n in range(1, len(parts) + 1))
        self.assertEqual(folders, parents, "no folder of its own besides the files' parents")

    def test_has_no_maintainer_scripts(self):
        control = os.path.join(self.folder, "control")
        run("dpkg-deb", "--control", self.deb, control)
        self.assertEqual(sorted(os.listdir(control)), ["control", "md5sums"])

    def test_install_and_purge_leave_nothing_behind(self):
        # A dpkg database of its own; the runtime libraries are not in it.
        root = os.path.join(self.folder, "root")
        database = os.path.join(root, "var", "lib", "dpkg")
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(database, folder))
        for name in ("status", "available"):
            open(os.path.join(database, name), "w").close()
        dpkg = ["dpkg", f"--root={root}", "--force-depends", "--force-not-root", "--log=/dev/null"]
        before = files_under(root)

        run(*dpkg, "--install", self.deb)
        outside_the_database = {path for path in files_under(root) - before
                                if not path.startswith("var/lib/dpkg/")}
        self.assertEqual(outside_the_database, {"usr/" + path for path in INSTALLED})
        self.assertEqual(run("dpkg-query", f"--admindir={database}", "--show",
                             "--showformat=${Status}", "quorvane"), "install ok installed")

        run(*dpkg, "--purge", "quorvane")
        self.assertEqual(files_under(os.path.join(root, "usr")), set())
        self.assertFalse(os.path.exists(os.path.join(root, "usr")), "even /usr went")
        left = {path for path in files_under(root) if not path.startswith("var/lib/dpkg/")}
        self.assertEqual(left, set())
        self.assertEqual(os.listdir(os.path.join(database, "info")), ["format"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
