// The CCITTFaxDecode filter: fax-coded bitmaps made by an independent encoder,
// decoded through the filter operator and compared with their source bit for bit.
#include "ps_test_support.h"

#include "tracer/postscript/data_block.h"
#include "tracer/postscript/fax_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tracer::postscript;

// '#' is black.
const std::vector<std::string> kGlyph = {
    ".....................................",
    "....####........#.......##########...",
    "...######......###......#........#...",
    "..##....##....#####.....#.####...#...",
    ".##......##..##.#.##....#.####...#...",
    "##########################.......#...",
    "##........##..#.#.#.....##########...",
    "##........##...###..................#",
    "#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#",
};

// Rows of alternating white and black runs, white first, filled out to `width` in the last colour.
std::string runs(std::vector<int> lengths, int width)
{
    // The fill takes the colour that follows the last listed run. {63, 64, 1} gives 63 white, 64
    // black and 1 white pixels, then 2472 black ones up to 2600; an empty list gives a white row.
    // A leading 0 makes the row start black, as in {0, 1800, 70, 730}.
    std::string row;
    bool black = false;
    for (const int n : lengths) {
        row.append(static_cast<std::size_t>(n), black ? '#' : '.');
        black = !black;
    }
    row.resize(static_cast<std::size_t>(width), black ? '#' : '.');
    return row;
}

// Runs past 64 and past 1728 need make-up codes, the longest ones shared by both colours.
const std::vector<std::string> kWide = {runs({2000, 600}, 2600), runs({0, 1800, 70, 730}, 2600), runs({}, 2600),
                                        runs({63, 64, 1}, 2600)};

// What the filter gives: rows of whole bytes, black a 0 bit unless BlackIs1.
std::string packed(const std::vector<std::string>& rows, bool black_is_1)
{
    // Each row starts on a new byte, so 37 pixels take 5 bytes and the 9 glyph rows 45; 2600
    // pixels take 325 bytes.
    std::string out;
    for (const std::string& row : rows) {
        // Starts from an all-white row, which also leaves the spare bits after the last pixel
        // white: three of them in a 37-pixel row.
        std::string bytes((row.size() + 7) / 8, black_is_1 ? '\0' : '\xFF');
        for (std::size_t x = 0; x < row.size(); ++x)
            if (row[x] == '#')
                bytes[x / 8] = static_cast<char>(bytes[x / 8] ^ (0x80 >> (x % 8)));
        out += bytes;
    }
    return out;
}

// bitmap is "glyph" for kGlyph, and anything else means kWide. parameters is PostScript text
// pasted between << and >>. Two tests below take entries by position, the first and the fifth, so
// new entries belong at the end.
struct Encoded {
    const char* bitmap;
    const char* parameters;
    const char* hex;
};

