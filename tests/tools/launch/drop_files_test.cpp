// The drop-file readers as pure functions of a file's bytes: each kind as
// boards write it (line ends, blanks, a Ctrl-Z, both forms of a format),
// the call each gives, and the line each malformed one is refused at.
#include "launch/drop_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "drop_file_lines.h"
#include "tool_run.h"

namespace tools {
namespace {

using tools_test::ChainLines;
using tools_test::DoorSysLines;
using tools_test::DorinfoLines;
using tools_test::DropLines;
using tools_test::joinLines;

// A call as text, so a failing row shows every field.
std::string describe(const DropCall& c) {
  // The array is indexed by the integer value of DropLine, so the words must stay in the
  // enumerators' order. A new enumerator without a word here would read past the end.
  const char* lines[] = {"local", "remote", "descriptor"};
  // The text leaves out c.format, and it leaves out node_line when the call has no node. Two equal
  // texts therefore do not prove two equal calls, which is why the first test also compares the
  // calls themselves.
  std::string text =
      "real '" + shown(c.real_name, TextForm::kAscii) + "' alias '" +
      shown(c.alias, TextForm::kAscii) + "' seconds " + std::to_string(c.seconds_left) +
      (c.ansi ? " ANSI" : " ASCII") + " security " + std::to_string(c.security) + " node " +
      (c.node ? std::to_string(*c.node) + " (line " + std::to_string(c.node_line) + ")" : "none") +
      " " + lines[static_cast<int>(c.line)] + " " + std::to_string(c.descriptor) + " baud " +
      std::to_string(c.baud);
  // Notes are appended in the order the call holds them, so a swapped pair shows up as a
  // difference as well as a missing one.
  for (const DropNote& n : c.notes) text += " | note " + std::to_string(n.line) + ": " + n.text;
  return text;
}

// A refused file becomes "error: " and its message, while a call's text begins with "real '". The
// two can't be confused, and the malformed-file test relies on that prefix.
std::string describe(const std::variant<DropCall, DropError>& parsed, DropFormat format) {
  // get_if gives null instead of throwing when the variant holds the error, and it leaves
  // DropError as the one alternative for the std::get below.
  if (const auto* call = std::get_if<DropCall>(&parsed)) return describe(*call);
  return "error: " + dropErrorText(format, std::get<DropError>(parsed), TextForm::kAscii);
}

// The call every row starts from: Ada, an hour, ANSI, security 20, a
// remote caller on node 1 at 38400 bit/s.
DropCall ada(DropFormat format) {
  // Fields not set here, such as alias, descriptor, node_line and notes, keep DropCall's defaults.
  // The line a node came from depends on the format, so the lambdas of the first test fill it in.
  DropCall c;
  c.format = format;
  c.real_name = "Ada Lovelace";
  c.seconds_left = 3600;
  c.ansi = true;
  c.security = 20;
  c.node = 1;
  c.line = DropLine::kRemote;
  c.baud = 38400;
  return c;
}

// Only Lines is named at a call; Change is deduced from the lambda. Lines must be
// default-constructible and have lines(), and the line end is CR LF unless a row passes "\n".
template <typename Lines, typename Change>
std::string file(Change change, const std::string& eol = "\r\n") {
  Lines l;
  // The change is made to named fields before lines() lays them out, so a row says which value it
  // alters without counting lines.
  change(l);
  return joinLines(l.lines(), eol);
}

// Each row pairs a file's bytes with the whole call expected from them. Both sides start from
// defaults that agree, so a row spells out just what differs, and a field that changes unasked
// fails too.
TEST(DropFiles, EachKindAsBoardsWriteIt) {
  struct Row {
    const char* name;
    DropFormat format;
    std::string content;
    DropCall call;
  };
  // Every call of this lambda builds a fresh DropCall, so no row's change leaks into another.
  const auto with = [](DropFormat format, auto change) {
    DropCall c = ada(format);
    change(c);
    return c;
  };
  using F = DropFormat;
  const auto door32 = [&](auto change) {
    return with(F::kDoor32, [&](DropCall& c) {
      c.node_line = 11;
      change(c);
    });
  };
  const auto doorsys = [&](auto change) {
    return with(F::kDoorSys, [&](DropCall& c) {
      c.node_line = 4;
      change(c);
    });
  };
  // The bytes of this format give no node, so the 1 that ada() sets has to be cleared.
  // dorinfoNodeOfName finds it separately.
  const auto dorinfo = [&](auto change) {
    return with(F::kDorinfo, [&](DropCall& c) {
      c.node.reset();  // in the file's name
      change(c);
    });
  };
  // The CHAIN.TXT fixture has an alias as well as a real name, so the alias is part of the
  // expected default. The row with the real name only blanks it on both sides.
  const auto chain = [&](auto change) {
    return with(F::kChain, [&](DropCall& c) {
      c.node.reset();
      c.alias = "Countess";
      change(c);
    });
  };
  // The generic parameter lets this one do-nothing change serve the line fixtures and DropCall
  // alike.
  const auto same = [](auto&) {};
  const Row rows[] = {
      // DOOR32.SYS: the comm type and handle decide the line.
      {"DOOR32.SYS: -1, the caller on stdio", F::kDoor32, file<DropLines>([](DropLines& d) {
         // Type 2 with handle -1 has no descriptor to use, so the call is expected to stay kRemote
         // with the default descriptor.
         d.comm_type = "2";
         d.handle = "-1";
       }),
       door32(same)},
      {"DOOR32.SYS: 0 and -1, a stdio door", F::kDoor32, file<DropLines>([](DropLines& d) {
         // The handle outweighs the type here: type 0 with -1 is a remote caller, while the row
         // further down with type 0 and the fixture's own handle is a local call.
         d.comm_type = "0";
         d.handle = "-1";
       }),
       door32(same)},
      {"DOOR32.SYS: a socket handle", F::kDoor32, file<DropLines>([](DropLines& d) {
         d.comm_type = "2";
         d.handle = "5";
       }),
       door32([](DropCall& c) {
         // The line and the descriptor change together: the handle's number is kept only because
         // the line is kDescriptor, and 5 comes through unchanged.
         c.line = DropLine::kDescriptor;
         c.descriptor = 5;
       })},
      {"DOOR32.SYS: comm type 0, a local call", F::kDoor32, file<DropLines>(same),
       door32([](DropCall& c) { c.line = DropLine::kLocal; })},
      {"DOOR32.SYS: seconds in the minutes line", F::kDoor32, file<DropLines>([](DropLines& d) {
         // The handle is -1 so that the line is the kRemote of ada(). With the fixture's own
         // handle the call would be local, and the row would differ in more than its minutes.
         d.handle = "-1";
         d.minutes = "5400";
       }),
       door32([](DropCall& c) {
         c.seconds_left = 5400;
         c.notes = {{9, "5400 is more than a day in minutes; taken as seconds"}};
       })},
      {"DOOR32.SYS: the largest number a minutes line holds, taken as seconds", F::kDoor32,
       file<DropLines>([](DropLines& d) {
         d.handle = "-1";
         // This value times 60 does not fit in 64 bits. The reader has to notice that it is more
         // than a day before it multiplies, or the sum would overflow.
         d.minutes = "9223372036854775807";
       }),
       door32([](DropCall& c) {
         c.seconds_left = INT64_MAX;
         c.notes = {{9, "9223372036854775807 is more than a day in minutes; taken as seconds"}};
       })},
      {"DOOR32.SYS: an alias, emulation 0", F::kDoor32, file<DropLines>([](DropLines& d) {
         d.handle = "-1";
         d.alias = "Countess";
         d.emulation = "0";
       }),
       door32([](DropCall& c) {
         c.alias = "Countess";
         c.ansi = false;
       })},

      // DOOR.SYS, the later form with its alias, and the first form.
      {"DOOR.SYS, 52 lines, CR LF, an alias", F::kDoorSys, file<DoorSysLines>([](DoorSysLines& d) {
         d.later_form = true;
         d.alias = "Countess";
         d.node = "3";
       }),
       doorsys([](DropCall& c) {
         c.alias = "Countess";
         c.node = 3;
       })},
      {"DOOR.SYS, 52 lines, no alias: the board uses real names", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.later_form = true; }), doorsys(same)},
      {"DOOR.SYS, 31 lines, LF, a local call in plain ASCII", F::kDoorSys,
       file<DoorSysLines>(
           [](DoorSysLines& d) {
             // Port 0 is what makes the call local. The rate of 0 goes through as it is, and NG
             // turns ANSI off.
             d.port = "COM0:";
             d.baud = "0";
             d.graphics = "NG";
           },
           "\n"),
       doorsys([](DropCall& c) {
         c.line = DropLine::kLocal;
         c.ansi = false;
         c.baud = 0;
       })},
      {"DOOR.SYS: COM2 without its colon, a 7-bit caller, lower case", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) {
         // Only ansi differs in the expected call: the number of the port is not kept, just
         // whether it is 0. Case and the missing colon make no difference either.
         d.port = "com2";
         d.graphics = "7e";
       }),
       doorsys([](DropCall& c) { c.ansi = false; })},
      {"DOOR.SYS: the finer seconds, minutes rounded down", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) {
         // 3659 / 60 is 60.98, which rounds down to the 60 on the minutes line. The two lines
         // agree, so the finer value is kept instead of 3600.
         d.seconds = "3659";
         d.minutes = "60";
       }),
       doorsys([](DropCall& c) { c.seconds_left = 3659; })},
      {"DOOR.SYS: the finer seconds, minutes rounded up", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) {
         // 3541 / 60 is 59.02, which rounds up to 60. Seconds below the minutes' 3600 are kept, so
         // the caller does not gain 59 seconds.
         d.seconds = "3541";
         d.minutes = "60";
       }),
       doorsys([](DropCall& c) { c.seconds_left = 3541; })},
      {"DOOR.SYS: seconds past what the minutes allow", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) {
         d.seconds = "7200";
         d.minutes = "30";
       }),
       doorsys([](DropCall& c) {
         c.seconds_left = 1800;
         c.notes = {{18, "7200 seconds are more than the 30 minutes of line 19; taken as 1800"}};
       })},
      {"DOOR.SYS: the first form's locked flag for the DTE rate", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) {
         // The N is a flag and no number, so the rate comes from the baud line, and the file is
         // neither refused nor given a rate of 0.
         d.baud = "14400";
         d.dte_rate = "N";
       }),
       doorsys([](DropCall& c) { c.baud = 14400; })},
      {"DOOR.SYS: the port locked above the connection's rate", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) {
         // When the DTE rate is a number it wins over the connection's rate: 57600 here, not
         // 14400.
         d.baud = "14400";
         d.dte_rate = "57600";
       }),
       doorsys([](DropCall& c) { c.baud = 57600; })},
      {"DOOR.SYS: blanks at the ends, no last line end, a Ctrl-Z", F::kDoorSys,
       [] {
         // This row is built by a lambda called on the spot, because file() ends the last line and
         // the row needs that end cut off.
         DoorSysLines d;
         d.name = "  Ada Lovelace   ";
         // Blanks are stripped from numbers as well as names, and a tab counts as a blank at the
         // ends. Inside a name a tab is refused, as the malformed rows show.
         d.security = " 20\t";
         std::string text = joinLines(d.lines(), "\r\n");
         // This takes off the final CR LF, so the count of 2 goes with the "\r\n" of the line
         // above. The Ctrl-Z then directly follows the last line's text.
         text.resize(text.size() - 2);
         return text + "\x1A";
       }(),
       doorsys(same)},
      {"DOOR.SYS: a Ctrl-Z ending the text, junk after it", F::kDoorSys,
       file<DoorSysLines>(same) + "\x1A\x1b[2J garbage\r\n", doorsys(same)},
      {"DOOR.SYS: a UTF-8 byte order mark", F::kDoorSys, "\xEF\xBB\xBF" + file<DoorSysLines>(same),
       doorsys(same)},
      {"DOOR.SYS: a CP437 name (82h is \xC3\xA9) taken as it is", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.name = "Ren\x82 Descartes"; }),
       doorsys([](DropCall& c) { c.real_name = "Ren\x82 Descartes"; })},
      {"DOOR.SYS: a UTF-8 name decoded to CP437", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.name = "J\xC3\xBCrgen M\xC3\xBCller"; }),
       doorsys([](DropCall& c) { c.real_name = "J\x81rgen M\x81ller"; })},
      {"DOOR.SYS: a UTF-8 letter CP437 has not", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.name = "\xC5\x81ukasz"; }),
       doorsys([](DropCall& c) { c.real_name = "?ukasz"; })},
      {"DOOR.SYS: a Unix writer's node 1000, for the launcher to judge", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.node = "1000"; }),
       doorsys([](DropCall& c) { c.node = 1000; })},

      // DORINFOn.DEF: both graphics conventions, the port's spellings.
      {"DORINFO1.DEF as most write it", F::kDorinfo, file<DorinfoLines>(same), dorinfo(same)},
      {"DORINFO: the first form's 2 for ANSI, COM2:", F::kDorinfo,
       file<DorinfoLines>([](DorinfoLines& d) {
         // Both 1-for-ANSI and 2-for-ANSI writers exist, and the expected call is the same one as
         // for the unchanged fixture.
         d.graphics = "2";
         d.port = "COM2:";
       }),
       dorinfo(same)},
      {"DORINFO: 3 (Avatar) shown as ANSI; the port as a number", F::kDorinfo,
       file<DorinfoLines>([](DorinfoLines& d) {
         d.graphics = "3";
         // A bare number is a port in this format. DOOR.SYS refuses the same "1", so the two port
         // readers can't be merged without losing one of the rules.
         d.port = "1";
       }),
       dorinfo(same)},
      {"DORINFO: a local call in ASCII, no 13th line, LF", F::kDorinfo,
       file<DorinfoLines>(
           [](DorinfoLines& d) {
             d.port = "COM0";
             // The rate is the number that starts the settings text, so "0 BAUD,N,8,1" gives 0.
             d.settings = "0 BAUD,N,8,1";
             d.graphics = "0";
             d.fossil_line = false;
           },
           "\n"),
       dorinfo([](DropCall& c) {
         c.line = DropLine::kLocal;
         c.ansi = false;
         c.baud = 0;
       })},
      {"DORINFO: an alias alone on the first-name line", F::kDorinfo,
       file<DorinfoLines>([](DorinfoLines& d) {
         // With the last name empty the real name is just the first-name line, with no blank left
         // at its end where the two would be joined.
         d.first_name = "COUNTESS";
         d.last_name = "";
         d.minutes = "5";
       }),
       dorinfo([](DropCall& c) {
         c.real_name = "COUNTESS";
         c.seconds_left = 300;
       })},

      // CHAIN.TXT: seconds as a real number, KB and port 0 for a local call.
      {"CHAIN.TXT as a board writes it", F::kChain, file<ChainLines>(same), chain(same)},
      {"CHAIN.TXT: seconds with a fraction, no ANSI", F::kChain,
       file<ChainLines>(
           [](ChainLines& c) {
             // The fraction is dropped, not rounded: 5400.75 gives 5400, so the caller never gets
             // a second more than the board granted.
             c.seconds = "5400.75";
             c.ansi = "0";
           },
           "\n"),
       chain([](DropCall& c) {
         c.seconds_left = 5400;
         c.ansi = false;
       })},
      {"CHAIN.TXT: KB, a local call", F::kChain, file<ChainLines>([](ChainLines& c) {
         // All three fields that can tell of a local call agree here. The next row changes the
         // port alone.
         c.baud = "KB";
         c.port = "0";
         c.remote = "0";
       }),
       chain([](DropCall& c) {
         c.line = DropLine::kLocal;
         c.baud = 0;
       })},
      {"CHAIN.TXT: port 0 alone says local too", F::kChain,
       file<ChainLines>([](ChainLines& c) { c.port = "0"; }), chain([](DropCall& c) {
         // The file of this row still states the fixture's rate, yet baud is expected to be 0: a
         // local call has no rate, whatever the baud line says.
         c.line = DropLine::kLocal;
         c.baud = 0;
       })},
      {"CHAIN.TXT: the real name only", F::kChain,
       file<ChainLines>([](ChainLines& c) { c.alias = ""; }),
       chain([](DropCall& c) { c.alias = ""; })},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parseDropFile(row.format, row.content);
    // The text comparison comes first because it also works for a refused file, whose error then
    // stands beside the expected call in the output.
    EXPECT_EQ(describe(parsed, row.format), describe(row.call));
    // For a refused file the comparison above has failed already. The check keeps the loop going
    // to the remaining rows, where std::get would throw.
    if (const auto* call = std::get_if<DropCall>(&parsed)) {
      EXPECT_EQ(*call, row.call);
    }
  }
}

