// A developer check of what the exported files hold, measured on designs no test
// uses. Each design is drawn here as SVG; it is traced from a PNG that
// rsvg-convert renders at the design's resolution and, for the bleed runs, opened
// as SVG artwork. For every option set the program's own open, trace, rebuild and
// view refresh run with the options set in a recording window, and the export
// command (export_and_send) writes PDF, EPS and SVG. Then real readers measure:
//   qpdf --check and pdfinfo -box on the PDF; the EPS's DSC comments;
//   Ghostscript's separations (tiffsep) of the PDF and the EPS: the plate names,
//   the signed distance from the artwork's edge to every CutContour pixel, the
//   share of the artwork's edge that no cut line follows, the bleed's reach past
//   the cut line and the gaps in it, the white and gloss plates against the
//   artwork;
//   rsvg-convert on the SVG: its cut line against the PDF's;
//   numbers in the files: exponents, -0, NaN or infinity;
//   the cut paths themselves: crossings of a line with itself or another.
//
//   export_check [--keep DIR] [--only TEXT]
// (EXPORT_CHECK_DPI=n renders the plates at n dpi instead of about 2400 pixels
// across the page.)
//
// Prints one table row per design, option set and format. Tolerances: the
// plates are rendered at R dpi (one pixel p = 25.4 / R mm); a measured distance
// may be off by half the cut stroke, one pixel of the render and half a pixel of
// the traced source.
#include "document/export.h"
#include "document/open_file.h"
#include "document/preview_render.h"
#include "document/scene_drawing.h"
#include "document/scene_rebuild.h"
#include "document/tracing.h"
#include "document/vector_edit.h"
#include "document/view_refresh.h"

#include "main_window/recording_main_window.h"
#include "peer_kit.h"
#include "platform/environment.h"
#include "tracer/cutedit.h"
#include "tracer/flatten.h"

#include "measure.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace exportcheck;

namespace {

constexpr double kMmPerPt = 25.4 / 72.0;

struct Design {
    std::string name;
    double width_mm, height_mm;
    double ppi;       // of the traced PNG
    std::string body; // SVG elements in mm
    bool vector = true; // also opened as artwork for the bleed runs
    tracer::Point pick_mm{0, 0};   // a point on the shape the ink pick runs choose
    tracer::Point delete_mm{0, 0}; // a point on the cut line (at -1 mm) the delete runs remove
    // Two points close together on the cut line at +2 mm, for the straighten runs.
    std::optional<std::pair<tracer::Point, tracer::Point>> straighten_mm = std::nullopt;
};

std::vector<Design> designs()
{
    const std::string fill = "fill=\"#c01818\"";
    std::string star = "<path " + fill + " d=\"M";
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5, r = i % 2 ? 10 : 26;
        star += std::to_string(30 + r * std::cos(a)) + " " + std::to_string(30 + r * std::sin(a)) + (i < 9 ? " L" : "Z");
    }
    star += "\"/>";
    return {
        {"star", 60, 60, 300, star, true, {30, 30}},
        // The straighten points lie 6 degrees either side of the top of the +2 mm line.
        {"ring", 60, 60, 300, "<path " + fill + " fill-rule=\"evenodd\" d=\"M5 30a25 25 0 1 0 50 0a25 25 0 1 0 -50 0ZM18 30a12 12 0 1 0 24 0a12 12 0 1 0 -24 0Z\"/>",
         true, {}, {}, std::pair<tracer::Point, tracer::Point>{{32.82, 3.15}, {27.18, 3.15}}},
        {"text", 110, 40, 300, "<text x=\"6\" y=\"31\" font-family=\"DejaVu Sans\" font-weight=\"bold\" font-size=\"30\" " + fill + ">AOB8</text>"},
        // Two colours: the left square prints no cyan, the right one no yellow, so
        // each one's bleed shows on the other's side.
        {"gap05", 60, 40, 300, "<rect x=\"9.75\" y=\"10\" width=\"20\" height=\"20\" " + fill + "/><rect x=\"30.25\" y=\"10\" width=\"20\" height=\"20\" fill=\"#1830c0\"/>", true, {20, 20}, {10.75, 20}},
        {"edge", 50, 40, 300, "<rect x=\"0\" y=\"8\" width=\"30\" height=\"24\" " + fill + "/>"},
        {"thin", 50, 20, 300, "<rect x=\"5\" y=\"9.7\" width=\"40\" height=\"0.6\" " + fill + "/>"},
        {"banner", 1000, 300, 60, "<path " + fill + " d=\"M40 40H960V260H560L500 200L440 260H40Z\"/>"},
        {"tiny", 14, 14, 300, "<circle cx=\"7\" cy=\"7\" r=\"5\" " + fill + "/>"},
        // Two squares of two colours sharing an edge, a dot in the hole of a ring, and
        // two discs joined by a 1 mm waist.
        {"touch", 60, 40, 300, "<rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" " + fill + "/><rect x=\"30\" y=\"10\" width=\"20\" height=\"20\" fill=\"#1830c0\"/>"},
        {"island", 60, 60, 300, "<path " + fill + " fill-rule=\"evenodd\" d=\"M5 30a25 25 0 1 0 50 0a25 25 0 1 0 -50 0ZM15 30a15 15 0 1 0 30 0a15 15 0 1 0 -30 0Z\"/><circle cx=\"30\" cy=\"30\" r=\"6\" " + fill + "/>"},
        {"waist", 60, 30, 300, "<circle cx=\"15\" cy=\"15\" r=\"10\" " + fill + "/><circle cx=\"45\" cy=\"15\" r=\"10\" " + fill + "/><rect x=\"20\" y=\"14.5\" width=\"20\" height=\"1\" " + fill + "/>"},
    };
}

std::string design_svg(const Design& d)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(d.width_mm) + "mm\" height=\""
           + std::to_string(d.height_mm) + "mm\" viewBox=\"0 0 " + std::to_string(d.width_mm) + " "
           + std::to_string(d.height_mm) + "\">" + d.body + "</svg>\n";
}

struct Options {
    std::string label;
    double offset = 0;
    bool holes = false;
    double smooth = 0;
    double bleed = 0;
    int corner = 0; // 0 round, 1 miter, 2 bevel
    int mode = 0;   // 1 outer outline
    double join = 3;
    int type = 1; // 1 standard, 2 perforated
    bool white = false, gloss = false;
    int artwork = 0; // 1: open the SVG as artwork, 2: the PDF rsvg-convert makes of it; 0: trace the PNG
    bool opaque = false;  // the PNG flattened on white
    bool keep_bg = false; // background removal off
    bool trim = false;    // artwork trimmed to the cut line
    bool edit_vector = false; // the trace turned into vector artwork (Edit as Vector) before exporting
    bool pick_first = false;  // white ink on picked shapes: the shape at the design's first pick point
    bool pixels = false;      // the source's own pixels printed instead of the traced shapes
    bool delete_line = false; // the cut line through the design's delete point removed in the cut editor
    bool straighten = false;  // the section between the design's straighten points made straight
};

