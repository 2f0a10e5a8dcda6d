// SVG drawings reach the artwork through PDF: librsvg renders the drawing at 96
// per inch onto a cairo PDF surface held in memory, in a child process of its
// own, and that page is imported like any PDF page.
#include <cairo-pdf.h>
#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/import/pdf_import.h"
#include "tracer/import/svg_library.h"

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
            svg::loaded().g_object_unref(object);
    }
};

std::string take_error(GError* error)
{
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        svg::loaded().g_error_free(error);
    return text;
}

// The values of an attribute or a style property in the drawing's text, in order:
// `name="v"`, `name='v'` and `name: v` up to `;`, a quote or `>`.
std::vector<std::string> property_values(std::string_view text, std::string_view name)
{
    std::vector<std::string> out;
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '-' || text[at - 1] == ':'))
            continue; // part of a longer name
        std::size_t i = at + name.size();
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= text.size() || (text[i] != '=' && text[i] != ':'))
            continue;
        const bool attribute = text[i] == '=';
        ++i;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        char quote = 0;
        if (attribute && i < text.size() && (text[i] == '"' || text[i] == '\''))
            quote = text[i++];
        std::size_t end = i;
        while (end < text.size() && (quote ? text[end] != quote : std::string_view(";\"'>").find(text[end]) == std::string_view::npos))
            ++end;
        out.emplace_back(text.substr(i, end - i));
    }
    return out;
}

std::string squeezed_lower(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

// The first family of each font-family the drawing asks for, generic families left out.
std::set<std::string> requested_families(std::string_view svg)
{
    static const std::set<std::string> generic{"serif", "sansserif", "monospace", "cursive", "fantasy", "systemui",
                                               "inherit", "initial"};
    std::set<std::string> out;
    for (const std::string& value : property_values(svg, "font-family")) {
        std::string first = value.substr(0, value.find(','));
        std::erase_if(first, [](char c) { return c == '"' || c == '\'' || c == '&'; });
        first = std::string(first.begin() + static_cast<std::ptrdiff_t>(std::min(first.size(), first.find_first_not_of(" \t"))), first.end());
        while (!first.empty() && std::isspace(static_cast<unsigned char>(first.back())))
            first.pop_back();
        if (first.starts_with("quot;"))
            first.erase(0, 5);
        if (!first.empty() && !generic.contains(squeezed_lower(first)))
            out.insert(first);
    }
    return out;
}

// The fonts the renderer drew the text with: the PDF's font names, subset tags removed.
std::vector<std::string> fonts_used(const std::string& pdf_bytes)
{
    std::vector<std::string> out;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("drawing.pdf", pdf_bytes.data(), pdf_bytes.size());
        for (QPDFObjectHandle object : pdf.getAllObjects()) {
            if (!object.isDictionary() || !object.hasKey("/FontName"))
                continue;
            QPDFObjectHandle name = object.getKey("/FontName");
            if (!name.isName())
                continue;
            std::string text = name.getName().substr(1);
            if (text.size() > 7 && text[6] == '+')
                text.erase(0, 7);
            if (std::find(out.begin(), out.end(), text) == out.end())
                out.push_back(text);
        }
    } catch (const std::exception&) {
        // The page itself is read again by the importer, which reports its faults.
    }
    return out;
}

// Families the drawing asks for that no font the text was drawn with carries:
// the renderer stood another font in for them.
std::vector<FontReplacement> svg_font_replacements(std::string_view svg, const std::string& pdf_bytes)
{
    std::vector<FontReplacement> out;
    const std::vector<std::string> used = fonts_used(pdf_bytes);
    if (used.empty())
        return out;
    for (const std::string& family : requested_families(svg)) {
        const std::string wanted = squeezed_lower(family);
        const bool found = std::any_of(used.begin(), used.end(),
                                       [&](const std::string& u) { return squeezed_lower(u).starts_with(wanted); });
        if (!found)
            out.push_back(FontReplacement{family, used.size() == 1 ? used.front() : "an installed font", false});
    }
    return out;
}

// Linked images the renderer does not load: a web address, a missing file or one
// outside the drawing's folder. They are left out of the drawing without a word
// from the renderer.
std::vector<std::string> unloaded_linked_images(std::string_view svg, const std::filesystem::path& base)
{
    std::vector<std::string> out;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(base.parent_path(), ec);
    for (std::size_t at = svg.find("<image"); at != std::string_view::npos; at = svg.find("<image", at + 1)) {
        const std::size_t end = svg.find('>', at);
        const std::string_view element = svg.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        std::vector<std::string> links = property_values(element, "xlink:href");
        if (links.empty())
            links = property_values(element, "href");
        if (links.empty() || links.front().starts_with("data:"))
            continue;
        const std::string& link = links.front();
        bool loads = false;
        if (link.find("://") == std::string::npos) {
            const std::string local = link.starts_with("file://") ? link.substr(7)
                                      : link.starts_with("file:") ? link.substr(5)
                                                                  : link;
            const std::filesystem::path target = std::filesystem::weakly_canonical(folder / local, ec);
            const auto [f, t] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
            loads = !ec && f == folder.end() && std::filesystem::is_regular_file(target, ec);
        }
        if (!loads)
            out.push_back(link);
    }
    return out;
}

} // namespace

