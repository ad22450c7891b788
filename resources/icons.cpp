// The icons of the programs as 32 x 32 pixel maps: the server's idle and busy icons WS_SMD
// and WS_SMD1 (a server box and an envelope; the busy one adds traffic arrows and a yellow
// envelope) and WS_SMTP, the envelope of the agent and the client. Each call builds a copy.
#include "resources/shared_resources.h"

namespace korvo {
namespace {

// k black, w white, g light grey, d dark grey, y yellow, r red, G green, b blue.
constexpr const char* kPalette =
    "k=000000 w=FFFFFF g=C0C0C0 d=808080 y=FFFF00 r=FF0000 G=00A000 b=0000C0";

// Nothing is checked here, so each picture has to keep to 32 rows of 32 characters, using only the
// palette letters and the dot, which has no palette entry. The rows arrive by value and are moved
// into the template, which then owns its strings.
plat::IconTemplate icon(const char* name, std::vector<std::string> rows) {
    plat::IconTemplate t;
    t.name = name;
    t.rows = std::move(rows);
    t.palette = kPalette;
    return t;
}

}  // namespace

plat::IconTemplate idle_server_icon() {
    // The pictures are written two rows to a source line, the left string being the upper one, so
    // a picture must be read left, right, then down. Line n, counted from 1, holds rows 2n - 2 and
    // 2n - 1, with rows counted from 0. A comma lost between two strings still compiles: C++ joins
    // them into one row of 64 characters and the picture is a row short.
    return icon("WS_SMD",
                {
                    "................................", "................................",
                    "..kkkkkkkkkkkk..................", "..kggggggggggk..................",
                    "..kggggggggggk..................", "..kggggggggggk..................",
                    "..kgddddddddgk..................", "..kgddddddddgk..................",
                    "..kggggggggggk..................", "..kggggggggggk..................",
                    "..kgddddddddgk..................", "..kgddddddddgk..................",
                    "..kggggggggggk..................", "..kggggggggggk..................",
                    "..kgddddddddgk.kkkkkkkkkkkkkkkk.", "..kgddddddddgk.kkwwwwwwwwwwwwkk.",
                    "..kggggggggggk.kwkwwwwwwwwwwkwk.", "..kggggggggggk.kwwkwwwwwwwwkwwk.",
                    "..kggggggggggk.kwwwkwwwwwwkwwwk.", "..kggggggggggk.kwwwwkwwwwkwwwwk.",
                    "..kggggggggggk.kwwwwwkwwkwwwwwk.", "..kggggggggggk.kwwwwwwkkwwwwwwk.",
                    "..kggggggggggk.kwwwwwwwwwwwwwwk.", "..kggggggggggk.kwwwwwwwwwwwwwwk.",
                    "..kgGGgggggggk.kwwwwwwwwwwwwwwk.", "..kgGGgggggggk.kwwwwwwwwwwwwwwk.",
                    "..kggggggggggk.kkkkkkkkkkkkkkkk.", "..kggggggggggk..................",
                    "..kggggggggggk..................", "..kkkkkkkkkkkk..................",
                    "................................", "................................",
                });
}

// The server box and the outline of the envelope match the idle icon pixel for pixel, so only the
// colours, lamps and arrows change when one icon replaces the other. An edit to either shape
// belongs in both pictures.
plat::IconTemplate busy_server_icon() {
    // The red arrow points right with its shaft in row 5, the blue one left with its shaft in row
    // 10. Their heads share rows 7 and 8, and the blue one ends in row 13, just above the envelope
    // that starts in row 14. In rows 24 and 25 a red lamp takes columns 4 and 5, where the idle
    // icon has its green one, and the green lamp moves to columns 8 and 9.
    return icon("WS_SMD1",
                {
                    "................................", "................................",
                    "..kkkkkkkkkkkk...........r......", "..kggggggggggk............r.....",
                    "..kggggggggggk.............r....", "..kggggggggggk..rrrrrrrrrrrrr...",
                    "..kgddddddddgk.............r....", "..kgddddddddgk.....b......r.....",
                    "..kggggggggggk....b......r......", "..kggggggggggk...b..............",
                    "..kgddddddddgk..bbbbbbbbbbbbb...", "..kgddddddddgk...b..............",
                    "..kggggggggggk....b.............", "..kggggggggggk.....b............",
                    "..kgddddddddgk.kkkkkkkkkkkkkkkk.", "..kgddddddddgk.kkyyyyyyyyyyyykk.",
                    "..kggggggggggk.kykyyyyyyyyyykyk.", "..kggggggggggk.kyykyyyyyyyykyyk.",
                    "..kggggggggggk.kyyykyyyyyykyyyk.", "..kggggggggggk.kyyyykyyyykyyyyk.",
                    "..kggggggggggk.kyyyyykyykyyyyyk.", "..kggggggggggk.kyyyyyykkyyyyyyk.",
                    "..kggggggggggk.kyyyyyyyyyyyyyyk.", "..kggggggggggk.kyyyyyyyyyyyyyyk.",
                    "..kgrrggGGgggk.kyyyyyyyyyyyyyyk.", "..kgrrggGGgggk.kyyyyyyyyyyyyyyk.",
                    "..kggggggggggk.kkkkkkkkkkkkkkkk.", "..kggggggggggk..................",
                    "..kggggggggggk..................", "..kkkkkkkkkkkk..................",
                    "................................", "................................",
                });
}

// Both the agent's and the client's resource sets call this, and each keeps its own copy, so a
// change to the picture shows in both programs.
plat::IconTemplate envelope_icon() {
    // A blue arrow points down into a wide envelope. Its shaft is 8 pixels wide in rows 2 to 5;
    // the head starts 14 wide in row 6 and loses one pixel at either side per row, down to 6 in
    // row 10. That last row is also the envelope's top edge, so the tip interrupts the black line
    // there. The flap's two lines meet in row 21, at columns 15 and 16.
    return icon("WS_SMTP",
                {
                    "................................", "................................",
                    "............bbbbbbbb............", "............bbbbbbbb............",
                    "............bbbbbbbb............", "............bbbbbbbb............",
                    ".........bbbbbbbbbbbbbb.........", "..........bbbbbbbbbbbb..........",
                    "...........bbbbbbbbbb...........", "............bbbbbbbb............",
                    "..kkkkkkkkkkkbbbbbbkkkkkkkkkkk..", "..kkwwwwwwwwwwwwwwwwwwwwwwwwkk..",
                    "..kwkwwwwwwwwwwwwwwwwwwwwwwkwk..", "..kwwkkwwwwwwwwwwwwwwwwwwkkwwk..",
                    "..kwwwwkwwwwwwwwwwwwwwwwkwwwwk..", "..kwwwwwkwwwwwwwwwwwwwwkwwwwwk..",
                    "..kwwwwwwkwwwwwwwwwwwwkwwwwwwk..", "..kwwwwwwwkwwwwwwwwwwkwwwwwwwk..",
                    "..kwwwwwwwwkkwwwwwwkkwwwwwwwwk..", "..kwwwwwwwwwwkwwwwkwwwwwwwwwwk..",
                    "..kwwwwwwwwwwwkwwkwwwwwwwwwwwk..", "..kwwwwwwwwwwwwkkwwwwwwwwwwwwk..",
                    "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..", "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..",
                    "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..", "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..",
                    "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..", "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..",
                    "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..", "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..",
                    "................................", "................................",
                });
}

}  // namespace korvo
