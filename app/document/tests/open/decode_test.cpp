// The open workers' steps on real files: every raster format, files that are
// not files, and a stopped import.
#include "document/open_file.h"
#include "document/scene_drawing.h"

#include "../support/doc_fixtures.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <thread>

namespace kl {
namespace {

using testing::magick;
using testing::write_bytes;

// Every TEST_F gets a new fixture object and so its own scratch folder, which lets tests reuse
// plain file names without meeting each other's files.
class RasterDecode : public ::testing::Test {
protected:
    // Uses a fresh stop flag that no one sets, and the fixed job number 7, which
    // EveryFormatAndSampleLayout expects to find again in the result.
    OpenResult decode(const std::string& name) { return decode_raster(dir / name, make_stop_flag(), 7); }
    OpenedRaster raster(const OpenResult& r)
    {
        // ADD_FAILURE records the error text without leaving the test. The caller then goes on
        // with an empty OpenedRaster, so tests must assert sizes or pointers before they index or
        // dereference what this returns.
        if (const auto* failed = std::get_if<OpenFailed>(&r.outcome))
            ADD_FAILURE() << failed->text;
        const auto* opened = std::get_if<OpenedRaster>(&r.outcome);
        return opened ? *opened : OpenedRaster{};
    }
    std::string failure(const OpenResult& r)
    {
        // The text "(opened)" stands in when the outcome is not a failure, so a comparison with an
        // expected message fails readably instead of reading a missing alternative.
        const auto* failed = std::get_if<OpenFailed>(&r.outcome);
        return failed ? failed->text : "(opened)";
    }
    testing::ScratchDir dir;
};

std::array<int, 4> rgba_at(const tracer::RgbaRaster& image, std::uint32_t x, std::uint32_t y)
{
    // Rows are packed with four bytes per pixel: in a 6 px wide image, (1, 1) starts at byte (1 *
    // 6 + 1) * 4 = 28. Widening y first keeps the product out of 32-bit arithmetic. Nothing checks
    // the range, so the caller must know that the pixel exists.
    const std::size_t at = (std::size_t(y) * image.width + x) * 4;
    return {image.data[at], image.data[at + 1], image.data[at + 2], image.data[at + 3]};
}

TEST_F(RasterDecode, EveryFormatAndSampleLayout)
{
    struct Case {
        const char* name;
        std::vector<std::string> make; // ImageMagick arguments before the output name
        const char* label;
        bool alpha;
        std::array<int, 4> colour; // at (1, 1), within a small tolerance for lossy formats
    };
    // The images are 6 x 4 rather than square so that swapped width and height would show. The two
    // half-transparent rows expect straight colour, not colour multiplied by alpha: 51, 102, 204
    // stays as it is beside alpha 128.
    const Case cases[] = {
        {"rgb8.png", {"-size", "6x4", "xc:#3366cc"}, "PNG", false, {0x33, 0x66, 0xcc, 255}},
        {"rgb16.png", {"-size", "6x4", "xc:#3366cc", "-depth", "16"}, "PNG", false, {0x33, 0x66, 0xcc, 255}},
        {"grey-alpha.png", {"-size", "6x4", "xc:rgba(128,128,128,0.5)", "-colorspace", "Gray", "-define", "png:color-type=4"}, "PNG", true, {128, 128, 128, 128}},
        {"rgba16.png", {"-size", "6x4", "xc:rgba(51,102,204,0.5)", "-depth", "16"}, "PNG", true, {51, 102, 204, 128}},
        {"photo.jpg", {"-size", "6x4", "xc:#3366cc", "-quality", "100"}, "JPEG", false, {0x33, 0x66, 0xcc, 255}},
        {"anim.gif", {"-size", "6x4", "xc:#3366cc"}, "GIF", false, {0x33, 0x66, 0xcc, 255}},
        {"web.webp", {"-size", "6x4", "xc:#3366cc", "-define", "webp:lossless=true"}, "WEBP", false, {0x33, 0x66, 0xcc, 255}},
        {"deep.tif", {"-size", "6x4", "xc:#3366cc", "-depth", "16"}, "TIFF", false, {0x33, 0x66, 0xcc, 255}},
        {"plain.bmp", {"-size", "6x4", "xc:#3366cc", "-type", "TrueColor"}, "BMP", false, {0x33, 0x66, 0xcc, 255}},
        {"icon.ico", {"-size", "6x4", "xc:#3366cc"}, "ICO", true, {0x33, 0x66, 0xcc, 255}},
        // The signature wins over a misleading name.
        {"picture.dat", {"-size", "6x4", "xc:#3366cc", "jpg:"}, "JPEG", false, {0x33, 0x66, 0xcc, 255}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"convert"};
        argv.insert(argv.end(), c.make.begin(), c.make.end());
        std::string out = (dir / c.name).string();
        // A trailing "jpg:" is a marker, not an argument of its own. It moves to the front of the
        // output path, as in "jpg:<folder>/picture.dat", because ImageMagick takes the output
        // format from that prefix in preference to the file extension.
        if (argv.back() == "jpg:") {
            argv.pop_back();
            out = "jpg:" + out;
        }
        argv.push_back(out);
        // A failed conversion ends the whole test here, since decoding a file that was never
        // written would only report a misleading second error.
        ASSERT_EQ(testing::run_program(argv), 0) << c.name;
        const OpenResult result = decode(c.name);
        EXPECT_EQ(result.job, 7u);
        const OpenedRaster r = raster(result);
        // Adds the file name to every failure reported in the rest of this pass, including the
        // checks that stream no name themselves.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.format_label, c.label);
        EXPECT_EQ(r.width, 6u);
        EXPECT_EQ(r.height, 4u);
        EXPECT_EQ(r.has_alpha, c.alpha);
        // 6 * 4 pixels at four bytes are 96 bytes. This has to be an ASSERT, because rgba_at reads
        // bytes 28 to 31 below without a range check.
        ASSERT_EQ(r.source_rgba.data.size(), 6u * 4 * 4);
        // The working image has three channels and no alpha, hence 72 bytes for the same pixels.
        ASSERT_EQ(r.working_image.data.size(), 6u * 4 * 3);
        const auto got = rgba_at(r.source_rgba, 1, 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.colour[i], 3) << "channel " << i;
        ASSERT_TRUE(r.preview);
        EXPECT_EQ(r.preview->width, 6u);
        EXPECT_EQ(r.thumbnail.width, 6u);
        // None of the convert commands sets a density, so the result is expected to carry the
        // standard 96.
        EXPECT_EQ(r.ppi, 96);
    }
}

TEST_F(RasterDecode, AlphaIsAnalysedAndPreviewPremultiplied)
{
    // Opaque red on the left half, fully transparent on the right.
    magick({"-size", "8x8", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 3,7", (dir / "half.png").string()});
    const OpenedRaster r = raster(decode("half.png"));
    ASSERT_TRUE(r.has_alpha);
    EXPECT_EQ(rgba_at(r.source_rgba, 0, 0), (std::array{255, 0, 0, 255}));
    // Only alpha is compared, since the colour stored under a fully transparent pixel has no
    // visible meaning.
    EXPECT_EQ(rgba_at(r.source_rgba, 7, 0)[3], 0);
    // The working image is flattened: red stays red.
    EXPECT_EQ(r.working_image.data[0], 255);
    EXPECT_EQ(r.working_image.data[1], 0);
    // Transparent pixels are premultiplied to zero in the preview.
    const std::size_t right = 7 * 4;
    // The preview has four bytes per pixel, so the last pixel of the first row starts at byte 28.
    // The pointer is asserted before it is followed.
    ASSERT_TRUE(r.preview);
    EXPECT_EQ(r.preview->data[right], 0);
    EXPECT_EQ(r.preview->data[right + 3], 0);
    // Element 0 tells whether a key is in use and elements 1 to 3 are its red, green and blue.
    // With a key, the transparent pixel at x = 7 (byte 21 of the three-channel image) must hold
    // exactly that colour; without one, these checks are skipped.
    if (r.transparency_key[0] == 1) {
        const std::size_t at = 7 * 3;
        EXPECT_EQ(r.working_image.data[at], r.transparency_key[1]);
        EXPECT_EQ(r.working_image.data[at + 1], r.transparency_key[2]);
        EXPECT_EQ(r.working_image.data[at + 2], r.transparency_key[3]);
    }
}

TEST_F(RasterDecode, NonSquarePixelsAreResampled)
{
    magick({"-size", "1000x1000", "xc:#808080", "-units", "PixelsPerInch", "-density", "300x150",
            (dir / "wide.png").string()});
    // At 300 ppi across and 150 ppi down, the picture measures 3.33 by 6.67 inches. Bringing both
    // axes to the lower density, 150, halves the width to 500 and leaves the height at 1000.
    const OpenedRaster r = raster(decode("wide.png"));
    EXPECT_EQ(r.width, 500u);
    EXPECT_EQ(r.height, 1000u);
    EXPECT_EQ(r.source_rgba.width, 500u);
    EXPECT_EQ(r.working_image.height, 1000u);
    EXPECT_EQ(r.ppi, 150);
    // Comparing the whole vector also proves that no second note was added.
    EXPECT_EQ(r.load_notes, std::vector<std::string>{"[load] 300 × 150 ppi: resampled 1000 × 1000 → 500 × 1000 for square pixels"});

    magick({"-size", "10x10", "xc:#808080", "-units", "PixelsPerInch", "-density", "72", (dir / "web.png").string()});
    // Here both axes agree at 72, so no resampling note is expected, just the one explaining why
    // the density is ignored.
    EXPECT_EQ(raster(decode("web.png")).load_notes,
              std::vector<std::string>{"[load] resolution: using the standard 96 px per inch because the file says 72 "
                                       "ppi, which cameras, phones and web tools write by default; by design that is "
                                       "not treated as a print size"});
}

TEST_F(RasterDecode, LargeImagesGetReducedPreviewAndThumbnail)
{
    magick({"-size", "5000x3000", "xc:#204080", (dir / "big.png").string()});
    const OpenedRaster r = raster(decode("big.png"));
    // The reported size stays that of the file; the reductions below apply to the preview and the
    // thumbnail.
    EXPECT_EQ(r.width, 5000u);
    EXPECT_EQ(r.height, 3000u);
    ASSERT_TRUE(r.preview);
    // The longer side is brought to 4096 and the other follows in proportion: 3000 * 4096 / 5000 =
    // 2457.6, rounded to 2458. The thumbnail does the same with 640, giving exactly 384.
    EXPECT_EQ(r.preview->width, 4096u);
    EXPECT_EQ(r.preview->height, 2458u);
    EXPECT_EQ(r.preview->data.size(), 4096u * 2458 * 4);
    EXPECT_EQ(r.thumbnail.width, 640u);
    EXPECT_EQ(r.thumbnail.height, 384u);
    EXPECT_NEAR(r.thumbnail.data[0], 0x20, 1);
}

TEST_F(RasterDecode, FailuresNameTheFileAndTheReason)
{
    // One side under 2 px is enough for refusal, however long the other is. The 2 x 2 image below
    // sits exactly on the lower limit and must open.
    magick({"-size", "1x800", "xc:red", (dir / "thin.png").string()});
    EXPECT_EQ(failure(decode("thin.png")), "“thin.png” is 1 × 800; images from 2 px to 60 megapixels are supported.");
    magick({"-size", "2x2", "xc:red", (dir / "tiny.png").string()});
    EXPECT_EQ(raster(decode("tiny.png")).width, 2u);

    // The limit is read from the header: these files hold almost no pixel data.
    const auto header_only = [](std::uint32_t w, std::uint32_t h) {
        // The explicit length 5 is needed because the bytes include zeros, at which a string built
        // from a plain literal would end. With two four-byte sizes in front, the chunk gets its
        // required 13 bytes.
        const std::string ihdr = testing::be32(w) + testing::be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
        return testing::png_signature + testing::png_chunk("IHDR", ihdr)
               + testing::png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))
               + testing::png_chunk("IEND", "");
    };
    // 7746 * 7746 = 60,000,516, just over 60 million pixels. One column less gives 59,992,770,
    // which passes the size check.
    write_bytes(dir / "huge.png", header_only(7746, 7746));
    EXPECT_EQ(failure(decode("huge.png")), "“huge.png” is 7746 × 7746; images from 2 px to 60 megapixels are supported.");
    write_bytes(dir / "limit.png", header_only(7745, 7746));
    // Being within the limit, this file gets as far as decoding and fails there for want of
    // pixels. The different message shows that the size check let it through, and only its start
    // is compared because the rest is the decoder's wording.
    const std::string limit = failure(decode("limit.png"));
    EXPECT_TRUE(limit.starts_with("“limit.png” couldn't be opened as an image (")) << limit;

    EXPECT_EQ(failure(decode("missing.png")), "“missing.png” couldn't be opened as an image (file not found).");
    // The extension makes no difference to a folder: one named like an image and one without any
    // extension get the same reason.
    std::filesystem::create_directory(dir / "folder.png");
    EXPECT_EQ(failure(decode("folder.png")), "“folder.png” couldn't be opened as an image (it is a folder, not a file).");
    std::filesystem::create_directory(dir / "Pictures");
    EXPECT_EQ(failure(decode("Pictures")), "“Pictures” couldn't be opened as an image (it is a folder, not a file).");

    // An empty file is refused before the decoder sees it (its GIF and WebP loaders
    // would end the program).
    for (const char* name : {"blank.gif", "blank.webp", "blank.png"}) {
        write_bytes(dir / name, "");
        EXPECT_EQ(failure(decode(name)), "“" + std::string(name) + "” couldn't be opened as an image (the file is empty).");
    }

    write_bytes(dir / "junk.xyz", "nothing to see here");
    EXPECT_EQ(failure(decode("junk.xyz")), "“junk.xyz” couldn't be opened as an image (not a recognised image format).");
    // Well-formed SVG text is still no raster format, so this path refuses it like any other
    // unknown content.
    write_bytes(dir / "drawing.xml", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    EXPECT_EQ(failure(decode("drawing.xml")), "“drawing.xml” couldn't be opened as an image (not a recognised image format).");

    // A PNG signature followed by garbage: the decoder's own words inside the template.
    write_bytes(dir / "broken.png", testing::png_signature + std::string(64, 'x'));
    const std::string broken = failure(decode("broken.png"));
    EXPECT_TRUE(broken.starts_with("“broken.png” couldn't be opened as an image (")) << broken;
    // The comparison string is the message with empty brackets, so being longer means that a
    // reason was really filled in.
    EXPECT_GT(broken.size(), std::string("“broken.png” couldn't be opened as an image ().").size());

    const StopFlag stop = make_stop_flag();
    // The flag is set before decoding starts, and tiny.png opened without trouble above, so the
    // stop is the one thing that can cause this failure.
    stop->store(true);
    EXPECT_EQ(failure(decode_raster(dir / "tiny.png", stop, 1)), "the opening was stopped");
}

// Runs the body on a thread of its own and gives its result, or nothing when it
// has not answered in time (the thread is then left behind, blocked).
template <class F>
auto within_seconds(int seconds, F body) -> std::optional<decltype(body())>
{
    // The promise is shared because the detached thread may outlive this call after a timeout and
    // still has to set its value somewhere valid. For the same reason the body is copied into the
    // thread, and callers should capture by value: a reference to a test's local could dangle.
    auto done = std::make_shared<std::promise<decltype(body())>>();
    auto answer = done->get_future();
    std::thread([done, body] { done->set_value(body()); }).detach();
    // The future comes from a promise rather than std::async, whose future would wait for the
    // thread in its destructor and so defeat the time limit.
    if (answer.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

TEST_F(RasterDecode, FilesThatAreNotFilesAreRefusedWithoutWaiting)
{
    // A pipe nobody writes to would block the first read forever, a device such as
    // /dev/zero never ends; both are refused before anything is read.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Reaching the device through a link means that the check has to look at the link's target,
    // not at the link.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    for (const char* name : {"pipe", "zero"}) {
        const auto path = dir / name;
        // An engaged optional holding false is a real answer, while a timeout gives an empty
        // optional. The two compare unequal, so a blocked call can't pass as a refusal.
        EXPECT_EQ(within_seconds(10, [path] { return is_vector_file(path); }), std::optional(false)) << name;
        const auto text = within_seconds(10, [path] {
            const OpenResult r = decode_raster(path, make_stop_flag(), 7);
            const auto* failed = std::get_if<OpenFailed>(&r.outcome);
            return failed ? failed->text : std::string("(opened)");
        });
        EXPECT_EQ(text, "“" + std::string(name) + "” couldn't be opened as an image (it is not a regular file).");
    }

    // Named as artwork, the importer refuses it the same way.
    ASSERT_EQ(::mkfifo((dir / "pipe.eps").c_str(), 0600), 0);
    const auto path = dir / "pipe.eps";
    const auto text = within_seconds(10, [path] {
        auto channel = tracer::make_channel<OpenResult>();
        // The import runs to its end on this thread and leaves its outcome in the channel, so
        // try_recv needs no waiting afterwards. Had nothing been sent, the text would be
        // "(opened)" and the comparison would fail.
        import_vector_task(channel.sender, "pipe.eps", std::nullopt, true, path, make_stop_flag(), 3);
        auto got = channel.receiver.try_recv();
        const auto* failed = got.value ? std::get_if<OpenFailed>(&got.value->outcome) : nullptr;
        return failed ? failed->text : std::string("(opened)");
    });
    EXPECT_EQ(text, "“pipe.eps” couldn't be opened: \"" + path.string() + "\" is not a regular file.");
}

TEST_F(RasterDecode, StoppingAnImportEndsItsWorker)
{
    // Without the stop flag this drawing runs to the importer's two-minute limit
    // (the loops nest, so no count of one loop's runs ends it sooner).
    write_bytes(dir / "endless.eps",
                "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ 9999999 { 1 pop } repeat } loop\n");
    const StopFlag stop = make_stop_flag();
    const auto path = dir / "endless.eps";
    // The flag is captured by value, so this thread and the import share ownership of one flag.
    // The 200 ms delay gives the import time to get going before it is stopped.
    std::thread stopper([stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop->store(true);
    });
    // Twenty seconds lies far below the importer's own limit, so an answer in time must come from
    // the stop flag.
    const auto text = within_seconds(20, [path, stop] {
        auto channel = tracer::make_channel<OpenResult>();
        import_vector_task(channel.sender, "endless.eps", std::nullopt, true, path, stop, 4);
        auto got = channel.receiver.try_recv();
        const auto* failed = got.value ? std::get_if<OpenFailed>(&got.value->outcome) : nullptr;
        return failed ? failed->text : std::string("(opened)");
    });
    // A joinable std::thread ends the program when destroyed, so nothing between its creation and
    // this line may return early.
    stopper.join();
    EXPECT_EQ(text, "the opening was stopped");
}

TEST_F(RasterDecode, APreparedDesignDrawsItsOwnScene)
{
    // The worker prepares the design beside the page's drawing and may draw it
    // with that drawing: only while the design keeps every shape of the page.
    struct Case {
        const char* name;
        const char* backdrop; // a page-filling first object, which the design leaves out
        std::size_t shapes;   // the design's
    };
    // Both designs come to three shapes. The backdrop's rectangle covers the full 60 x 40 bounding
    // box and is left out, which makes that design one shape smaller than its page.
    const Case cases[] = {
        {"shapes.eps", "", 3},
        {"backdrop.eps", "0.2 0.4 0.6 setrgbcolor 0 0 moveto 60 0 lineto 60 40 lineto 0 40 lineto closepath fill\n", 3},
    };
    for (const Case& c : cases) {
        write_bytes(dir / c.name, std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 60 40\n") + c.backdrop +
                                      "1 0 0 setrgbcolor 5 5 moveto 20 5 lineto 20 20 lineto 5 20 lineto closepath fill\n"
                                      "0 1 0 setrgbcolor 25 8 moveto 40 8 lineto 32 30 lineto closepath fill\n"
                                      "0 0 1 setrgbcolor 2 setlinewidth 42 5 moveto 55 35 lineto stroke\n");
        auto channel = tracer::make_channel<OpenResult>();
        // The last argument, absent from the other import calls here, goes with the separate
        // design delivery that is checked below.
        import_vector_task(channel.sender, c.name, std::nullopt, true, dir / c.name, make_stop_flag(), 5,
                           OpenDesign{true, true, 1});
        auto got = channel.receiver.try_recv();
        ASSERT_TRUE(got.value) << c.name;
        // The streamed text is evaluated only when the assertion fails, so std::get is not reached
        // while another alternative is held, where it would throw.
        ASSERT_FALSE(std::holds_alternative<OpenFailed>(got.value->outcome))
            << std::get<OpenFailed>(got.value->outcome).text;
        // The artwork comes first, drawn; its design after it on a channel of its own.
        auto* drawn = std::get_if<DrawnArtwork>(&got.value->outcome);
        ASSERT_TRUE(drawn && drawn->artwork && drawn->pending) << c.name;
        EXPECT_FALSE(drawn->design) << c.name;
        EXPECT_FALSE(drawn->pending->stop->load()) << c.name;
        // No wait is needed here either: by the time the import has returned, the design must
        // already be in its own channel.
        auto landed = drawn->pending->receiver.try_recv();
        ASSERT_TRUE(landed.value && landed.value->design && landed.value->design->shared) << c.name;
        const PreparedDesign& prepared = *landed.value->design;
        const tracer::Scene& design = prepared.shared->scene;
        EXPECT_EQ(design.shapes.size(), c.shapes) << c.name;
        const auto drawing = std::dynamic_pointer_cast<const SceneDrawing>(prepared.drawing);
        ASSERT_TRUE(drawing && drawing->whole_scene()) << c.name;
        // The scenes are compared by value. In the backdrop case a drawing borrowed from the page
        // would carry the extra rectangle and not match the design.
        EXPECT_EQ(*drawing->whole_scene(), design) << c.name;
    }
}

TEST(FileKind, ExtensionFirstThenLeadingBytes)
{
    testing::ScratchDir dir;
    const std::string png = testing::png_signature + "rest";
    struct Case {
        const char* name;
        std::string bytes;
        bool vector;
    };
    // A known vector extension decides whatever the bytes are, so photo.pdf counts although it
    // holds a PNG, and x.EPSF although it is empty. Otherwise the leading bytes decide: "%PD" is
    // too short to match, and ".eps" is a name without an extension, so its contents rule it out.
    const Case cases[] = {
        {"Logo.PDF", "anything", true},
        {"Logo.Ai", "anything", true},
        {"art.svgz", "anything", true},
        {"photo.pdf", png, true},
        {"x.EPSF", "", true},
        {"notes.txt", "%!PS-Adobe-3.0", true},
        {"doc", "%PDF-1.7", true},
        {"shape", "<svg xmlns=", true},
        {"binary", std::string("\xC5\xD0\xD3\xC6\0\0\0\0", 8), true},
        {"drawing.xml", "<?xml version=\"1.0\"?><svg/>", false},
        {"picture.dat", "\xFF\xD8\xFF\xE0", false},
        {"short", "%PD", false},
        {".eps", "not vector", false},
        {"a.png", png, false},
    };
    for (const auto& c : cases) {
        write_bytes(dir / c.name, c.bytes);
        EXPECT_EQ(is_vector_file(dir / c.name), c.vector) << c.name;
    }
    // The extension alone is not enough: a missing file and a folder are both refused despite
    // ending in .pdf.
    EXPECT_FALSE(is_vector_file(dir / "missing.pdf"));
    std::filesystem::create_directory(dir / "folder.pdf");
    EXPECT_FALSE(is_vector_file(dir / "folder.pdf"));
    // A leading dot starts a hidden name, not an extension. With several dots the part after the
    // last one counts, in lower case.
    EXPECT_EQ(file_extension_lower(".png"), "");
    EXPECT_EQ(file_extension_lower("archive.TAR.GZ"), "gz");
    EXPECT_EQ(file_extension_lower(".."), "");
}

} // namespace
} // namespace kl
