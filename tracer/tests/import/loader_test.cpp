// Opening files: format sniffing, reading through the file interface, broken
// and truncated files, .ai placeholders, page boxes and annotations.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "pdf_fixture.h"
#include "tracer/import/pdf_import.h"

using namespace tracer;
using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

// Serves file contents from a map, so the import tests need no disk. It records the byte limit it
// is handed but does not apply it; the real refusal of oversized files is tested with
// PosixFileSource further down.
class FakeFiles final : public FileSource {
public:
    std::map<std::string, std::string> files;
    std::size_t last_limit = 0;
    Result<std::string> read_file(const std::string& path, std::size_t max_bytes) override
    {
        last_limit = max_bytes;
        auto it = files.find(path);
        // A missing path gives an error value, not empty contents, which the importer reports
        // differently. The test below expects this exact sentence back from import_vector_file, so
        // changing the wording here means changing it there.
        if (it == files.end())
            return fail("the file \"" + path + "\" can't be opened (No such file or directory)");
        return it->second;
    }
};

// One page with a red 50 by 50 rectangle and a blue 10 by 10 one inside it. Callers count on
// exactly two objects, so another painting operator here would break their checks.
std::string simple_pdf()
{
    PdfFixture fixture;
    fixture.contents = {"1 0 0 rg 10 10 50 50 re f 0 0 1 rg 20 20 10 10 re f"};
    return fixture.bytes(true);
}

} // namespace

TEST(ImportLoader, SniffsTheFormat)
{
    EXPECT_EQ(sniff_vector_format("%PDF-1.7\n"), VectorFormat::Pdf);
    // The header need not be at byte 0: a line of other text before it still counts as PDF.
    EXPECT_EQ(sniff_vector_format("garbage first\n%PDF-1.4\n"), VectorFormat::Pdf);
    EXPECT_EQ(sniff_vector_format("%!PS-Adobe-3.0 EPSF-3.0\n"), VectorFormat::Eps);
    // The explicit length 8 takes in the four escaped bytes and the four letters of "rest".
    EXPECT_EQ(sniff_vector_format(std::string("\xC5\xD0\xD3\xC6rest", 8)), VectorFormat::Eps);
    EXPECT_EQ(sniff_vector_format("\x89PNG\r\n"), VectorFormat::Unknown);
    EXPECT_EQ(sniff_vector_format(""), VectorFormat::Unknown);
}