// Made from the bitmaps above by other programs' encoders.
const Encoded kEncoded[] = {
        {"glyph", "/K -1 /Columns 37 ", "9b6668f84a69ca9e8f6d3c8efa4da38e111ffe844445f9e6772872872b07f6c5688e88e88e8205408a1c111d11d11d11d11d11d11d11d11d0416002002"},
        {"glyph", "/K -1 /Columns 37 /EncodedByteAlign true", "8036ccd1f0904d3953c047b69e477c49b471c223ffc0422222f89e6772872872b070f6c540a23a23a23a081502287044744744744744744744744744741058001001"},
        {"glyph", "/K -1 /Columns 37 /EndOfBlock false", "9b6668f84a69ca9e8f6d3c8efa4da38e111ffe844445f9e6772872872b07f6c5688e88e88e8205408a1c111d11d11d11d11d11d11d11d11d0416"},
        {"glyph", "/K 0 /Columns 37 ", "16b735e1220bae5350fdf6788770a07fb7c743f68770a0d432bd41af3dd0e8758120d79f12746a8743a1d0e8743a1d0e8743a1d0e8743a1d0e8743a0010010010010010010"},
        {"glyph", "/K 0 /Columns 37 /EndOfLine true /EncodedByteAlign true", "0001160001b735e120000182eb94d400017efb3c43b85000011fedf1d0fda1dc280001350caf50000135e7ba1d0eb024000135e7c49d00013543a1d0e8743a1d0e8743a1d0e8743a1d0e8743a1d0001001001001001001"},
        {"glyph", "/K 2 /Columns 37 /EndOfLine true", "0018b0008db3347c2400705d729a800123db4f23be0031fedf1d0fda1dc280012111117c0066bcf743a1d60480017b62a0033543a1d0e8743a1d0e8743a1d0e8743a1d0e8743a1d000c006003001800c0060"},
        {"glyph", "/K 3 /Columns 37 ", "1636ccd1f094d3953dfbecf10ee1424da38e111ffe844445f35e7ba1d0eb0247b62b4474474474102a0450e088e88e88e88e88e88e88e88e88e820b001800c006003001800c0"},
        {"glyph", "/K -1 /Columns 37 /BlackIs1 true", "9b6668f84a69ca9e8f6d3c8efa4da38e111ffe844445f9e6772872872b07f6c5688e88e88e8205408a1c111d11d11d11d11d11d11d11d11d0416002002"},
        {"glyph", "/K 0 /Columns 37 /EndOfBlock false /Rows 9", "16b735e1220bae5350fdf6788770a07fb7c743f68770a0d432bd41af3dd0e8758120d79f12746a8743a1d0e8743a1d0e8743a1d0e8743a1d0e8743a0"},
        // A TIFF writer's strip: rows framed by end-of-line codes and no end-of-block code.
        {"glyph", "/K 0 /Columns 37 /EndOfLine true /EncodedByteAlign true", "0001160001b735e120000182eb94d400017efb3c43b85000011fedf1d0fda1dc280001350caf50000135e7ba1d0eb024000135e7c49d00013543a1d0e8743a1d0e8743a1d0e8743a1d0e8743a1d0"},
        {"wide", "/K -1 /Columns 2600 ", "2025501b40b93501029df012c3284b346c372680786e4701d06c001001"},
        {"wide", "/K -1 /Columns 2600 /EncodedByteAlign true", "2025501b40b826a02053be0258650012cd1b0dc02680786e4701d06c001001"},
        {"wide", "/K -1 /Columns 2600 /EndOfBlock false", "2025501b40b93501029df012c3284b346c372680786e4701d06c"},
        {"wide", "/K 0 /Columns 2600 ", "012a80da05cd4040bbe02586500f949a01e1b8e03a0d80020020020020020020"},
        {"wide", "/K 0 /Columns 2600 /EndOfLine true /EncodedByteAlign true", "0001012a80da05c001350102ef809619400101f290013403c371c0741b00001001001001001001"},
        {"wide", "/K 2 /Columns 2600 /EndOfLine true", "0018095406d02e00226a02053be025865000c07ca40044d00f0dc8e03a0d8003001800c00600300180"},
        {"wide", "/K 3 /Columns 2600 ", "012a80da05c9a80814ef8096194259a361b9a01e1b8e03a0d8003001800c0060030018"},
        {"wide", "/K -1 /Columns 2600 /BlackIs1 true", "2025501b40b93501029df012c3284b346c372680786e4701d06c001001"},
        {"wide", "/K 0 /Columns 2600 /EndOfBlock false /Rows 4", "012a80da05cd4040bbe02586500f949a01e1b8e03a0d80"},
        // Byte-aligned rows with and without tag bits, and tagged rows with BlackIs1.
        {"glyph", "/K 2 /Columns 37 /EndOfLine true /EncodedByteAlign true", "00018b00011b6668f8480001c175ca6a000123db4f23be00018ff6f8e87ed0ee1400012111117c00019af3dd0e87581200017b62a0019aa1d0e8743a1d0e8743a1d0e8743a1d0e8743a1d0e8001800c006003001800c"},
        {"glyph", "/K 2 /Columns 37 /EncodedByteAlign true", "1636ccd1f09082eb94d40047b69e477c1fedf1d0fda1dc28422222f835e7ba1d0eb02400f6c5403543a1d0e8743a1d0e8743a1d0e8743a1d0e8743a1d0001800c006003001800c"},
        {"glyph", "/K 0 /Columns 37 /EncodedByteAlign true", "16b735e12082eb94d4007efb3c43b8501fedf1d0fda1dc28350caf5035e7ba1d0eb0240035e7c49d003543a1d0e8743a1d0e8743a1d0e8743a1d0e8743a1d0001001001001001001"},
        {"glyph", "/K 4 /Columns 37 /EndOfLine true /BlackIs1 true", "0018b0008db3347c240049a72a780091eda791df0018ff6f8e87ed0ee14000908888be0029e6772872872b070017b62a0033543a1d0e8743a1d0e8743a1d0e8743a1d0e8743a1d000c006003001800c006"},
        {"wide", "/K 2 /Columns 2600 /EndOfLine true /EncodedByteAlign true", "00018095406d02e00113501029df012c32800180f948000113403c372380e83600001800c006003001800c"},
        {"wide", "/K 2 /Columns 2600 /EncodedByteAlign true", "012a80da05c026a02053be0258650001f2902680786e4701d06c001800c006003001800c"},
        {"wide", "/K 0 /Columns 2600 /EncodedByteAlign true", "012a80da05c0350102ef8096194001f2903403c371c0741b00001001001001001001"},
        {"wide", "/K 4 /Columns 2600 /EndOfLine true /BlackIs1 true", "0018095406d02e00226a02053be02586500084b346c3700113403c372380e836000c006003001800c006"},
};