// Each row damages a fixture that otherwise reads, or cuts one short, so the message can be put
// down to that one damage. The line number in it has to be the one a sysop would count in the
// file.
TEST(DropFiles, MalformedFilesNameTheLine) {
  struct Row {
    const char* name;
    DropFormat format;
    std::string content;
    std::string error;  // dropErrorText, 7-bit
  };
  using F = DropFormat;
  // The vector is taken by value, so resize cuts a copy. The count must not exceed the fixture's
  // length, since resize would then add empty lines instead of removing some.
  const auto lines = [](int count, auto full) {
    full.resize(static_cast<std::size_t>(count));
    return joinLines(full, "\r\n");
  };
  const Row rows[] = {
      {"DOOR32.SYS: a control character in the alias", F::kDoor32,
       file<DropLines>([](DropLines& d) { d.alias = "Count\x1b[2Jess"; }),
       "line 7 (the alias): 'Count\\x1B[2Jess' holds a control character"},
      {"DOOR32.SYS: no name at all", F::kDoor32,
       file<DropLines>([](DropLines& d) { d.real_name = ""; }),
       "line 6 (the real name): empty, and so is line 7 (the alias)"},
      {"DOOR32.SYS: the least number a minutes line holds", F::kDoor32,
       file<DropLines>([](DropLines& d) { d.minutes = "-9223372036854775808"; }),
       "line 9 (the minutes left): -9223372036854775808 is not 0 or more"},
      {"DOOR32.SYS: a node in words", F::kDoor32,
       file<DropLines>([](DropLines& d) { d.node = "two"; }),
       "line 11 (the node number): 'two' is not a number"},

      {"DOOR.SYS: cut off after line 12", F::kDoorSys, lines(12, DoorSysLines().lines()),
       "line 15 (the security level): missing (the file has 12 lines)"},
      {"DOOR.SYS: an empty file", F::kDoorSys, "",
       "line 1 (the comm port): missing (the file has 0 lines)"},
      {"DOOR.SYS: a port that is no COM port", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.port = "LPT1:"; }),
       "line 1 (the comm port): 'LPT1:' is not a port: COM0: (local), COM1:, COM2:, ..., with "
       "the colon or without"},
      {"DOOR.SYS: the port's number alone", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.port = "1"; }),
       "line 1 (the comm port): '1' is not a port"},
      {"DOOR.SYS: a node in words", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.node = "one"; }),
       "line 4 (the node number): 'one' is not a number"},
      {"DOOR.SYS: no name and no alias line", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.name = "   "; }),
       "line 10 (the caller's name): empty"},
      {"DOOR.SYS: no name and an empty alias", F::kDoorSys, file<DoorSysLines>([](DoorSysLines& d) {
         d.name = "";
         d.later_form = true;
       }),
       "line 10 (the caller's name): empty, and so is line 36 (the alias)"},
      {"DOOR.SYS: an OSC title in the name, shown as text", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.name = "Ada\x1b]0;pwned\x07"; }),
       "line 10 (the caller's name): 'Ada\\x1B]0;pwned\\x07' holds a control character"},
      {"DOOR.SYS: a UTF-8 C1 control (CSI) in the alias", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) {
         d.later_form = true;
         // The literal is split because a hex escape takes every hex digit after it: unsplit,
         // \x9B2 would be read as one escape. C2 9B is U+009B in UTF-8, a control character
         // although neither byte is below 20h.
         d.alias =
             "Count\xC2\x9B"
             "2J";
       }),
       "line 36 (the alias): 'Count\\xC2\\x9B2J' holds a control character"},
      {"DOOR.SYS: a security level in words", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.security = "high"; }),
       "line 15 (the security level): 'high' is not a number"},
      {"DOOR.SYS: negative seconds", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.seconds = "-5"; }),
       "line 18 (the seconds left): -5 is not 0 or more"},
      {"DOOR.SYS: the least number a minutes line holds", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.minutes = "-9223372036854775808"; }),
       "line 19 (the minutes left): -9223372036854775808 is not 0 or more"},
      {"DOOR.SYS: minutes as a time of day", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.minutes = "1:00"; }),
       "line 19 (the minutes left): '1:00' is not a number"},
      {"DOOR.SYS: an unknown graphics mode", F::kDoorSys,
       file<DoorSysLines>([](DoorSysLines& d) { d.graphics = "RIP"; }),
       "line 20 (the graphics mode): 'RIP' is not one of GR (ANSI), NG (none) or 7E (7-bit)"},
      {"DOOR.SYS: a DOOR32.SYS read as one", F::kDoorSys, file<DropLines>([](DropLines&) {}),
       "line 15 (the security level): missing (the file has 11 lines)"},

      {"DORINFO: cut off after line 11", F::kDorinfo, lines(11, DorinfoLines().lines()),
       "line 12 (the minutes left): missing (the file has 11 lines)"},
      {"DORINFO: a port in words", F::kDorinfo,
       file<DorinfoLines>([](DorinfoLines& d) { d.port = "LOCAL"; }),
       "line 4 (the comm port): 'LOCAL' is not a port: COM0 (local), COM1, COM2, ..., with a "
       "colon or without, or its number"},
      {"DORINFO: graphics 4", F::kDorinfo,
       file<DorinfoLines>([](DorinfoLines& d) { d.graphics = "4"; }),
       "line 10 (the graphics mode): 4 is not in 0..3"},
      {"DORINFO: no name", F::kDorinfo, file<DorinfoLines>([](DorinfoLines& d) {
         // The last name is a single blank, which is stripped, so both names are empty. The
         // refusal names the first of the two lines.
         d.first_name = "";
         d.last_name = " ";
       }),
       "line 7 (the caller's first name): empty"},
      {"DORINFO: a tab inside the last name", F::kDorinfo,
       file<DorinfoLines>([](DorinfoLines& d) { d.last_name = "Love\tlace"; }),
       "line 8 (the caller's last name): 'Love\\x09lace' holds a control character"},
      {"DORINFO: minutes far below 0", F::kDorinfo,
       file<DorinfoLines>([](DorinfoLines& d) { d.minutes = "-444444444444444436"; }),
       "line 12 (the minutes left): -444444444444444436 is not 0 or more"},
      {"DORINFO: minutes in words", F::kDorinfo,
       file<DorinfoLines>([](DorinfoLines& d) { d.minutes = "lots"; }),
       "line 12 (the minutes left): 'lots' is not a number"},

      {"CHAIN.TXT: cut off after line 21", F::kChain, lines(21, ChainLines().lines()),
       "line 22 (the comm port): missing (the file has 21 lines)"},
      {"CHAIN.TXT: no name and no alias", F::kChain, file<ChainLines>([](ChainLines& c) {
         c.alias = "";
         c.real_name = "";
       }),
       "line 3 (the real name): empty, and so is line 2 (the alias)"},
      {"CHAIN.TXT: ANSI 2", F::kChain, file<ChainLines>([](ChainLines& c) { c.ansi = "2"; }),
       "line 14 (the ANSI flag): 2 is not in 0..1"},
      {"CHAIN.TXT: seconds as a time", F::kChain,
       file<ChainLines>([](ChainLines& c) { c.seconds = "1h"; }),
       "line 16 (the seconds left): '1h' is not a number"},
      {"CHAIN.TXT: negative seconds", F::kChain,
       file<ChainLines>([](ChainLines& c) { c.seconds = "-0.5"; }),
       "line 16 (the seconds left): -0.5 is not 0 or more"},
      {"CHAIN.TXT: a baud rate in words", F::kChain,
       file<ChainLines>([](ChainLines& c) { c.baud = "fast"; }),
       "line 21 (the baud rate): 'fast' is not KB (a local call) or a baud rate"},
      {"CHAIN.TXT: a port in words", F::kChain,
       file<ChainLines>([](ChainLines& c) { c.port = "COM1"; }),
       "line 22 (the comm port): 'COM1' is not a number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parseDropFile(row.format, row.content);
    const std::string got = describe(parsed, row.format);
    // rfind from position 0 matches just at the start, so this asks whether the text begins with
    // the expected error. A row may stop early: the one for the port "1" leaves out the list of
    // accepted forms. A file that was accepted fails too.
    EXPECT_EQ(got.rfind("error: " + row.error, 0), 0u) << got;
  }
}

