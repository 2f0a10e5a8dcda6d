// DOS-EPS unwrapping and the comments read before a program runs.
#include "tracer/postscript/eps_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tracer::postscript;

// Packs v least significant byte first, the order a DOS-EPS header stores its numbers in: 30
// becomes the bytes 1E 00 00 00. The string is made four bytes long up front, so zero bytes count
// in its length.
std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string dos_eps(std::uint32_t offset, std::uint32_t length, std::string_view body)
{
    // The signature and two numbers make 12 bytes, so an offset of 30 adds 18 zero bytes before
    // the body. An offset under 12 adds none, since the unsigned subtraction would wrap to a huge
    // count; the body then starts at byte 12 whatever the header says.
    std::string file = "\xC5\xD0\xD3\xC6" + le32(offset) + le32(length);
    file += std::string(offset > file.size() ? offset - file.size() : 0, '\0');
    file += body;
    // Bytes after the section show that the stated length is honoured: a section running to the
    // end of the file would carry them along.
    file += "PREVIEW-BYTES";
    return file;
}

TEST(DosEps, GivesThePostScriptSectionOnly)
{
    const std::string body = "%!PS-Adobe-3.0 EPSF-3.0\n1 2 add\n";
    // The section is a view into the file, so the file must outlive it.
    const std::string file = dos_eps(30, static_cast<std::uint32_t>(body.size()), body);
    const auto unwrapped = unwrap_dos_eps(file);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(*unwrapped, body);
}

TEST(DosEps, PlainPostScriptComesBackWhole)
{
    const std::string plain = "%!PS-Adobe-3.0\n";
    // Without the four signature bytes the input is no wrapper, and even an empty file is a
    // success rather than a damaged header.
    EXPECT_EQ(unwrap_dos_eps(plain).value(), plain);
    EXPECT_EQ(unwrap_dos_eps("").value(), "");
}

TEST(DosEps, SectionOutsideTheFileIsRefused)
{
    // In turn: a length of 1000 in a 48-byte file; an offset of 4, which points into the 12-byte
    // header although 4 + 3 lies within the file; a header cut off inside its offset field, built
    // with an explicit size to keep the zero byte; and an offset far past a 13-byte file, whose
    // sum with the length no longer fits 32 bits.
    for (const std::string& file : {dos_eps(30, 1000, "short"), dos_eps(4, 3, "abc"),
                                    std::string("\xC5\xD0\xD3\xC6\x1E\0", 6), "\xC5\xD0\xD3\xC6" + le32(0xFFFFFFF0u) + le32(0x20) + "x"}) {
        const auto unwrapped = unwrap_dos_eps(file);
        ASSERT_FALSE(unwrapped);
        EXPECT_EQ(unwrapped.error().message, "the EPS file's preview header is damaged");
    }
}

TEST(EpsHeader, ReadsBoxesAndCreator)
{
    // The lines end in CR LF, so the creator must come back without the CR. The first of the two
    // creators holds, and box numbers may be negative or fractional.
    const auto h = read_eps_header("%!PS-Adobe-3.0 EPSF-3.0\r\n%%Creator: Some Tool 1.0\r\n"
                                   "%%BoundingBox: 0 -5 100.5 200\r\n%%HiResBoundingBox: 0.1 -4.9 100.4 199.9\r\n"
                                   "%%Creator: Second\r\n%%EndComments\r\n");
    EXPECT_EQ(h.creator, "Some Tool 1.0");
    EXPECT_EQ(h.bounding_box, (EpsBoundingBox{0, -5, 100.5, 200}));
    EXPECT_EQ(h.hires_bounding_box, (EpsBoundingBox{0.1, -4.9, 100.4, 199.9}));
    EXPECT_EQ(h.proc_set, EpsProcSet::none);
}

TEST(EpsHeader, AtendBoxComesFromTheTrailer)
{
    // "(atend)" leaves the box open, so the one after %%Trailer fills it.
    const auto h = read_eps_header("%!PS\n%%BoundingBox: (atend)\n1 pop\n%%Trailer\n%%BoundingBox: 1 2 3 4\n");
    EXPECT_EQ(h.bounding_box, (EpsBoundingBox{1, 2, 3, 4}));
    // A header box holds against later ones (included documents repeat the comment).
    const auto g = read_eps_header("%%BoundingBox: 1 2 3 4\n%%BoundingBox: 5 6 7 8\n");
    EXPECT_EQ(g.bounding_box, (EpsBoundingBox{1, 2, 3, 4}));
}