// Decodes through the filter operator, as a program's image data is read.
ps_test::Run decode(const std::string& hex, const std::string& parameters, std::size_t read)
{
    // Two filters are stacked, hex digits to bytes and bytes to pixels, with the added > ending
    // the hex data. readstring then leaves the bytes it got and a boolean that is true only if the
    // string was filled.
    return ps_test::run("(" + hex + ">) /ASCIIHexDecode filter << " + parameters + " >> /CCITTFaxDecode filter " +
                        std::to_string(read) + " string readstring");
}

TEST(FaxDecode, EveryCodingGivesBackTheSourceBitmap)
{
    for (const Encoded& e : kEncoded) {
        SCOPED_TRACE(std::string(e.bitmap) + " " + e.parameters);
        // Compared as a string_view, because comparing the two char pointers would compare
        // addresses.
        const auto& rows = std::string_view(e.bitmap) == "glyph" ? kGlyph : kWide;
        // The polarity is read from the parameter text itself, so the expected bytes follow the
        // entry without a separate flag.
        const std::string want = packed(rows, std::string_view(e.parameters).find("BlackIs1 true") != std::string_view::npos);
        // One byte more than there is: readstring says the data ended.
        const auto r = decode(e.hex, e.parameters, want.size() + 1);
        ASSERT_EQ(r.error, "");
        // Exactly two operands, the string and the boolean, also show that neither filter left
        // anything on the stack.
        ASSERT_EQ(r.ps->operands.size(), 2u);
        // For the glyph 46 bytes are asked for and 45 exist, so false proves that the decoder
        // stopped after the last row and did not make up another from the end codes or padding.
        EXPECT_EQ(r.ps->operands[1].boolean, false);
        EXPECT_EQ(r.ps->arena.string(r.ps->operands[0].handle), want);
    }
}

