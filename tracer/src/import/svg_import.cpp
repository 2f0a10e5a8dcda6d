// SVG drawings reach the artwork through PDF: librsvg renders the drawing at 96
// per inch onto a cairo PDF surface held in memory, and that page is imported
// like any PDF page.
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>

#include "tracer/import/pdf_import.h"

namespace tracer::import {

namespace {

Result<std::string> inflate_svgz(std::string_view bytes, std::size_t cap)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail("this SVGZ file can't be unpacked");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[65536];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return fail("this SVGZ file is damaged and can't be unpacked");
        }
        std::size_t got = sizeof buffer - stream.avail_out;
        if (out.size() + got > cap) {
            inflateEnd(&stream);
            return fail("this SVGZ file unpacks to more than " + std::to_string(cap >> 20) +
                        " MB and can't be imported");
        }
        out.append(buffer, got);
        if (status == Z_OK && got == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            return fail("this SVGZ file is cut short and can't be unpacked");
        }
    }
    inflateEnd(&stream);
    return out;
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct GObjectRef {
    gpointer object = nullptr;
    ~GObjectRef()
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};

std::string take_error(GError* error)
{
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

} // namespace

Result<ImportedArtwork> import_svg_bytes(std::string_view bytes, const std::string& path, const ImportLimits& limits,
                                         const SvgLimits& svg_limits, FileSource* files)
{
    std::string inflated;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B) {
        inflated = TRY(inflate_svgz(bytes, svg_limits.max_inflated_bytes));
        bytes = inflated;
    }
    // librsvg resolves references against the base file and loads only files
    // in its folder or below it.
    std::error_code ec;
    std::filesystem::path base = std::filesystem::absolute(path.empty() ? std::filesystem::path("drawing.svg")
                                                                        : std::filesystem::path(path),
                                                           ec);
    GObjectRef base_file{g_file_new_for_path(base.c_str())};
    GObjectRef stream{g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)};
    GError* error = nullptr;
    GObjectRef handle{rsvg_handle_new_from_stream_sync(G_INPUT_STREAM(stream.object), G_FILE(base_file.object),
                                                       RSVG_HANDLE_FLAGS_NONE, nullptr, &error)};
    if (handle.object == nullptr)
        return fail("this SVG file can't be read (" + take_error(error) + ")");
    RsvgHandle* svg = RSVG_HANDLE(handle.object);
    rsvg_handle_set_dpi(svg, 96.0);
    double width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(svg, &width, &height)) {
        gboolean has_viewbox = FALSE;
        RsvgRectangle viewbox{};
        rsvg_handle_get_intrinsic_dimensions(svg, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
        if (has_viewbox) {
            width = viewbox.width;
            height = viewbox.height;
        }
    }
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return fail("this SVG file gives no drawing size, so it can't be imported");
    if (width > 200'000 || height > 200'000)
        return fail("this SVG drawing is too large to import");

    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &pdf, width * 0.75, height * 0.75);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 0.75, 0.75);
    RsvgRectangle viewport{0, 0, width, height};
    bool rendered = rsvg_handle_render_document(svg, cr, &viewport, &error) != FALSE;
    std::string render_error = rendered ? std::string() : take_error(error);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (!rendered)
        return fail("this SVG file can't be drawn (" + render_error + ")");
    if (status != CAIRO_STATUS_SUCCESS)
        return fail(std::string("this SVG file can't be drawn (") + cairo_status_to_string(status) + ")");
    ImportedArtwork art = TRY(import_pdf_bytes(pdf, limits, files));
    art.kind = ArtworkKind::Svg;
    return art;
}

} // namespace tracer::import
