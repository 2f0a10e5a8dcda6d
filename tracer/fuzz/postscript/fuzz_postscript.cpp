// Runs generated PostScript programs through the scanner and the executor under
// AddressSanitizer and UBSan. Most programs are written on a model of the stack
// in the manner of common producers (program_generator.h), so that they run to
// their end and reach the operators' deeper paths; the rest are built from the
// operator table, numbers at the edges of their ranges, strings in every syntax,
// braces and marks, or cut and spliced from earlier ones. Any crash or sanitizer
// report is a bug; an error outcome is an expected result. At the end it prints
// the share of programs that ran to their end and the operators no program
// reached (counted on every fourth program, run once more with each operator
// of systemdict wrapped in a procedure that marks it).
#include "tracer/postscript/eps_header.h"
#include "tracer/postscript/eps_import.h"
#include "tracer/postscript/interpreter.h"
#include "tracer/postscript/procset.h"

#include "fuzz_support.h"
#include "program_generator.h"

#include <fontconfig/fontconfig.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace tracer::postscript;

namespace {

// Writes random PostScript programs and runs each one through the header readers and a bare
// interpreter. Programs come from the stack-modelling generator or from generate, which mixes
// operator names, these atoms, whole images and pieces of earlier programs. Every other program is
// also imported as an EPS page, and every fourth runs again with wrapped operators to record which
// ones it reached. Programs that end without an error enter the corpus, which feeds later splices
// and mutations. An atom may be a fragment, such as a lone brace, a filter waiting for its source
// or an unfinished dictionary, that becomes valid beside others.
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
    // Files, filters, images and text.
    "currentfile", "currentfile /ASCII85Decode filter", "currentfile /ASCIIHexDecode filter", "/FlateDecode filter",
    "/RunLengthDecode filter", "/DCTDecode filter", "/LZWDecode filter", "<< /Predictor 12 /Columns 3 >>",
    "<< /Predictor 2 /Colors 3 /BitsPerComponent 4 /Columns 5 >>", "0 (%%End) /SubFileDecode filter",
    "2 (E) /SubFileDecode filter", "0 () /SubFileDecode filter", "/CCITTFaxDecode filter",
    "<< /K -1 /Columns 16 >>", "<< /K 2 /Columns 9 /EndOfLine true /EncodedByteAlign true /DamagedRowsBeforeError 2 >>",
    "\n9jqo^~>\n", "\n00ff7f>\n", "%%End", "E",
    "\nGb\"0H5n*fJ#Quh3-NQf&3[p8ELAaYV;?>%QJX'R'Q^*i$Q'E'a!)1sIRR,$~>\n", "\nFFD8FFE000104A46>\n",
    "2 2 8 [2 0 0 2 0 0]", "1 1 1 [1 0 0 -1 0 1]", "3 1 4 [3 0 0 1 0 0]", "false 3 colorimage", "true imagemask",
    "<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 2 0 0] /DataSource currentfile "
    "/ASCIIHexDecode filter >> image\n0102030405060708090a0b0c>",
    "<< /Width 3 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource (abc) >>", "{(ab)}", "{()}", "image", "imagemask",
    "colorimage", "flushfile", "closefile", "status", "/DeviceRGB setcolorspace", "/DeviceCMYK setcolorspace",
    "/Helvetica 12 selectfont", "/Times-Bold findfont 9 scalefont setfont", "(Abc \351) show", "(x) [1 2] xyshow",
    "(ab) [3] xshow", "(O) true charpath", "StandardEncoding", "currentfont", "/F << /FontName /Q >> definefont",
    "currentfile eexec", "cleartomark", "0000000000", "/Enc 256 array def",
    // Procedure-set names and the comments that choose and frame them.
    "m", "l", "L", "c", "C", "v", "y", "F", "f", "S", "s", "B", "b", "n", "N", "H", "W", "q", "Q", "u", "U",
    "*u", "*U", "k", "K", "g", "G", "Xa", "XA", "x", "X", "XR", "O", "A", "XW", "(Spot) 0.5", "0 0 0 0 (Cut) 0",
    "pgsv", "pgrs", "np", "clp", "eclp", "gx", "ndf", "bdf", "xdf", "ldf", "ddf", "xddf", "xpt", "nfnt",
    "add_csa", "path_rez", "mo", "li", "cv", "cp", "rgb", "cmyk", "sh", "@sv", "@rs", "@gs", "@gr", "@E", "@BMP",
    "\n%%BeginProlog\n", "\n%%EndProlog\n", "\n%%BeginSetup\n", "\n%%EndSetup\n", "\n%%BeginFont: F\n",
    "\n%%EndFont\n", "\n%%BeginData: 3\n", "\n%%EndData\n", "\n%%Trailer\n", "\n%%BeginProcSet: p\n",
    "\n%%BeginPageSetup\n", "\n%%EndPageSetup\n", "\n%%BeginDocument: d\n", "\n%%EndDocument\n",
    "\n%%Creator: Adobe Illustrator(R) 8.0\n",
    // Custom colours, rounded paths and the read-back operators.
    "0 1 0 0 (Cut) findcmykcustomcolor", "0.5 setcustomcolor", "0 0 10 10 rectstroke", "5 5 10 0 2 arcto",
    "5 5 10 0 2 arct", "pathbbox", "currentcolorspace", "currentcolor", "currentrgbcolor", "currentdash",
    "currentfile /DCTDecode filter",
    // Path walking, spaced and named text, user paths, forms, and the further colour spaces.
    "reversepath", "flattenpath", "{pop pop} {pop pop} {6 {pop} repeat} {} pathforall", "{pop pop} (ab) kshow",
    "{pop pop pop} (ab) cshow", "(ab) [1 2] yshow", "/A glyphshow", "{0 0 5 5 setbbox 0 0 moveto 5 5 lineto}",
    "ufill", "ueofill", "ustroke", "uappend", "ucache", "[2 0 0 1 0 0] ustroke",
    "<< /FormType 1 /BBox [0 0 5 5] /Matrix [1 0 0 1 0 0] /PaintProc {pop 0 0 5 5 rectfill} >> execform",
    "/Pattern setcolorspace", "[/Pattern]", "[/DeviceN [/Cut] /DeviceCMYK {0 exch 0 0}]",
    "[/DeviceN [/Cyan /None /Black] /DeviceCMYK {pop 0 0 4 2 roll exch}]",
    "[/CIEBasedDEF << /Table [2 2 2 [(abcabcabcabc) (abcabcabcabc)]] >>]", "[/CIEBasedABC << /RangeABC [0 1 0 1 0 1] >>]",
    "{(a)} {(b)} {(c)} true 3 colorimage", "2 1 12 [2 0 0 1 0 0]", "\n%%PageBoundingBox: 0 0 9 9\n",
    "<< /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [0 0 0 1 0 0 0 5 0 0 1 0 0 0 5 0 0 1] >>",
    "<< /ShadingType 5 /VerticesPerRow 2 /ColorSpace /DeviceGray /DataSource [0 0 0 5 0 1 0 5 1 5 5 0] >>",
    "<< /ShadingType 6 /ColorSpace /DeviceGray /DataSource [0 0 0 1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8 9 9 0 0 1 1 0 1 0 1] >>",
    "<< /ShadingType 7 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
    "/Decode [0 9 0 9 0 1] /DataSource (\000abcdefghijklmnopqrstuvwxyzABCDEFGHIJ) >>",
    "/ShadingType 7", "/DataSource [0 1 2]",
    "[/CIEBasedABC << /RangeABC [0 100 -128 127 -128 127] /DecodeABC [{16 add 116 div} {500 div} {200 div}] "
    "/MatrixABC [1 1 1 1 0 0 0 0 -1] /WhitePoint [0.9642 1 0.8249] >>]",
    "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] "
    "/C0 [90 0 0] /C1 [50 60 40] /N 1 >> << /FunctionType 2 /C1 [9] >>] >>",
    "<< /ShadingType 2 /Coords [0 0 5 0] /ColorSpace", "/Function", ">> shfill",
};