// Takes two digits at a time; a single digit left at the end is ignored.
std::string unhex(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(FaxDecode, DamagedDataIsAnErrorNamingTheFilter)
{
    const std::string g4 = unhex(kEncoded[0].hex);
    // Repeats by hand what the first table entry says in PostScript, since this test calls the
    // decoder directly. No row count is set, so the data's own end code has to end the bitmap.
    PsFaxParameters g4_parameters;
    g4_parameters.k = -1;
    g4_parameters.columns = 37;

    struct Case {
        const char* what;
        std::string data;
        PsFaxParameters parameters;
        const char* error;
    };
    // The variants differ from the good parameters in one field each, so a failure points at that
    // field.
    PsFaxParameters nine_rows = g4_parameters;
    nine_rows.rows = 9;
    PsFaxParameters ten_rows = g4_parameters;
    ten_rows.rows = 10;
    PsFaxParameters no_columns = g4_parameters;
    no_columns.columns = 0;
    // Rows in messages count from 1: ten bytes hold three whole rows and break off in the fourth,
    // with or without a row count. With ten rows asked for, the end code after the ninth is an
    // error rather than a short result. The bytes 02 00 begin with 0000001 and go on with 000, not
    // 111; their size is given because the second is zero.
    const Case cases[] = {
        {"cut inside a row", g4.substr(0, 10), g4_parameters, "bad CCITTFaxDecode data (row 4)"},
        {"cut, rows given", g4.substr(0, 10), nine_rows, "bad CCITTFaxDecode data (row 4)"},
        {"fewer rows than given", g4, ten_rows, "CCITTFaxDecode data ends after 9 of 10 rows"},
        // The mode extension 0000001 defines only 111, uncompressed mode.
        {"an undefined extension", std::string("\x02\x00", 2), g4_parameters, "bad CCITTFaxDecode data (row 1)"},
        {"no columns", g4, no_columns, "bad CCITTFaxDecode parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = decode_ccitt_fax(c.data, c.parameters, kMaxDecodedBytes);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, c.error);
    }
    // The bitmap needs 45 bytes, so a limit of 20 is passed partway through, and intact data is
    // refused as well.
    EXPECT_EQ(decode_ccitt_fax(g4, g4_parameters, 20).error().message, "compressed data expands too far");
}

// Bits written out as '0' and '1' (spaces ignored), zero-filled to whole bytes.
std::string from_bits(std::string_view bits)
{
    // n counts bits and not characters, so spaces can group the codes freely. "0000001111" becomes
    // the bytes 03 C0, the last six bits being fill.
    std::string out;
    int n = 0;
    for (const char b : bits) {
        if (b == ' ')
            continue;
        if (n % 8 == 0)
            out.push_back('\0');
        if (b == '1')
            out.back() = static_cast<char>(out.back() | (0x80 >> (n % 8)));
        ++n;
    }
    return out;
}

// Uncompressed mode gives pixels as they are: "1" a black pixel, "01" .. "00001"
// one to four white pixels and a black one, "000001" five white pixels, and
// "0000001T" .. "00000000001T" zero to four white pixels, then back to coded runs
// in the colour T.
TEST(FaxDecode, UncompressedModeGivesPixelsAsTheyAre)
{
    struct Case {
        const char* what;
        int k;
        const char* bits;
        std::vector<std::string> rows; // empty: damaged data
    };
    // In the first case 01 gives a white and a black pixel, 1 a black, 000001 five white, 1 a
    // black, and eight zeros with a 1 two white: 11 pixels. The 0 after that goes back to white,
    // and the final 1, a change straight below the one above, runs to column 12. In the failing
    // cases eleven zeros are one more than any exit code has, three times five white pixels
    // overrun 12 columns, and the last stops after two black pixels.
    const Case cases[] = {
        {"two-dimensional: entered at the row's start, left into white", -1,
         "0000001111 01 1 000001 1 000000001 0 1", {".##.....#..."}},
        {"two-dimensional: left into black, then coded against the row above", -1,
         "0000001111 01 1 000001 1 000000001 0 1  0000001111 0001 0000001 1 1 1",
         {".##.....#...", "...######..."}},
        {"two-dimensional: entered after a coded change", -1,
         "001 0111 11 0000001111 00001 00000001 0 1", {"..##....#..."}},
        {"one-dimensional: entered at the start, left into a black run", 0,
         "000000001111 00001 1 0000000001 1 10", {"....##...###"}},
        {"one-dimensional: entered after a white run", 0, "1000 000000001111 1 1 0000001 0 1111",
         {"...##......."}},
        {"eleven zeros in uncompressed mode", -1, "0000001111 00000000000 1", {}},
        {"pixels past the row's end", -1, "0000001111 000001 000001 000001", {}},
        {"data ending inside uncompressed mode", -1, "0000001111 1 1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsFaxParameters p;
        p.k = c.k;
        p.columns = 12;
        // Damaged cases list no rows, yet the decoder is still asked for one, so that it has to
        // read the data and fail in row 1.
        p.rows = static_cast<int>(std::max<std::size_t>(c.rows.size(), 1));
        const auto got = decode_ccitt_fax(from_bits(c.bits), p, kMaxDecodedBytes);
        if (c.rows.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, "bad CCITTFaxDecode data (row 1)");
        } else {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, packed(c.rows, false));
        }
    }
}

// Rows framed by end-of-line codes: a damaged row repeats the row above, as long as
// DamagedRowsBeforeError allows; one more is an error.
TEST(FaxDecode, DamagedRowsBetweenEndOfLineCodesAreToleratedAsAllowed)
{
    // This coding suits the test because each row stands alone and begins after a byte-aligned
    // end-of-line code, so the decoder can pick up again at the row after the damage.
    const Encoded& framed = kEncoded[4]; // one-dimensional, byte-aligned end-of-line codes
    // Guards the position in the table: if entries are reordered, the test stops here instead of
    // damaging the wrong data.
    ASSERT_STREQ(framed.parameters, "/K 0 /Columns 37 /EndOfLine true /EncodedByteAlign true");
    std::string data = unhex(framed.hex);
    // Row 4 starts after its end-of-line code 00 01; the run codes after it become ones.
    std::size_t at = 0;
    // Each pass finds the next 00 01 pair and steps over it, so after four passes at is the first
    // byte of row 4. The pattern needs its explicit size, since it begins with a zero byte.
    for (int eol = 0; eol < 4; ++eol)
        at = data.find(std::string("\x00\x01", 2), at) + 2;
    // Only the first two of the row's bytes change; the end-of-line code behind them stays whole,
    // and rows 5 to 9 remain readable.
    data[at] = '\xFF';
    data[at + 1] = '\xFF';

    PsFaxParameters p;
    p.k = 0;
    p.columns = 37;
    p.end_of_line = true;
    p.encoded_byte_align = true;
    // With damaged_rows_before_error left at its default, the first bad row is already an error.
    EXPECT_EQ(decode_ccitt_fax(data, p, kMaxDecodedBytes).error().message, "bad CCITTFaxDecode data (row 4)");
    p.damaged_rows_before_error = 1;
    const auto got = decode_ccitt_fax(data, p, kMaxDecodedBytes);
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::string> want = kGlyph;
    // Index 3 is row 4, which takes the pixels of row 3. The other rows must match the source
    // exactly, which shows that the damage did not spread and no row was lost.
    want[3] = want[2];
    EXPECT_EQ(*got, packed(want, false));
}

} // namespace
