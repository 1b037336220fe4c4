#pragma once
// Packs in the forms GNU tar 1.34 reads its own way: long-name records whose size is not
// their text's, or that hold far more than their text, regular entries named like a
// long-name record, damaged headers in the middle, size fields it takes (the old base-64
// form too), extended headers several, global or with a size that is no number, POSIX
// headers of other versions, folders and links that carry data, names through a link or
// ending in "/.", volume labels after naming records, two entries of one name, an archive
// cut after an entry's data, and the GNU types for dumps, volumes and sparse files. Each
// comes with the tree GNU tar makes of it, the files of that tree the unpack refuses or
// keeps from an earlier entry, and the lines naming what it leaves out (after "<pack>: ").
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kxtest {

struct GnuTarForm {
    const char* name;
    std::string bytes;                          // the whole archive
    std::map<std::string, std::string> tree;    // GNU tar's: path -> bytes, or "folder"
    std::vector<std::string> refused = {};      // paths of `tree` the unpack leaves out
    std::vector<std::string> problems = {};     // what the unpack says, after "<pack>: "
    // Files of `tree` that GNU tar replaced by a later entry of their name: the unpack
    // keeps the earlier entry's bytes.
    std::map<std::string, std::string> earlier = {};
};

namespace gnutarforms {

constexpr std::size_t kBlock = 512;

struct Fields {
    std::string sizeField;        // the size field as it stands; empty: the size in octal
    std::string magic = "ustar  ";  // GNU's (7 bytes and the NUL after them)
    std::string version;            // two bytes after a POSIX magic
    std::string prefix;
    int checksumOff = 0;          // added to the right checksum
};

inline std::string Pad(std::string data) {
    data.append((kBlock - data.size() % kBlock) % kBlock, '\0');
    return data;
}

inline std::string Header(const std::string& name, char type, std::uint64_t size, const Fields& f = {},
                          const std::string& link = "") {
    char h[kBlock] = {};
    std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(h + 100, 8, "%07o", type == '5' ? 0755u : 0644u);
    std::snprintf(h + 108, 8, "%07o", 1000u);
    std::snprintf(h + 116, 8, "%07o", 1000u);
    if (f.sizeField.empty())
        std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    else
        std::memcpy(h + 124, f.sizeField.data(), std::min<std::size_t>(f.sizeField.size(), 12));
    std::snprintf(h + 136, 12, "%011o", 1700000000u);
    h[156] = type;
    std::memcpy(h + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    std::memcpy(h + 257, f.magic.data(), std::min<std::size_t>(f.magic.size(), 8));
    std::memcpy(h + 263, f.version.data(), std::min<std::size_t>(f.version.size(), 2));
    std::memcpy(h + 345, f.prefix.data(), std::min<std::size_t>(f.prefix.size(), 155));
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += static_cast<unsigned char>(h[i]);
    std::snprintf(h + 148, 8, "%06o", sum + f.checksumOff);
    h[155] = ' ';
    return std::string(h, kBlock);
}

inline std::string Entry(const std::string& name, char type, const std::string& data, const Fields& f = {}) {
    return Header(name, type, data.size(), f) + Pad(data);
}

inline std::string File(const std::string& name, const std::string& data) { return Entry(name, '0', data); }

// A long-name record with its declared size; the text and its NUL are written whole.
inline std::string LongName(const std::string& text, std::uint64_t size) {
    return Header("././@LongLink", 'L', size) + Pad(text + '\0');
}

inline std::string PaxRecord(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

inline std::string Pax(const std::string& records, char type = 'x') { return Entry("PaxHeaders/x", type, records); }

inline std::string End() { return std::string(2 * kBlock, '\0'); }

} // namespace gnutarforms

inline std::vector<GnuTarForm> GnuTarForms() {
    using namespace gnutarforms;
    const std::string sized = "sized_" + std::string(120, 's') + ".ptm";
    const std::string embedded = File("embedded.ptm", "E");
    // A 375-byte name in a long-name record of 70,000 bytes, the rest of them NULs.
    const std::string far = "far/" + std::string(200, 'f') + "/" + std::string(170, 'g');
    const std::string farRecord = Header("././@LongLink", 'L', 70000) + Pad(far + std::string(70000 - far.size(), '\0'));
    const std::string cutInPadding = Header("second.ptm", '0', 3000) + std::string(3000, 's') + std::string(10, '\0');
    Fields posix00, posixBlank;
    posix00.magic = std::string("ustar\0", 6);
    posix00.version = std::string(2, '\0');
    posix00.prefix = "pre";
    posixBlank = posix00;
    posixBlank.version = "  ";
    Fields badChecksum, sizeThenJunk, sizeAllNul, base64;
    badChecksum.checksumOff = 1;
    sizeThenJunk.sizeField = "0000000003 7";
    sizeAllNul.sizeField = std::string(12, '\0');
    base64.sizeField = "+QA";  // 16 * 64 = 1024
    using Tree = std::map<std::string, std::string>;
    return {
        {"long name with a size below its text", LongName(sized, 10) + File("short", "data") + End(),
         Tree{{sized, "data"}}},
        {"long name of size 5 naming folders", LongName("dirX/sub/" + sized, 5) + File("short", "data") + End(),
         Tree{{"dirX", "folder"}, {"dirX/sub", "folder"}, {"dirX/sub/" + sized, "data"}}},
        {"damaged header in the middle",
         File("a.ptm", "a") + Entry("b.ptm", '0', "b", badChecksum) + File("c.ptm", "c") + End(),
         Tree{{"a.ptm", "a"}, {"c.ptm", "c"}}, {}, {"b.ptm: damaged archive header"}},
        {"damaged headers in a row, data between",
         File("a.ptm", "a") + Entry("b.ptm", '0', std::string(2000, 'b'), badChecksum) +
             Entry("b2.ptm", '0', "b", badChecksum) + File("c.ptm", "c") + End(),
         Tree{{"a.ptm", "a"}, {"c.ptm", "c"}}, {}, {"b.ptm: damaged archive header"}},
        {"extended header record of a bad length",
         File("a.ptm", "a") + Pax("99 path=x.ptm\n") + File("b.ptm", "b") + File("c.ptm", "c") + End(),
         Tree{{"a.ptm", "a"}, {"b.ptm", "b"}, {"c.ptm", "c"}}, {"b.ptm"}, {"b.ptm: its extended header is damaged"}},
        {"size field with junk after a blank",
         File("a.ptm", "a") + Header("b.ptm", '0', 0, sizeThenJunk) + Pad("bbb") + File("c.ptm", "c") + End(),
         Tree{{"a.ptm", "a"}, {"b.ptm", "bbb"}, {"c.ptm", "c"}}},
        {"size field all NUL", File("a.ptm", "a") + Header("b.ptm", '0', 0, sizeAllNul) + File("c.ptm", "c") + End(),
         Tree{{"a.ptm", "a"}, {"b.ptm", ""}, {"c.ptm", "c"}}},
        {"two extended headers in a row",
         Pax(PaxRecord("path", "first.ptm")) + Pax(PaxRecord("comment", "no path")) + File("short", "d") +
             Pax(PaxRecord("path", "gone.ptm")) + Pax(PaxRecord("path", "second.ptm")) + File("short2", "e") + End(),
         Tree{{"short", "d"}, {"second.ptm", "e"}}},
        {"global extended header with a path",
         File("before.ptm", "0") + Pax(PaxRecord("path", "global.ptm"), 'g') + File("one", "1") +
             Pax(PaxRecord("path", "own.ptm")) + File("two", "2") + Pax(PaxRecord("comment", "c"), 'g') +
             File("three.ptm", "3") + End(),
         Tree{{"before.ptm", "0"}, {"global.ptm", "1"}, {"own.ptm", "2"}, {"three.ptm", "3"}}},
        {"POSIX header of version NUL NUL with a prefix", Entry("n.ptm", '0', "n", posix00) + End(),
         Tree{{"pre", "folder"}, {"pre/n.ptm", "n"}}},
        {"POSIX header of version two blanks with a prefix", Entry("n.ptm", '0', "n", posixBlank) + End(),
         Tree{{"pre", "folder"}, {"pre/n.ptm", "n"}}},
        {"folder holding an entry as data", Entry("d", '5', embedded) + File("after.ptm", "after") + End(),
         Tree{{"d", "folder"}, {"embedded.ptm", "E"}, {"after.ptm", "after"}}},
        {"folder holding data", Entry("d", '5', std::string(600, 'x')) + File("after.ptm", "after") + End(),
         Tree{{"d", "folder"}, {"after.ptm", "after"}}, {}, {"d: the data after it is left out: folders and links hold none"}},
        {"file named as a folder holding data", Entry("f/", '0', std::string(600, 'x')) + File("after.ptm", "after") + End(),
         Tree{{"f", "folder"}, {"after.ptm", "after"}}, {}, {"f/: the data after it is left out: folders and links hold none"}},
        {"hard link holding an entry as data",
         Header("h", '1', embedded.size(), {}, "nowhere.ptm") + embedded + File("after.ptm", "after") + End(),
         Tree{{"embedded.ptm", "E"}, {"after.ptm", "after"}}, {}, {"h: links and devices are not unpacked"}},
        {"dump folder", Entry("dd", 'D', embedded) + File("after.ptm", "after") + End(),
         Tree{{"dd", "folder"}, {"after.ptm", "after"}}},
        {"continuation of another volume", Entry("mm", 'M', embedded) + File("after.ptm", "after") + End(),
         Tree{{"after.ptm", "after"}}, {}, {"mm: continues a file from another volume"}},
        {"old sparse file", Entry("ss", 'S', "data") + File("after.ptm", "after") + End(),
         Tree{{"ss", ""}, {"after.ptm", "after"}}, {"ss"}, {"ss: sparse files are not unpacked"}},
        {"empty long name", Header("././@LongLink", 'L', 0) + File("hdr.ptm", "d") + File("after.ptm", "a") + End(),
         Tree{{"after.ptm", "a"}}, {}, {"hdr.ptm: a record before it gives it an empty name"}},
        {"empty path in an extended header",
         Pax(PaxRecord("path", "")) + File("hdr.ptm", "d") + File("after.ptm", "a") + End(), Tree{{"after.ptm", "a"}},
         {}, {"hdr.ptm: a record before it gives it an empty name"}},
        {"long name, volume label, file", LongName("gnu.ptm", 8) + Entry("Label", 'V', "") + File("own.ptm", "d") + End(),
         Tree{{"own.ptm", "d"}}},
        {"extended header, volume label, file",
         Pax(PaxRecord("path", "pax.ptm")) + Entry("Label", 'V', "") + File("own.ptm", "d") + End(),
         Tree{{"own.ptm", "d"}}},
        {"one empty record before more", File("a.ptm", "a") + std::string(kBlock, '\0') + File("b.ptm", "b") + End(),
         Tree{{"a.ptm", "a"}}, {}, {"an empty record ends the pack early; what follows it is not read"}},
        {"regular entry named @LongLink",
         File("map1.ptm", "GOOD MAP") + File("@LongLink", std::string("map1.ptm\0", 9)) + File("evil.ptm", "EVIL") +
             End(),
         Tree{{"map1.ptm", "GOOD MAP"}, {"@LongLink", std::string("map1.ptm\0", 9)}, {"evil.ptm", "EVIL"}}},
        {"regular entry named ././@LongLink",
         File("map1.ptm", "GOOD MAP") + File("././@LongLink", std::string("map1.ptm\0", 9)) +
             File("evil.ptm", "EVIL") + End(),
         Tree{{"map1.ptm", "GOOD MAP"}, {"@LongLink", std::string("map1.ptm\0", 9)}, {"evil.ptm", "EVIL"}}},
        {"size in base-64", File("a.ptm", "a") + Header("b64.ptm", '0', 0, base64) + embedded + File("c.ptm", "c") + End(),
         Tree{{"a.ptm", "a"}, {"b64.ptm", embedded}, {"c.ptm", "c"}}},
        {"long-name record of 70,000 bytes", farRecord + File("short", "data") + End(),
         Tree{{"far", "folder"}, {"far/" + std::string(200, 'f'), "folder"}, {far, "data"}}},
        {"extended header with a size that is no number",
         Pax(PaxRecord("path", "pax.ptm") + PaxRecord("size", "abc")) + File("hdr.ptm", "data") +
             File("after.ptm", "a") + End(),
         Tree{{"pax.ptm", "data"}, {"after.ptm", "a"}}},
        {"file named nd/. holding data", Entry("nd/.", '0', "DATA") + File("after.ptm", "a") + End(),
         Tree{{"nd", "folder"}, {"after.ptm", "a"}}, {"nd"}, {"nd/.: names a folder, not a file"}},
        {"file below a symbolic link",
         Header("lnk", '2', 0, {}, "/etc") + File("lnk/x.ptm", "X") + File("after.ptm", "a") + End(),
         Tree{{"lnk", "link /etc"}, {"after.ptm", "a"}}, {"lnk"},
         {"lnk: links and devices are not unpacked", "lnk/x.ptm: lies below lnk, which is left out"}},
        {"two files of one name", File("a.ptm", "one") + File("./a.ptm", "two") + File("b.ptm", "b") + End(),
         Tree{{"a.ptm", "two"}, {"b.ptm", "b"}}, {}, {"a.ptm: an earlier entry of this name is kept"},
         {{"a.ptm", "one"}}},
        {"long name of an earlier file",
         File("map1.ptm", "GOOD MAP") + LongName("map1.ptm", 9) + File("evil.ptm", "EVIL") + End(),
         Tree{{"map1.ptm", "EVIL"}}, {}, {"map1.ptm: an earlier entry of this name is kept"},
         {{"map1.ptm", "GOOD MAP"}}},
        {"cut in the padding after a file's data", File("first.ptm", "first") + cutInPadding,
         Tree{{"first.ptm", "first"}, {"second.ptm", std::string(2560, 's')}}, {"second.ptm"},
         {"second.ptm: the pack ends inside this file", "the pack is cut short"}},
    };
}

} // namespace kxtest
