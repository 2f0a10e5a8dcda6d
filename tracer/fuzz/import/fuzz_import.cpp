// Runs generated PDF files through the loader and the content interpreter
// under AddressSanitizer and UBSan. Pages are built from content operators with
// numbers at the edges of their ranges, colour spaces, functions, forms that
// call each other and optional content; whole files are also truncated, bit-
// flipped and spliced. Any crash or sanitizer report is a bug; an error
// sentence is an expected result.
#include "tracer/import/artwork.h"
#include "tracer/import/pdf_import.h"

#include "fuzz_support.h"

#include <fontconfig/fontconfig.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace tracer::import;

namespace {

// Assembles random one-page PDF files in memory, imports each one and then walks the artwork that
// comes back. random_content strings these operators together with operands from kAtoms, and
// build_pdf uses that text for the page, both forms, the Type 3 glyphs and sometimes a font
// program. The operand names match the resource keys that build_pdf sets, so a new resource is
// reached by random content when its key is added there too. One generator seeded from the
// arguments drives all choices, so an added or moved draw changes every later file of the same
// seed. Imported files join the corpus and can be drawn again.
const char* const kOps[] = {
    "q", "Q", "m", "l", "c", "v", "y", "h", "re", "S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n", "W", "W*",
    "cm", "w", "d", "g", "G", "rg", "RG", "k", "K", "cs", "CS", "sc", "SC", "scn", "SCN", "gs", "Do", "sh",
    "BT", "ET", "Tj", "TJ", "Tf", "Td", "TD", "Tm", "T*", "Tc", "Tw", "Tz", "TL", "Ts", "Tr", "BMC", "BDC", "EMC",
    "BI", "ID", "EI", "d0", "d1", "'", "\"", "ri",
};

// Each entry is a complete operand. 2147483648 is one above the largest signed 32-bit integer, and
// the twenty nines do not fit 64 bits. Most names resolve in the page's resources built below,
// while /Nope has no entry there and takes the path of a failed lookup.
const char* const kAtoms[] = {
    "0", "1", "-1", "0.5", "100", "-100", "1e30", "-1e30", "2147483648", "99999999999999999999", "1.5e308",
    "/CS0", "/CS1", "/CS2", "/CS3", "/Fm0", "/Fm1", "/Im0", "/GS0", "/OC", "/MC0", "/MC1", "/P0", "/Nope",
    "(text)", "<41>", "[1 2]", "[]", "<< /A 1 >>", "[(a) 5 (b)]", "/DeviceRGB", "/Pattern", "true", "null",
    "/F0", "/F1", "/F2", "/Sh0", "/P1", "12", "-3", "(\\000\\377AB)", "<0041ffff>",
};

std::string random_content(std::mt19937_64& rng)
{
    std::string out;
    // Gives 1 to 80 operators, so the content is never empty.
    const int n = static_cast<int>(rng() % 80) + 1;
    for (int i = 0; i < n; ++i) {
        // Draws 0 to 6 operands without looking at the operator that follows. Operators therefore
        // meet too few, too many and wrongly typed operands, and leftovers can pile up before the
        // next one.
        int operands = static_cast<int>(rng() % 7);
        for (int k = 0; k < operands; ++k) {
            out += kAtoms[rng() % std::size(kAtoms)];
            out += ' ';
        }
        out += kOps[rng() % std::size(kOps)];
        // A separator must follow each operator, or two of them would fuse into one unknown token,
        // as "q" and "Q" into "qQ".
        out += rng() % 6 == 0 ? '\n' : ' ';
    }
    return out;
}

// A one-page document whose resources hold spaces, functions, forms (calling
// each other, possibly in a cycle), an image, patterns and optional content.
std::string build_pdf(std::mt19937_64& rng)
{
    // emptyPDF must come first: it creates the catalog that getRoot returns below, and the streams
    // and indirect objects are made as belonging to this document.
    QPDF pdf;
    pdf.emptyPDF();
    auto parse = [](const std::string& text) { return QPDFObjectHandle::parse(text); };
    // Both calculator programs disagree with the four outputs that /Range declares. For the input
    // 0.4 the first leaves 0.2, 0 and 0.6, which is three values; the second asks roll for three
    // operands when the stack holds one.
    auto calc = QPDFObjectHandle::newStream(&pdf, rng() % 2 ? "{ dup 0.5 mul exch 1 exch sub 0 exch }"
                                                             : "{ 3 1 roll pop pop dup 1 add 0 ifelse }");
    calc.replaceDict(parse("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>"));
    // The length is given because the first byte is zero and would otherwise end the string at
    // once. Two samples of four 8-bit outputs take exactly these 8 bytes.
    auto sampled = QPDFObjectHandle::newStream(&pdf, std::string("\x00\xff\x80\x10\x20\x30\x40\x50", 8));
    sampled.replaceDict(parse("<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8 >>"));
    auto ocg = pdf.makeIndirectObject(parse("<< /Type /OCG /Name (Layer) >>"));
    auto ocg2 = pdf.makeIndirectObject(parse("<< /Type /OCG /Name (Hidden) /Usage << /Print << /PrintState /OFF >> >> >>"));
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle ocgs = QPDFObjectHandle::newArray();
    ocgs.appendItem(ocg);
    ocgs.appendItem(ocg2);
    QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
    props.replaceKey("/OCGs", ocgs);
    // The default configuration is drawn in two steps: whether groups start switched off, and
    // whether the second group is listed under /OFF or /ON. That gives four combinations, among
    // them a group listed as on over a base state of off.
    QPDFObjectHandle d = parse(rng() % 2 ? "<< /BaseState /OFF >>" : "<< >>");
    QPDFObjectHandle off = QPDFObjectHandle::newArray();
    off.appendItem(ocg2);
    d.replaceKey(rng() % 2 ? "/OFF" : "/ON", off);
    props.replaceKey("/D", d);
    root.replaceKey("/OCProperties", props);

    QPDFObjectHandle spaces = QPDFObjectHandle::newDictionary();
    // The null holds the place of the tint function. A stream cannot be written inside parsed
    // text, so it is put into slot 3 afterwards as a reference.
    QPDFObjectHandle sep = parse("[/Separation /CutContour /DeviceCMYK null]");
    sep.setArrayItem(3, rng() % 2 ? calc : sampled);
    spaces.replaceKey("/CS0", sep);
    // Three colorants are named here, but the function set into slot 3 has a /Domain for a single
    // input, so the number of components and the function's inputs differ.
    QPDFObjectHandle devn = parse("[/DeviceN [/Spot1 /Cyan /None] /DeviceCMYK null]");
    devn.setArrayItem(3, calc);
    spaces.replaceKey("/CS1", devn);
    // The highest index is 1, so the table holds two RGB entries of 3 bytes each, 6 bytes in all.
    // Larger indices from random content or image samples lie past its end.
    spaces.replaceKey("/CS2", parse("[/Indexed /DeviceRGB 1 <ff000000ff00>]"));
    spaces.replaceKey("/CS3", parse(rng() % 2 ? "[/Lab << /WhitePoint [0.95 1 1.09] >>]" : "[/Pattern /DeviceRGB]"));

    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    auto form0 = QPDFObjectHandle::newStream(&pdf, random_content(rng));
    // The appended call makes the second form invoke /Fm0 after its random part, so nesting does
    // not depend on the random operators happening to form a call.
    auto form1 = QPDFObjectHandle::newStream(&pdf, random_content(rng) + " /Fm0 Do");
    form0.replaceDict(parse("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 5 5] >>"));
    form1.replaceDict(parse("<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] >>"));
    // Keys are added to a stream's dictionary after replaceDict, here and for /Resources below,
    // because replaceDict would discard keys set earlier.
    if (rng() % 3 == 0)
        form1.getDict().replaceKey("/OC", ocg2);
    QPDFObjectHandle form_resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle form_xobjects = QPDFObjectHandle::newDictionary();
    // In one file of four /Fm0 inside the forms is the second form itself, which then calls itself
    // without end unless the interpreter stops it. Streams are indirect objects, so such a cycle
    // is written as references and the file stays finite.
    form_xobjects.replaceKey("/Fm0", rng() % 4 == 0 ? form1 : form0);
    form_xobjects.replaceKey("/Fm1", form1);
    form_resources.replaceKey("/XObject", form_xobjects);
    form_resources.replaceKey("/ColorSpace", spaces);
    // Both forms share one resource dictionary, which holds XObjects and colour spaces but no
    // fonts, images or graphics states. Names of those kinds used in a form are not found in the
    // form's own resources.
    form1.getDict().replaceKey("/Resources", form_resources);
    form0.getDict().replaceKey("/Resources", form_resources);
    // A lossless JPEG 2000 codestream of 4 x 1 RGB, its bytes flipped now and then.
    std::string j2k(
    "\xff\x4f\xff\x51\x00\x2f\x00\x00\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x0f\x01\x01\x0f\x01\x01"
    "\x0f\x01\x01\xff\x52\x00\x0c\x00\x00\x00\x01\x01\x00\x04\x04\x00\x01\xff\x5c\x00\x04\x40\x80\xff"
    "\x64\x00\x25\x00\x01\x43\x72\x65\x61\x74\x65\x64\x20\x62\x79\x20\x4f\x70\x65\x6e\x4a\x50\x45\x47"
    "\x20\x76\x65\x72\x73\x69\x6f\x6e\x20\x32\x2e\x35\x2e\x30\xff\x90\x00\x0a\x00\x00\x00\x00\x00\x2c"
    "\x00\x01\xff\x93\xcf\xfc\x30\x24\x05\x7e\xd9\x25\x1c\x22\x48\xfd\xcf\xdf\xf8\x90\x28\x0b\x9d\xc3"
    "\xff\x7f\xdf\xf8\x90\x20\x00\x1d\x3c\xbf\xff\xd9", 156);
    // Flips 0 to 3 single bits and keeps the length, so the untouched codestream is imported as
    // well as damaged ones. The draws are made even when the image below does not use the
    // codestream.
    for (int flips = static_cast<int>(rng() % 4); flips > 0; --flips)
        j2k[rng() % j2k.size()] ^= static_cast<char>(1u << (rng() % 8));
    const bool jpx = rng() % 4 == 0;
    // Without JPEG 2000 the data is 0 to 15 equal bytes, whichever dictionary is chosen. A 2 x 2
    // RGB image at 8 bits needs 12 bytes, so the data is sometimes short and sometimes long.
    auto image = QPDFObjectHandle::newStream(&pdf, jpx ? j2k : std::string(rng() % 16, '\x7f'));
    // The second entry declares 100000 x 100000 pixels, which is 10,000,000,000 and more than 32
    // bits can count, over a handful of bytes. In the third a row takes 12 bits and is padded to 2
    // bytes.
    const char* image_dicts[] = {
        "<< /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
        "<< /Subtype /Image /Width 100000 /Height 100000 /Filter /JPXDecode >>",
        "<< /Subtype /Image /Width 3 /Height 5 /ColorSpace /CS2 /BitsPerComponent 4 /Decode [1 0] >>",
        "<< /Subtype /Image /Width 7 /Height 1 /ImageMask true /Decode [1 0] >>",
        "<< /Subtype /Image /Width 2 /Height 2 /ColorSpace /CS0 /BitsPerComponent 16 /Filter /DCTDecode >>",
    };
    // The first JPEG 2000 dictionary leaves the colour space to the codestream. The second
    // overrides it with /CS1, whose three colorants match the three components of the codestream.
    image.replaceDict(parse(jpx ? (rng() % 2 ? "<< /Subtype /Image /Width 4 /Height 1 /Filter /JPXDecode /SMaskInData 1 >>"
                                             : "<< /Subtype /Image /Width 4 /Height 1 /ColorSpace /CS1 /Filter /JPXDecode >>")
                                : image_dicts[rng() % std::size(image_dicts)]));
    if (rng() % 3 == 0) {
        // The mask needs 3 x 3 = 9 bytes but gets 0 to 8, so it is always short. Its size also
        // differs from that of every image above.
        auto mask = QPDFObjectHandle::newStream(&pdf, std::string(rng() % 9, '\x40'));
        mask.replaceDict(parse("<< /Subtype /Image /Width 3 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
        image.getDict().replaceKey("/SMask", mask);
    }
    xobjects.replaceKey("/Fm0", form0);
    xobjects.replaceKey("/Fm1", form1);
    xobjects.replaceKey("/Im0", image);

    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/ColorSpace", spaces);
    resources.replaceKey("/XObject", xobjects);
    resources.replaceKey("/ExtGState", parse("<< /GS0 << /LW 3 /ca 0.5 /D [[3 1] 0] /BM /Multiply >> >>"));
    QPDFObjectHandle mc = QPDFObjectHandle::newDictionary();
    mc.replaceKey("/MC0", ocg);
    // /AllOff shows its content when all listed groups are off. By the configuration alone, a base
    // state of off with the second group under /OFF shows it, while an empty configuration hides
    // it because the first group is on.
    QPDFObjectHandle ocmd = parse("<< /Type /OCMD /P /AllOff >>");
    ocmd.replaceKey("/OCGs", ocgs);
    mc.replaceKey("/MC1", ocmd);
    resources.replaceKey("/Properties", mc);
    // /P0 has a shading with no colour space, coordinates or function, and /P1 is a complete
    // radial shading, so both the failing and the painting path are covered.
    resources.replaceKey("/Pattern", parse("<< /P0 << /PatternType 2 /Shading << /ShadingType 2 >> >> "
                                           "/P1 << /PatternType 2 /Matrix [2 0 0 2 5 5] /Shading << /ShadingType 3 "
                                           "/ColorSpace /DeviceRGB /Coords [0 0 0 10 10 50] /Function << /FunctionType 2 "
                                           "/Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >> >> >>"));
    QPDFObjectHandle shadings = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle axial = parse("<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 100 0] >>");
    axial.replaceKey("/Function", rng() % 2 ? calc : sampled);
    shadings.replaceKey("/Sh0", axial);
    resources.replaceKey("/Shading", shadings);
    // /Differences numbers its names upward from 65: code 65 becomes B, 66 becomes uni0041 and 67
    // becomes space. The letter A in a shown string therefore stands for the glyph B.
    QPDFObjectHandle fonts = parse("<< /F0 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                   "/Encoding << /Differences [65 /B /uni0041 /space] >> >> >>");
    // /W uses both of its forms: CIDs 1 and 2 get the widths 500 and 600, CIDs 3 to 9 all get 700,
    // and every other CID falls back to the /DW of 900.
    QPDFObjectHandle type0 = parse("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Missing /Encoding /Identity-H "
                                   "/DescendantFonts [<< /Subtype /CIDFontType2 /W [1 [500 600] 3 9 700] /DW 900 >>] >>");
    if (rng() % 2) {
        // The embedded font program is page-operator text, so it has neither a TrueType nor a CFF
        // structure and exercises the handling of a font that cannot be loaded.
        auto bogus = QPDFObjectHandle::newStream(&pdf, random_content(rng));
        QPDFObjectHandle descriptor = parse("<< /Type /FontDescriptor /Flags 4 >>");
        descriptor.replaceKey(rng() % 2 ? "/FontFile2" : "/FontFile3", bogus);
        type0.getKey("/DescendantFonts").getArrayItem(0).replaceKey("/FontDescriptor", descriptor);
    }
    // The font is missing, so it is shown through Unicode: a CMap of the codes,
    // or a ToUnicode map of ranges wide, reversed and malformed.
    if (rng() % 3 == 0)
        type0.replaceKey("/Encoding", QPDFObjectHandle::newName(rng() % 2 ? "/UniJIS-UTF16-H" : "/UniGB-UCS2-H"));
    if (rng() % 2) {
        // The second map gives the codes 1 to 4 a list: one letter, a surrogate pair, an empty
        // string and four letters. One code can thus yield no character or several.
        const char* maps[] = {
            "1 beginbfchar <0041> <0042> endbfchar 1 beginbfrange <0000> <FFFF> <0020> endbfrange",
            "2 beginbfrange <0100> <00FF> <0041> <0001> <0004> [<0041> <D83DDE00> <> <0041004200430044>] endbfrange",
            "beginbfchar <41> <0041> <FFFFFFFFFF> <D800> <0041 endbfchar beginbfrange <41> [ ] endbfrange",
        };
        auto map = QPDFObjectHandle::newStream(&pdf, rng() % 4 ? std::string(maps[rng() % std::size(maps)])
                                                                : random_content(rng));
        type0.replaceKey("/ToUnicode", map);
    }
    fonts.replaceKey("/F1", type0);
    // Glyphs that are shapes only (d1) and glyphs of their own colours (d0).
    QPDFObjectHandle type3 = parse("<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] "
                                   "/FontBBox [0 0 1000 1000] /FirstChar 65 /LastChar 66 /Widths [1000 500] "
                                   "/Encoding << /Differences [65 /a /b] >> >>");
    QPDFObjectHandle procs = QPDFObjectHandle::newDictionary();
    // The operands of d1 are the advance and the bounding box, those of d0 the advance alone. The
    // random part that follows may itself select /F2 and show text, so glyph procedures can nest.
    procs.replaceKey("/a", QPDFObjectHandle::newStream(&pdf, "1000 0 0 0 1000 1000 d1 " + random_content(rng)));
    procs.replaceKey("/b", QPDFObjectHandle::newStream(&pdf, "500 0 d0 " + random_content(rng)));
    type3.replaceKey("/CharProcs", procs);
    fonts.replaceKey("/F2", type3);
    resources.replaceKey("/Font", fonts);

    auto contents = QPDFObjectHandle::newStream(&pdf, random_content(rng));
    QPDFObjectHandle page = parse(rng() % 2 ? "<< /Type /Page /MediaBox [0 0 200 200] /Rotate 90 >>"
                                            : "<< /Type /Page /MediaBox [0 0 300 100] /CropBox [10 10 290 95] >>");
    page.replaceKey("/Contents", contents);
    page.replaceKey("/Resources", resources);
    pdf.addPage(pdf.makeIndirectObject(page), true);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Streams are left plain in half of the files, so a later mutation hits operators directly
    // there and compressed data in the others.
    writer.setCompressStreams(rng() % 2 == 0);
    // A fixed file ID replaces the one qpdf would derive partly from the time, which keeps the
    // bytes the same for the same draws.
    writer.setStaticID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // The explicit size is needed because a PDF file can contain zero bytes, and the copy outlives
    // the writer and its buffer.
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

} // namespace

int main(int argc, char** argv)
{
    kl_fuzz::Arguments args = kl_fuzz::parse_arguments(argc, argv);
    kl_fuzz::keep_failing_inputs("fuzz_import", args.seed);
    // A reference, so files added in the loop are the same corpus that later draws and mutations
    // read.
    std::vector<std::string>& corpus = args.corpus;
    std::mt19937_64 rng(args.seed);
    ImportLimits limits;
    // These limits keep one file, such as one with forms that call each other, from using up the
    // run: 2 seconds, 8 MiB per stream and 200,000 operators.
    limits.deadline = std::chrono::milliseconds(2000);
    limits.max_stream_bytes = 8u << 20;
    limits.max_operators = 200000;
    const auto end = kl_fuzz::deadline_after(args.seconds);
    unsigned long long runs = 0, imported = 0;
    // The time is checked between files, so a run can pass its end by as long as the last file
    // takes.
    while (std::chrono::steady_clock::now() < end) {
        // One file in three comes from the corpus once it has entries. The test for an empty
        // corpus must stand before the index, since a remainder by zero is undefined.
        std::string file = rng() % 3 == 0 && !corpus.empty() ? corpus[rng() % corpus.size()] : build_pdf(rng);
        if (rng() % 2 == 0)
            file = kl_fuzz::mutate(rng, std::move(file), corpus);
        // Must come before the import, so that the input has already been handed over if the
        // import stops the process.
        kl_fuzz::running(file);
        auto result = import_pdf_bytes(file, limits);
        if (result) {
            ++imported;
            // The artwork's readers run on the imported result too, because odd geometry or
            // colours may do harm only there. Their values are dropped, and at most 20 objects are
            // visited to keep each file quick.
            for (std::uint32_t i = 0; i < result->objects.size() && i < 20; ++i) {
                (void)object_display_colour(*result, i);
                (void)object_rings(*result, i);
            }
            (void)find_object_at_point(*result, 10, 10);
            (void)extract_file_cut_lines(*result, {});
            // Files are added as they were imported, mutations included, until the corpus holds
            // 200. After that it stays as it is, and a starting corpus of 200 or more never grows.
            if (corpus.size() < 200)
                corpus.push_back(file);
        } else if (result.error().message.empty()) {
            // A failed import is accepted as long as it explains itself; an empty message counts
            // as a failure of the run.
            kl_fuzz::fail("an import failed without a sentence");
        }
        ++runs;
    }
    kl_fuzz::finished();
    std::printf("%llu files, %llu imported\n", runs, imported);
    FcFini(); // fontconfig's configuration, loaded once, would read as a leak
    return 0;
}
