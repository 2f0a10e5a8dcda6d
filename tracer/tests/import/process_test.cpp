// Starting programs: the argument vector reaches the program as given, a
// program that hangs is stopped at the limit, and Ghostscript is found in the
// documented order and used for EPS when the built-in reader is off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "pdf_fixture.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/process.h"

using namespace tracer;
using namespace tracer::import;
namespace fs = std::filesystem;

namespace {

// A folder of its own for each test, removed with everything in it when the test ends, also after
// a failed ASSERT. This lets several tests use the same file name "gs" without meeting.
struct TempDir {
    fs::path dir;
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X characters, so it needs a string it can
        // change.
        std::string pattern = (fs::temp_directory_path() / "kl-process-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(dir); }
    std::string file(const std::string& name, const std::string& text, bool executable = false) const
    {
        fs::path p = dir / name;
        // Creates parent folders too, so a name such as "root/gs/9.50/bin/gs" works in one call.
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement. That matters for scripts,
        // since Linux refuses to execute a file that is still open for writing.
        std::ofstream(p) << text;
        if (executable)
            ::chmod(p.c_str(), 0755);
        return p.string();
    }
};

// A file that is missing or can't be opened gives an empty string, not an error.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in for Ghostscript that records its arguments and writes a PDF to
// the -sOutputFile path, or reports that it hung.
class FakeRunner final : public ProcessRunner {
public:
    std::vector<std::string> argv;
    std::string input; // the file handed over last
    // What the pretended conversion produces. Left empty, the run succeeds but no file appears.
    std::string output_pdf;
    // Reports a timeout straight away, so the test doesn't have to wait for one.
    bool hang = false;
    int exit_code = 0;

    Result<ProcessOutcome> run(const std::vector<std::string>& args, std::chrono::milliseconds) override
    {
        argv = args;
        // The input file is the last argument. It is read during the call because the importer
        // deletes its scratch folder afterwards.
        input = read_text(args.back());
        ProcessOutcome outcome;
        outcome.timed_out = hang;
        outcome.exit_code = exit_code;
        for (const std::string& arg : args)
            if (arg.starts_with("-sOutputFile=") && !output_pdf.empty() && !hang)
                std::ofstream(arg.substr(13), std::ios::binary) << output_pdf;
        return outcome;
    }
};

} // namespace

TEST(ProcessRunner, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    TempDir tmp;
    // The script writes its arguments to this file, one on each line, and just "done" to its
    // standard output, so the two can be checked apart.
    std::string log = (tmp.dir / "args.txt").string();
    std::string script = tmp.file("echo-args", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\necho done\n", true);
    PosixProcessRunner runner;
    // Each argument would change if a shell read it: the first would be split at the space, the
    // second run as a command, the third cut at the semicolon.
    auto outcome = runner.run({script, "two words", "$(touch injected)", "a;b"}, std::chrono::seconds(10));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->output, "done\n");
    EXPECT_EQ(read_text(log), "two words\n$(touch injected)\na;b\n");
    // Looked for in both places, because a touch that did run would create the file in the child's
    // working directory, which is not the temporary folder unless the runner changes to it.
    EXPECT_FALSE(fs::exists(tmp.dir / "injected"));
    EXPECT_FALSE(fs::exists("injected"));
}

TEST(ProcessRunner, AHangingGhostscriptIsStoppedAtTheLimit)
{
    TempDir tmp;
    std::string gs = tmp.file("gs", "#!/bin/sh\nsleep 30\n", true);
    PosixProcessRunner runner;
    auto start = std::chrono::steady_clock::now();
    // The limit is 300 ms against a script that sleeps for 30 s. Ending in under 10 s shows that
    // the program was stopped and not waited for, with room for a slow machine.
    auto result = run_ghostscript(runner, gs, {"-sDEVICE=pdfwrite"}, std::chrono::milliseconds(300));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    // The wording is fixed and doesn't follow the limit passed in, which is 300 ms here.
    EXPECT_EQ(result.error().message, "Ghostscript took longer than 2 minutes and was stopped");
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ProcessRunner, ACancelledRunIsStoppedAtOnce)
{
    TempDir tmp;
    std::string gs = tmp.file("gs", "#!/bin/sh\nsleep 30\n", true);
    // Declared before the runner and the thread that use it. Destruction goes the other way round:
    // the jthread joins first, so neither of them can outlive the flag.
    std::atomic<bool> cancel{false};
    PosixProcessRunner runner(&cancel);
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    // With a limit of 2 minutes and a sleep of 30 s, an end within 10 s can only come from the
    // flag. The error must be the one for a stopped import, not the one for a timeout.
    auto result = run_ghostscript(runner, gs, {"-sDEVICE=pdfwrite"}, std::chrono::minutes(2));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kImportStopped);
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ProcessRunner, GhostscriptFailuresCarryTheExitCodeAndOutput)
{
    TempDir tmp;
    std::string log = (tmp.dir / "args.txt").string();
    // Writes the arguments to the log and the message to standard error, then exits with 3. The
    // expected error joins the code and that text, without its final line break.
    std::string gs = tmp.file("gs", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log + "'\necho 'Error: /undefined in foo' >&2\nexit 3\n", true);
    PosixProcessRunner runner;
    auto result = run_ghostscript(runner, gs, {"-sDEVICE=eps2write", "/x/in.pdf"}, std::chrono::seconds(10));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Ghostscript failed (exit code 3): Error: /undefined in foo");
    // The four fixed options come before the caller's, in this order. The script's "$@" leaves out
    // the program name, so it isn't in the log.
    EXPECT_EQ(read_text(log), "-dSAFER\n-dBATCH\n-dNOPAUSE\n-q\n-sDEVICE=eps2write\n/x/in.pdf\n");

    // A program that can't be started is an error of the run itself, not an outcome with an exit
    // code.
    auto missing = runner.run({(tmp.dir / "no-such-program").string()}, std::chrono::seconds(5));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("can't be started"), std::string::npos);
}