TEST(ImportLoader, ImportVectorFileReadsThroughTheFileSource)
{
    FakeFiles files;
    files.files["/art/a.pdf"] = simple_pdf();
    files.files["/art/b.png"] = "\x89PNG\r\n\x1a\n";
    files.files["/art/empty.pdf"] = "";
    files.files["/art/old.ai"] = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 50\n0 0 1 setrgbcolor 10 10 20 20 rectfill\n";
    // One closed triangle stroked in a spot colour. The tint procedure turns tint t into the CMYK
    // values 0 t 0 0: with t = 1 the stack goes 1, then 1 0, then 0 1 after exch, then 0 1 0 0,
    // which is full magenta.
    files.files["/art/a.eps"] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n"
                                "[/Separation /CutContour /DeviceCMYK {0 exch 0 0}] setcolorspace 1 setcolor\n"
                                "newpath 5 5 moveto 95 5 lineto 95 45 lineto closepath stroke\n";
    // Dividing by zero is a PostScript error, so the built-in reader has to give up part way
    // through a file whose header is fine.
    files.files["/art/bad.eps"] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n1 0 div\n";
    auto art = import_vector_file("/art/a.pdf", std::nullopt, true, files);
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_EQ(art->kind, ArtworkKind::Pdf);
    EXPECT_EQ(art->objects.size(), 2u);
    // No limits were passed, so the default must reach read_file. Each later read overwrites
    // last_limit, so this check belongs straight after an import made with default limits.
    EXPECT_EQ(files.last_limit, ImportLimits{}.max_file_bytes);
    EXPECT_EQ(import_vector_file("/art/b.png", std::nullopt, true, files).error().message, "not a PDF or EPS file");
    EXPECT_EQ(import_vector_file("/art/empty.pdf", std::nullopt, true, files).error().message, "the file is empty");
    // PostScript-based files go through the built-in EPS reader, the program kept.
    auto old_ai = import_vector_file("/art/old.ai", std::nullopt, true, files);
    ASSERT_TRUE(old_ai) << old_ai.error().message;
    EXPECT_EQ(old_ai->kind, ArtworkKind::Eps);
    EXPECT_EQ(old_ai->objects.size(), 1u);
    EXPECT_EQ(old_ai->eps_text, files.files["/art/old.ai"]);
    auto eps = import_vector_file("/art/a.eps", std::nullopt, true, files);
    ASSERT_TRUE(eps) << eps.error().message;
    EXPECT_EQ(eps->spot_colours, (std::vector<std::string>{"CutContour"}));
    // The closed path stroked in CutContour yields one cut line, which ties the spot colour found
    // above to the geometry drawn with it.
    EXPECT_EQ(extract_file_cut_lines(*eps, {}).size(), 1u);
    auto bad = import_vector_file("/art/bad.eps", std::nullopt, true, files);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("this EPS uses something Kestraline can't read yet (")) << bad.error().message;
    // With the built-in reader off, Ghostscript runs: here a stand-in that hangs.
    struct HangingRunner final : ProcessRunner {
        Result<ProcessOutcome> run(const std::vector<std::string>&, std::chrono::milliseconds) override
        {
            // Returns at once, so the test does not wait two minutes. The true in the outcome is
            // what the importer has to turn into the time-out message, even though the first value
            // is 0.
            return ProcessOutcome{0, true, ""};
        }
    } hanging;
    // This is the same a.eps that imported above; only the false differs, and it sends the file to
    // the runner. The shell path fills the program argument, but HangingRunner starts no process.
    EXPECT_EQ(import_vector_file("/art/a.eps", std::string("/bin/sh"), false, files, {}, &hanging).error().message,
              "Ghostscript took longer than 2 minutes and was stopped");
    EXPECT_EQ(import_vector_file("/art/none.pdf", std::nullopt, true, files).error().message,
              "the file \"/art/none.pdf\" can't be opened (No such file or directory)");
}

TEST(ImportLoader, CancelFlagStopsTheImport)
{
    // Each would run to its time limit or far beyond the flag's first look.
    PdfFixture busy_page;
    std::string ops;
    // Each round is a path of its own with three operators, so the page holds 15,000 of them and
    // gives the reader plenty of chances to look at the flag.
    for (int i = 0; i < 5000; ++i)
        ops += "0 0 m 1 1 l S\n";
    busy_page.contents = {ops};
    FakeFiles files;
    files.files["/art/busy.pdf"] = busy_page.bytes();
    // Each turn pushes 1 and pops it again, so the stack does not grow and no overflow error can
    // end the loop before the flag does.
    files.files["/art/endless.eps"] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ 1 pop } loop\n";
    std::atomic<bool> cancel{true};
    ImportLimits limits;
    // The limits hold a pointer, not a copy. The flag must therefore outlive the imports, and
    // clearing it below takes effect without touching limits again.
    limits.cancel = &cancel;
    for (const char* path : {"/art/busy.pdf", "/art/endless.eps"}) {
        const auto art = import_vector_file(path, std::nullopt, true, files, limits);
        ASSERT_FALSE(art) << path;
        EXPECT_EQ(art.error().message, kImportStopped) << path;
    }
    // Only the PDF is tried again: it finishes by itself, while the endless loop would run until
    // some other limit stopped it. Success here shows that the flag alone caused the failure
    // above.
    cancel = false;
    EXPECT_TRUE(import_vector_file("/art/busy.pdf", std::nullopt, true, files, limits));
}

