// A typesetter's landscape page: the prolog turns and places the page itself
// (a quarter turn, a flipped y axis and a translation rounded in device space).
// Our page must come out as Ghostscript renders the same file, not turned or
// mirrored; the shipped reference card is checked as well where it is installed.
#include "peer_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace eps_peer;
namespace fs = std::filesystem;

// The typesetter's origin and landscape procedures, and its rule drawing, as its
// prolog writes them; the page draws three rules of different sizes so that a
// turned or mirrored page cannot match.
constexpr std::string_view kLandscapeCard = R"ps(%!PS-Adobe-2.0
%%Orientation: Landscape
%%BoundingBox: 0 0 596 842
%%EndComments
/TeXDict 300 dict def TeXDict begin/N{def}def/B{bind def}N/S{exch}N/X{S
N}B/A{dup}B/TR{translate}N/isls false N/vsize 11 72 mul N/hsize 8.5 72
mul N/landplus90{false}def/@rigin{isls{[0 landplus90{1 -1}{-1 1}ifelse 0
0 0]concat}if 72 Resolution div 72 VResolution div neg scale isls{
landplus90{VResolution 72 div vsize mul 0 exch}{Resolution -72 div hsize
mul 0}ifelse TR}if Resolution VResolution vsize -72 div 1 add mul TR[
matrix currentmatrix{A A round sub abs 0.00001 lt{round}if}forall round
exch round exch]setmatrix}N/@landscape{/isls true N}B/bop{/SI save N
@rigin 0 0 moveto/V matrix currentmatrix A 1 get A mul exch 0 get A mul
add .99 lt{/QV}{/RV}ifelse load def pop pop}N/eop{SI restore showpage}N
/@start{pop/VResolution X/Resolution X 1000 div/DVImag X 65781.76 div/vsize
X 65781.76 div/hsize X}N/Rx 0 N/Ry 0 N/V{}B/RV{gsave TR Rx Ry scale 1 1
false[1 0 0 -1 0 0]{<80>}imagemask grestore}B/v{/Ry X/Rx X V}B/QV{gsave
newpath transform round exch round exch itransform moveto Rx 0 rlineto 0
Ry neg rlineto Rx neg 0 rlineto fill grestore}B/a{moveto}B end
TeXDict begin 55380996 39158280 1000 600 600 (card.dvi) @start end
%%EndProlog
%%BeginSetup
TeXDict begin @landscape end
%%EndSetup
%%Page: 1 1
TeXDict begin @landscape 1 0 bop
-300 -200 3000 400 v
-300 2800 500 1500 v
5200 3400 900 300 v
eop end
%%Trailer
%%EOF
)ps";

class LandscapePage : public PeerFolderTest {
protected:
    LandscapePage() : PeerFolderTest({"gs", "pdftoppm", "qpdf"}, "kl-ps-landscape") {}
};

TEST_F(LandscapePage, RendersAsGhostscriptDoes)
{
    expect_same_rendering(dir_, "card", std::string(kLandscapeCard));
    const fs::path shipped = "/usr/share/doc/gdb/refcard.ps.gz";
    if (fs::exists(shipped))
        expect_same_rendering(dir_, "refcard", gunzip(shipped));
}

} // namespace