// Encodes groups of four bytes as five base-85 digits counted from '!'. A last group of k bytes is
// padded with zeros and written as k + 1 digits: "a" gives the value 1627389952, whose first two
// digits are 31 and 14, so the result is "@/~>". Empty input gives just the end marker, and a
// group of zeros is written out in full, without the short form "z".
std::string ascii85(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::size_t k = std::min<std::size_t>(4, bytes.size() - i);
        std::uint32_t v = 0;
        // The cast to unsigned char matters where char is signed: a byte of 0xff would otherwise
        // widen to -1 and overwrite the bytes already shifted in.
        for (std::size_t j = 0; j < 4; ++j)
            v = v << 8 | (j < k ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        char d[5];
        // The remainder yields the lowest digit first, so the array is filled from its end.
        for (int j = 4; j >= 0; --j) {
            d[j] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        // The digits have no terminating zero, hence the explicit length.
        out.append(d, k + 1);
    }
    return out + "~>";
}

// A whole image with inline data: random sizes and depths, Flate with or without
// a predictor, under ASCII85 or hex, sometimes cut or with bytes flipped.
std::string image_program(std::mt19937_64& rng)
{
    // Width and height run from 0 to 8, so empty images occur as well.
    const int w = static_cast<int>(rng() % 9), h = static_cast<int>(rng() % 9);
    // 12 is drawn as an image depth like the others and also goes into the predictor's parameters.
    static const int kBits[] = {1, 2, 4, 8, 16, 12};
    const int bits = kBits[rng() % std::size(kBits)];
    const int comps = static_cast<int>(rng() % 2 ? 1 : (rng() % 2 ? 3 : 4));
    // The 0 to 199 samples are not fitted to the image. An 8 x 8 image with three 8-bit components
    // needs 192 bytes, so data runs short for large images and is left over after small ones.
    std::string samples(static_cast<std::size_t>(rng() % 200), '\0');
    for (char& c : samples)
        c = static_cast<char>(rng() % 256);
    const bool flate = rng() % 2;
    // A quarter of the draws give 2, three eighths a PNG predictor from 10 to 15, and the rest 1,
    // which means none. The samples are never filtered to match, so with a PNG predictor the
    // decoder takes random bytes as the filter tags of its rows.
    const int predictor = static_cast<int>(rng() % 4 == 0 ? 2 : (rng() % 2 ? 10 + rng() % 6 : 1));
    std::string data = samples;
    if (flate) {
        // compressBound returns the largest size the output can need, so the buffer is big enough
        // for any samples. compress2 then writes the real size back into the same variable, and
        // the resize drops the unused tail.
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        std::string z(size, '\0');
        compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 6);
        z.resize(size);
        data = z;
    }
    const bool hex = rng() % 3 == 0;
    std::string text;
    if (hex) {
        static const char kHex[] = "0123456789abcdef";
        for (const char c : data) {
            // Without the cast a negative char would stay negative after the shift and index
            // before the table.
            text += kHex[static_cast<unsigned char>(c) >> 4];
            text += kHex[c & 15];
        }
        text += '>';
    } else {
        text = ascii85(data);
    }
    // The changed character can be the end marker itself, in which case the filter does not find
    // its end there.
    if (!text.empty() && rng() % 4 == 0)
        text[rng() % text.size()] = static_cast<char>(rng() % 256);
    // Cuts to any length from nothing to the whole. Once the end marker is lost, the filter reads
    // on into the program text that follows the image, since both come from currentfile.
    if (rng() % 8 == 0)
        text.resize(rng() % (text.size() + 1));
    // The filters are written in the order the data passes them: the text decoding reads the file,
    // and Flate is stacked on top of it below.
    std::string src = hex ? "currentfile /ASCIIHexDecode filter" : "currentfile /ASCII85Decode filter";
    if (flate) {
        // The parameter dictionary has to stand between the source and the filter's name.
        // Predictor 1 needs no parameters and is left out.
        if (predictor != 1)
            src += " << /Predictor " + std::to_string(predictor) + " /Columns " + std::to_string(w) + " /Colors " +
                   std::to_string(comps) + " /BitsPerComponent " + std::to_string(bits) + " >>";
        src += " /FlateDecode filter";
    }
    const std::string size = std::to_string(w) + " " + std::to_string(h) + " ";
    // Maps the unit square onto the samples with the first row at the top: the point (0, 1) goes
    // to row -h + h = 0 and (0, 0) to row h. A width or height of 0 makes the matrix singular.
    const std::string matrix = "[" + std::to_string(w) + " 0 0 " + std::to_string(-h) + " 0 " + std::to_string(h) + "]";
    // In all three forms a single newline parts the operator from the data, because the filter
    // starts reading where the scanner stopped. The mask form ignores the drawn depth and
    // components, and the dictionary form takes its components from the current colour space; both
    // can still disagree with the predictor's parameters.
    switch (rng() % 3) {
    case 0: return size + std::to_string(bits) + " " + matrix + " " + src + " false " + std::to_string(comps) +
                   " colorimage\n" + text + "\n";
    case 1: return size + "true " + matrix + " " + src + " imagemask\n" + text + "\n";
    default:
        return "<< /ImageType 1 /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
               " /BitsPerComponent " + std::to_string(bits) + " /ImageMatrix " + matrix + " /DataSource " + src +
               " >> image\n" + text + "\n";
    }
}

