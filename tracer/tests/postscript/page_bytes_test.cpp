// The pages that generated drawings become are pinned byte for byte: changes made
// for speed inside the interpreter must leave every written page exactly as it was.
#include "tracer/postscript/eps_import.h"

#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace tracer::postscript;

// The 64-bit FNV-1a hash: xor in a byte, then multiply, letting the product wrap round. The bytes
// are read as unsigned, because a negative char would be sign-extended and change the upper bits.
// Any change here invalidates the pinned hashes.
std::uint64_t fnv1a(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// to_chars ignores the locale, so the generated programs are the same on each machine. Sixteen
// characters hold any 32-bit int with its sign.
std::string number(int v)
{
    char buf[16];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, p);
}

std::string header()
{
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n%%EndComments\n";
}

// Boxes drawn by a procedure that makes a small dictionary per call, and circles:
// the shape of many prologs' drawing code.
std::string procedure_boxes(int count)
{
    std::string s = header() +
                    "/box { 4 dict begin /h exch def /w exch def /y exch def /x exch def\n"
                    "x y moveto w 0 rlineto 0 h rlineto w neg 0 rlineto closepath end } bind def\n";
    for (int i = 0; i < count; ++i) {
        // The steps scatter the boxes without random numbers: box 1 lies at 37 91, box 20 at 160
        // 80, since 740 and 1820 are taken modulo 580. With both corners below 580, a box of 15 by
        // 12 stays inside the 600 by 600 bounding box.
        const std::string x = number((i * 37) % 580), y = number((i * 91) % 580);
        s += "0." + number(i % 7) + " 0.4 0.6 setrgbcolor " + x + " " + y + " 15 12 box fill " + x + " " + y +
             " 8 0 360 arc stroke\n";
    }
    return s + "showpage\n";
}

// Reals of every size, curves, transforms, nested states, clips, dashes, CMYK,
// grey and a spot colour, painted both ways.
std::string mixed_painting()
{
    std::string s = header() +
                    "/Spot [/Separation /White /DeviceCMYK {pop 0 0 0 0}] def\n"
                    "1.5 setlinewidth 1 setlinejoin 2 setlinecap [3 1.25] 0.5 setdash\n";
    for (int i = 0; i < 40; ++i) {
        // The second pass, for example, writes 13 29 translate 0.17 rotate 1.01 0.9 scale. The
        // digits are pasted into the text, so pass 10 gives 1.010, the same factor as pass 1.
        const std::string a = number(i * 13 % 500), b = number(i * 29 % 500);
        s += "gsave " + a + " " + b + " translate 0." + number(i % 9) + "7 rotate 1.0" + number(i) +
             " 0.9 scale\n"
             "0 0 moveto 10.125 3.3333 20.5 -7.25 33 0.001 curveto 5 5 rlineto closepath\n"
             "0.1 0.2 0.3 0." +
             number(i % 10) + " setcmykcolor gsave fill grestore 0 setgray stroke\n"
             "newpath 0 0 12 12 rectclip Spot setcolorspace 0.25 setcolor 1 1 40.75 40.125 rectfill\n"
             "grestore\n";
    }
    // The inner triangle lies wholly inside the outer one, so eofill leaves a hole there. The last
    // line tries numbers at the edge of six decimals: 1e-7 is too small to be written as anything
    // but 0.
    s += "100 100 moveto 200 300 lineto 300 100 lineto closepath 150 150 moveto 250 150 lineto "
         "200 250 lineto closepath eofill\n"
         "0.000012345 0.5 0.999999 setrgbcolor 123456.789 0 moveto 1e-7 1e-7 lineto stroke\n";
    return s + "showpage\n";
}

// The content and the whole file have separate hashes, so a failure shows whether the drawing
// changed or only the PDF around it. The pins belong to the exact program text: editing a
// generator above means new values here.
struct Pinned {
    const char* label;
    std::string program;
    std::size_t content_size;
    std::uint64_t content_hash;
    std::uint64_t file_hash;
};

TEST(PageBytes, GeneratedDrawingsGiveThePinnedPages)
{
    const Pinned cases[] = {
        {"procedure boxes", procedure_boxes(300), 84644, 16729753795340350598ull, 8059842784833170497ull},
        {"mixed painting", mixed_painting(), 18979, 15380040607995498281ull, 11025712292680831566ull},
    };
    for (const Pinned& c : cases) {
        SCOPED_TRACE(c.label);
        auto page = interpret_eps(c.program);
        ASSERT_TRUE(page) << page.error().message;
        auto pages = QPDFPageDocumentHelper(page->document.qpdf()).getAllPages();
        ASSERT_EQ(pages.size(), 1u);
        // qpdf returns the stream with its usual compression undone, so size and hash describe the
        // page operators themselves.
        auto data = pages[0].getObjectHandle().getKey("/Contents").getStreamData();
        // The view points into the buffer, so data has to stay alive until the last check.
        const std::string_view content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        const auto file = page->document.write_bytes();
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(content.size(), c.content_size);
        EXPECT_EQ(fnv1a(content), c.content_hash) << content.substr(0, 400);
        // This holds only while writing is repeatable; a time stamp or a random identifier in the
        // file would break it.
        EXPECT_EQ(fnv1a(*file), c.file_hash);
    }
}

} // namespace
