// What the tests of exporting, sending and saving share: a document context over a
// recording window with a fixed environment, a scratch folder, hand-made scenes
// (a traced job with a cut line and special inks) and small PDF files built here
// and imported by the engine (a filled rectangle, optionally the file's own cut
// line and a printing stamp annotation).
#pragma once

#include "../support/doc_fixtures.h"
#include "../support/pdf_file.h"
#include "../support/squares_drawing.h"
#include "app/atomic_write.h"
#include "app/log_status.h"
#include "document/document_state.h"
#include "document/tracing.h"
#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/pdf_import.h"
#include "tracer/layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kl::testing {

// A traced job on a w x h page: one orange rectangle inset by a tenth, a CutContour
// line around it, and the inks when asked.
inline tracer::Scene traced_job(double w, double h, bool cut = true, bool white = false)
{
    tracer::Scene scene;
    scene.page_size = {w, h};
    tracer::SceneShape shape;
    shape.rings = {square(w * 0.1, h * 0.1, w * 0.9, h * 0.9)};
    shape.fill = tracer::SceneColour::rgb(255, 128, 0);
    scene.shapes = {shape};
    if (cut)
        scene.cut_layers = {*tracer::new_cut_layer("CutContour", {square(w * 0.05, h * 0.05, w * 0.95, h * 0.95)})};
    if (white)
        scene.ink_layers = {*tracer::new_ink_layer({square(w * 0.2, h * 0.2, w * 0.5, h * 0.8)}, {}, false)};
    return scene;
}

struct ArtworkPdfOptions {
    int width_pt = 200;
    int height_pt = 100;
    int own_cut_lines = 0;     // CutContour rectangles stroked around the artwork
    bool stamp = false;        // a printing stamp annotation
    bool text = false;         // a line of text, which EPS can't keep
    int rotate = 0;            // the page's Rotate entry
};

// A red rectangle at (20, 20)-(100, 80) pt.
inline std::string artwork_pdf(const ArtworkPdfOptions& o)
{
    std::string content = "1 0 0 rg 20 20 80 60 re f\n";
    for (int i = 0; i < o.own_cut_lines; ++i)
        content += "/CS0 CS 1 SCN 1 w " + std::to_string(10 - 2 * i) + " " + std::to_string(10 - 2 * i) + " "
                   + std::to_string(100 + 4 * i) + " " + std::to_string(80 + 4 * i) + " re S\n";
    if (o.text)
        content += "BT /F1 12 Tf 30 40 Td (Hi) Tj ET\n";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(o.width_pt) + " "
                             + std::to_string(o.height_pt)
                             + "] /Contents 4 0 R /Resources << /ColorSpace << /CS0 [/Separation /CutContour "
                               "/DeviceCMYK 5 0 R] >> /Font << /F1 7 0 R >> >>"
                             + (o.stamp ? " /Annots [6 0 R]" : "")
                             + (o.rotate ? " /Rotate " + std::to_string(o.rotate) : "") + " >>";
    return pdf_file({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        page,
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>",
        "<< /Type /Annot /Subtype /Stamp /Rect [150 60 190 90] /F 4 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    });
}

inline tracer::import::ImportedArtwork import_artwork(const ArtworkPdfOptions& o)
{
    auto art = tracer::import::import_pdf_bytes(artwork_pdf(o));
    if (!art) {
        ADD_FAILURE() << "the fixture PDF did not import: " << art.error().message;
        return {};
    }
    return std::move(*art);
}

// The real atomic write, except that writing the bytes fails with the given error
// (a full drive, for one).
class FailingWrites final : public AtomicWriteSystem {
public:
    explicit FailingWrites(std::errc error) : error_(std::make_error_code(error)) {}
    std::expected<int, std::error_code> create(const std::filesystem::path& path) override
    {
        return real().create(path);
    }
    std::error_code write_all(int, std::span<const std::byte>) override { return error_; }
    std::error_code flush(int fd) override { return real().flush(fd); }
    std::error_code close(int fd) override { return real().close(fd); }
    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        return real().rename(from, to);
    }
    void remove(const std::filesystem::path& path) override { real().remove(path); }
    long process_id() const override { return real().process_id(); }

private:
    static AtomicWriteSystem& real() { return posix_atomic_write_system(); }
    std::error_code error_;
};

// The names in a folder, sorted.
inline std::vector<std::string> folder_entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DocFixture {
public:
    DocFixture()
    {
        window = std::make_shared<RecordingMainWindow>();
        Settings settings = default_settings(env);
        settings.output_dir = dir / "out";
        ctx = make_document_context(make_app_context(window, settings));
        ctx.env = &env;
    }

    // The opened source: its path and resolution.
    void open_source(const std::filesystem::path& path, double ppi)
    {
        SourceImage source;
        source.path = path;
        source.ppi = ppi;
        ctx.drawings->borrow_mut()->source_image = std::move(source);
    }

    void set_output(tracer::Scene scene) { ctx.document->borrow_mut()->output_scene = OutputScene{std::move(scene), {}}; }

    // Imported artwork as the document, its page as the output scene with the
    // given extra cut layers.
    void open_artwork(tracer::import::ImportedArtwork art, const std::filesystem::path& path,
                      std::vector<tracer::CutLayer> cut_layers = {})
    {
        const auto shared = std::make_shared<const tracer::import::ImportedArtwork>(std::move(art));
        auto scene = tracer::import::artwork_to_scene(*shared, {}, false).value_or(tracer::Scene{});
        scene.cut_layers = std::move(cut_layers);
        {
            auto doc = ctx.document->borrow_mut();
            doc->artwork = shared;
            auto prepared = std::make_shared<PreparedScene>();
            prepared->removal_mask.assign(shared->objects.size(), 0);
            doc->prepared = prepared;
        }
        open_source(path, 96);
        set_output(std::move(scene));
    }

    // Files are written on workers, as the program writes them: the tasks wait
    // here until settle() runs them and the result pump reports them.
    void write_on_workers()
    {
        ctx.long_work_on_workers = true;
        ctx.run_task = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }
    void settle()
    {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.erase(tasks.begin());
            task();
            pump_worker_results(ctx);
        }
    }

    std::string status() const { return window->get_status_text().toStdString(); }
    std::vector<std::string> log() const { return ctx.app.state->borrow()->log_lines; }
    bool logged(const std::string& line) const
    {
        for (const auto& l : log())
            if (l == line)
                return true;
        return false;
    }
    std::string log_text() const
    {
        std::string all;
        for (const auto& l : log())
            all += l + "\n";
        return all;
    }

    ScratchDir dir;
    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    std::vector<std::function<void()>> tasks;
};

} // namespace kl::testing
