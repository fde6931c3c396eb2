"""The executable's header and resources, read back with a PE reader: a 64-bit program of the
graphical subsystem with a 1 MiB main-thread stack reservation, and exactly three kinds of
resource, all in language 1033: the version block, icon group 32512 with its six PNG images
(32, 16, 24, 48, 64, 256 pixels, image resources 1 to 6), and manifest 1."""
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

PROGRAM = None
MANIFEST_SOURCE = None
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ENGLISH_US = 1033


def resources(pe):
    """{type: {id: {language: bytes}}} of every resource."""
    out = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            for lang in entry.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                out.setdefault(kind.id, {}).setdefault(entry.id, {})[lang.id] = data
    return out


class Executable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(PROGRAM)
        cls.res = resources(cls.pe)

    def test_header(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x8664)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, 2, "graphical subsystem")
        self.assertEqual(self.pe.OPTIONAL_HEADER.SizeOfStackReserve, 1048576)

    def test_only_the_three_resources_all_in_english_us(self):
        self.assertEqual(sorted(self.res), [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST])
        self.assertEqual(sorted(self.res[RT_VERSION]), [1])
        self.assertEqual(sorted(self.res[RT_GROUP_ICON]), [32512])
        self.assertEqual(sorted(self.res[RT_ICON]), [1, 2, 3, 4, 5, 6])
        self.assertEqual(sorted(self.res[RT_MANIFEST]), [1])
        for kind in self.res.values():
            for by_language in kind.values():
                self.assertEqual(list(by_language), [ENGLISH_US])

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000001, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000001, 0))
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x40004)
        self.assertEqual(fixed.FileType, 1)
        self.assertEqual(fixed.FileSubtype, 0)
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))

        strings = [entry for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo"
                   for entry in info.StringTable]
        self.assertEqual([table.LangID for table in strings], [b"000004b0"])
        self.assertEqual(list(strings[0].entries.items()), [
            (b"ProductVersion", b"0.1.0"),
            (b"FileVersion", b"0.1.0"),
            (b"FileDescription", b"Valdrun"),
            (b"ProductName", b"Valdrun"),
        ])
        variables = [var.entry for info in self.pe.FileInfo[0] if info.Key == b"VarFileInfo"
                     for var in info.Var]
        self.assertEqual(variables, [{b"Translation": "0x0000 0x04b0"}])

    def test_icon_group_32512_holds_six_png_images_in_order(self):
        group = self.res[RT_GROUP_ICON][32512][ENGLISH_US]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        sizes = [32, 16, 24, 48, 64, 256]
        for index, size in enumerate(sizes):
            width, height, colors, _, planes, bits, length, icon_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * index)
            self.assertEqual((width or 256, height or 256, icon_id), (size, size, index + 1))
            self.assertEqual((planes, bits), (1, 32))
            image = self.res[RT_ICON][icon_id][ENGLISH_US]
            self.assertEqual(len(image), length)
            self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n", f"image {icon_id} is PNG-compressed")
            png_width, png_height = struct.unpack(">II", image[16:24])
            bit_depth, color_type = image[24], image[25]
            self.assertEqual((png_width, png_height), (size, size))
            self.assertEqual((bit_depth, color_type), (8, 6), "8-bit RGBA")

    def test_manifest_declares_only_the_common_controls(self):
        text = self.res[RT_MANIFEST][1][ENGLISH_US]
        with open(MANIFEST_SOURCE, "rb") as source:
            self.assertEqual(text, source.read())
        ns = {"asm": "urn:schemas-microsoft-com:asm.v1"}
        root = ET.fromstring(text)
        self.assertEqual([child.tag for child in root], ["{urn:schemas-microsoft-com:asm.v1}dependency"])
        identities = root.findall("asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", ns)
        self.assertEqual([identity.attrib for identity in identities], [{
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        }])


if __name__ == "__main__":
    PROGRAM, MANIFEST_SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