TEST(ProcessRunner, GhostscriptOutputPathsAreNotTemplates)
{
    // Ghostscript reads a percent sign in an output name as a page number format, so one that
    // belongs to the path has to be doubled; otherwise "100%d" would turn into another folder's
    // name.
    EXPECT_EQ(ghostscript_output_argument("/tmp/a/out.pdf"), "-sOutputFile=/tmp/a/out.pdf");
    EXPECT_EQ(ghostscript_output_argument("/tmp/100%d/out.pdf"), "-sOutputFile=/tmp/100%%d/out.pdf");
}

TEST(FindGhostscript, SearchOrder)
{
    TempDir tmp;
    // Empty files without execute permission are enough: the search looks for an existing file and
    // doesn't try to run it.
    std::string configured = tmp.file("configured/gs", "");
    std::string env = tmp.file("env/gs", "");
    std::string path_a = tmp.file("path-a/gs", "");
    std::string path_b = tmp.file("path-b/gs", "");
    fs::create_directories(tmp.dir / "folder-named-gs" / "gs");
    // Version folders are compared as text, so 9.56 comes after 9.50, and both come after 10.00
    // because '9' sorts after '1'. The 9.56 file is therefore the one expected below.
    std::string old_install = tmp.file("root/gs/9.50/bin/gs", "");
    std::string new_install = tmp.file("root/gs/10.00/bin/gs", "");
    std::string newest_install = tmp.file("root/gs/9.56/bin/gs", "");
    std::string root = (tmp.dir / "root").string();
    std::string missing = (tmp.dir / "missing").string();
    std::string a = (tmp.dir / "path-a").string();
    std::string b = (tmp.dir / "path-b").string();
    std::string folder = (tmp.dir / "folder-named-gs" / "gs").string();

    struct Case {
        const char* what;
        std::optional<std::string> configured;
        // Filled in order with the value of the environment variable, the PATH text and the list
        // of install folders, so the test doesn't depend on the machine's own settings.
        GhostscriptSearch search;
        std::optional<std::string> expected;
    };
    // Each source is tried when the ones before it are absent or lead to no file. A folder called
    // gs doesn't count, and a PATH entry that is empty or doesn't exist is passed over: missing,
    // empty, path-a, path-b gives path-a.
    std::vector<Case> cases = {
        {"configured path first", configured, {env, a, {root}}, configured},
        {"configured folder skipped", folder, {env, a, {root}}, env},
        {"missing configured path skipped", missing, {env, a, {root}}, env},
        {"environment variable next", std::nullopt, {env, b + ":" + a, {root}}, env},
        {"environment naming a folder skipped", std::nullopt, {folder, b + ":" + a, {root}}, path_b},
        {"PATH in order", std::nullopt, {std::nullopt, missing + "::" + a + ":" + b, {root}}, path_a},
        {"install folder, the one sorting last", std::nullopt, {std::nullopt, missing, {missing, root}},
         newest_install},
        {"nothing found", std::nullopt, {std::nullopt, missing, {missing}}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_ghostscript(c.configured, c.search), c.expected) << c.what;
}

TEST(EpsThroughGhostscript, ConvertsWithSafeAbsoluteArgumentsAndKeepsTheProgram)
{
    TempDir tmp;
    // It has to exist as a file but is never run, since the fake runner takes the call.
    std::string gs = tmp.file("gs", "");
    tracer::import::testing::PdfFixture fixture;
    fixture.contents[0] = "1 0 0 rg 10 10 50 50 re f";
    FakeRunner runner;
    runner.output_pdf = fixture.bytes();
    PosixFileSource files;
    std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 150\n1 0 0 setrgbcolor 10 10 50 50 rectfill\n";
    // The false turns the built-in reader off, so the file has to go through the runner. The
    // artwork comes from the fixture's PDF, which is why one object is expected.
    auto art = import_eps_bytes(eps, gs, false, files, {}, &runner);
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_EQ(art->kind, ArtworkKind::Eps);
    // Kind and text stay those of the EPS although the objects were read from a PDF; the EPS
    // writer returns this text when nothing was changed.
    EXPECT_EQ(art->eps_text, eps);
    ASSERT_EQ(art->objects.size(), 1u);
    ASSERT_GE(runner.argv.size(), 4u);
    EXPECT_EQ(runner.argv[0], gs);
    EXPECT_EQ(runner.argv[1], "-dSAFER");
    // Starts at 1 to pass over the program. The output path is taken out of its option first;
    // whatever then doesn't begin with a dash is a path and must be absolute, so it can't depend
    // on the working directory.
    for (std::size_t i = 1; i < runner.argv.size(); ++i) {
        const std::string& arg = runner.argv[i];
        std::string path = arg.starts_with("-sOutputFile=") ? arg.substr(13) : arg;
        if (!path.starts_with("-")) {
            EXPECT_TRUE(fs::path(path).is_absolute()) << arg;
        }
    }
    EXPECT_EQ(runner.input, eps);
    // The scratch files are gone afterwards.
    EXPECT_FALSE(fs::exists(fs::path(runner.argv.back()).parent_path()));

    // A DOS-EPS file hands Ghostscript only its PostScript section.
    std::string dos(30, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Lowest byte first, as the format asks: 30 is stored as 1E 00 00 00.
        for (int i = 0; i < 4; ++i)
            dos[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    dos[0] = '\xC5';
    dos[1] = '\xD0';
    dos[2] = '\xD3';
    dos[3] = '\xC6';
    put32(4, 30);
    put32(8, static_cast<std::uint32_t>(eps.size()));
    // The bytes after the PostScript section must not reach Ghostscript, while eps_text keeps the
    // whole file with header and tail.
    std::string wrapped = dos + eps + "preview bytes";
    auto dos_art = import_eps_bytes(wrapped, gs, false, files, {}, &runner);
    ASSERT_TRUE(dos_art) << dos_art.error().message;
    EXPECT_EQ(runner.input, eps);
    EXPECT_EQ(dos_art->eps_text, wrapped);
}

TEST(EpsThroughGhostscript, Failures)
{
    TempDir tmp;
    std::string gs = tmp.file("gs", "");
    PosixFileSource files;
    std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";

    FakeRunner hung;
    hung.hang = true;
    // The fake returns at once with timed_out set, so this checks how the importer passes a
    // timeout on, not the timing.
    auto stopped = import_eps_bytes(eps, gs, false, files, {}, &hung);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "Ghostscript took longer than 2 minutes and was stopped");

    FakeRunner silent; // succeeds but writes nothing
    auto nothing = import_eps_bytes(eps, gs, false, files, {}, &silent);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message, "Ghostscript did not write the converted page");

    FakeRunner unused;
    // Copied to a string before setenv is called, since that may invalidate the pointer.
    // Afterwards the pointer serves just to tell a variable that was unset from one that was
    // empty.
    const char* saved = std::getenv("TESSAVAL_GS");
    std::string saved_value = saved ? saved : "";
    ::setenv("TESSAVAL_GS", (tmp.dir / "missing").c_str(), 1);
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", tmp.dir.c_str(), 1); // holds "gs" as a file: found
    // Searches with the process's real settings. The variable names a file that doesn't exist, so
    // PATH is next, and it leads to the "gs" file in the temporary folder.
    auto found = find_ghostscript(std::nullopt);
    ::setenv("PATH", (tmp.dir / "missing").c_str(), 1);
    // With variable and PATH leading nowhere, a Ghostscript in one of the machine's install
    // folders could still be found. The checks for a missing program are then left out, as the
    // import may rightly find that one.
    bool none_installed = !find_ghostscript(std::nullopt);
    auto absent = import_eps_bytes(eps, (tmp.dir / "missing").string(), false, files, {}, &unused);
    ::setenv("PATH", saved_path.c_str(), 1);
    // The environment is put back before the first check on these results, because a failing
    // ASSERT leaves the test at once and later tests would run with the changed values.
    if (saved)
        ::setenv("TESSAVAL_GS", saved_value.c_str(), 1);
    else
        ::unsetenv("TESSAVAL_GS");
    EXPECT_EQ(found, (tmp.dir / "gs").string());
    if (none_installed) {
        ASSERT_FALSE(absent);
        EXPECT_NE(absent.error().message.find("Ghostscript was not found"), std::string::npos);
        // The error has to come before any attempt to start a program.
        EXPECT_TRUE(unused.argv.empty());
    }
}

TEST(EpsBuiltIn, WhatTheReaderCouldNotKeepIsSaid)
{
    PosixFileSource files;
    // Text in a font that is not installed, and a file that stops before its end.
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 150\n%%EndComments\n"
                            "0 0 1 setrgbcolor 10 10 50 50 rectfill\n"
                            "/KestralineNoSuchFace findfont 20 scalefont setfont 10 100 moveto (Ab) show\n";
    // The built-in reader is on and no Ghostscript is given, so all that is reported comes from
    // that reader. The text has no showpage or %%EOF line, yet the import succeeds and says so in
    // a warning.
    auto art = import_eps_bytes(eps, std::nullopt, true, files);
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_EQ(art->font_replacements.size(), 1u);
    EXPECT_EQ(art->font_replacements[0].requested, "KestralineNoSuchFace");
    // Which font takes its place depends on the machine, so it is enough that one is named.
    EXPECT_FALSE(art->font_replacements[0].used.empty());
    EXPECT_NE(std::find(art->warnings.begin(), art->warnings.end(), "The file ends early; what was read is shown."),
              art->warnings.end());
}