std::vector<Options> option_sets()
{
    std::vector<Options> out;
    for (const double d : {0.0, 2.0, 10.0, -1.0, -2.0})
        out.push_back({.label = "offset " + mm_text(d), .offset = d});
    out.push_back({.label = "+3 miter", .offset = 3, .corner = 1});
    out.push_back({.label = "+3 bevel", .offset = 3, .corner = 2});
    out.push_back({.label = "+2 holes", .offset = 2, .holes = true});
    out.push_back({.label = "-1 holes", .offset = -1, .holes = true});
    out.push_back({.label = "+2 smooth 1", .offset = 2, .smooth = 1});
    out.push_back({.label = "0 smooth 3", .offset = 0, .smooth = 3});
    out.push_back({.label = "-2 miter", .offset = -2, .corner = 1});
    out.push_back({.label = "+10 holes miter", .offset = 10, .holes = true, .corner = 1});
    out.push_back({.label = "+1 outline j0", .offset = 1, .mode = 1, .join = 0});
    out.push_back({.label = "0 outline j0.4", .offset = 0, .mode = 1, .join = 0.4});
    out.push_back({.label = "+1 outline j3", .offset = 1, .mode = 1, .join = 3});
    out.push_back({.label = "+1 outline j3 holes", .offset = 1, .holes = true, .mode = 1, .join = 3});
    out.push_back({.label = "+1 perforated", .offset = 1, .type = 2});
    out.push_back({.label = "+1 white gloss", .offset = 1, .white = true, .gloss = true});
    out.push_back({.label = "opaque +1 white", .offset = 1, .white = true, .opaque = true});
    out.push_back({.label = "vec -1 bleed 2 white", .offset = -1, .bleed = 2, .white = true, .edit_vector = true});
    out.push_back({.label = "vec +1 white picked", .offset = 1, .white = true, .edit_vector = true, .pick_first = true});
    out.push_back({.label = "+1 white picked", .offset = 1, .white = true, .pick_first = true});
    out.push_back({.label = "pixels +1 white", .offset = 1, .white = true, .pixels = true});
    out.push_back({.label = "-1 delete a line", .offset = -1, .delete_line = true});
    out.push_back({.label = "+2 straighten", .offset = 2, .straighten = true});
    out.push_back({.label = "pixels opaque -1", .offset = -1, .opaque = true, .pixels = true});
    out.push_back({.label = "opaque keep trim -1 white", .offset = -1, .white = true, .opaque = true, .keep_bg = true, .trim = true});
    for (const double b : {1.0, 3.0, 5.0})
        out.push_back({.label = "art 0 bleed " + mm_text(b), .offset = 0, .bleed = b, .artwork = 1});
    out.push_back({.label = "art -1 bleed +2", .offset = -1, .bleed = 2, .artwork = 1});
    out.push_back({.label = "art +2 white", .offset = 2, .white = true, .artwork = 1});
    out.push_back({.label = "art -1 holes bleed 2", .offset = -1, .holes = true, .bleed = 2, .artwork = 1});
    out.push_back({.label = "art +1 outline bleed 2", .offset = 1, .bleed = 2, .mode = 1, .join = 3, .artwork = 1});
    out.push_back({.label = "pdf +2 holes bleed 2", .offset = 2, .holes = true, .bleed = 2, .artwork = 2});
    out.push_back({.label = "pdf -1 white bleed 3", .offset = -1, .bleed = 3, .white = true, .artwork = 2});
    return out;
}

// The program's document controller over a recording window, its background work
// run here in order.
struct Session {
    platform::FixedEnvironment env;
    std::shared_ptr<kl::RecordingMainWindow> window = std::make_shared<kl::RecordingMainWindow>();
    kl::DocumentContext ctx;
    std::deque<std::function<void()>> tasks;

    explicit Session(const fs::path& out_dir)
    {
        kl::Settings settings = kl::default_settings(env);
        settings.output_dir = out_dir;
        ctx = kl::make_document_context(kl::make_app_context(window, settings));
        ctx.env = &env;
        ctx.run_task = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }

    bool busy()
    {
        const auto doc = ctx.document->borrow();
        const auto state = ctx.app.state->borrow();
        return doc->open_job || doc->trace_job || state->retrace_deadline || kl::design_preparation_pending(*doc)
               || kl::output_copy_pending(*doc) || !doc->output_scene;
    }

    // Runs the queued work and the result pump until nothing is left to do.
    bool settle()
    {
        for (int round = 0; round < 2000; ++round) {
            while (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                task();
            }
            kl::pump_worker_results(ctx);
            if (tasks.empty() && !busy())
                return true;
        }
        return false;
    }
};

struct Files {
    fs::path pdf, eps, svg, png;
    fs::path cut_pdf, cut_eps; // the Cut Only job's files
    bool eps_as_pdf = false; // the export wrote PDF because EPS can't carry the artwork
    std::uint32_t png_width = 0; // asked of the PNG export
    tracer::Scene scene; // the output scene at its written size (CSS px)
    std::string note, bleed_note, status;
    double stroke_mm = 0;
};