TEST(EpsHeader, DocumentMediaGivesThePageOfADocumentWithoutABox)
{
    const struct {
        const char* text;
        std::optional<EpsBoundingBox> media;
    } cases[] = {
        {"%!PS-Adobe-3.0\n%%DocumentMedia: Default 595 842 0 () ()\n%%EndComments\n", EpsBoundingBox{0, 0, 595, 842}},
        // The first medium only; a medium with no size is none.
        {"%%DocumentMedia: A4 595.3 841.9 80 white ()\n%%+ Letter 612 792 75 white ()\n",
         EpsBoundingBox{0, 0, 595.3, 841.9}},
        {"%%DocumentMedia: Odd 0 842 0 () ()\n", std::nullopt},
        {"%%DocumentMedia: Default\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The medium becomes a box from the origin, 595 by 842 giving 0 0 595 842. It is reported
        // apart from bounding_box, which must stay empty so that a caller can tell a real box from
        // a page size.
        const auto h = read_eps_header(c.text);
        EXPECT_EQ(h.media_box, c.media) << c.text;
        EXPECT_FALSE(h.bounding_box) << c.text;
    }
}

TEST(EpsHeader, FirstPageBoxIsTakenFromTheFirstPageOnly)
{
    // The second page's larger box must not replace the first page's. "(atend)" or three numbers
    // instead of four give no box.
    const struct {
        const char* text;
        std::optional<EpsBoundingBox> box;
    } cases[] = {
        {"%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%Page: 0 0\n%%PageBoundingBox: 0 0 150 90\n"
         "%%Page: 1 1\n%%PageBoundingBox: 0 0 612 792\n",
         EpsBoundingBox{0, 0, 150, 90}},
        {"%%PageBoundingBox: (atend)\n", std::nullopt},
        {"%%PageBoundingBox: 1 2 3\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto h = read_eps_header(c.text);
        EXPECT_EQ(h.first_page_box, c.box) << c.text;
        EXPECT_FALSE(h.bounding_box) << c.text;
    }
}

TEST(EpsHeader, MalformedBoxCountsAsAbsent)
{
    // Exactly four numbers are needed, so three and five both fail. The last text promises a box
    // at the end but has no trailer to give one.
    for (const char* text : {"%%BoundingBox: 1 2 3\n", "%%BoundingBox: a b c d\n", "%%BoundingBox: 1 2 3 4 5\n",
                             "%%BoundingBox: (atend)\n"})
        EXPECT_FALSE(read_eps_header(text).bounding_box) << text;
}

TEST(EpsHeader, PicksTheProcedureSet)
{
    // AGM's name decides even when a procedure set is begun. An Illustrator creator alone is not
    // enough without a procedure set, while Adobe_Illustrator_AI5 in the text is enough under
    // another creator. CorelDRAW counts at the start of the creator, not in the middle of it.
    const struct {
        const char* text;
        EpsProcSet expected;
    } cases[] = {
        {"%%Creator: Adobe Illustrator(R) 8.0\n%%BeginProcSet: x\nAdobe_AGM_Core\n", EpsProcSet::agm},
        {"%%Creator: Adobe Illustrator(R) 8.0\n%%BeginProcSet: Adobe_cmykcolor\n", EpsProcSet::illustrator},
        {"%%Creator: Adobe Illustrator(R) 8.0\n", EpsProcSet::none},
        {"%%Creator: other\nAdobe_Illustrator_AI5 begin\n", EpsProcSet::illustrator},
        {"%%Creator: CorelDRAW 12\n", EpsProcSet::coreldraw},
        {"%%Creator: made with CorelDRAW\n", EpsProcSet::none},
        {"%%Creator: Kestraline\n", EpsProcSet::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_eps_header(c.text).proc_set, c.expected) << c.text;
}

} // namespace
