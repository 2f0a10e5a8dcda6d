// Runs generated PostScript programs through the scanner and the executor under
// AddressSanitizer and UBSan. Programs are built from the operator table, numbers
// at the edges of their ranges, strings in every syntax, braces and marks, and are
// also cut and spliced from earlier ones. Any crash or sanitizer report is a bug;
// an error outcome is an expected result.
#include "tracer/postscript/eps_header.h"
#include "tracer/postscript/eps_import.h"
#include "tracer/postscript/interpreter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace tracer::postscript;

namespace {

const char* const kAtoms[] = {
    "0", "1", "-1", "2", "3", "7", "-7", "255", "256", "9223372036854775807", "-9223372036854775808",
    "1.5", "-2.5", "0.0", "-0.0", "1e308", "1e-320", "16#FF", "2#101", "36#Z", ".5", "1.", "1e400",
    "(abc)", "()", "(a(b)c)", "(\\n\\101\\\n)", "<41 42>", "<4>", "<~87cURD]i,\"Ebo80~>", "<~~>", "/a",
    "/b", "/Adobe_x", "/wCorelY", "a", "b", "//add", "[", "]", "<<", ">>", "{", "}", "{}", "{ 1 }",
    "{ exit }", "{ stop }", "{ a }", "/a { a } def", "/b 1 def", "mark", "%comment\n", "\n", " ",
    "(\xff\xfe)", "(\xc3\xa9)", "/Font", "/ProcSet", "(Font)", "0 0 moveto", "10 5 lineto", "closepath",
    "1 2 3 4 5 6 curveto", "0 0 10 0 360 arc", "[1 0 0 1 0 0]", "[/Separation /S /DeviceCMYK {0 exch 0 0}]",
    "[/Separation (T) /DeviceRGB {pop 1 0 0}]", "/DeviceRGB", "[/DeviceGray]",
    "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] "
    "/C0 [0 0 0] /C1 [1 1 1] /N 1 >> >>",
    "<< /PatternType 2 /Shading << /ShadingType 3 /ColorSpace [/DeviceGray] /Coords [0 0 0 0 0 1] /Function "
    "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >>",
    "0 0 5 5 rectfill", "0 0 5 5 rectclip", "1e300", "-1e300",
};

std::string generate(std::mt19937_64& rng, const std::vector<std::string>& corpus)
{
    const auto table = operator_table();
    std::string out;
    const int n = static_cast<int>(rng() % 60) + 1;
    for (int i = 0; i < n; ++i) {
        switch (rng() % 4) {
        case 0:
        case 1: out += table[rng() % table.size()].name; break;
        case 2: out += kAtoms[rng() % std::size(kAtoms)]; break;
        default:
            if (!corpus.empty()) {
                const std::string& other = corpus[rng() % corpus.size()];
                const std::size_t a = rng() % (other.size() + 1);
                const std::size_t len = rng() % 40;
                out += other.substr(a, len);
            }
        }
        out += (rng() % 8 == 0) ? '\n' : ' ';
    }
    if (rng() % 16 == 0)
        out.insert(rng() % (out.size() + 1), std::string(rng() % 2000, rng() % 2 ? '{' : '['));
    if (rng() % 8 == 0)
        out[rng() % out.size()] = static_cast<char>(rng() % 256);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    std::mt19937_64 rng(seed);
    std::vector<std::string> corpus;
    const auto stop_at = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    std::size_t runs = 0, errors = 0;
    PsRunLimits limits;
    limits.time_limit = std::chrono::milliseconds(200);
    limits.memory_budget = std::size_t{64} << 20;
    while (std::chrono::steady_clock::now() < stop_at) {
        std::string program = generate(rng, corpus);
        (void)read_eps_header(program);
        (void)unwrap_dos_eps(program);
        // Every other program also goes through the page writer, as an EPS file.
        if (runs % 2 == 0) {
            const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n" + program;
            if (auto page = interpret_eps(eps, limits))
                (void)page->document.write_bytes();
        }
        PsInterpreter ps(program, limits);
        const auto result = ps.run();
        ++runs;
        if (!result) {
            ++errors;
        } else if (corpus.size() < 4096) {
            corpus.push_back(std::move(program));
        } else {
            corpus[rng() % corpus.size()] = std::move(program);
        }
    }
    std::printf("%zu programs run, %zu ended with an error, no crash\n", runs, errors);
    return 0;
}