TEST(ImportLoader, PosixFileSourceReadsAndRefuses)
{
    PosixFileSource files;
    std::string path = ::testing::TempDir() + "kl_import_loader.pdf";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::string bytes = simple_pdf();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Closing flushes the buffered bytes. Without it the import below could read a short or
        // empty file.
        std::fclose(f);
    }
    auto art = import_vector_file(path, std::nullopt, true, files);
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_EQ(art->objects.size(), 2u);
    // The file is longer than 10 bytes, and the source must refuse it outright instead of handing
    // back the first 10 bytes as if they were the whole file.
    auto small = files.read_file(path, 10);
    ASSERT_FALSE(small);
    EXPECT_NE(small.error().message.find("too large"), std::string::npos);
    EXPECT_FALSE(files.read_file(::testing::TempDir(), 100)); // a folder
    std::remove(path.c_str());
}

TEST(ImportLoader, BrokenFilesGiveASentence)
{
    std::string good = simple_pdf();
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first two cases have no objects to find. The third has a catalog and a page tree that
    // can be read, but the tree lists no pages, so it must fail for that reason and still give a
    // sentence.
    const Case cases[] = {
        {"header only", "%PDF-1.7\n"},
        {"garbage after the header", "%PDF-1.4\n" + std::string(500, '\x01')},
        {"no pages", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                     "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = import_pdf_bytes(c.bytes);
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().message.empty());
        EXPECT_TRUE(result.error().message.starts_with("this PDF")) << result.error().message;
        // The user's file has its own name: the one the bytes were read under is not told.
        EXPECT_EQ(result.error().message.find("artwork.pdf"), std::string::npos) << result.error().message;
    }
    // Every truncation either imports (qpdf repairs) or fails with a sentence.
    for (std::size_t length = 0; length < good.size(); length += 7) {
        auto result = import_pdf_bytes(std::string_view(good).substr(0, length));
        if (!result) {
            EXPECT_FALSE(result.error().message.empty());
        }
    }
}

// Damage the reader had to repair is warned about (and noted for the log),
// not printed; a key given twice in a dictionary, which common writers leave,
// is only noted.
TEST(ImportLoader, RepairsAreWarnedAboutNotPrinted)
{
    // A page dictionary with a spare key that the cases may turn into a second /Type.
    PdfFixture fixture;
    fixture.contents = {"1 0 0 rg 10 10 50 50 re f 0 0 1 rg 20 20 10 10 re f"};
    // /Xxxx is as long as /Type, so swapping one for the other moves no byte and the
    // cross-reference offsets stay right. Both keys hold /Page, so the page type is the same
    // whichever one the reader keeps.
    fixture.page_dict = "<< /Type /Page /MediaBox [0 0 300 150] /Xxxx /Page >>";
    const std::string good = fixture.bytes(true);
    // Cuts the file at its last startxref and adds one that points to byte 999999, far past the
    // end of this small file. The table cannot be found there, so the reader has to rebuild it
    // from the objects.
    const auto lost_xref = [](std::string bytes) {
        std::size_t at = bytes.rfind("startxref");
        return bytes.substr(0, at) + "startxref\n999999\n%%EOF\n";
    };
    // An empty result means the key was not found in the file's bytes. The check at the top of the
    // loop then fails the case, so it cannot pass on an undamaged file.
    const auto twice = [](std::string bytes) {
        std::size_t at = bytes.find("/Xxxx");
        return at == std::string::npos ? std::string() : bytes.replace(at, 5, "/Type");
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool warned;
    };
    const Case cases[] = {
        {"the cross-reference table lost", lost_xref(good), true},
        {"a key given twice", twice(good), false},
        {"both", lost_xref(twice(good)), true},
    };
    std::string first_warning;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        ::testing::internal::CaptureStderr();
        auto art = import_pdf_bytes(c.bytes);
        // The capture is ended before the next ASSERT, because a failing ASSERT leaves the test at
        // once and stderr would stay captured.
        std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(art) << art.error().message;
        EXPECT_EQ(art->objects.size(), 2u);
        EXPECT_TRUE(printed.empty()) << printed;
        EXPECT_FALSE(art->repair_notes.empty());
        if (c.warned) {
            ASSERT_EQ(art->warnings.size(), 1u);
            EXPECT_TRUE(art->warnings[0].starts_with(kRepairedPdfWarning)) << art->warnings[0];
            // The key given twice is not counted among the problems.
            if (first_warning.empty())
                first_warning = art->warnings[0];
            // Compares the full text, not just the prefix. The first case compares with itself;
            // the "both" case is the real test, as its extra duplicate key must leave the wording
            // unchanged.
            EXPECT_EQ(art->warnings[0], first_warning);
        } else {
            // The streamed warnings[0] is evaluated only when the check fails, that is when there
            // is at least one warning, so an empty list is not indexed.
            EXPECT_TRUE(art->warnings.empty()) << art->warnings[0];
        }
    }
}