namespace {

// The page the renderer made, and whether its size came from the drawing's
// extents because the file gives none.
struct RenderedPage {
    std::string pdf;
    bool sized_by_extents = false;
};

// The drawing rendered to PDF bytes in this process.
Result<RenderedPage> render_svg_pdf(std::string_view bytes, const std::string& path)
{
    // librsvg resolves references against the base file and loads only files
    // in its folder or below it.
    std::error_code ec;
    std::filesystem::path base = std::filesystem::absolute(path.empty() ? std::filesystem::path("drawing.svg")
                                                                        : std::filesystem::path(path),
                                                           ec);
    const auto library = svg::load();
    if (!library)
        return fail("this SVG file can't be read (" + library.error().message + ")");
    const svg::Library& rsvg = **library;
    GObjectRef base_file{rsvg.g_file_new_for_path(base.c_str())};
    GObjectRef stream{
        rsvg.g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)};
    GError* error = nullptr;
    // Plain casts: the checked cast macros would link the type functions the table stands in for.
    GObjectRef handle{rsvg.rsvg_handle_new_from_stream_sync(static_cast<GInputStream*>(stream.object),
                                                            static_cast<GFile*>(base_file.object),
                                                            RSVG_HANDLE_FLAGS_NONE, nullptr, &error)};
    if (handle.object == nullptr)
        return fail("this SVG file can't be read (" + take_error(error) + ")");
    RsvgHandle* svg = static_cast<RsvgHandle*>(handle.object);
    rsvg.rsvg_handle_set_dpi(svg, 96.0);
    double width = 0, height = 0;
    // Where the page starts in the drawing's units, when its extents make the page.
    double left = 0, top = 0;
    bool sized_by_extents = false;
    if (!rsvg.rsvg_handle_get_intrinsic_size_in_pixels(svg, &width, &height)) {
        gboolean has_viewbox = FALSE;
        RsvgRectangle viewbox{};
        rsvg.rsvg_handle_get_intrinsic_dimensions(svg, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
        if (has_viewbox) {
            width = viewbox.width;
            height = viewbox.height;
        } else {
            // Neither a size in absolute units nor a viewBox: the page is what
            // the drawing paints, all of it (a page at the origin would cut off
            // what lies left of or above it).
            // Without a size the drawing's units are px, whatever the viewport.
            const RsvgRectangle any_viewport{0, 0, 1000, 1000};
            RsvgRectangle ink{}, logical{};
            GError* extent_error = nullptr;
            if (rsvg.rsvg_handle_get_geometry_for_layer(svg, nullptr, &any_viewport, &ink, &logical, &extent_error)) {
                left = ink.x;
                top = ink.y;
                width = ink.width;
                height = ink.height;
                sized_by_extents = std::isfinite(left) && std::isfinite(top);
            } else if (extent_error != nullptr) {
                rsvg.g_error_free(extent_error);
            }
        }
    }
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height) ||
        !std::isfinite(left) || !std::isfinite(top))
        return fail("this SVG file gives no drawing size, so it can't be imported");
    if (width > 200'000 || height > 200'000)
        return fail("this SVG drawing is too large to import");

    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &pdf, width * 0.75, height * 0.75);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 0.75, 0.75);
    RsvgRectangle viewport{0, 0, width, height};
    if (sized_by_extents) {
        cairo_translate(cr, -left, -top);
        viewport = RsvgRectangle{0, 0, std::max(width, left + width), std::max(height, top + height)};
    }
    bool rendered = rsvg.rsvg_handle_render_document(svg, cr, &viewport, &error) != FALSE;
    std::string render_error = rendered ? std::string() : take_error(error);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (!rendered)
        return fail("this SVG file can't be drawn (" + render_error + ")");
    if (status != CAIRO_STATUS_SUCCESS)
        return fail(std::string("this SVG file can't be drawn (") + cairo_status_to_string(status) + ")");
    return RenderedPage{std::move(pdf), sized_by_extents};
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The child's answer: "P" and the PDF bytes, or "E" and the sentence ("X"
// instead of "P" when the drawing's extents gave the page its size).
bool send_answer(int fd, const Result<RenderedPage>& page)
{
    return page ? write_all(fd, page->sized_by_extents ? "X" : "P") && write_all(fd, page->pdf)
                : write_all(fd, "E") && write_all(fd, page.error().message);
}

constexpr std::string_view kRendererStopped = "this SVG file makes the drawing library stop, so it can't be imported";

Result<RenderedPage> cannot_draw(int error)
{
    return fail(std::string("this SVG file can't be drawn (") + std::strerror(error) + ")");
}