std::optional<Files> export_design(const fs::path& input, double ppi, const Design& design, const Options& o,
                                   const fs::path& dir, std::string& why)
{
    const tracer::Point pick_mm = design.pick_mm, delete_mm = design.delete_mm;
    Session s(dir);
    auto& w = *s.window;
    w.set_bg_remove(!o.keep_bg);
    w.set_cut_trim(o.trim);
    w.set_cut_type(o.type);
    w.set_cut_enabled(o.type > 0);
    w.set_cut_offset_mm(float(o.offset));
    w.set_cut_corner(o.corner);
    w.set_cut_mode(o.mode);
    w.set_cut_join_mm(float(o.join));
    w.set_cut_smooth_mm(float(o.smooth));
    w.set_cut_holes(o.holes);
    w.set_cut_bleed_mm(float(o.bleed));
    w.set_ink_white(o.white);
    w.set_ink_gloss(o.gloss);
    w.set_ink_white_scope(o.pick_first ? 1 : 0);
    w.set_pixel_output(o.pixels);
    kl::open_file(s.ctx, input);
    if (!s.settle()) {
        why = "never settled: " + w.get_status_text().toStdString();
        return std::nullopt;
    }
    if (o.edit_vector) {
        kl::edit_as_vector(s.ctx);
        if (!s.settle() || !s.ctx.document->borrow()->artwork) {
            why = "edit as vector: " + w.get_status_text().toStdString();
            return std::nullopt;
        }
    }
    if (o.delete_line) {
        // As the cut editor does: select the line at the point, then delete it.
        const double k = o.artwork ? 96 / 25.4 : ppi / 25.4;
        w.set_cut_editing(true);
        kl::edit_cut_at_point(s.ctx, delete_mm.x * k, delete_mm.y * k, 8, false);
        bool deleted = false;
        {
            auto doc = s.ctx.document->borrow_mut();
            deleted = tracer::delete_selected_cut_section(doc->cut_editor);
        }
        if (!deleted) {
            why = "nothing to delete at the point";
            return std::nullopt;
        }
        kl::refresh_cut_preview(s.ctx);
        w.set_cut_editing(false);
        if (!s.settle()) {
            why = "delete: " + w.get_status_text().toStdString();
            return std::nullopt;
        }
    }
    if (o.straighten) {
        // As the straighten tool does: two clicks on the line, then Apply.
        const double k = o.artwork ? 96 / 25.4 : ppi / 25.4;
        const auto [a, b] = *design.straighten_mm;
        w.set_cut_editing(true);
        w.set_cut_edit_tool(1);
        kl::pick_straighten_point(s.ctx, a.x * k, a.y * k, 8, false);
        kl::pick_straighten_point(s.ctx, b.x * k, b.y * k, 8, false);
        if (s.ctx.document->borrow()->straighten.stage != kl::StraightenState::Stage::section_chosen) {
            why = "straighten: " + w.get_status_text().toStdString();
            return std::nullopt;
        }
        kl::straighten_selected_section(s.ctx);
        w.set_cut_editing(false);
        if (!s.settle()) {
            why = "straighten: " + w.get_status_text().toStdString();
            return std::nullopt;
        }
    }
    if (o.pick_first) {
        // The pick point is in scene pixels: the design's millimetres at its scale.
        const double k = o.artwork ? 96 / 25.4 : ppi / 25.4;
        kl::pick_ink_shape_at_point(s.ctx, 0, pick_mm.x * k, pick_mm.y * k, false);
        if (!s.settle()) {
            why = "pick: " + w.get_status_text().toStdString();
            return std::nullopt;
        }
    }
    Files f;
    {
        const auto doc = s.ctx.document->borrow();
        const double factor = o.artwork ? 1.0 : 96.0 / ppi;
        f.scene = tracer::scale_scene(doc->output_scene->scene, factor);
    }
    if (!f.scene.cut_layers.empty() && f.scene.cut_layers[0].stroke)
        f.stroke_mm = f.scene.cut_layers[0].stroke->width * 25.4 / 96;
    f.note = w.get_cut_note_text().toStdString();
    f.bleed_note = w.get_bleed_note_text().toStdString();
    for (const auto& [format, path] : std::vector<std::pair<int, fs::path*>>{
             {kl::format_pdf, &f.pdf}, {kl::format_eps, &f.eps}, {kl::format_svg, &f.svg}}) {
        *path = dir / (std::string("out.") + std::string(kl::format_extension(format)));
        kl::export_and_send(s.ctx, format, false,
                            [&](const kl::SaveDialogRequest&) -> std::optional<fs::path> { return *path; });
        const std::string status = w.get_status_text().toStdString();
        if (!status.starts_with("Exported ")) {
            why = std::string(kl::format_extension(format)) + ": " + status;
            return std::nullopt;
        }
        f.status += status + "\n";
        if (format == kl::format_eps && !fs::exists(*path) && fs::exists(path->string() + ".pdf")) {
            *path += ".pdf";
            f.eps_as_pdf = true;
        }
    }
    // The Cut Only job: the page and the cut lines alone.
    for (const auto& [format, path] : std::vector<std::pair<int, fs::path*>>{{kl::format_pdf, &f.cut_pdf}, {kl::format_eps, &f.cut_eps}}) {
        *path = dir / (std::string("cut.") + std::string(kl::format_extension(format)));
        kl::export_and_send(s.ctx, format, true,
                            [&](const kl::SaveDialogRequest&) -> std::optional<fs::path> { return *path; });
        const std::string status = w.get_status_text().toStdString();
        if (!status.starts_with("Exported ")) {
            why = "cut only " + std::string(kl::format_extension(format)) + ": " + status;
            return std::nullopt;
        }
    }
    // The PNG export: the output scene drawn as the panes draw it, twice the
    // source's width (the source's own for a traced image that keeps its pixels).
    {
        std::shared_ptr<const tracer::Scene> scene;
        std::uint32_t source_width = 0;
        {
            const auto doc = s.ctx.document->borrow();
            scene = std::make_shared<const tracer::Scene>(doc->output_scene->scene);
        }
        source_width = s.ctx.drawings->borrow()->source_image->width;
        f.png_width = std::min<std::uint32_t>(8192, source_width * (o.pixels ? 1 : 2));
        auto drawing = kl::SceneDrawing::make(scene);
        if (!drawing) {
            why = "png: " + drawing.error().message;
            return std::nullopt;
        }
        auto png = kl::render_export_raster(**drawing, f.png_width);
        if (!png) {
            why = "png: " + png.error().message;
            return std::nullopt;
        }
        f.png = dir / "out.png";
        peer::write_file(f.png, *png);
    }
    return f;
}

// --- readers ---------------------------------------------------------------

struct Plates {
    std::vector<std::string> names;
    std::map<std::string, Mask> masks;
    Mask artwork; // any process plate inked
    int dpi = 0;
};

Mask plate_mask(const peer::Image& image)
{
    Mask m = make_mask(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            m.on[std::size_t(y) * image.width + x] = image.at(x, y)[0] < 128;
    return m;
}

std::optional<Plates> separations(const fs::path& file, bool eps, int dpi, const peer::Scratch& scratch, std::string& why)
{
    const fs::path dir = scratch.dir / (file.filename().string() + "_plates");
    fs::create_directories(dir);
    std::vector<std::string> argv{"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffsep",
                                  "-r" + std::to_string(dpi)};
    if (eps)
        argv.push_back("-dEPSCrop");
    argv.insert(argv.end(), {"-o", (dir / "p.tif").string(), file.string()});
    const auto rendered = peer::run(argv, scratch);
    if (rendered.status != 0) {
        why = "gs failed: " + rendered.output.substr(0, 300);
        return std::nullopt;
    }
    Plates p;
    p.dpi = dpi;
    const std::regex plate_name(R"(p\((.+)\)\.tif)");
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::smatch m;
        const std::string name = entry.path().filename().string();
        if (!std::regex_match(name, m, plate_name))
            continue;
        const fs::path pgm = dir / (m[1].str() + ".pgm");
        if (peer::run({"convert", entry.path().string(), pgm.string()}, scratch).status != 0)
            continue;
        p.names.push_back(m[1].str());
        p.masks[m[1].str()] = plate_mask(peer::read_pnm(pgm));
    }
    std::sort(p.names.begin(), p.names.end());
    for (const char* process : {"Cyan", "Magenta", "Yellow", "Black"}) {
        const auto it = p.masks.find(process);
        if (it == p.masks.end())
            continue;
        p.artwork = p.artwork.empty() ? it->second : either(p.artwork, it->second);
    }
    return p;
}

