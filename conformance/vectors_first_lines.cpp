// first-lines.json: a bin file's first bytes, its name and the machine the
// bins run on, and the interpreter and flags vopx link gives, or the kind of
// its refusal. Every row of the first-line table and every kind a first line
// is refused as.
#include "conformance/vectors.h"
#include "vopx/link/shebang.h"
#include "vopx/text/text.h"

namespace vectors {
namespace {

// One row of the table. The defaults let a row give just its name and its bytes: it then stands
// for a file called cli, without an extension, whose bins run on x64.
struct FirstLine {
  std::string name;
  std::string head;
  std::u16string file_name = u"cli";
  vopx::Machine machine = vopx::Machine::X64;
};

// The machine fields the rows below put into PE headers. windows_program writes the low byte
// first, as PE files store them, so kAmd64 becomes the bytes 64 86.
constexpr std::uint16_t kI386 = 0x014C, kAmd64 = 0x8664, kArm64 = 0xAA64, kArmNt = 0x01C4, kArm = 0x01C0,
                        kIa64 = 0x0200, kArm64Ec = 0xA641;

// A PE file's first bytes: MZ, the offset `at` of PE\0\0 at 0x3C, the machine.
std::string windows_program(std::uint16_t machine, std::uint32_t at = 0x80, std::size_t size = 0x200,
                            std::string_view signature = std::string_view("PE\0\0", 4)) {
  // Everything not written below stays zero, so a header that does not fit leaves zeros and the
  // head keeps its full size.
  std::string head(size, '\0');
  head.replace(0, 2, "MZ");
  // The offset goes in as four bytes, lowest first: 0x80 becomes 80 00 00 00, and 0x2000 becomes
  // 00 20 00 00. It is written even when it points beyond the head, which is what the rows about a
  // header out of reach need.
  for (int i = 0; i < 4; ++i) head[0x3C + i] = static_cast<char>(at >> (8 * i));
  // A signature that would not fit whole is left out, since replace throws when its position is
  // beyond the end. With at = 0x1FC and a size of 0x200 it just fits, as 0x1FC + 4 = 0x200. An
  // offset of 0xFFFFFFF0 becomes 0xFFFFFFF4 in this sum without wrapping round, so it fails the
  // test as it must.
  if (at + 4 <= size) head.replace(at, 4, signature);
  // The machine is checked apart from the signature, so a head can have the one without the other.
  // With at = 0x1FB the signature ends one byte before the end, 0x201 is more than 0x200, and the
  // single byte left for the machine stays zero.
  if (at + 6 <= size) {
    head[at + 4] = static_cast<char>(machine & 0xFF);
    head[at + 5] = static_cast<char>(machine >> 8);
  }
  return head;
}

// A #! line of exactly `length` bytes (its LF not counted), then `rest`.
std::string line_of(std::size_t length, const std::string& rest = "",
                    const std::string& start = "#!/usr/bin/env node ") {
  std::string line = start;
  // Fills the line up with the letter a, which only makes its last argument longer. The default
  // start is 20 bytes, so a length of 1024 adds 1004 letters. A length shorter than the start
  // would cut the start instead.
  line.resize(length, 'a');
  return line + rest;
}

// Builds the rows in the order in which their vectors are written. make_vectors --check compares
// vectors by position, so a row put in the middle makes those after it differ until the file is
// written again.
std::vector<FirstLine> first_lines() {
  using vopx::Machine;
  // The mark is three bytes long: before a line of 1021 bytes it makes 1024 in all, before one of
  // 1022 bytes 1025. The rows on the room use both, to lie on either side of the limit.
  const std::string bom = "\xEF\xBB\xBF";
  std::vector<FirstLine> out = {
      // The table's rows, in its order.
      {"env node", "#!/usr/bin/env node\nconsole.log(1)\n"},
      {"env node, the whole file", "#!/usr/bin/env node"},
      {"env vop", "#!/usr/bin/env vop\n"},
      {"env vop with an argument", "#!/usr/bin/env vop run\n", u"cli.ts"},
      {"/bin/sh", "#!/bin/sh\n"},
      {"env python3 -u", "#!/usr/bin/env python3 -u\n", u"cli.py"},
      {"env bash on a .js file: the #! line wins", "#!/usr/bin/env bash\n", u"cli.js"},
      {"env node with arguments", "#!/usr/bin/env node --experimental-vm-modules\n"},
      {"env -S node with arguments", "#!/usr/bin/env -S node --no-warnings --x\n"},
      {"an absolute program", "#!/usr/local/bin/node\n"},
      {"an absolute program with an argument", "#!/opt/node/bin/node --inspect\n"},
      {"env and an absolute program", "#!/usr/bin/env /usr/bin/node\n"},
      {"spaces and tabs between words", "#! /usr/bin/env \t node \t --x  \n"},
      {"node.exe is another program", "#!/usr/bin/env node.exe\n"},
      {"nodejs is another program", "#!/usr/bin/env nodejs\n"},
      {"Node is another program", "#!/usr/bin/env Node\n"},
      {"non-ASCII arguments", "#!/usr/bin/env node --title=\u65e5\u672c \U0001F600\n"},
      {"a byte-order mark before #!", bom + "#!/usr/bin/env node\n"},
      {"CR before LF", "#!/usr/bin/env node\r\nx"},
      {"CR at the end of the file", "#!/usr/bin/env node\r"},
      {"a byte-order mark and CRLF", bom + "#!/usr/bin/env node\r\n"},
      {"no #!, .js", "console.log(1)\n", u"cli.js"},
      {"no #!, .cjs", "module.exports = 1\n", u"cli.cjs"},
      {"no #!, .mjs", "export {}\n", u"cli.mjs"},
      {"no #!, .JS", "x", u"CLI.JS"},
      {"no #!, .Mjs", "x", u"cli.Mjs"},
      {"an empty .js file", "", u"cli.js"},
      {"a byte-order mark without #!, .js", bom + "console.log(1)", u"cli.js"},
      {"env with an assignment", "#!/usr/bin/env NODE_OPTIONS=--no-warnings node\n"},
      {"env -S with an assignment", "#!/usr/bin/env -S NODE_OPTIONS=--x node\n"},
      {"env -i", "#!/usr/bin/env -i node\n"},
      {"env -S -i", "#!/usr/bin/env -S -i node\n"},
      {"env --split-string", "#!/usr/bin/env --split-string=node\n"},
      {"env without a program", "#!/usr/bin/env\n"},
      {"env -S without a program", "#!/usr/bin/env -S\n"},
      {"no program", "#!\n"},
      {"only blanks", "#! \t \r\n"},
      {"a relative program", "#!node\n"},
      {"a relative path", "#!./node_modules/.bin/node\n"},
      {"a byte-order mark after #!", "#!" + bom + "/usr/bin/env node\n"},
      {"an absolute program like an option", "#!/usr/-no-warnings\n"},
      {"an absolute program like an assignment", "#!/usr/bin/A=1 x\n"},
      {"env -S and a program like an option", "#!/usr/bin/env -S /usr/bin/-x\n"},
      {"a quote in the arguments", "#!/usr/bin/env node \"--x\"\n"},
      {"a quote in the program", "#!/usr/bin/env no\"de\n"},
      {"ESC", "#!/usr/bin/env node\x1b[31m\n"},
      {"NUL", std::string("#!/usr/bin/env node \0\n", 22)},
      {"DEL", "#!/usr/bin/env node \x7f\n"},
      {"C1 CSI",
       "#!/usr/bin/env node \xC2\x9B"
       "31m\n"},
      {"C1 NEL", "#!/usr/bin/env node \xC2\x85\n"},
      {"a CR inside the line", "#!/usr/bin/env node\rx\n"},
      {"two CRs before LF", "#!/usr/bin/env node\r\r\n"},
      {"a byte that is not UTF-8", "#!/usr/bin/env nod\xC3\xA9\xFF\n"},
      {"an encoded surrogate", "#!/usr/bin/env node \xED\xA0\x80\n"},
      {"an encoded low surrogate", "#!/usr/bin/env node \xED\xBF\xBF\n"},
      {"an overlong slash", "#!/usr/bin/env node \xC0\xAF\n"},
      {"an overlong three-byte form", "#!/usr/bin/env node \xE0\x80\xAF\n"},
      {"an overlong four-byte form", "#!/usr/bin/env node \xF0\x80\x80\xAF\n"},
      {"beyond U+10FFFF", "#!/usr/bin/env node \xF4\x90\x80\x80\n"},
      {"a sequence cut short", "#!/usr/bin/env node \xE2\x82\n"},
      {"a continuation byte alone", "#!/usr/bin/env node \x80\n"},
      // The program must be one plain file name.
      {"a program with an empty name", "#!/bin/\n"},
      {"a program named ..", "#!/usr/bin/env ..\n"},
      {"a program with a backslash", "#!/usr/bin/a\\b\n"},
      {"a program with a drive", "#!/usr/bin/env C:node\n"},
      {"a program with a reserved character", "#!/usr/bin/env no*de\n"},
      {"a program with a trailing dot", "#!/usr/bin/env node.\n"},
      {"a program named like a device", "#!/usr/bin/env con\n"},
      {"a program named like a device, with an extension", "#!/usr/bin/env NUL.exe\n"},
      {"a program of 256 bytes", "#!/usr/bin/env " + std::string(256, 'n') + "\n"},
      {"a program of 255 bytes", "#!/usr/bin/env " + std::string(255, 'n') + "\n"},
      // The room: a #! line may be 1024 bytes, its LF not counted; 1025 bytes are looked at.
      {"a line of 1024 bytes, the whole file", line_of(1024)},
      {"a line of 1024 bytes and LF", line_of(1024, "\n")},
      {"a line of 1024 bytes, LF and more", line_of(1024, "\n" + std::string(100, 'x'))},
      {"a line of 1023 bytes and CRLF", line_of(1023, "\r\n")},
      {"a line of 1024 bytes and CRLF", line_of(1024, "\r\n")},
      {"a line of 1025 bytes, the whole file", line_of(1025)},
      {"a line of 1025 bytes and LF", line_of(1025, "\n")},
      {"a line of 2000 bytes", line_of(2000, "\n")},
      {"a byte-order mark and a line of 1021 bytes", bom + line_of(1021, "\n")},
      {"a byte-order mark and a line of 1022 bytes, the whole file", bom + line_of(1022)},
      {"a byte-order mark and a line of 1022 bytes and LF", bom + line_of(1022, "\n")},
      {"a line of 1024 bytes with a NUL at its end", line_of(1023, std::string("\0\n", 2))},
      // Windows programs.
      {"MZ alone", "MZ", u"tool.exe"},
      {"MZ and a few bytes", "MZ\x90\x00", u"tool.exe"},
      {"MZ and 0x3E bytes, no offset", "MZ" + std::string(0x3E, '\0'), u"tool.exe"},
      {"MZ, the offset pointing at zeros", "MZ" + std::string(100, '\0'), u"tool.exe"},
      {"MZ with another signature", windows_program(kAmd64, 0x80, 0x200, std::string_view("PX\0\0", 4)), u"tool.exe"},
      {"MZ with an NE signature", windows_program(kAmd64, 0x80, 0x200, std::string_view("NE\0\0", 4)), u"tool.exe"},
      {"a PE header beyond the file", windows_program(kAmd64, 0x2000), u"tool.exe"},
      {"PE\\0\\0 at the end of the file, no machine", windows_program(kAmd64, 0x1FC), u"tool.exe"},
      {"PE\\0\\0 and one byte of the machine", windows_program(kAmd64, 0x1FB), u"tool.exe"},
      {"an offset near 2^32", windows_program(kAmd64, 0xFFFFFFF0), u"tool.exe"},
      {"a PE header past the 1025 bytes looked at", windows_program(kAmd64, 0x3FC, 0x1000), u"tool.exe"},
      {"a PE header ending at byte 1025", windows_program(kAmd64, 0x3FB, 0x1000), u"tool.exe"},
      {"MZ then a #! line", "MZ#!/usr/bin/env node\n", u"cli.js"},
      {"a Windows program without .exe", windows_program(kAmd64), u"tool"},
      {"a Windows program named .js", windows_program(kAmd64), u"tool.js"},
      {"a #! line in a file named .exe", "#!/bin/sh\n", u"tool.exe"},
      // Anything else.
      {"no #!, no MZ, another extension", "echo hi\n", u"cli.sh"},
      {"an empty file without extension", ""},
      {".jsx", "x", u"cli.jsx"},
      {".js.map", "x", u"cli.js.map"},
      {"a space before #!", " #!/usr/bin/env node\n"},
      {"a byte-order mark alone", bom},
      {"a UTF-16 byte-order mark before #!", "\xFF\xFE#\0!\0"},
  };
  // Each machine for each launcher.
  const std::pair<std::uint16_t, const char*> machines[] = {
      {kI386, "i386"}, {kAmd64, "AMD64"}, {kArm64, "ARM64"},     {kArmNt, "ARM Thumb-2"},
      {kArm, "ARM"},   {kIa64, "IA-64"},  {kArm64Ec, "ARM64EC"}, {0, "machine 0"},
  };
  // Eight machines for two kinds of launcher add 16 rows, the x64 one before the arm64 one for
  // each machine. The machine is part of the row's name, so a failed check tells which pair it
  // was.
  for (const auto& [machine, name] : machines) {
    for (Machine bins : {Machine::X64, Machine::Arm64}) {
      out.push_back({std::string("a Windows program for ") + name + (bins == Machine::X64 ? " on x64" : " on arm64"),
                     windows_program(machine), u"tool.exe", bins});
    }
  }
  // The head is 0x401, that is 1025, bytes long. The signature starts at byte 960 and the machine
  // ends at byte 965, so the header lies far into the file and still wholly within the bytes
  // looked at.
  out.push_back({"a Windows program with its header at 0x3C0", windows_program(kAmd64, 0x3C0, 0x401), u"tool.exe"});
  return out;
}

}  // namespace

// Asks choose_interpreter about each row and writes down its answer. A vector has either the
// refusal's kind and reason or the interpreter and its flags, so a reader can tell the two
// outcomes apart by the keys alone.
std::vector<Json> first_line_vectors() {
  std::vector<Json> out;
  for (const FirstLine& c : first_lines()) {
    // Bytes past the room are never looked at: a head of the room's length
    // stands for a file at least that long.
    const std::string head = c.head.substr(0, vopx::kHeadRoom);
    // The answer comes from the whole head, while the vector carries the cut one. The test below
    // therefore asks again with the cut bytes: a reader in another language sees no more than
    // those and has to reach the same verdict.
    const vopx::InterpreterChoice choice = vopx::choose_interpreter(c.head, c.file_name, c.machine);
    // Both sides are reduced to whether there is a refusal; the kinds, the interpreters and the
    // flags are not compared. For the row of 2000 bytes, the cut head must be refused exactly if
    // the full one is.
    if (static_cast<bool>(choice.refusal) !=
        static_cast<bool>(vopx::choose_interpreter(head, c.file_name, c.machine).refusal))
      die("the first line \"" + c.name + "\" is judged otherwise when cut to the room");
    Json v;
    v["name"] = c.name;
    // Hex, because a head may hold NULs or bytes that are not UTF-8, such as FF FE, which a JSON
    // string cannot carry as they are.
    v["head"] = hex(head);
    put_text(v, "file_name", c.file_name);
    v["machine"] = c.machine == vopx::Machine::X64 ? "x64" : "arm64";
    // The refusal converts to true when there is one. Its kind goes in as a name for programs to
    // compare, and dereferencing it gives the reason as text.
    if (choice.refusal) {
      v["refused"] = vopx::kind_name(choice.refusal.kind());
      v["reason"] = *choice.refusal;
    } else {
      // An interpreter without a command is written as null, which keeps it apart from an empty
      // string. The pointer refers into choice, which lives until the end of this round, and
      // put_text_or_null is done with it by then.
      put_text_or_null(v, "interpreter", choice.interpreter.command ? &*choice.interpreter.command : nullptr);
      v["flags"] = choice.interpreter.flags();
    }
    out.push_back(v);
  }
  return out;
}

}  // namespace vectors