// Joins 1 to 60 random pieces without tracking the stack. Outside the one piece in sixteen that is
// a whole image, half are operator names, a quarter atoms and a quarter cuts from the corpus.
// While the corpus is empty, a cut adds nothing but its separator.
std::string generate(std::mt19937_64& rng, const std::vector<std::string>& corpus)
{
    const auto table = operator_table();
    std::string out;
    const int n = static_cast<int>(rng() % 60) + 1;
    for (int i = 0; i < n; ++i) {
        if (rng() % 16 == 0) {
            out += image_program(rng);
            // Skips the separator below, since an image program already ends with a newline.
            continue;
        }
        switch (rng() % 4) {
        case 0:
        case 1: out += table[rng() % table.size()].name; break;
        case 2: out += kAtoms[rng() % std::size(kAtoms)]; break;
        default:
            if (!corpus.empty()) {
                const std::string& other = corpus[rng() % corpus.size()];
                // The start may equal the text's length, where substr returns an empty string; a
                // larger start would throw. A length that runs past the end is shortened by
                // substr.
                const std::size_t a = rng() % (other.size() + 1);
                const std::size_t len = rng() % 40;
                out += other.substr(a, len);
            }
        }
        out += (rng() % 8 == 0) ? '\n' : ' ';
    }
    // Up to 1,999 opening braces or brackets at one place test deep nesting and a large number of
    // open marks.
    if (rng() % 16 == 0)
        out.insert(rng() % (out.size() + 1), std::string(rng() % 2000, rng() % 2 ? '{' : '['));
    // The text cannot be empty here, because each round of the loop adds at least a separator.
    if (rng() % 8 == 0)
        out[rng() % out.size()] = static_cast<char>(rng() % 256);
    return out;
}

