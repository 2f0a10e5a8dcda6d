// Files, filters and image operators: inline data cut out of the program text,
// decoded through its filters and painted as image objects of the page.
#include "ps_test_support.h"

#include "tracer/postscript/data_block.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

namespace {

using namespace tracer::postscript;
using ps_test::Case;

// Packs the bytes into a zlib stream at the highest level. It is the encoder half for the
// decode_flate checks and for the image programs, so those tests need no stored compressed blobs.
std::string deflate(std::string_view data)
{
    // compressBound gives the worst-case size for this input, so compress2 has room even when the
    // data doesn't shrink.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    // size goes in as the capacity and comes back as the number of bytes written. The resize below
    // depends on that, as without it the stream would carry trailing zeros.
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Turns groups of four bytes into five base-85 digits, big-endian. "Man " is 0x4D616E20, whose
// digits 24 73 80 78 61 become "9jqo^" once '!' is added. The 'z' short form isn't produced: four
// zero bytes come out as "!!!!!", so 'z' has to be tested from a literal.
std::string ascii85(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // k is the number of real bytes in this group. It is below 4 just for a last group that
        // the input doesn't fill, and the missing bytes are then taken as zeros.
        const std::size_t k = std::min<std::size_t>(4, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j)
            v = v << 8 | (j < k ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        char d[5];
        // Division yields the lowest digit first, so the digits are filled in from the back.
        for (int j = 4; j >= 0; --j) {
            d[j] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        // A group of k bytes is written as k + 1 digits, which is how a reader learns its length.
        // "Man" gives "9jqo", while a full group gives five digits.
        out.append(d, k + 1);
        // Breaks the line after 16 groups, that is 64 bytes or 80 digits, so longer data also
        // makes the reader skip white space inside the encoded text.
        if (i % 64 == 60)
            out += '\n';
    }
    // The end marker tells the reader of the program text where the data stops and PostScript goes
    // on.
    return out + "~>";
}

// The decoded samples of the page's image i.
std::string image_samples(ps_test::Run& r, std::size_t i = 0)
{
    // At the generalized level qpdf undoes filters such as Flate but not JPEG, so JPEG images have
    // to be read with getRawStreamData instead. The string is built from pointer and size because
    // samples may hold zero bytes.
    auto data = r.ps->page.images.at(i).getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

// Gives a dictionary entry of image i as PDF text, such as "/DeviceRGB" or "[ 1 0 ]". An absent
// key reads as the null object, so "null" means that the image has no such entry.
std::string image_key(ps_test::Run& r, const char* key, std::size_t i = 0)
{
    return r.ps->page.images.at(i).getDict().getKey(key).unparse();
}

TEST(Ascii85, DecodesGroupsPartialGroupsAndZeros)
{
    // The inputs carry no "~>". 'z' stands for four zero bytes. "s8W-!" is 0xFFFFFFFF, the largest
    // group, and the next one up no longer fits 32 bits. A lone digit can't make a byte, and '{'
    // lies beyond 'u', the last digit.
    const struct {
        const char* in;
        std::string out;
        const char* error;
    } cases[] = {
        {"9jqo^", "Man ", ""},
        {"9jq o^\n", "Man ", ""},
        {"9jqo", "Man", ""},
        {"z", std::string(4, '\0'), ""},
        {"s8W-!", "\xff\xff\xff\xff", ""},
        {"s8W-\"", "", "bad ASCII85 data"},
        {"9", "", "bad ASCII85 data"},
        {"9jq{", "", "bad ASCII85 data"},
    };
    for (const auto& c : cases) {
        const auto got = decode_ascii85(c.in);
        // An empty error text marks a row that must decode. The ASSERTs come first in both
        // branches because reading the error of a success, or the value of a failure, isn't
        // allowed.
        if (*c.error) {
            ASSERT_FALSE(got) << c.in;
            EXPECT_EQ(got.error().message, c.error);
        } else {
            // The streamed message is evaluated just when the assertion fails, so error() isn't
            // touched on a result that holds a value.
            ASSERT_TRUE(got) << c.in << ": " << got.error().message;
            EXPECT_EQ(*got, c.out) << c.in;
        }
    }
}

TEST(DecodeFilters, HexRunLengthAndInflation)
{
    // White space is skipped, and an odd last digit counts as if a 0 followed it: the final 4
    // becomes 0x40, '@'.
    EXPECT_EQ(decode_ascii_hex("41 42\n4"), "AB@");
    // Length byte 2 copies the next 3 bytes, 0xFE repeats the next byte 257 - 254 = 3 times, and
    // 0x80 ends the data, so "zz" is not read. The literal is split because a, b and c would
    // otherwise be taken as digits of the \x escape.
    EXPECT_EQ(decode_run_length(std::string("\x02" "abc" "\xfe" "x" "\x80" "zz", 9), 100).value(), "abcxxx");
    // 0x81 stands for 257 - 129 = 128 copies. The limit is inclusive: 128 bytes pass under a limit
    // of 128, and the same input fails under 127 in the next check.
    EXPECT_EQ(decode_run_length(std::string("\x81" "y", 2), 128).value(), std::string(128, 'y'));
    EXPECT_FALSE(decode_run_length(std::string("\x81" "y", 2), 127).has_value());
    EXPECT_EQ(decode_flate(deflate("hello hello hello"), 1000).value(), "hello hello hello");
    EXPECT_EQ(decode_flate("not zlib", 1000).error().message, "bad compressed data");
    // A small stream that would expand far beyond what anything needs stops at the cap.
    const std::string bomb = deflate(std::string(4 << 20, '\0'));
    // Four megabytes of zeros against a limit of one megabyte.
    EXPECT_EQ(decode_flate(bomb, 1 << 20).error().message, "compressed data expands too far");
}

// The table-growing compressor, codes widening one code early as readers expect.
std::string lzw(std::string_view data)
{
    // Maps strings to their codes. Codes 0 to 255 are the single bytes, 256 clears the table and
    // 257 ends the data. Neither of those two is stored here, which is why code numbers are
    // counted as table.size() + 2.
    std::map<std::string, unsigned> table;
    std::string out;
    // Bits wait here, newest at the low end. Fewer than 8 are pending between calls and a code
    // adds at most 12, so 32 bits suffice; older bits that were already written drop off the top.
    std::uint32_t bits = 0;
    int held = 0, width = 9;
    auto emit = [&](unsigned code) {
        bits = bits << width | code;
        held += width;
        // Writes whole bytes from the high end, as the format packs its codes. held is lowered
        // inside the shift, so it is already the count of bits left after this byte.
        while (held >= 8)
            out += static_cast<char>((bits >> (held -= 8)) & 0xFF);
    };
    auto reset = [&] {
        table.clear();
        for (unsigned i = 0; i < 256; ++i)
            table[std::string(1, static_cast<char>(i))] = i;
    };
    reset();
    // The stream opens with a clear code, written while the width is still 9.
    emit(256);
    std::string w;
    for (const char c : data) {
        // w is kept as the longest string so far that the table holds. A single byte is in the
        // table from the reset, so w is non-empty and known whenever its code is emitted below.
        if (table.contains(w + c)) {
            w += c;
            continue;
        }
        emit(table[w]);
        // The right side is evaluated before the new entry is inserted. The first string after a
        // reset therefore sees 256 entries and gets code 258.
        table[w + c] = static_cast<unsigned>(table.size() + 2);
        // The size now includes the new entry, so next is the code that the following string will
        // get. Once 511 has been given out, next is 512 and the following code is written with 10
        // bits.
        const std::size_t next = table.size() + 2; // the reader, one entry behind, widens one code early
        width = next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
        // Clears before the codes outgrow 12 bits. The clear code must go out before the width
        // drops to 9, because the reader is still reading 12-bit codes when it meets it.
        if (table.size() + 2 >= 4094) {
            emit(256);
            reset();
            width = 9;
        }
        // The byte that broke the match starts the next string, also after a clear; it has not
        // been emitted yet.
        w = c;
    }
    // Writes the string still being matched when the input ran out. w is empty here just for empty
    // input.
    if (!w.empty())
        emit(table[w]);
    emit(257);
    // Fills the last byte with zero bits on the right, so that the end code isn't lost in an
    // unfinished byte.
    if (held > 0)
        out += static_cast<char>((bits << (8 - held)) & 0xFF);
    return out;
}

TEST(DecodeFilters, LzwGrowsItsCodesAndClearsItsTable)
{
    // The worked example of the format's description.
    EXPECT_EQ(decode_lzw("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", true, 100).value(), "-----A---B");
    // Long enough for every code width and a cleared table.
    std::string text;
    // The product wraps in unsigned arithmetic, which is well defined, so the text is the same in
    // each run. The scattered numbers keep new strings coming and the table growing.
    for (unsigned i = 0; text.size() < 40'000; ++i)
        text += std::to_string(i * 2654435761u % 9973) + (i % 7 ? " " : "\n");
    EXPECT_EQ(decode_lzw(lzw(text), true, 1 << 20).value(), text);
    EXPECT_EQ(decode_lzw(lzw(text), true, 1000).error().message, "compressed data expands too far");
    // The first nine bits are all ones, code 511, which nothing has defined at the start of the
    // data.
    EXPECT_EQ(decode_lzw("\xFF\xFF", true, 100).error().message, "bad LZW data");
}

TEST(DecodeFilters, PredictorsUndoTheirDifferences)
{
    // The values are the predictor number, the components per pixel, the bits per component and
    // the pixels per row. A row here is one filter byte and three samples, so the 20 encoded bytes
    // make five rows and decode to 15.
    PsPredictor png{12, 1, 8, 3};
    // Rows: none, sub, up, average, paeth.
    const std::string encoded("\x00\x0a\x14\x1e"
                              "\x01\x05\x01\x01"
                              "\x02\x01\x01\x01"
                              "\x03\x02\x02\x02"
                              "\x04\x01\x01\x01",
                              20);
    // The average row starts with 2 + (0 + 6) / 2 = 5, then 2 + (5 + 7) / 2 = 8. In the Paeth row
    // the second sample has 6 to its left, 8 above and 5 above left; 6 + 8 - 5 = 9 is nearest to
    // 8, which gives 8 + 1 = 9.
    const std::string decoded("\x0a\x14\x1e"
                              "\x05\x06\x07"
                              "\x06\x07\x08"
                              "\x05\x08\x0a"
                              "\x06\x09\x0b",
                              15);
    EXPECT_EQ(apply_predictor(encoded, png).value(), decoded);
    EXPECT_EQ(apply_predictor(std::string("\x07\x01\x02", 3), png).error().message, "bad predictor data");

    // Predictor 2 has no filter byte. A sample adds the one to its left, and the sum starts anew
    // in each row: 1 1 1 becomes 1 2 3, and 5 1 1 becomes 5 6 7.
    PsPredictor tiff{2, 1, 8, 3};
    EXPECT_EQ(apply_predictor("\x01\x01\x01\x05\x01\x01", tiff).value(), "\x01\x02\x03\x05\x06\x07");
    // With three components the neighbour is the same component of the pixel before, three bytes
    // back, and not the byte before.
    PsPredictor tiff_rgb{2, 3, 8, 2};
    EXPECT_EQ(apply_predictor("\x01\x02\x03\x01\x01\x01", tiff_rgb).value(), "\x01\x02\x03\x02\x03\x04");
    // Differences are added per sample, not per byte: the four-bit values 1 1 1 1 become 1 2 3 4.
    PsPredictor tiff_bits{2, 1, 4, 4};
    EXPECT_EQ(apply_predictor("\x11\x11", tiff_bits).value(), "\x12\x34");
    EXPECT_EQ(apply_predictor("x", PsPredictor{12, 1, 3, 1}).error().message, "bad predictor parameters");
}

TEST(ImageData, Ascii85ThenFlateFromTheProgramTextIsDrawn)
{
    // A small picture is stored as its samples are; a large one compressed.
    std::string large;
    // 120,000 bytes that repeat with a period of 251, so they compress well and differ from their
    // neighbours.
    for (int i = 0; i < 3 * 200 * 200; ++i)
        large += char(i * 7 % 251);
    const struct {
        int side;
        std::string samples;
        // The /Filter expected in the page's image. "null" means that the samples are stored
        // without a filter; it says nothing about the filters in the program, which are the same
        // for both rows.
        const char* filter;
    } cases[] = {
        {2, std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\x10\x20\x30", 12), "null"},
        {200, large, "/FlateDecode"},
    };
    for (const auto& c : cases) {
        const std::string side = std::to_string(c.side);
        // The image reads through Flate, which reads through ASCII85, which reads the program text
        // just after the image operator. The test's encoders are therefore applied in the opposite
        // order, deflate first.
        const std::string program =
            "/DeviceRGB setcolorspace\n"
            "<< /ImageType 1 /Width " + side + " /Height " + side + " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] "
            "/ImageMatrix [1 0 0 1 0 0] /DataSource currentfile /ASCII85Decode filter /FlateDecode filter >> image\n" +
            ascii85(deflate(c.samples)) + "\n42\n";
        auto r = ps_test::run(program);
        ASSERT_EQ(r.error, "") << c.side;
        EXPECT_EQ(r.stack(), "42"); // the program goes on after the data
        ASSERT_EQ(r.ps->page.images.size(), 1u);
        EXPECT_EQ(image_samples(r), c.samples);
        EXPECT_EQ(image_key(r, "/ColorSpace"), "/DeviceRGB");
        EXPECT_EQ(image_key(r, "/Filter"), c.filter) << c.side;
        EXPECT_EQ(r.ps->paintings, 1u);
    }
}

TEST(ImageData, FlatePredictorIsApplied)
{
    // Two rows of three gray samples, each row with the PNG "up" or "sub" filter.
    const std::string rows("\x01\x10\x01\x01" "\x02\x01\x01\x01", 8);
    // The dictionary before /FlateDecode holds that filter's parameters. Predictor 12 doesn't fix
    // the row filter: the leading byte of each row chooses it, here 1 for the first row and 2 for
    // the second.
    const std::string program = "3 2 8 [3 0 0 2 0 0] currentfile /ASCII85Decode filter "
                                "<< /Predictor 12 /Columns 3 >> /FlateDecode filter image\n" +
                                ascii85(deflate(rows)) + "\n";
    auto r = ps_test::run(program);
    ASSERT_EQ(r.error, "");
    // "Sub" turns 10 01 01 into 10 11 12, and "up" adds 01 01 01 to that row, giving 11 12 13.
    EXPECT_EQ(image_samples(r), std::string("\x10\x11\x12\x11\x12\x13", 6));
}

TEST(ImageData, SubFileDecodeBoundsBinaryDataByItsEndString)
{
    // Count 0: the first end string ends the data; count 1: the first one is data.
    auto zero = ps_test::run("3 1 8 [3 0 0 1 0 0] currentfile 0 (%%EndData) /SubFileDecode filter image\n"
                             "\x01\x02\x03%%EndData 7");
    ASSERT_EQ(zero.error, "");
    EXPECT_EQ(image_samples(zero), "\x01\x02\x03");
    // The 7 runs as program text, so the end string was consumed along with the data.
    EXPECT_EQ(zero.stack(), "7");

    // The width of 12 counts AB, the nine bytes of the first end string and C.
    auto one = ps_test::run("12 1 8 [12 0 0 1 0 0] currentfile 1 (%%EndData) /SubFileDecode filter image\n"
                            "AB%%EndDataC%%EndData 8");
    ASSERT_EQ(one.error, "");
    EXPECT_EQ(image_samples(one), "AB%%EndDataC");
    EXPECT_EQ(one.stack(), "8");
}

TEST(ImageData, BinaryDataEndsWhereItsDecoderFindsItsEnd)
{
    // Raw binary after the image: run-length data up to its end byte, compressed
    // data up to the end of its stream, JPEG data up to its end-of-image marker
    // (passed on as it is); bytes that look like PostScript are data.
    const std::string samples("(%\x80)\x00\x00\x00\x00\x00\x00", 10);
    // Two scans, their coded bytes holding a stuffed 0xFF, a restart marker and
    // text; a segment whose length covers an end-of-image pair; fill bytes.
    const std::string jpeg("\xff\xd8\xff\xe0\x00\x06\xff\xd9)%\xff\xda\x00\x03\x01(%\xff\x00\xff\xd3)"
                           "\xff\xc4\x00\x02\xff\xff\xda\x00\x02\xff\x00\xff\xd9",
                           35);
    // In the run-length row, 3 copies four bytes, among them an 0x80 that is data and not the end.
    // 0xFB then repeats the zero 257 - 251 = 6 times, which makes the ten samples, and the last
    // 0x80 ends the data.
    const struct {
        const char* filter;
        std::string data;
        std::string expected;
    } cases[] = {
        {"/RunLengthDecode", std::string("\x03(%\x80)\xfb\x00\x80", 8), samples},
        {"/FlateDecode", deflate(samples), samples},
        {"/DCTDecode", jpeg, jpeg},
    };
    for (const auto& c : cases) {
        auto r = ps_test::run(std::string("10 1 8 [10 0 0 1 0 0] currentfile ") + c.filter + " filter image\n" + c.data +
                              "\n42");
        ASSERT_EQ(r.error, "") << c.filter;
        QPDFObjectHandle image = r.ps->page.images.at(0);
        // JPEG data is kept compressed, so it is compared as stored.
        auto data = std::string_view(c.filter) == "/DCTDecode" ? image.getRawStreamData()
                                                               : image.getStreamData(qpdf_dl_generalized);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), c.expected)
            << c.filter;
        // The 42 survives just when reading stopped exactly at the end of the data; leftover bytes
        // would have run as PostScript.
        EXPECT_EQ(r.stack(), "42") << c.filter;
    }
}

TEST(ImageData, MaskedImagePaintsWhereItsMaskIsClear)
{
    // Four pixels; the mask's bits 0101 (or their inverse through Decode [1 0])
    // give the soft mask that the import reads. The mask comes from a reusable
    // stream (its data read where the filter is made), read again after resetfile.
    const std::string image = "/DeviceRGB setcolorspace << /ImageType 3 /InterleaveType 3 "
                              "/DataDict << /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 8 "
                              "/ImageMatrix [4 0 0 1 0 0] /DataSource (abcdefghijkl) >> "
                              "/MaskDict << /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 1 "
                              "/ImageMatrix [4 0 0 1 0 0] /DataSource m /Decode ";
    // The filters stand before the definition of m because making the reusable stream reads 50>
    // from the text right there. Hex 50 is 0101 0000, whose first four bits are the mask. The
    // first image reads m to its end, hence the resetfile before the second.
    auto r = ps_test::run("currentfile /ASCIIHexDecode filter /ReusableStreamDecode filter\n50>\n/m exch def " + image +
                          "[0 1] >> >> image m resetfile " + image + "[1 0] >> >> image");
    ASSERT_EQ(r.error, "");
    // The colour samples are the same both times, but the masks differ, so the two paintings must
    // not share one image.
    ASSERT_EQ(r.ps->page.images.size(), 2u);
    // A mask bit of 0 lets the pixel paint, so it becomes the opaque 0xFF: 0101 gives FF 00 FF 00.
    // Decode [1 0] swaps the two.
    const std::string expected[] = {std::string("\xff\x00\xff\x00", 4), std::string("\x00\xff\x00\xff", 4)};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(image_samples(r, i), "abcdefghijkl");
        QPDFObjectHandle mask = r.ps->page.images[i].getDict().getKey("/SMask");
        // An absent /SMask would read as null, and asking that for stream data would end the test
        // with an exception instead of a plain failure.
        ASSERT_TRUE(mask.isStream()) << i;
        auto data = mask.getStreamData(qpdf_dl_generalized);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), expected[i]) << i;
        EXPECT_EQ(mask.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
    }
}

TEST(ImageData, IndexedSamplesBecomeTheirTableColours)
{
    // Two-bit indices 0 1 2 3 over a table of three colours: the last index is out
    // of the table and takes its last colour. Decode [3 0] turns the indices round.
    const struct {
        // Hex 1B is 00 01 10 11, the indices 0 1 2 3. With [3 0] they become 3 2 1 0, and since 3
        // is held to the last entry, 2, blue comes first twice.
        const char* decode;
        std::string rgb;
    } cases[] = {
        {"", std::string("\x10\x20\x30\xff\x00\x00\x00\x00\xff\x00\x00\xff", 12)},
        {"/Decode [3 0]", std::string("\x00\x00\xff\x00\x00\xff\xff\x00\x00\x10\x20\x30", 12)},
    };
    for (const auto& c : cases) {
        auto r = ps_test::run(std::string("[/Indexed /DeviceRGB 2 <102030 ff0000 0000ff>] setcolorspace "
                                          "<< /Width 4 /Height 1 /BitsPerComponent 2 /ImageMatrix [4 0 0 1 0 0] "
                                          "/DataSource <1b> ") + c.decode + " >> image");
        ASSERT_EQ(r.error, "") << c.decode;
        EXPECT_EQ(image_samples(r), c.rgb) << c.decode;
        EXPECT_EQ(image_key(r, "/ColorSpace"), "/DeviceRGB");
        // The samples are written out as full RGB colours, so the image has 8 bits per component
        // and no longer the two bits of its indices.
        EXPECT_EQ(image_key(r, "/BitsPerComponent"), "8");
    }
}

TEST(ImageData, SourcesStringsProceduresAndForms)
{
    // The procedure gives two bytes per call and four are needed, so it is called a second time.
    auto proc = ps_test::run("4 1 8 [4 0 0 1 0 0] {(ab)} image");
    ASSERT_EQ(proc.error, "");
    EXPECT_EQ(image_samples(proc), "abab");

    // false says that the components come interleaved from one source, so two pixels of three
    // components take the six bytes.
    auto colour = ps_test::run("2 1 8 [2 0 0 1 0 0] (abcdef) false 3 colorimage");
    ASSERT_EQ(colour.error, "");
    EXPECT_EQ(image_key(colour, "/ColorSpace"), "/DeviceRGB");
    EXPECT_EQ(image_samples(colour), "abcdef");

    auto cmyk = ps_test::run("/DeviceCMYK setcolorspace << /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] "
                             "/DataSource (abcd) /BitsPerComponent 8 >> image");
    ASSERT_EQ(cmyk.error, "");
    EXPECT_EQ(image_key(cmyk, "/ColorSpace"), "/DeviceCMYK");

    // Level 1 image is gray whatever the colour space.
    auto gray = ps_test::run("/DeviceRGB setcolorspace 1 1 8 [1 0 0 1 0 0] (a) image");
    ASSERT_EQ(gray.error, "");
    EXPECT_EQ(image_key(gray, "/ColorSpace"), "/DeviceGray");
}

TEST(ImageData, PlacedThroughTheImageMatrixAndTheCtm)
{
    // A PDF image fills the unit square with its first row at the top. The matrix [2 0 0 -1 0 1]
    // describes just that layout, so nothing but the CTM is left to write. The translation came
    // before the scale and stays 10 20.
    auto r = ps_test::run("10 20 translate 30 40 scale 2 1 8 [2 0 0 -1 0 1] (ab) image");
    ASSERT_EQ(r.error, "");
    EXPECT_NE(r.ps->page_content.find("q\n30 0 0 40 10 20 cm\n/Im0 Do\nQ\n"), std::string::npos)
        << r.ps->page_content;
    // An image matrix with image row 0 at the bottom turns the unit square over.
    auto up = ps_test::run("2 1 8 [2 0 0 1 0 0] (ab) image");
    EXPECT_NE(up.ps->page_content.find("1 0 0 -1 0 1 cm"), std::string::npos) << up.ps->page_content;
}

TEST(ImageData, MasksPaintInTheFillColourWithTheirPolarity)
{
    // Of the eight pixels, F0 sets the first four. With true the 1 bits are painted, which PDF
    // expresses as /Decode [ 1 0 ], and with false the 0 bits are.
    auto r = ps_test::run("1 0 0 setrgbcolor 8 1 true [8 0 0 1 0 0] <f0> imagemask "
                          "8 1 false [8 0 0 1 0 0] <f0> imagemask");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(image_key(r, "/ImageMask", 0), "true");
    EXPECT_EQ(image_key(r, "/Decode", 0), "[ 1 0 ]");
    EXPECT_EQ(image_key(r, "/Decode", 1), "[ 0 1 ]");
    // A stencil mask has no colours of its own, so the fill colour must be set in the page
    // content.
    EXPECT_NE(r.ps->page_content.find("1 0 0 rg\n"), std::string::npos);
    EXPECT_EQ(r.ps->paintings, 2u);
}

TEST(ImageData, APicturePaintedAgainWithTheSameSamplesIsOneImage)
{
    // A glyph drawn as a picture at each use of its letter, from data read through
    // filters each time: one image of the page, painted three times. Other samples
    // or another polarity are images of their own.
    const std::string glyph = "gsave 8 1 true [8 0 0 1 0 0] currentfile /ASCIIHexDecode filter imagemask\n<f0>\n"
                              "grestore\n";
    auto r = ps_test::run(glyph + glyph + "8 1 true [8 0 0 1 0 0] <0f> imagemask " + glyph +
                          "8 1 false [8 0 0 1 0 0] <f0> imagemask");
    ASSERT_EQ(r.error, "");
    // Images are listed in the order of their first use: the glyph, the <0f> mask, and the glyph's
    // samples with the other polarity. Five paintings thus need three images.
    ASSERT_EQ(r.ps->page.images.size(), 3u);
    EXPECT_EQ(image_samples(r, 0), "\xf0");
    EXPECT_EQ(image_samples(r, 1), "\x0f");
    EXPECT_EQ(image_key(r, "/Decode", 2), "[ 0 1 ]");
    EXPECT_EQ(r.ps->paintings, 5u);
    // Counts the uses of the first image in the page content, which shows that repeats refer to it
    // by name again.
    std::size_t first = 0;
    for (std::size_t at = r.ps->page_content.find("/Im0 Do"); at != std::string::npos;
         at = r.ps->page_content.find("/Im0 Do", at + 1))
        ++first;
    EXPECT_EQ(first, 3u) << r.ps->page_content;
}

TEST(ImageData, JpegIsKeptAsItIs)
{
    auto r = ps_test::run("/DeviceGray setcolorspace << /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] "
                          "/DataSource currentfile /ASCIIHexDecode filter /DCTDecode filter >> image\n"
                          "FFD8FFE000104A46>");
    ASSERT_EQ(r.error, "");
    // The hex layer is undone and JPEG is left as the image's one filter.
    EXPECT_EQ(image_key(r, "/Filter"), "/DCTDecode");
    auto raw = r.ps->page.images[0].getRawStreamData();
    // Sixteen hex digits make eight bytes, stored unchanged.
    EXPECT_EQ(raw->getSize(), 8u);
}

TEST(Files, FlushAndCloseSkipFilteredData)
{
    // A row gives the program, the stack it leaves and its error, empty when left out. A trailing
    // 7 or 42 shows that the program text goes on right after the skipped data. In the run-length
    // row, 00 41 is one literal byte, so the one-pixel image uses up the block and f then reports
    // false.
    const Case cases[] = {
        {"currentfile flushfile 42", "42"},
        {"currentfile /ASCIIHexDecode filter flushfile\n41 42> 7", "7"},
        {"currentfile /ASCII85Decode filter closefile\n9jqo^~> 7", "7"},
        {"currentfile 0 (END) /SubFileDecode filter flushfile\nabc END 7", "7"},
        {"5 flushfile", "", "flushfile needs a file"},
        {"5 closefile", "", "closefile needs a file"},
        {"currentfile /ASCIIHexDecode filter flushfile\n41 42", "", "hex data isn't terminated"},
        // A block read by an image is used up for the file it came through and that file's
        // sources, so flushing them afterwards leaves the next block alone.
        {"/f currentfile /ASCIIHexDecode filter def 1 1 8 [1 0 0 1 0 0] f /RunLengthDecode filter image\n0041>\n"
         "f status f flushfile currentfile status 7",
         "false true 7"},
        {"/f currentfile /ASCIIHexDecode filter def f flushfile\n41> f status f flushfile 7", "false 7"},
        {"/f currentfile /ASCIIHexDecode filter def 1 1 8 [1 0 0 1 0 0] f image\n00>\n"
         "1 1 8 [1 0 0 1 0 0] f image\n00>",
         "", "empty image data"},
        {"(name) status 5 status", "false", "status needs a file"},
    };
    for (const Case& c : cases) {
        const auto r = ps_test::run(c.program);
        EXPECT_EQ(r.error, c.error) << c.program;
        EXPECT_EQ(r.stack(), c.stack) << c.program;
    }
}

// Files read by the read operators, over the program text, strings and procedures,
// and files run as programs, where `currentfile` is the file that runs.
TEST(Files, ReadAsDataAndRunAsPrograms)
{
    // The white space after a read operator isn't part of the data. The boolean is true when the
    // string was filled, or a line or byte was found, and false when the file ended first; the
    // part read up to then is still returned, as in (abc) false for a string of 10.
    const Case cases[] = {
        {"currentfile 3 string readstring\nabc 7", "(abc) true 7"},
        // Reading into a substring fills its string there; what is read is a view too.
        {"/s (------) def currentfile s 2 3 getinterval readstring\nabc pop pop s", "(--abc-)"},
        {"/s (------) def currentfile s 1 2 getinterval readhexstring\n4142 pop 0 (x) putinterval s",
         "(-xB---)"},
        {"/s (......) def currentfile s 3 3 getinterval readline\nab\n pop pop s", "(...ab.)"},
        {"currentfile read\nA 7", "65 true 7"},
        {"currentfile 20 string readline\nfirst line\n7", "(first line) true 7"},
        {"currentfile 2 string readhexstring\n4 1 42 7", "(AB) true 7"},
        {"currentfile 3 () /SubFileDecode filter 10 string readstring\nabc 7", "(abc) false 7"},
        {"currentfile 16 () /SubFileDecode filter /ASCII85Decode filter 20 string readstring\n87cURD]j7BEbo7~> 7",
         "(Hello world) false 7"},
        {"(41 42>) /ASCIIHexDecode filter dup 5 string readstring 3 -1 roll read", "(AB) false false"},
        {"(abc) 0 () /SubFileDecode filter dup read pop pop bytesavailable", "2"},
        // A bound over a file takes only its share and leaves the file the rest.
        {"(abcdef) /NullEncode filter dup 2 () /SubFileDecode filter 5 string readstring pop exch 5 string readstring",
         "(ab) (cdef) false"},
        {"(a;b;c) /NullEncode filter dup 1 (;) /SubFileDecode filter 5 string readstring pop exch 5 string readstring",
         "(a;b) (c) false"},
        {"/n 0 def { n 2 lt { /n n 1 add def (ab) } { () } ifelse } 0 () /SubFileDecode filter "
         "10 string readstring",
         "(abab) false"},
        {"(x) /ASCIIHexDecode filter 5 readline", "file", "readline needs a string"},
        {"5 read", "", "read needs a file"},
        {"currentfile 2 string readline\nlong line", "", "readline found a line longer than its string"},
        {"currentfile /ASCIIHexDecode filter cvx dup xcheck exch exec\n3120342061646420>", "true 5"},
        {"(currentfile 3 string readstring\nxyz 7) 0 () /SubFileDecode filter cvx exec 8", "(xyz) true 7 8"},
        {"(31 20 66 6F 6F>) /ASCIIHexDecode filter cvx exec", "1", "unsupported PostScript 'foo'"},
        // A data procedure that reads its own file would never end.
        {"/f { f read pop pop (x) } 0 () /SubFileDecode filter def f read", "", kNestsTooDeeply.data()},
    };
    for (const Case& c : cases) {
        // Each row runs in a fresh interpreter, so definitions such as s or f don't reach the next
        // one.
        const auto r = ps_test::run(c.program);
        EXPECT_EQ(r.error, c.error) << c.program;
        EXPECT_EQ(r.stack(), c.stack) << c.program;
    }
}

class ImageErrors : public ::testing::TestWithParam<Case> {};

TEST_P(ImageErrors, EndTheRunWithTheirMessage)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    EXPECT_EQ(r.error, c.error) << c.program;
    // Shows what the operator had taken before it failed. Most rows leave nothing, but colorimage
    // with 2 components has popped just its last two operands and leaves the rest in place.
    EXPECT_EQ(r.stack(), c.stack) << c.program;
    // An image that fails must do so before it is painted, so no half-read picture reaches the
    // page.
    EXPECT_EQ(r.ps->paintings, 0u) << c.program;
}

// Rows that look alike test different checks. Two of four bytes are "cut short", while none at all
// is "empty". A side of 1048576 passes the size check, but the samples would take 2^40 bytes. The
// 16000 x 16000 one-bit image packs into 32 million bytes, yet at four CMYK bytes per pixel it
// grows to 1024 million.
const Case kImageErrors[] = {
    {"5 /ASCIIHexDecode filter", "", "filters read only files, strings and procedures"},
    {"currentfile [1] filter", "file", "bad filter name"},
    {"currentfile 0 /x /SubFileDecode filter", "file 0", "SubFileDecode needs an end string"},
    {"currentfile -1 (x) /SubFileDecode filter", "file", "SubFileDecode needs a count of 0 or more"},
    {"1 1 8 [1 0 0 1 0 0] currentfile 5 () /SubFileDecode filter image\nab", "",
     "embedded data is cut short"},
    {"1 1 8 [1 0 0 1 0 0] currentfile 0 (%%End) /SubFileDecode filter image\nab", "",
     "embedded data isn't terminated"},
    {"1 1 8 [1 0 0 1 0 0] currentfile image\nX", "", "binary data in the file"},
    {"1 1 8 [1 0 0 1 0 0] currentfile /ASCIIHexDecode filter 5 filter image\n00>", "", "5 image data"},
    {"1 1 8 [1 0 0 1 0 0] currentfile /ASCIIHexDecode filter /JBIG2Decode filter image\n00>", "",
     "JBIG2Decode image data"},
    {"1 1 8 [1 0 0 1 0 0] currentfile /ASCII85Decode filter image\n9jqo^", "", "ASCII85 data isn't terminated"},
    {"1 1 8 [1 0 0 1 0 0] currentfile /ASCII85Decode filter /FlateDecode filter image\n9jqo^~>", "",
     "bad compressed data"},
    {"2 2 8 [1 0 0 1 0 0] currentfile /ASCIIHexDecode filter image\n00ff>", "", "image data is cut short"},
    {"2 2 8 [1 0 0 1 0 0] currentfile /ASCIIHexDecode filter image\n>", "", "empty image data"},
    {"1 1 8 [1 0 0 1 0 0] () image", "", "empty image data"},
    {"1 1 8 [1 0 0 1 0 0] {1} image", "", "image procedure didn't return a string"},
    {"2 1 8 [1 0 0 1 0 0] {()} image", "", "empty image data"},
    {"1 1 8 [1 0 0 1 0 0] 5 image", "", "image data from an unsupported source"},
    {"1 1 8 [0 0 0 0 0 0] (a) image", "", "singular image matrix"},
    {"1 1 8 [1 0 0 1 0] (a) image", "1 1 8", "a matrix needs 6 numbers"},
    {"1 1 3 [1 0 0 1 0 0] (a) image", "", "image with 3 bits per component"},
    {"[/Indexed /DeviceRGB 0 <000000>] setcolorspace << /Width 1 /Height 1 /BitsPerComponent 12 "
     "/ImageMatrix [1 0 0 1 0 0] /DataSource (ab) >> image",
     "", "indexed image with 12 bits per component"},
    {"0 1 8 [1 0 0 1 0 0] (a) image", "", "image size out of range"},
    {"100000000 100000000 8 [1 0 0 1 0 0] (a) image", "", "image size out of range"},
    {"1048576 1048576 8 [1 0 0 1 0 0] (a) image", "", "the image is too large"},
    {"1 1 4 [1 0 0 1 0 0] (a) (b) (c) true 3 colorimage", "",
     "an image with a source per component and 4 bits per component"},
    {"1 1 8 [1 0 0 1 0 0] {(a)} {()} {(c)} true 3 colorimage", "", "empty image data"},
    {"/DeviceRGB setcolorspace << /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] /MultipleDataSources true "
     "/DataSource [(a) (b)] >> image",
     "", "an image with a source per component needs one source for each"},
    {"1 1 8 [1 0 0 1 0 0] (a) false 2 colorimage", "1 1 8 [1 0 0 1 0 0] (a)",
     "colorimage needs 1, 3 or 4 components"},
    {"<< /Width 1 /Height 1 /DataSource (a) >> image", "", "image without a matrix"},
    {"<< /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] >> image", "", "image without data"},
    // Indices of one bit that would spread to more than the decoded-image limit.
    {"[/Indexed /DeviceCMYK 0 <00000000>] setcolorspace << /Width 16000 /Height 16000 /BitsPerComponent 1 "
     "/ImageMatrix [1 0 0 1 0 0] /DataSource (a) >> image",
     "", "the image is too large"},
    {"<< /ImageType 3 >> image", "", "masked image"},
    {"<< /ImageType 3 /InterleaveType 1 /DataDict << >> /MaskDict << >> >> image", "", "masked image"},
    {"<< /ImageType 3 /InterleaveType 3 /MaskDict << /Width 2 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource (a) >> "
     "/DataDict << /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource (a) >> >> image",
     "", "masked image with a mask of another size"},
    {"1 1 8 [1 0 0 1 0 0] currentfile /RunLengthDecode filter image\n\x05" "abc", "", "binary data in the file"},
    {"1 1 8 [1 0 0 1 0 0] currentfile /FlateDecode filter image\nx\x9c", "", "binary data in the file"},
    {"1 1 8 [1 0 0 1 0 0] currentfile /DCTDecode filter image\n\xff\xd8\xff\xda\x00\x02" "ab", "",
     "binary data in the file"},
    {"1 1 8 [1 0 0 1 0 0] currentfile /DCTDecode filter image\n\xff\xd8\xff\xe0\x00\x09" "ab\xff\xd9", "",
     "binary data in the file"},
    {"/Pattern setcolorspace << /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource (a) >> image", "",
     "image in a pattern colour space"},
    {"[/DeviceN [/Black /Cyan] /DeviceCMYK {0 0 4 2 roll}] setcolorspace "
     "<< /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource (ab) >> image",
     "", "image in a DeviceN colour space other than cyan, magenta, yellow and black in that order"},
    {"<< /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource currentfile /ASCIIHexDecode filter "
     "/DCTDecode filter >> imagemask\nFFD8FFE0>",
     "", "JPEG image mask"},
    {"<< /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource currentfile /ASCIIHexDecode filter "
     "/DCTDecode filter >> image\n00112233>",
     "", "bad JPEG data"},
    {"1 1 8 [1 0 0 1 0 0] currentfile /ASCIIHexDecode filter /DCTDecode filter /FlateDecode filter image\nFFD8FFE0>", "",
     "DCTDecode image data"},
};
// Turns each row into a test of its own, named by its index, so a failing row doesn't hide the
// later ones. A row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Images, ImageErrors, ::testing::ValuesIn(kImageErrors));

} // namespace