TEST(ImportLoader, PlaceholderPageOfAnAiFileIsRefused)
{
    PdfFixture fixture;
    fixture.add_resource("/Font", "/F0", fixture.parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    // The sentence is split over two Tj operators with a move to the next line between them, so
    // the reader meets it in pieces.
    fixture.contents = {"BT /F0 12 Tf 10 100 Td (This is an Illustrator File that was) Tj "
                        "0 -14 Td (saved without PDF Content.) Tj ET"};
    // A QPDFObjectHandle refers to a shared object, so replaceKey on this by-value copy changes
    // the fixture's page itself.
    fixture.adjust_page = [](QPDFObjectHandle page) {
        page.replaceKey("/PieceInfo", QPDFObjectHandle::parse("<< /Illustrator << /Private << >> >> >>"));
    };
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_FALSE(art);
    EXPECT_NE(art.error().message.find("saved without PDF content"), std::string::npos);

    // The same private data with real artwork is an ordinary PDF-based .ai file.
    PdfFixture real;
    real.contents = {"0 0 10 10 re f"};
    real.adjust_page = fixture.adjust_page;
    EXPECT_TRUE(import_pdf_bytes(real.bytes()));
}

TEST(ImportLoader, BoxesTrimAndAnnotations)
{
    PdfFixture fixture;
    // In /F, 4 is the print flag and 2 is hidden, so the square's 6 means both and it is left out.
    // The link and the popup are left out although they are marked for print.
    fixture.page_dict = "<< /Type /Page /MediaBox [0 0 300 150] /TrimBox [15 15 285 135] /BleedBox [5 5 295 145] "
                        "/Annots [<< /Subtype /Link /F 4 >> << /Subtype /Stamp /F 4 >> << /Subtype /Popup /F 4 >> "
                        "<< /Subtype /Square /F 6 >> << /Subtype /Highlight /F 4 >> "
                        // Not marked for print: a note, a stamp, a form field.
                        "<< /Subtype /Text >> << /Subtype /Stamp /F 0 >> << /Subtype /Widget /F 32 >> "
                        // A form field marked for print prints.
                        "<< /Subtype /Widget /FT /Tx /F 4 >>] >>";
    fixture.contents = {"0 0 1 1 re f"};
    auto art = import_pdf_bytes(fixture.bytes());
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_TRUE(art->boxes.trim);
    // boxes keeps the numbers as the PDF gives them, in points, while trim_box below is scaled.
    EXPECT_EQ(*art->boxes.trim, (PdfBox{15, 15, 285, 135}));
    EXPECT_TRUE(art->boxes.bleed);
    EXPECT_FALSE(art->boxes.crop);
    ASSERT_TRUE(art->trim_box);
    // Points become pixels at 96/72: 15 pt gives 20, 285 gives 380 and 135 gives 180. The box sits
    // 15 pt in from all four sides, so these values come out the same whether y is counted from
    // the top or the bottom.
    EXPECT_NEAR(art->trim_box->min.x, 20, 1e-9);
    EXPECT_NEAR(art->trim_box->min.y, 20, 1e-9);
    EXPECT_NEAR(art->trim_box->max.x, 380, 1e-9);
    EXPECT_NEAR(art->trim_box->max.y, 180, 1e-9);
    EXPECT_EQ(art->annotations, 3u); // the stamp, the highlight and the printing form field
}