// The transparent comparison lets the set be searched with a string view without building a string
// first. The generator gets these names to know which operators exist.
std::set<std::string, std::less<>> operator_names()
{
    std::set<std::string, std::less<>> names;
    for (const PsOperator& o : operator_table())
        names.insert(std::string(o.name));
    return names;
}

// Replaces every operator of systemdict by a procedure that first marks its
// slot in `hits` (an array the program never sees), then runs the operator.
// Afterwards the marked slots are the operators the program reached.
Handle wrap_operators(PsInterpreter& ps)
{
    const auto table = operator_table();
    // Slot i belongs to entry i of the operator table, and main relies on the same numbering when
    // it collects the marks.
    const Handle hits = ps.arena.new_array(std::vector<PsValue>(table.size(), PsValue::make_boolean(false)));
    // The procedures hold the put operator itself, not its name. A looked-up name would find the
    // wrapped put, which would call itself without end, and a program that redefines put would
    // break the marking. The table must contain put for this index to be valid.
    const PsValue put = PsValue::make_operator(Handle(std::find_if(table.begin(), table.end(), [](const PsOperator& o) {
                                                          return o.name == "put";
                                                      }) - table.begin()));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PsValue* found = ps.arena.dict_find(ps.systemdict(), table[i].name);
        // An entry that is missing, is no operator or refers to another slot is left as it is. Its
        // slot stays false, so it is listed among the operators never reached.
        if (!found || found->kind != PsKind::operator_ || found->handle != Handle(i))
            continue;
        // For slot 5 the body reads: hits, 5, true, put, operator. put consumes the three values
        // before it, so the operator finds the stack as the program left it. The operator is
        // copied into the body before its entry in systemdict is replaced.
        const Handle body = ps.arena.new_array({PsValue::make_array(hits, false), PsValue::make_integer(std::int64_t(i)),
                                                PsValue::make_boolean(true), put, *found});
        ps.arena.dict_set(ps.systemdict(), ps.arena.intern(table[i].name), PsValue::make_array(body, true));
    }
    return hits;
}

} // namespace