// The page boxes pdfinfo reports, in pt.
std::map<std::string, std::string> pdf_boxes(const fs::path& pdf, const peer::Scratch& scratch)
{
    std::map<std::string, std::string> out;
    const auto info = peer::run({"pdfinfo", "-box", pdf.string()}, scratch);
    const std::regex line(R"((MediaBox|CropBox|BleedBox|TrimBox|ArtBox|Page size):\s+(.*))");
    for (std::sregex_iterator it(info.output.begin(), info.output.end(), line), end; it != end; ++it) {
        std::string value = (*it)[2];
        value = std::regex_replace(value, std::regex(R"(\s+)"), " ");
        out[(*it)[1]] = value;
    }
    return out;
}

// Number tokens no reader should meet: exponents, negative zero, NaN and infinity.
std::vector<std::string> bad_numbers(const std::string& text)
{
    std::vector<std::string> out;
    const std::regex token(R"((^|[\s\[\]\(\)<>"',/=])(-?[0-9]*\.?[0-9]+[eE][-+]?[0-9]+|-0(\.0*)?|-?nan|-?inf)(?=[\s\[\]\(\)<>"',/LlMmCcZzHhVvSsQqTtAa]|$))",
                           std::regex::icase);
    for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end && out.size() < 5; ++it)
        out.push_back((*it)[2]);
    return out;
}

// Numbers in SVG path data, where a command letter may stand right before one.
std::vector<std::string> bad_path_numbers(const std::string& svg)
{
    std::vector<std::string> out;
    for (std::size_t at = svg.find(" d=\""); at != std::string::npos && out.size() < 5; at = svg.find(" d=\"", at + 4)) {
        const std::size_t end = svg.find('"', at + 4);
        if (end == std::string::npos)
            break;
        std::string data = svg.substr(at + 4, end - at - 4);
        for (char& c : data)
            if ((std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E' && c != 'n' && c != 'a' && c != 'i'
                 && c != 'f') || c == ',')
                c = ' ';
        const auto bad = bad_numbers(data);
        out.insert(out.end(), bad.begin(), bad.end());
    }
    return out;
}

// The PDF with its streams uncompressed, for the number scan.
std::string pdf_text(const fs::path& pdf, const peer::Scratch& scratch)
{
    const std::string plain = scratch.path("plain.pdf");
    peer::run({"qpdf", "--qdf", "--object-streams=disable", "--stream-data=uncompress", pdf.string(), plain}, scratch);
    std::string text = peer::read_file(plain);
    // Image samples are binary; only the text parts count.
    std::string kept;
    std::size_t at = 0;
    while (true) {
        const std::size_t s = text.find("stream\n", at);
        if (s == std::string::npos) {
            kept += text.substr(at);
            break;
        }
        const std::size_t e = text.find("endstream", s);
        const std::string head = text.substr(at, s - at);
        kept += head;
        const bool image = head.rfind("/Image") != std::string::npos && head.rfind("/Image") > head.rfind("obj");
        if (!image && e != std::string::npos)
            kept += text.substr(s, e - s);
        if (e == std::string::npos)
            break;
        at = e;
    }
    return kept;
}

// The EPS's text without its image data (hex or ASCII85 lines after "image").
std::string eps_text(const std::string& eps)
{
    std::string out;
    std::size_t at = 0;
    while (at < eps.size()) {
        std::size_t end = eps.find('\n', at);
        if (end == std::string::npos)
            end = eps.size();
        const std::string line = eps.substr(at, end - at);
        const bool data = line.size() > 60 && line.find(' ') == std::string::npos;
        if (!data)
            out += line + "\n";
        at = end + 1;
    }
    return out;
}

// --- geometry of the cut paths ----------------------------------------------

struct Crossings {
    std::size_t self = 0, between = 0;
};

bool segments_cross(tracer::Point a, tracer::Point b, tracer::Point c, tracer::Point d)
{
    const auto orient = [](tracer::Point p, tracer::Point q, tracer::Point r) {
        return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
    };
    const double d1 = orient(c, d, a), d2 = orient(c, d, b), d3 = orient(a, b, c), d4 = orient(a, b, d);
    return ((d1 > 1e-9 && d2 < -1e-9) || (d1 < -1e-9 && d2 > 1e-9)) && ((d3 > 1e-9 && d4 < -1e-9) || (d3 < -1e-9 && d4 > 1e-9));
}

Crossings cut_crossings(const tracer::Scene& scene)
{
    struct Seg {
        tracer::Point a, b;
        std::size_t ring, index, ring_size;
    };
    std::vector<Seg> segs;
    std::size_t ring = 0;
    for (const auto& layer : scene.cut_layers)
        for (const auto& path : layer.rings) {
            const auto line = tracer::flatten_path(path, 0.05);
            for (std::size_t i = 0; i < line.size(); ++i)
                segs.push_back({line[i], line[(i + 1) % line.size()], ring, i, line.size()});
            ++ring;
        }
    // A uniform grid over the segments' boxes.
    const double cell = 8;
    std::map<std::pair<long, long>, std::vector<std::size_t>> grid;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const auto& s = segs[i];
        for (long gx = long(std::floor(std::min(s.a.x, s.b.x) / cell)); gx <= long(std::floor(std::max(s.a.x, s.b.x) / cell)); ++gx)
            for (long gy = long(std::floor(std::min(s.a.y, s.b.y) / cell)); gy <= long(std::floor(std::max(s.a.y, s.b.y) / cell)); ++gy)
                grid[{gx, gy}].push_back(i);
    }
    std::set<std::pair<std::size_t, std::size_t>> seen;
    Crossings out;
    for (const auto& [key, members] : grid)
        for (std::size_t m = 0; m < members.size(); ++m)
            for (std::size_t n = m + 1; n < members.size(); ++n) {
                const Seg& s = segs[members[m]];
                const Seg& t = segs[members[n]];
                if (s.ring == t.ring) {
                    const std::size_t gap = s.index > t.index ? s.index - t.index : t.index - s.index;
                    if (gap <= 1 || gap + 1 >= s.ring_size)
                        continue;
                }
                if (!segments_cross(s.a, s.b, t.a, t.b) || !seen.insert({members[m], members[n]}).second)
                    continue;
                (s.ring == t.ring ? out.self : out.between)++;
            }
    return out;
}