// Sends `drawing` to the child (none for a forked one, which has it already),
// then reads its answer until it closes the socket. The child is killed at the
// import's deadline or when the import is cancelled, and always waited for.
Result<RenderedPage> take_answer(pid_t child, int fd, std::string_view drawing, const ImportLimits& limits)
{
    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    std::string answer;
    bool stopped = false;
    bool sending = !drawing.empty();
    if (!sending)
        ::shutdown(fd, SHUT_WR);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline || (limits.cancel && limits.cancel->load())) {
            stopped = true;
            break;
        }
        pollfd entry{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&entry, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (sending) {
            // No SIGPIPE when the child has died: its exit status tells.
            const ssize_t sent = ::send(fd, drawing.data(), drawing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (sent > 0)
                drawing.remove_prefix(static_cast<std::size_t>(sent));
            if (sent <= 0 || drawing.empty()) {
                sending = false;
                ::shutdown(fd, SHUT_WR);
            }
            continue;
        }
        char buffer[65536];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (stopped)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped && limits.cancel && limits.cancel->load())
        return fail(std::string(kImportStopped));
    if (stopped)
        return fail("importing this SVG took too long, so it was stopped");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
        return fail(std::string(kRendererStopped));
    if (answer[0] == 'E')
        return fail(answer.substr(1));
    return RenderedPage{answer.substr(1), answer[0] == 'X'};
}

std::mutex page_program_lock;
std::string page_program;

// The drawing rendered in another process: the renderer library aborts its
// process on some drawings (a panic in its text layout, for one), and a
// hostile file must not end the program.
Result<RenderedPage> render_svg_pdf_apart(std::string_view bytes, const std::string& path, const ImportLimits& limits)
{
    std::string program;
    {
        const std::lock_guard hold(page_program_lock);
        program = page_program;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return cannot_draw(errno);
    if (!program.empty()) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::string option(kSvgPageOption);
        std::string drawing_path = path;
        char* argv[] = {program.data(), option.data(), drawing_path.data(), nullptr};
        pid_t child = 0;
        const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            return cannot_draw(spawned);
        }
        return take_answer(child, fds[0], bytes, limits);
    }
    // Opened here, not in the child: loading a library after a fork of a
    // process with threads can hang on a lock another thread held.
    if (const auto library = svg::load(); !library) {
        ::close(fds[0]);
        ::close(fds[1]);
        return fail("this SVG file can't be read (" + library.error().message + ")");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return cannot_draw(error);
    }
    if (child == 0) {
        ::close(fds[0]);
        ::_exit(send_answer(fds[1], render_svg_pdf(bytes, path)) ? 0 : 1);
    }
    ::close(fds[1]);
    return take_answer(child, fds[0], {}, limits);
}

} // namespace

void render_svg_pages_in(std::string program)
{
    const std::lock_guard hold(page_program_lock);
    page_program = std::move(program);
}

int serve_svg_page(const std::string& path)
{
    std::string drawing;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 1;
        if (got == 0)
            break;
        drawing.append(buffer, static_cast<std::size_t>(got));
    }
    return send_answer(1, render_svg_pdf(drawing, path)) ? 0 : 1;
}

Result<ImportedArtwork> import_svg_bytes(std::string_view bytes, const std::string& path, const ImportLimits& limits,
                                         const SvgLimits& svg_limits, FileSource* files)
{
    std::string inflated;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B) {
        inflated = TRY(inflate_svgz(bytes, svg_limits.max_inflated_bytes));
        bytes = inflated;
    }
    const RenderedPage page = TRY(render_svg_pdf_apart(bytes, path, limits));
    const std::string& pdf = page.pdf;
    ImportedArtwork art = TRY(import_pdf_bytes(pdf, limits, files));
    if (page.sized_by_extents)
        art.warnings.push_back("This SVG gives no drawing size, so its page was made the size of what it draws.");
    art.kind = ArtworkKind::Svg;
    // The page is the renderer's own, written in memory: what the PDF reader
    // repaired in it (the renderer repeats keys in some dictionaries) is no
    // fault of the drawing, and "this PDF" would name a file the user never
    // had. The reader's notes stay for the log.
    std::erase_if(art.warnings, [](const std::string& w) { return w.starts_with(kRepairedPdfWarning); });
    for (FontReplacement& replacement : svg_font_replacements(bytes, pdf))
        if (std::find(art.font_replacements.begin(), art.font_replacements.end(), replacement) == art.font_replacements.end())
            art.font_replacements.push_back(std::move(replacement));
    // Linked images resolve against the drawing's own file, as the renderer resolves them.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::absolute(
        path.empty() ? std::filesystem::path("drawing.svg") : std::filesystem::path(path), ec);
    const std::vector<std::string> unloaded = unloaded_linked_images(bytes, base);
    if (!unloaded.empty()) {
        std::string list;
        for (std::size_t i = 0; i < unloaded.size() && i < 3; ++i)
            list += (i ? ", " : "") + unloaded[i];
        if (unloaded.size() > 3)
            list += ", …";
        art.warnings.push_back(unloaded.size() == 1
                                   ? "1 linked image of this SVG could not be loaded and was left out (" + list + ")."
                                   : std::to_string(unloaded.size()) +
                                         " linked images of this SVG could not be loaded and were left out (" + list + ").");
    }
    return art;
}

} // namespace tracer::import