// Runs programs until the time is up and then prints the shares and the operators not reached. The
// runs counter decides which extra paths a program takes, so the place where it is raised matters.
int main(int argc, char** argv)
{
    const kl_fuzz::Arguments args = kl_fuzz::parse_arguments(argc, argv);
    kl_fuzz::keep_failing_inputs("fuzz_postscript", args.seed);
    std::mt19937_64 rng(args.seed);
    // A copy, because the loop adds to the corpus and replaces entries while the arguments stay
    // constant.
    std::vector<std::string> corpus = args.corpus;
    const auto stop_at = kl_fuzz::deadline_after(args.seconds);
    std::size_t runs = 0, errors = 0, modelled = 0, modelled_ran = 0;
    kl_fuzz::ps::ProgramGenerator modeller(rng, operator_names());
    // Gathers marks over the whole run; a slot once set is never cleared.
    std::vector<bool> reached(operator_table().size(), false);
    PsRunLimits limits;
    // Random programs often loop or allocate without end, so each run is held to 200 milliseconds
    // and 64 MiB.
    limits.time_limit = std::chrono::milliseconds(200);
    limits.memory_budget = std::size_t{64} << 20;
    while (std::chrono::steady_clock::now() < stop_at) {
        // Three in four programs written on the stack's model, some of them mutated.
        const bool modelled_program = rng() % 4 != 0;
        std::string program = modelled_program ? modeller.program() : generate(rng, corpus);
        // Mutated programs are left out of the modelled counts further down, because a mutation
        // can break the stack's model and would blur the share that measures the generator.
        const bool mutated = modelled_program && rng() % 8 == 0;
        if (mutated)
            program = kl_fuzz::mutate(rng, std::move(program), corpus);
        // Every other program also goes through the page writer, as an EPS file.
        static const char* const kCreators[] = {"", "%%Creator: Adobe Illustrator(R) 8.0\n%%BeginProcSet: x\n",
                                                "%%Creator: CorelDRAW 12\n", "% Adobe_AGM_Core\n"};
        const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n" +
                                std::string(kCreators[rng() % 4]) + program;
        // Hands over the input before anything reads it. On even runs this is the EPS text, which
        // contains the whole program, so it covers the bare run below as well.
        kl_fuzz::running(runs % 2 == 0 ? std::string_view(eps) : std::string_view(program));
        (void)read_eps_header(program);
        (void)unwrap_dos_eps(program);
        if (runs % 2 == 0) {
            // Half of those keep the page as recorded operations, turned into text afterwards.
            const EpsContent content = runs % 4 == 0 ? EpsContent::operations : EpsContent::text;
            if (auto page = interpret_eps(eps, limits, content)) {
                // The recorded operations are turned into text here when the page carries them, so
                // that writer is exercised too; the result is dropped.
                if (page->content)
                    (void)write_content_text(page->document, *page->content);
                (void)page->document.write_bytes();
            }
        }
        // Drawn once and used for both interpreters below, so the counting run repeats the program
        // under the same procedure set.
        const auto proc_set = static_cast<PsProcSet>(rng() % 4);
        PsInterpreter ps(program, limits);
        install_proc_set(ps, proc_set);
        const auto result = ps.run();
        // Raised before the test for every fourth program. That test therefore picks programs 4, 8
        // and so on, which had odd numbers above and skipped the EPS import.
        ++runs;
        if (modelled_program && !mutated) {
            ++modelled;
            modelled_ran += result.has_value();
        }
        if (runs % 4 == 0) {
            // A second interpreter is needed because wrapping changes what a program can observe:
            // load on an operator's name now gives a procedure. The outcome and the statistics
            // come from the unwrapped run.
            PsInterpreter counted(program, limits);
            install_proc_set(counted, proc_set);
            // Wrapping comes after the procedure set is installed, so the marks are laid over
            // systemdict as the installation left it.
            const Handle hits = wrap_operators(counted);
            (void)counted.run();
            // Marks count even when the run ended with an error, since the operators before that
            // point were reached.
            const auto& marks = counted.arena.array(hits);
            for (std::size_t i = 0; i < marks.size(); ++i)
                if (marks[i].kind == PsKind::boolean && marks[i].boolean)
                    reached[i] = true;
        }
        if (!result) {
            ++errors;
        } else if (corpus.size() < 4096) {
            // The program is moved away here or in the branch below, so this must stay its last
            // use in the round.
            corpus.push_back(std::move(program));
        } else {
            // At 4,096 entries a random one is replaced, so the corpus keeps changing while its
            // size stays fixed.
            corpus[rng() % corpus.size()] = std::move(program);
        }
    }
    kl_fuzz::finished();
    std::printf("%zu programs run, %zu ended with an error, no crash\n", runs, errors);
    // The tests for zero avoid a division by zero when the time ends before any program, or any
    // modelled one, has run.
    std::printf("%.1f %% of all programs ran to their end; %.1f %% of the %zu written on the stack's model\n",
                runs ? 100.0 * double(runs - errors) / double(runs) : 0.0,
                modelled ? 100.0 * double(modelled_ran) / double(modelled) : 0.0, modelled);
    const auto table = operator_table();
    std::string never;
    std::size_t missed = 0;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!reached[i]) {
            never += " " + std::string(table[i].name);
            ++missed;
        }
    // Each name was added with a space before it, so the list follows the colon directly and is
    // empty when every operator was reached.
    std::printf("%zu of %zu operators never reached (on every fourth program):%s\n", missed, table.size(),
                never.c_str());
    FcFini(); // fontconfig's configuration, loaded once for installed fonts, would read as a leak
    return 0;
}