// The pixels inside the scene's cut lines, on the plates' pixel grid: by the
// even-odd rule when holes are cut (inside an outer line and not inside one of its
// holes), else inside any line (a line inside another is a sticker of its own).
Mask inside_cut_lines(const tracer::Scene& scene, int width, int height, int dpi, bool holes)
{
    Mask m = make_mask(width, height);
    const tracer::Point origin = scene.trim_box ? scene.trim_box->min : tracer::Point{0, 0};
    const double k = dpi / 96.0;
    std::vector<std::pair<tracer::Point, tracer::Point>> edges;
    std::vector<std::pair<std::size_t, std::size_t>> rings; // each ring's edges
    for (const auto& layer : scene.cut_layers)
        for (const auto& path : layer.rings) {
            const auto line = tracer::flatten_path(path, 0.05);
            rings.push_back({edges.size(), edges.size() + line.size()});
            for (std::size_t i = 0; i < line.size(); ++i) {
                const auto& a = line[i];
                const auto& b = line[(i + 1) % line.size()];
                edges.push_back({{(a.x - origin.x) * k, (a.y - origin.y) * k}, {(b.x - origin.x) * k, (b.y - origin.y) * k}});
            }
        }
    std::vector<double> xs;
    for (int y = 0; y < height; ++y) {
        const double cy = y + 0.5;
        xs.clear();
        for (const auto& [a, b] : edges)
            if ((a.y <= cy) != (b.y <= cy))
                xs.push_back(a.x + (cy - a.y) / (b.y - a.y) * (b.x - a.x));
        std::sort(xs.begin(), xs.end());
        if (!holes) {
            // Each ring on its own: a pixel inside any of them is inside.
            xs.clear();
            for (const auto& ring_edges : rings) {
                std::vector<double> own;
                for (std::size_t e = ring_edges.first; e < ring_edges.second; ++e) {
                    const auto& [a, b] = edges[e];
                    if ((a.y <= cy) != (b.y <= cy))
                        own.push_back(a.x + (cy - a.y) / (b.y - a.y) * (b.x - a.x));
                }
                std::sort(own.begin(), own.end());
                for (std::size_t i = 0; i + 1 < own.size(); i += 2)
                    for (int x = std::max(0, int(std::ceil(own[i] - 0.5))); x < width && x + 0.5 <= own[i + 1]; ++x)
                        m.on[std::size_t(y) * width + x] = 1;
            }
            continue;
        }
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2)
            for (int x = std::max(0, int(std::ceil(xs[i] - 0.5))); x < width && x + 0.5 <= xs[i + 1]; ++x)
                m.on[std::size_t(y) * width + x] = 1;
    }
    return m;
}

// The distance from every point of the written cut lines to the nearest edge of
// the printed shapes, in the scene itself (mm), to tell the geometry from the
// renders' pixels.
Stats vector_cut_distance(const tracer::Scene& scene)
{
    std::vector<std::pair<tracer::Point, tracer::Point>> edges;
    for (const auto& shape : scene.shapes)
        for (const auto& ring : shape.rings) {
            const auto line = tracer::flatten_path(ring, 0.05);
            for (std::size_t i = 0; i < line.size(); ++i)
                edges.push_back({line[i], line[(i + 1) % line.size()]});
        }
    if (edges.empty())
        return {};
    const double cell = 16;
    std::map<std::pair<long, long>, std::vector<std::size_t>> grid;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto& [a, b] = edges[i];
        for (long gx = long(std::floor(std::min(a.x, b.x) / cell)); gx <= long(std::floor(std::max(a.x, b.x) / cell)); ++gx)
            for (long gy = long(std::floor(std::min(a.y, b.y) / cell)); gy <= long(std::floor(std::max(a.y, b.y) / cell)); ++gy)
                grid[{gx, gy}].push_back(i);
    }
    const auto segment_distance = [](tracer::Point p, tracer::Point a, tracer::Point b) {
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / std::max(dx * dx + dy * dy, 1e-12), 0.0, 1.0);
        return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
    };
    std::vector<double> values;
    for (const auto& layer : scene.cut_layers)
        for (const auto& ring : layer.rings)
            for (const auto& p : tracer::flatten_path(ring, 0.05)) {
                double best = 1e18;
                const long cx = long(std::floor(p.x / cell)), cy = long(std::floor(p.y / cell));
                for (long r = 0; r < 4096 && best > (r - 1) * cell; ++r)
                    for (long gx = cx - r; gx <= cx + r; ++gx)
                        for (long gy = cy - r; gy <= cy + r; ++gy) {
                            if (std::max(std::abs(gx - cx), std::abs(gy - cy)) != r)
                                continue;
                            const auto it = grid.find({gx, gy});
                            if (it == grid.end())
                                continue;
                            for (const std::size_t e : it->second)
                                best = std::min(best, segment_distance(p, edges[e].first, edges[e].second));
                        }
                values.push_back(best * 25.4 / 96);
            }
    return stats_of(std::move(values));
}

// --- the measures -----------------------------------------------------------

struct CutMeasure {
    Stats signed_mm;       // artwork edge to every cut pixel
    double uncovered = 0;  // share of the cut artwork edge with no cut line near
    bool cut_at_border = false;
};

CutMeasure measure_cut(const Mask& artwork, const Mask& cut, double offset, bool holes, double px_mm)
{
    CutMeasure m;
    const auto sd = signed_distance(artwork);
    std::vector<double> values;
    for (int y = 0; y < cut.height; ++y)
        for (int x = 0; x < cut.width; ++x)
            if (cut.at(x, y)) {
                values.push_back(sd[std::size_t(y) * cut.width + x] * px_mm);
                m.cut_at_border |= x == 0 || y == 0 || x + 1 == cut.width || y + 1 == cut.height;
            }
    m.signed_mm = stats_of(std::move(values));
    // The artwork's edge that a cut line should follow: all of it with holes, else
    // the edge that faces the outside.
    Mask gaps = artwork;
    for (auto& v : gaps.on)
        v = !v;
    const Mask region = holes ? gaps : outside_of(artwork);
    const Mask edge = edge_towards(artwork, region);
    const auto to_cut = distance_to(cut);
    std::size_t n = 0, far = 0;
    const double limit = 1.5 * std::abs(offset) + 1.0;
    for (std::size_t i = 0; i < edge.on.size(); ++i)
        if (edge.on[i]) {
            ++n;
            far += to_cut[i] * px_mm > limit;
        }
    m.uncovered = n ? double(far) / double(n) : 0;
    return m;
}

struct BleedMeasure {
    double reach_mm = 0; // farthest ink outside the cut line
    double gap = 0;      // share of the band [tol, bleed - tol] outside the cut left blank
};