// DOOR32.SYS's node after a Ctrl-Z with no line end before it: the
// Ctrl-Z ends the text, so the node line reads as written.
TEST(DropFiles, ACtrlZRightAfterTheLastLine) {
  DropLines d;
  // Node 4 differs from the 1 the fixture has, so the value checked at the end can only come from
  // this line.
  d.node = "4";
  std::string text = joinLines(d.lines(), "\r\n");
  // Cutting the two bytes of CR LF makes the last line "4" followed by the Ctrl-Z. If that byte
  // stayed on the line, the node would not be a number.
  text.resize(text.size() - 2);
  const auto parsed = parseDropFile(DropFormat::kDoor32, text + "\x1A");
  // A failed ASSERT leaves the test here, before the std::get below could throw on the error.
  ASSERT_TRUE(std::holds_alternative<DropCall>(parsed)) << describe(parsed, DropFormat::kDoor32);
  EXPECT_EQ(std::get<DropCall>(parsed).node, 4);
}

TEST(DropFiles, TheNameTellsTheKindAndTheNode) {
  struct Row {
    const char* name;
    std::optional<DropFormat> format;
    std::optional<int> node;
  };
  using F = DropFormat;
  // The one character after DORINFO counts 1 to 9 and then A to Z, so A is 10 and Z is 35. A 0, a
  // second digit or another sign is no such name at all, and plain DORINFO.DEF is the format
  // without a node.
  const Row rows[] = {
      {"DOOR32.SYS", F::kDoor32, std::nullopt},
      {"door32.sys", F::kDoor32, std::nullopt},
      {"DOOR.SYS", F::kDoorSys, std::nullopt},
      {"Door.Sys", F::kDoorSys, std::nullopt},
      {"CHAIN.TXT", F::kChain, std::nullopt},
      {"chain.txt", F::kChain, std::nullopt},
      {"DORINFO.DEF", F::kDorinfo, std::nullopt},
      {"DORINFO1.DEF", F::kDorinfo, 1},
      {"dorinfo9.def", F::kDorinfo, 9},
      {"DORINFOA.DEF", F::kDorinfo, 10},
      {"dorinfoz.def", F::kDorinfo, 35},
      {"DORINFO0.DEF", std::nullopt, std::nullopt},
      {"DORINFO10.DEF", std::nullopt, std::nullopt},
      {"DORINFO_.DEF", std::nullopt, std::nullopt},
      {"DOOR.SYS.bak", std::nullopt, std::nullopt},
      {"drop.txt", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(formatOfName(row.name), row.format);
    EXPECT_EQ(dorinfoNodeOfName(row.name), row.node);
  }
  using Names = std::vector<std::string>;
  // The names are compared in order. With no format given, each kind is listed, and the DORINFO
  // name with the node in it comes before the plain one.
  EXPECT_EQ(dropFileNames(std::nullopt, 1),
            (Names{"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "DORINFO.DEF", "CHAIN.TXT"}));
  // Counting on from A = 10, node 12 is C.
  EXPECT_EQ(dropFileNames(F::kDorinfo, 12), (Names{"DORINFOC.DEF", "DORINFO.DEF"}));
  // Node 36 is one past Z = 35 and has no character, so the plain name is left.
  EXPECT_EQ(dropFileNames(F::kDorinfo, 36), (Names{"DORINFO.DEF"}));
  EXPECT_EQ(dropFileNames(F::kChain, 3), (Names{"CHAIN.TXT"}));
  // This round trip keeps formatWord and formatFromWord in step: a word changed in one of them
  // alone fails here.
  for (const F f : {F::kDoor32, F::kDoorSys, F::kDorinfo, F::kChain}) {
    EXPECT_EQ(formatFromWord(formatWord(f)), f) << formatWord(f);
  }
  // The word for a format is not its file name: DOOR.SYS is "doorsys".
  EXPECT_EQ(formatFromWord("DOOR.SYS"), std::nullopt);
}

// The hint after a file read as the wrong kind names the kind it is.
TEST(DropFiles, AFileOfAnotherKindIsToldApart) {
  using F = DropFormat;
  const std::string doorsys = joinLines(DoorSysLines().lines(), "\r\n");
  const std::string dorinfo = joinLines(DorinfoLines().lines(), "\r\n");
  const std::string chain = joinLines(ChainLines().lines(), "\r\n");
  const std::string door32 = joinLines(DropLines().lines(), "\r\n");
  // The hint matters only after a failed read, so this first makes sure that a DOOR.SYS really is
  // refused as a DOOR32.SYS.
  EXPECT_TRUE(std::holds_alternative<DropError>(parseDropFile(F::kDoor32, doorsys)));
  // The second argument is the kind the file was wrongly read as. These four lines have each kind
  // recognized once, so a reader that grew too lenient and took another kind's file could show
  // here.
  EXPECT_EQ(formatThatReads(doorsys, F::kDoor32), F::kDoorSys);
  EXPECT_EQ(formatThatReads(dorinfo, F::kDoor32), F::kDorinfo);
  EXPECT_EQ(formatThatReads(chain, F::kDoorSys), F::kChain);
  EXPECT_EQ(formatThatReads(door32, F::kChain), F::kDoor32);
  // One line of prose satisfies none of the readers, and then there is no hint instead of a guess.
  EXPECT_EQ(formatThatReads("just some text\n", F::kDoor32), std::nullopt);
}

}  // namespace
}  // namespace tools
