// The sample jobs of the Varov Azar workspace, and the nested sheet written out:
// exported as a PDF file the user chooses, or sent into the Print & Cut folder
// under a free name.
#include "handlers/nest_handlers.h"

#include "app/atomic_write.h"
#include "app/media.h"
#include "document/export.h"
#include "document/save_design.h"
#include "document/settings_status.h"
#include "smartnest/optimiser_status.h"
#include "smartnest/production_queue.h"
#include "tracer/nest/fixtures.h"
#include "tracer/nest/sheet_pdf.h"

#include <QChar>
#include <QString>

#include <charconv>
#include <filesystem>
#include <utility>

namespace kl {

namespace {

using nest_detail::nest_handler;
using tracer::NestDesign;

// Formats for the print and cut log line, with a dot as decimal mark whatever the locale, because
// to_chars ignores it: 1234.56 becomes "1234.6". A value with too many digits for the 64
// characters makes to_chars report an error, and the text is then "0.0".
std::string one_decimal(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0.0");
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

// An L of its own, two arms 10 mm wide, for the narrow-roll sample.
std::vector<tracer::Point> interlocking_l_outline()
{
    // Six corners, the first not repeated at the end. The shape spans 2 to 42 across and 2 to 32
    // down, so 40 by 30 mm overall.
    return {{2, 2}, {42, 2}, {42, 12}, {12, 12}, {12, 32}, {2, 32}};
}

constexpr std::uint64_t kInterlockingCopies = 24;

// The roll a sample job is loaded with. An empty rotation leaves both of the window's rotation
// options as the user set them.
struct SampleMedia {
    Media media;
    std::optional<bool> rotation; // sets both rotation options
};

std::optional<SampleMedia> sample_media(int choice, const Media& current)
{
    // Starts from the current media, so a field that a sample does not name keeps its value:
    // samples 3 and 4 leave the user's choice of units alone.
    Media m = current;
    switch (choice) {
    case 3:
        // Preset 4 lies one past the table in preset_width_mm, so no preset width applies and the
        // width set here is the one that counts.
        m.preset = 4;
        m.width = 75;
        m.left = m.right = m.margin = 5;
        m.gap = 1;
        return SampleMedia{m, std::nullopt};
    case 4:
        m.preset = 4;
        m.width = 300;
        m.left = m.right = m.margin = 10;
        m.gap = 2;
        return SampleMedia{m, true};
    case 5:
        // Preset 0 is the 500 mm entry of preset_width_mm, so preset and width have to be changed
        // together. This is the one sample that also forces millimetres.
        m.preset = 0;
        m.width = 500;
        m.left = m.right = m.margin = 10;
        m.gap = 2;
        m.inches = false;
        return SampleMedia{m, false};
    default:
        return std::nullopt;
    }
}

void load_samples(const HandlerContext&, MainWindow& window, const NestCell& nest, const NestHandlerOptions& options)
{
    const int choice = window.get_nest_sample_choice();
    // Built before the state is borrowed, since choice 5 loads its artwork from the sample folder
    // and can fail.
    auto designs = sample_job_designs(choice, options.sample_folder);
    auto state = nest->borrow_mut();
    // Without its designs the job is not loaded at all: the queue stays as it was.
    if (!designs || designs->empty()) {
        window.set_nest_message(
            qtext(std::string(kSampleMissingPrefix)
                  + (designs ? std::string("the sample has no designs.") : designs.error().message)));
        return;
    }
    // The old queue is replaced from here on, so every check that can refuse the job has to stand
    // above this line.
    state->designs = std::move(*designs);
    // Choices without a roll of their own, such as 1 and 2, give nothing here, and the user's
    // media and rotation options stay.
    if (const auto set = sample_media(choice, state->media)) {
        state->media = set->media;
        if (set->rotation) {
            window.set_nest_allow_rotation(*set->rotation);
            window.set_nest_free_rotation(*set->rotation);
        }
        show_media_preferences(state->media, window);
    }
    // One empty source for each design keeps both lists the same length. The empty pointer is also
    // what makes reopen answer that a sample cannot be edited.
    state->design_sources.assign(state->designs.size(), nullptr);
    // The index pointed into the queue that was just replaced and would now mark an unrelated row.
    state->editing_index.reset();
    stop_optimisation_for_job_change(window, *state);
    window.set_nest_selected_row(0);
    refresh_nest_queue_list(window, *state);
    // Row 0 was selected just above, so its copies are shown. The front entry exists because an
    // empty job was refused earlier.
    window.set_nest_quantity_text(QString::number(state->designs.front().copies));
    window.set_nest_message(qtext(kSampleLoadedText));
}

// What an export or send writes: copies taken while the state is borrowed, so the
// sheet is made from one consistent queue and layout.
struct SheetJob {
    std::vector<NestDesign> designs;
    tracer::NestLayout layout;
};

// The job, or none without a layout; a stale layout gives its notice.
std::optional<std::expected<SheetJob, std::string>> sheet_job(const MainWindow& window, const SmartNestState& state)
{
    // The result has three states: nothing when there is no layout, which both callers pass over
    // silently; an error text when the layout is stale; otherwise the copies to write.
    if (!state.smart_layout)
        return std::nullopt;
    // Compared with what the window shows now, so a sheet nested for other settings is refused
    // rather than written.
    if (auto notice = layout_staleness_notice(window, state, *state.smart_layout))
        return std::unexpected(std::move(*notice));
    return SheetJob{state.designs, *state.smart_layout};
}

// Runs in three stages: copy the job under a short borrow, ask for the path with nothing held,
// then make and write the PDF on a worker, whose landing reports the outcome.
void export_pdf(const HandlerContext& ctx, const NestCell& nest)
{
    std::optional<std::expected<SheetJob, std::string>> job;
    {
        const std::shared_ptr<MainWindow> window = ctx.window();
        if (!window)
            return;
        const auto state = nest->borrow();
        job = sheet_job(*window, *state);
        if (!job)
            return;
        if (!*job) {
            window->set_nest_message(qtext("Not exported: " + job->error()));
            return;
        }
    }

    // The dialog runs a nested event loop (the optimiser's progress step among it),
    // so neither the state nor the window is held while it is open.
    std::optional<std::filesystem::path> path;
    // When this variable is set, its value is the target path and no dialog opens, so an export
    // can run unattended.
    if (auto hook = ctx.doc.environment().get("TESSAVAL_TEST_NEST_EXPORT")) {
        path = std::filesystem::path(*hook);
    } else {
        FileDialogRequest request;
        request.title = "Export Varov Azar PDF";
        request.filters = {{"Production PDF", {"pdf"}}};
        request.proposed_name = "smart-nest.pdf";
        path = ctx.dialogs().save_file(request);
    }
    // A cancelled dialog drops the copied job without a message. Past this point both layers of
    // job are known to hold a value, which the double dereference in the capture relies on.
    if (!path)
        return;

    // Made and written on a worker in line with the other exports: a sheet of many
    // copies, and the disk's flush, held the window up to most of a second.
    run_export_work(ctx.doc, [sheet = std::move(**job), path = *path, ctx]() -> ExportLanding {
        // The worker only records what happened, and at most one of these two is set. The wording
        // and the window update wait for the landing.
        std::optional<std::string> failed;
        std::optional<std::error_code> write_error;
        // The whole PDF is made in memory first, so a failure to build it leaves a file already at
        // the path untouched.
        if (const auto pdf = tracer::write_nested_sheet_pdf(sheet.designs, sheet.layout); !pdf)
            failed = "Export failed: " + pdf.error().message;
        else if (auto written = write_file_atomically(path, *pdf); !written)
            write_error = written.error();
        // Everything is captured by value, because the worker's locals are gone by the time the
        // landing runs.
        return [failed, write_error, path, ctx](const DocumentContext&) {
            const std::string text = failed        ? *failed
                                     : write_error ? report_save_error(ctx.doc, path, *write_error)
                                                   : "Exported " + path_text(path);
            with_window(ctx, [&](MainWindow& w) { w.set_nest_message(qtext(text)); });
        };
    });
}

// Checks in order: a layout, its freshness, a configured folder, a usable folder. Only then is the
// PDF made on a worker, so these refusals reach the user at once.
void send_to_hot_folder(const HandlerContext& ctx, MainWindow& window, const NestCell& nest,
                        const NestHandlerOptions& options)
{
    std::optional<std::expected<SheetJob, std::string>> job;
    {
        const auto state = nest->borrow();
        job = sheet_job(window, *state);
    }
    if (!job)
        return;
    // Captures by reference, so it may only be used before this function returns. The landing
    // defines its own version, which looks the window up again.
    const auto tell = [&](const std::string& text) {
        window.set_nest_message(qtext(text));
        log_and_status(ctx, text);
    };
    if (!*job) {
        window.set_nest_message(qtext("Not sent: " + job->error()));
        return;
    }

    std::optional<std::filesystem::path> folder;
    std::int32_t format = 0;
    {
        // Both settings are copied in a short borrow, so the application state is free again
        // before the status refresh and the folder check.
        const auto app = ctx.app().state->borrow();
        folder = app->settings.print_cut_dir;
        format = app->settings.print_cut_format;
    }
    // An unset folder and an empty path are treated alike.
    if (!folder || folder->empty()) {
        refresh_settings_status(ctx.doc);
        tell(std::string(kNoHotFolderText));
        return;
    }
    // Gives a problem text or nothing. Publishing can still fail later, and the landing handles
    // that separately.
    if (auto problem = check_hot_folder(*folder)) {
        tell(*problem);
        return;
    }
    // Made and published on a worker, as the export is.
    run_export_work(ctx.doc, [sheet = std::move(**job), folder = *folder, format, system = options.hot_folder,
                              ctx]() -> ExportLanding {
        std::optional<std::string> failed;
        // The empty path is only a starting value. The landing tests failed first, so it reads
        // this only after publish_to_hot_folder has assigned it.
        std::expected<std::filesystem::path, HotFolderError> published = std::filesystem::path();
        if (const auto pdf = tracer::write_nested_sheet_pdf(sheet.designs, sheet.layout); !pdf)
            failed = pdf.error().message;
        else
            published = publish_to_hot_folder(folder, nest_hot_folder_name(sheet.designs), *pdf, *system);
        // Taken out here so the landing carries two numbers instead of the whole sheet.
        const std::size_t copies = sheet.layout.instances.size();
        const double length = sheet.layout.length;
        return [failed, published, folder, format, copies, length, ctx](const DocumentContext&) {
            const auto tell = [&](const std::string& text) {
                with_window(ctx, [&](MainWindow& w) { w.set_nest_message(qtext(text)); });
                log_and_status(ctx, text);
            };
            if (failed) {
                tell(*failed);
                return;
            }
            if (!published) {
                // The log gets the raw error with its category and folder, while the user gets the
                // wording from hot_folder_write_error.
                log_line(ctx, "[print & cut] write failed in " + path_text(folder) + ": " + published.error().text
                                  + " (" + std::string(file_error_category_name(published.error().category)) + ")");
                tell(hot_folder_write_error(folder, published.error()));
                return;
            }
            const std::string count = std::to_string(copies);
            // The layout's length is in pixels, hence the division before it is logged as
            // millimetres.
            log_line(ctx, "[print & cut] nested " + path_text(*published) + " \u00b7 " + count + " copies \u00b7 "
                              + one_decimal(length / kPixelsPerMillimetre) + " mm");
            // The name comes from the published path, not from the proposed one, because the file
            // is stored under a free name.
            std::string sent =
                "Sent " + published->filename().string() + " (" + count + " copies) to the Print & Cut folder.";
            if (format == 1)
                sent += " Nested jobs are always sent as PDF.";
            tell(sent);
        };
    });
}

} // namespace

std::string NestHandlerOptions::default_sample_folder() { return tracer::grouped_fixture_folder(); }

// Choices 1 to 5 each have their own job, and any other number gives the built-in shapes. Only
// choice 5 uses the sample folder. A new choice that needs its own roll also needs a case in
// sample_media.
tracer::Result<std::vector<NestDesign>> sample_job_designs(int choice, const std::string& sample_folder)
{
    switch (choice) {
    case 1:
        return tracer::circles_fixture();
    case 2:
        return tracer::builtin_fixture_shapes(true);
    case 3: {
        std::vector<NestDesign> designs;
        designs.push_back(
            tracer::build_benchmark_fixture("Interlocking L", interlocking_l_outline(), kInterlockingCopies, false));
        return designs;
    }
    case 4:
        return tracer::tilted_sticker_fixture();
    case 5:
        return tracer::load_grouped_fixtures_from(
            sample_folder, {{"L artwork", "affinity-L.eps"}, {"Diamond artwork", "affinity-diamond.eps"}});
    default:
        return tracer::builtin_fixture_shapes(false);
    }
}

HotFolderName nest_hot_folder_name(const std::vector<NestDesign>& designs)
{
    // The first design names the whole sheet. With no design the stem is "smart-nest".
    if (designs.empty())
        return hot_folder_name("smart-nest", "pdf");
    const QString name = QString::fromStdString(designs.front().name);
    QString stem;
    // Walks whole code points, so a letter outside the 16-bit range is tested and kept as one
    // character. Each other character becomes one dash: "Star & Moon" gives "Star---Moon-nest".
    for (const char32_t c : name.toUcs4()) {
        if (c == U'_' || QChar::isLetterOrNumber(c))
            stem += QString::fromUcs4(&c, 1);
        else
            stem += QLatin1Char('-');
    }
    return hot_folder_name(utf8(stem) + "-nest", "pdf");
}

namespace nest_detail {

void install_output_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                             const NestHandlerOptions& options)
{
    // The options are captured by value because the callbacks stay in use after this function has
    // returned.
    window.on_load_nest_samples(nest_handler(ctx, "load_nest_samples", nest,
                                             [options](const HandlerContext& c, MainWindow& w, const NestCell& n) {
                                                 load_samples(c, w, n, options);
                                             }));
    // Uses handler, not nest_handler, so that export_pdf fetches the window itself and can let go
    // of it before the dialog opens.
    window.on_export_nest_pdf(handler(ctx, "export_nest_pdf", [nest](const HandlerContext& c) { export_pdf(c, nest); }));
    window.on_send_nest_to_hot_folder(nest_handler(ctx, "send_nest_to_hot_folder", nest,
                                                   [options](const HandlerContext& c, MainWindow& w, const NestCell& n) {
                                                       send_to_hot_folder(c, w, n, options);
                                                   }));
}

} // namespace nest_detail

} // namespace kl