BleedMeasure measure_bleed(const Mask& artwork, const Mask& cut, const Mask& inside, double bleed, double tol,
                           double px_mm)
{
    BleedMeasure b;
    // Beyond the cut lines: outside the outer ones and inside holes.
    Mask outside = make_mask(cut.width, cut.height);
    for (std::size_t i = 0; i < outside.on.size(); ++i)
        outside.on[i] = !cut.on[i] && !inside.on[i];
    const auto to_cut = distance_to(cut);
    std::size_t band = 0, blank = 0;
    for (std::size_t i = 0; i < outside.on.size(); ++i) {
        if (!outside.on[i])
            continue;
        const double d = to_cut[i] * px_mm;
        if (artwork.on[i])
            b.reach_mm = std::max(b.reach_mm, d);
        if (d >= tol && d <= bleed - tol) {
            ++band;
            blank += !artwork.on[i];
        }
    }
    b.gap = band ? double(blank) / double(band) : 0;
    return b;
}

// How far the ink plate reaches outside the artwork, and how deep inside the
// artwork it leaves blank, both in mm.
std::pair<double, double> ink_against_artwork(const Mask& ink, const Mask& artwork, double px_mm)
{
    const auto sd = signed_distance(artwork);
    double out = 0, in = 0;
    for (std::size_t i = 0; i < ink.on.size(); ++i) {
        if (ink.on[i] && sd[i] > 0)
            out = std::max(out, double(sd[i]) * px_mm);
        if (!ink.on[i] && artwork.on[i])
            in = std::max(in, -double(sd[i]) * px_mm);
    }
    return {out, in};
}

// The largest distance from a pixel of one mask to the other, both ways (mm).
double mask_distance(const Mask& a, const Mask& b, double px_mm)
{
    if (a.empty() || b.empty() || a.width != b.width || a.height != b.height)
        return 1e9;
    if (a.count() == 0 || b.count() == 0)
        return a.count() == b.count() ? 0 : 1e9;
    const auto to_a = distance_to(a), to_b = distance_to(b);
    double worst = 0;
    for (std::size_t i = 0; i < a.on.size(); ++i) {
        if (a.on[i])
            worst = std::max(worst, double(to_b[i]));
        if (b.on[i])
            worst = std::max(worst, double(to_a[i]));
    }
    return worst * px_mm;
}

// The SVG rendered at the plates' size: pixels in the cut line's preview colour.
Mask svg_cut(const fs::path& svg, int width, int height, const peer::Scratch& scratch, std::string& why)
{
    const std::string png = scratch.path("svg.png");
    const auto r = peer::run({"rsvg-convert", "-w", std::to_string(width), "-h", std::to_string(height), "-o", png,
                              svg.string()},
                             scratch);
    const auto image = peer::read_png(png);
    if (r.status != 0 || !image) {
        why = "rsvg-convert failed: " + r.output.substr(0, 200);
        return {};
    }
    if (int(image->width) != width || int(image->height) != height) {
        why = "svg size " + std::to_string(image->width) + "x" + std::to_string(image->height);
        return {};
    }
    Mask m = make_mask(width, height);
    for (std::size_t p = 0; p < image->pixel_count(); ++p) {
        const auto* c = image->data.data() + 4 * p;
        const bool magenta = c[0] > 180 && c[1] < 90 && c[2] > 90 && c[2] < 200;
        const bool orange = c[0] > 200 && c[1] > 80 && c[1] < 170 && c[2] < 60;
        m.on[p] = c[3] > 128 && (magenta || orange);
    }
    return m;
}

struct Row {
    std::string design, options, format, cut, cover, crossings, plates, bleed, inks, file, numbers, agree, note;
};

void print_row(const Row& r)
{
    std::printf("%-7s| %-21s| %-4s| %-26s| %-7s| %-5s| %-44s| %-22s| %-20s| %-30s| %-6s| %-10s| %s\n", r.design.c_str(),
                r.options.c_str(), r.format.c_str(), r.cut.c_str(), r.cover.c_str(), r.crossings.c_str(),
                r.plates.c_str(), r.bleed.c_str(), r.inks.c_str(), r.file.c_str(), r.numbers.c_str(), r.agree.c_str(),
                r.note.c_str());
    std::fflush(stdout);
}

std::string join(const std::vector<std::string>& parts, const char* sep = ",")
{
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : sep) + p;
    return out;
}

