// PostScript and EPS from the converters and typesetters on this machine: EPS that
// pdftops and pdftocairo make from the PDFs of installed documentation, drawings
// they make from a vector PDF made here, and the PostScript that documentation
// packages ship (a typesetter's output, an older PDF converter's). Each opens;
// pages of shapes render like Ghostscript's reading of the same file.
#include "tracer/postscript/eps_import.h"

#include "peer_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace eps_peer;
using namespace tracer::postscript;
namespace fs = std::filesystem;

class ProducerFiles : public PeerFolderTest {
protected:
    ProducerFiles() : PeerFolderTest({"gs", "pdftoppm", "pdftops", "pdftocairo", "rsvg-convert", "qpdf"}, "kl-ps-producers") {}

    // The page opens, its PDF passes qpdf's check and has the file's size.
    void expect_opens(const std::string& name, const std::string& bytes)
    {
        auto page = interpret_eps(bytes);
        ASSERT_TRUE(page) << name << ": " << page.error().message;
        const auto pdf = page->document.write_bytes();
        ASSERT_TRUE(pdf) << name;
        write_file(dir_ / (name + ".pdf"), *pdf);
        EXPECT_EQ(run_tool({"qpdf", "--check", (dir_ / (name + ".pdf")).string()}), 0) << name;
        // Text is drawn with installed fonts: each stand-in is said.
        for (const auto& [asked, used] : page->font_replacements)
            EXPECT_TRUE(std::any_of(page->notes.begin(), page->notes.end(),
                                    [&](const std::string& n) { return n.find(asked) != std::string::npos; }))
                << name << ": " << asked;
    }
};

// The first page of up to three PDFs of installed documentation.
std::vector<fs::path> documentation_pdfs()
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/usr/share/doc", ec), end; it != end && found.size() < 3; it.increment(ec)) {
        if (ec)
            break;
        if (it->is_regular_file(ec) && it->path().extension() == ".pdf" && it->file_size(ec) < 2'000'000)
            found.push_back(it->path());
    }
    return found;
}

TEST_F(ProducerFiles, EpsOfDocumentationPagesOpen)
{
    const auto pdfs = documentation_pdfs();
    if (pdfs.empty())
        GTEST_SKIP() << "no PDF documentation is installed";
    int n = 0;
    for (const fs::path& pdf : pdfs) {
        const std::string stem = "doc" + std::to_string(n++);
        const fs::path a = dir_ / (stem + "-pdftops.eps"), b = dir_ / (stem + "-cairo.eps"),
                       c = dir_ / (stem + "-gs.eps");
        ASSERT_EQ(run_tool({"pdftops", "-eps", "-f", "1", "-l", "1", pdf.string(), a.string()}), 0) << pdf;
        ASSERT_EQ(run_tool({"pdftocairo", "-eps", "-f", "1", "-l", "1", pdf.string(), b.string()}), 0) << pdf;
        ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dFirstPage=1", "-dLastPage=1",
                            "-sDEVICE=eps2write", "-sOutputFile=" + c.string(), pdf.string()}),
                  0)
            << pdf;
        expect_opens(stem + "-pdftops", read_file(a));
        expect_opens(stem + "-cairo", read_file(b));
        expect_opens(stem + "-gs", read_file(c));
        expect_same_layout(dir_, stem + "-gs", with_plain_box_only(read_file(c)));
        // Their text is drawn from the embedded fonts' own glyph programs.
        eps_peer::expect_same_rendering(dir_, stem + "-pdftops-text", with_plain_box_only(read_file(a)));
        eps_peer::expect_same_rendering(dir_, stem + "-gs-text", with_plain_box_only(read_file(c)));
    }
}

TEST_F(ProducerFiles, ShippedPostScriptOpens)
{
    // A typesetter's PostScript and an older PDF converter's, where installed.
    int opened = 0;
    for (const char* path : {"/usr/share/doc/gdb/refcard.ps.gz", "/usr/share/doc/bzip2/manual.ps.gz"}) {
        if (!fs::exists(path))
            continue;
        expect_opens(fs::path(path).parent_path().filename().string(), gunzip(path));
        ++opened;
    }
    if (opened == 0)
        GTEST_SKIP() << "no shipped PostScript is installed";
}

// Shapes only, so the comparison is not about installed fonts: a vector PDF made
// from an SVG, converted to EPS by both converters and by Ghostscript.
TEST_F(ProducerFiles, ConvertedVectorPagesRenderLikeGhostscript)
{
    write_file(dir_ / "shapes.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="140">
<rect x="10" y="10" width="80" height="50" fill="#c03030"/>
<g transform="rotate(15 140 60) scale(1.2)"><circle cx="115" cy="50" r="30" fill="none" stroke="#2050a0" stroke-width="6" stroke-dasharray="10 4"/></g>
<path fill-rule="evenodd" fill="#222" d="M20 70 H90 V130 H20 Z M40 90 H70 V110 H40 Z"/>
<path d="M100 120 C 130 80, 160 140, 190 100" stroke="#0a0" fill="none" stroke-width="3"/></svg>)svg");
    ASSERT_EQ(run_tool({"rsvg-convert", "-f", "pdf", "-o", (dir_ / "shapes.pdf").string(), (dir_ / "shapes.svg").string()}), 0);
    const std::string pdf = (dir_ / "shapes.pdf").string();
    for (const auto& [name, argv] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"pdftops", {"pdftops", "-eps", pdf}},
             {"pdftocairo", {"pdftocairo", "-eps", pdf}},
             {"eps2write", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write", pdf}}}) {
        const fs::path made = dir_ / (name + "-made.eps");
        auto command = argv;
        if (name == "eps2write")
            command.insert(command.end() - 1, "-sOutputFile=" + made.string());
        else
            command.push_back(made.string());
        ASSERT_EQ(run_tool(command), 0) << name;
        eps_peer::expect_same_rendering(dir_, name, with_plain_box_only(read_file(made)));
    }
}

// Text in TrueType fonts: the PDF that cairo writes embeds them, and Ghostscript's
// EPS of it carries them as TrueType programs that its prolog reads table by table.
TEST_F(ProducerFiles, GhostscriptEpsOfTrueTypeTextIsLaidOutLikeGhostscript)
{
    write_file(dir_ / "text.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100">
<text x="10" y="40" font-family="DejaVu Sans" font-size="24">Hello DejaVu</text>
<text x="10" y="80" font-family="DejaVu Serif" font-size="20" fill="#c00">Serif text, twice wider</text></svg>)svg");
    ASSERT_EQ(run_tool({"rsvg-convert", "-f", "pdf", "-o", (dir_ / "text.pdf").string(), (dir_ / "text.svg").string()}), 0);
    ASSERT_EQ(run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                        "-sOutputFile=" + (dir_ / "text.eps").string(), (dir_ / "text.pdf").string()}),
              0);
    const std::string eps = read_file(dir_ / "text.eps");
    expect_opens("truetype", eps);
    expect_same_layout(dir_, "truetype", with_plain_box_only(eps));
}

} // namespace