void check(const Design& d, const Options& o, const fs::path& work)
{
    const fs::path dir = work / (d.name + "_" + std::regex_replace(o.label, std::regex("[^A-Za-z0-9+-.]"), "_"));
    fs::create_directories(dir);
    peer::Scratch scratch("kl-exportcheck");
    Row row;
    row.design = d.name;
    row.options = o.label;
    const fs::path svg_in = dir / (d.name + ".svg");
    peer::write_file(svg_in, design_svg(d));
    fs::path input = svg_in;
    if (o.artwork == 2) {
        input = dir / (d.name + ".pdf");
        if (peer::run({"rsvg-convert", "-f", "pdf", "-o", input.string(), svg_in.string()}, scratch).status != 0) {
            row.note = "could not make the PDF";
            print_row(row);
            return;
        }
    }
    if (!o.artwork) {
        const int w = int(std::lround(d.width_mm / 25.4 * d.ppi)), h = int(std::lround(d.height_mm / 25.4 * d.ppi));
        const std::string raw = scratch.path("raw.png");
        input = dir / (d.name + ".png");
        if (peer::run({"rsvg-convert", "-w", std::to_string(w), "-h", std::to_string(h), "-o", raw, svg_in.string()}, scratch).status != 0
            || peer::run(o.opaque ? std::vector<std::string>{"convert", raw, "-background", "white", "-flatten", "-units", "PixelsPerInch", "-density", std::to_string(int(d.ppi)), input.string()}
                                  : std::vector<std::string>{"convert", raw, "-units", "PixelsPerInch", "-density", std::to_string(int(d.ppi)), input.string()},
                         scratch).status != 0) {
            row.note = "could not make the PNG";
            print_row(row);
            return;
        }
    }
    std::string why;
    if ((o.delete_line && d.delete_mm.x == 0) || (o.straighten && !d.straighten_mm))
        return;
    const auto files = export_design(input, d.ppi, d, o, dir, why);
    if (!files) {
        row.note = "EXPORT FAILED " + why;
        print_row(row);
        return;
    }
    const auto crossings = cut_crossings(files->scene);
    const std::string crossing_text = std::to_string(crossings.self) + "/" + std::to_string(crossings.between);
    auto boxes = pdf_boxes(files->pdf, scratch);
    const double page_w_mm = std::max(d.width_mm, files->scene.page_size.width * 25.4 / 96);
    // About 2400 pixels across the page, unless EXPORT_CHECK_DPI asks for a resolution.
    const char* asked_dpi = std::getenv("EXPORT_CHECK_DPI");
    const int dpi = asked_dpi ? std::clamp(std::atoi(asked_dpi), 20, 2400)
                              : int(std::clamp(25.4 * 2400 / std::max(page_w_mm, d.height_mm), 40.0, 600.0));
    const double px_mm = 25.4 / dpi;
    const double source_mm = o.artwork ? 0 : 25.4 / d.ppi;
    const double tol = files->stroke_mm / 2 + px_mm + source_mm / 2;

    std::optional<Plates> pdf_plates;
    for (const int format : {kl::format_pdf, kl::format_eps}) {
        Row r = row;
        r.crossings = crossing_text;
        r.format = format == kl::format_pdf ? "PDF" : files->eps_as_pdf ? "E>P" : "EPS";
        const bool eps = format == kl::format_eps && !files->eps_as_pdf;
        const fs::path& file = format == kl::format_pdf ? files->pdf : files->eps;
        const std::string bytes = peer::read_file(file);
        if (!eps) {
            const auto q = peer::run({"qpdf", "--check", file.string()}, scratch);
            const bool clean = q.status == 0 && q.output.find("No syntax or stream encoding errors found") != std::string::npos;
            if (format != kl::format_pdf)
                boxes = pdf_boxes(file, scratch);
            r.file = std::string(clean ? "qpdf ok" : "QPDF FAULT") + " " + boxes["MediaBox"];
            if (boxes["MediaBox"] != boxes["TrimBox"])
                r.file += " TRIM " + boxes["TrimBox"];
            const auto bad = bad_numbers(pdf_text(file, scratch));
            r.numbers = bad.empty() ? "ok" : "BAD " + join(bad);
        } else {
            std::smatch bb;
            const bool has_bb = std::regex_search(bytes, bb, std::regex(R"(%%BoundingBox: (-?\d+) (-?\d+) (-?\d+) (-?\d+)\n)"));
            std::vector<std::string> missing;
            for (const char* dsc : {"%!PS-Adobe-3.0 EPSF-3.0", "%%HiResBoundingBox:", "%%EndComments", "%%EOF"})
                if (bytes.find(dsc) == std::string::npos)
                    missing.push_back(dsc);
            r.file = has_bb ? "BB " + bb[1].str() + " " + bb[2].str() + " " + bb[3].str() + " " + bb[4].str() : "NO BoundingBox";
            if (!missing.empty())
                r.file += " MISSING " + join(missing);
            const auto bad = bad_numbers(eps_text(bytes));
            r.numbers = bad.empty() ? "ok" : "BAD " + join(bad);
        }
        std::string gs_why;
        const auto plates = separations(file, eps, dpi, scratch, gs_why);
        if (!plates) {
            r.note = gs_why;
            print_row(r);
            continue;
        }
        r.plates = join(plates->names);
        const std::string cut_name = o.type == 2 ? "PerfCutContour" : "CutContour";
        const auto cut_it = plates->masks.find(cut_name);
        if (plates->artwork.empty()) {
            r.note = "no process plates";
        } else if (cut_it == plates->masks.end() || cut_it->second.count() == 0) {
            r.cut = "no " + cut_name;
        } else {
            const auto m = measure_cut(plates->artwork, cut_it->second, o.offset, o.holes, px_mm);
            r.cut = mm_text(m.signed_mm.min) + " " + mm_text(m.signed_mm.median) + " " + mm_text(m.signed_mm.max) + " ±"
                    + mm_text(tol).substr(1);
            if (format == kl::format_pdf && std::getenv("EXPORT_CHECK_VECTOR")) {
                const Stats v = vector_cut_distance(files->scene);
                r.note = "vector |d| " + mm_text(v.min) + " " + mm_text(v.median) + " " + mm_text(v.max) + " ";
            }
            r.cover = std::to_string(int(std::lround(m.uncovered * 1000)) / 10.0).substr(0, 4) + "%";
            if (m.cut_at_border)
                r.cover += " EDGE";
            if (o.delete_line) {
                std::size_t left = 0, right = 0;
                const Mask& cut = cut_it->second;
                for (int y = 0; y < cut.height; ++y)
                    for (int x = 0; x < cut.width; ++x)
                        if (cut.at(x, y))
                            (x < cut.width / 2 ? left : right)++;
                r.bleed = "cut px left/right " + std::to_string(left) + "/" + std::to_string(right);
            }
            if (o.bleed > 0) {
                const Mask inside = inside_cut_lines(files->scene, cut_it->second.width, cut_it->second.height, dpi, o.holes);
                const auto b = measure_bleed(plates->artwork, cut_it->second, inside, o.bleed, tol, px_mm);
                r.bleed = "reach " + mm_text(b.reach_mm) + " gap " + std::to_string(int(std::lround(b.gap * 1000)) / 10.0).substr(0, 4) + "%";
                if (d.name == "gap05" && plates->masks.contains("Yellow") && plates->masks.contains("Cyan")) {
                    // How far each square's own ink reaches past the middle of the gap
                    // towards the other (negative: it stops short).
                    const Mask& yellow = plates->masks.at("Yellow");
                    const Mask& cyan = plates->masks.at("Cyan");
                    const double middle = 30.0 / px_mm;
                    double yellow_past = -1e9, cyan_past = -1e9;
                    for (int y = int(12 / px_mm); y < int(28 / px_mm); ++y)
                        for (int x = 0; x < yellow.width; ++x) {
                            if (yellow.at(x, y))
                                yellow_past = std::max(yellow_past, (x + 1 - middle) * px_mm);
                            if (cyan.at(x, y))
                                cyan_past = std::max(cyan_past, (middle - x) * px_mm);
                        }
                    r.bleed += " past mid " + mm_text(yellow_past) + "/" + mm_text(cyan_past);
                }
            }
        }
        std::vector<std::string> inks;
        for (const char* ink : {"RUR_White", "RUR_Gloss"}) {
            const auto it = plates->masks.find(ink);
            if (it == plates->masks.end() || plates->artwork.empty())
                continue;
            const auto [out, in] = ink_against_artwork(it->second, plates->artwork, px_mm);
            inks.push_back(std::string(ink[4] == 'W' ? "W" : "G") + " out " + mm_text(out) + " in " + mm_text(in));
        }
        r.inks = join(inks, " ");
        if (format == kl::format_pdf) {
            pdf_plates = plates;
        } else if (pdf_plates) {
            const auto a = std::as_const(pdf_plates->masks).find(cut_name);
            const auto b = plates->masks.find(cut_name);
            double cut_diff = a != pdf_plates->masks.end() && b != plates->masks.end()
                                  ? mask_distance(a->second, b->second, px_mm)
                                  : (a == pdf_plates->masks.end()) == (b == plates->masks.end()) ? 0 : 1e9;
            const double art_diff = mask_distance(edge_towards(pdf_plates->artwork, outside_of(pdf_plates->artwork)),
                                                  edge_towards(plates->artwork, outside_of(plates->artwork)), px_mm);
            r.agree = "c" + mm_text(cut_diff).substr(1) + " a" + mm_text(art_diff).substr(1);
        }
        r.note += files->note.substr(0, 160);
        if (std::getenv("EXPORT_CHECK_STATUS"))
            r.note += " | " + files->status;
        if (!files->bleed_note.empty() && o.bleed > 0)
            r.note = files->bleed_note.substr(0, 160) + " | " + r.note;
        print_row(r);
    }
    // The Cut Only files: nothing but the cut plate, on the same page, where the
    // full file has its cut line.
    for (const int format : {kl::format_pdf, kl::format_eps}) {
        Row c = row;
        c.format = format == kl::format_pdf ? "cPDF" : "cEPS";
        const fs::path& file = format == kl::format_pdf ? files->cut_pdf : files->cut_eps;
        std::string gs_why;
        const auto plates = separations(file, format == kl::format_eps, dpi, scratch, gs_why);
        if (!plates || !pdf_plates) {
            c.note = gs_why;
            print_row(c);
            continue;
        }
        std::vector<std::string> inked;
        for (const auto& name : plates->names)
            if (plates->masks.at(name).count() > 0)
                inked.push_back(name);
        c.plates = "inked: " + join(inked);
        if (format == kl::format_pdf)
            c.file = pdf_boxes(file, scratch)["MediaBox"];
        else {
            std::smatch bb;
            const std::string bytes = peer::read_file(file);
            c.file = std::regex_search(bytes, bb, std::regex(R"(%%BoundingBox: ([^\n]*)\n)")) ? "BB " + bb[1].str() : "NO BoundingBox";
        }
        const std::string cut_name = o.type == 2 ? "PerfCutContour" : "CutContour";
        const auto a = std::as_const(pdf_plates->masks).find(cut_name);
        const auto b = plates->masks.find(cut_name);
        if (a != pdf_plates->masks.end() && b != plates->masks.end())
            c.agree = "c" + mm_text(mask_distance(a->second, b->second, px_mm)).substr(1);
        else if ((a == pdf_plates->masks.end()) != (b == plates->masks.end()))
            c.agree = "CUT PLATE DIFFERS";
        print_row(c);
    }

    // The SVG: rendered at the plates' size, its cut line against the PDF's.
    Row r = row;
    r.format = "SVG";
    // Embedded images are base64 text, not numbers.
    std::string svg_text = peer::read_file(files->svg);
    for (std::size_t at = svg_text.find("\"data:"); at != std::string::npos; at = svg_text.find("\"data:", at + 2)) {
        const std::size_t end = svg_text.find('"', at + 1);
        svg_text.erase(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }
    auto bad_svg = bad_numbers(svg_text);
    const auto bad_paths = bad_path_numbers(svg_text);
    bad_svg.insert(bad_svg.end(), bad_paths.begin(), bad_paths.end());
    r.numbers = bad_svg.empty() ? "ok" : "BAD " + join(bad_svg);
    if (pdf_plates && !pdf_plates->artwork.empty()) {
        std::string svg_why;
        const Mask cut = svg_cut(files->svg, pdf_plates->artwork.width, pdf_plates->artwork.height, scratch, svg_why);
        const std::string cut_name = o.type == 2 ? "PerfCutContour" : "CutContour";
        if (cut.empty())
            r.note = svg_why;
        else if (const auto it = pdf_plates->masks.find(cut_name); it != pdf_plates->masks.end())
            r.agree = "c" + mm_text(mask_distance(cut, it->second, px_mm)).substr(1);
    }
    print_row(r);

    // The PNG: its size against the export width asked, its resolution chunk, and
    // where its artwork lies against the PDF's.
    Row p = row;
    p.format = "PNG";
    const auto png = peer::read_png(files->png);
    if (!png) {
        p.note = "PNG unreadable";
    } else {
        const std::string bytes = peer::read_file(files->png);
        const std::size_t phys = bytes.find("pHYs");
        std::string dpi_text = "no pHYs";
        if (phys != std::string::npos && phys + 12 < bytes.size()) {
            const auto u32 = [&](std::size_t at) {
                return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16)
                       | (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
            };
            dpi_text = std::to_string(int(std::lround(u32(phys + 4) * 0.0254))) + " ppi";
        }
        p.file = std::to_string(png->width) + "x" + std::to_string(png->height) + " asked w " + std::to_string(files->png_width)
                 + ", " + dpi_text;
        if (pdf_plates && !pdf_plates->artwork.empty()) {
            // Bounding boxes of the printed artwork in mm from the page's top left.
            const auto box_of = [](const Mask& m, double mm_per_px) {
                int x0 = m.width, y0 = m.height, x1 = -1, y1 = -1;
                for (int y = 0; y < m.height; ++y)
                    for (int x = 0; x < m.width; ++x)
                        if (m.at(x, y))
                            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                return std::array<double, 4>{x0 * mm_per_px, y0 * mm_per_px, (x1 + 1) * mm_per_px, (y1 + 1) * mm_per_px};
            };
            Mask art = make_mask(int(png->width), int(png->height));
            for (std::size_t i = 0; i < png->pixel_count(); ++i) {
                const auto* c = png->data.data() + 4 * i;
                const bool cut_colour = (c[0] > 180 && c[1] < 90 && c[2] > 90) || (c[0] > 200 && c[1] > 80 && c[1] < 170 && c[2] < 60);
                const bool paper = c[0] > 240 && c[1] > 240 && c[2] > 240; // prints no ink
                art.on[i] = c[3] > 128 && !cut_colour && !paper;
            }
            // The PNG covers the written page: the trim box when the page was enlarged.
            const double page_mm = kl::written_page_size(files->scene).width * 25.4 / 96;
            const auto a = box_of(art, page_mm / png->width);
            const auto b = box_of(pdf_plates->artwork, px_mm);
            double worst = 0;
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::abs(a[k] - b[k]));
            p.agree = "box" + mm_text(worst).substr(1);
        }
    }
    print_row(p);
}

} // namespace

int main(int argc, char** argv)
{
    fs::path keep;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--keep")
            keep = argv[i + 1];
        else if (flag == "--only")
            only = argv[i + 1];
    }
    for (const char* tool : {"gs", "qpdf", "pdfinfo", "rsvg-convert", "convert"})
        if (!peer::have_tool(tool)) {
            std::fprintf(stderr, "export_check needs %s\n", tool);
            return 2;
        }
    peer::Scratch scratch_root("kl-exportcheck-runs");
    const fs::path work = keep.empty() ? scratch_root.dir : keep;
    fs::create_directories(work);
    const Row head{"design", "options", "fmt", "cut mm: min med max ±tol", "uncut", "x s/b", "plates", "bleed", "inks",
                   "file", "nums", "agree mm", "notes"};
    print_row(head);
    for (const auto& d : designs())
        for (const auto& o : option_sets()) {
            const std::string key = d.name + " " + o.label;
            if (!only.empty() && key.find(only) == std::string::npos)
                continue;
            if (o.artwork && !d.vector)
                continue;
            check(d, o, work);
        }
    return 0;
}
