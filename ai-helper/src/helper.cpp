/*
 * Carries the helper from its arguments to its exit status. helper_main loads the runtime and the
 * models, writes a ready line, then runs the self-test or hands over to serve_requests. That loop
 * reads a line, checks its encoding and passes it to answer_request, which parses the JSON and
 * dispatches it. The sessions are the state shared between requests: an encode leaves there what
 * later decodes need. A failed request gets an error line and the loop goes on, while a failed
 * start writes a line naming its stage and ends the program.
 */
#include "helper.h"

#include "encode.h"
#include "platform_names.h"
#include "runtime.h"
#include "selftest.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

namespace tessaval {

using tracer::fail;

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start)
{
    // A steady clock is not moved by changes to the system time. The cast truncates, so 1.9 ms
    // counts as 1.
    const auto d = Clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

json::Object error_line(std::string_view text)
{
    json::Object line;
    line.set("error", json::string(text)).set("ok", json::boolean(false));
    return line;
}

json::Object stage_error(std::string_view text, std::string_view stage)
{
    // set returns a reference to the temporary line; returning by value copies it before the
    // temporary is gone.
    return error_line(text).set("stage", json::string(stage));
}

json::Object cmd_error(std::string_view cmd, std::string_view text)
{
    return error_line(text).set("cmd", json::string(cmd));
}

// The whole file, read-only; the picture file may still be open in the main program.
tracer::Result<std::vector<std::uint8_t>> read_picture(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    // Created only once the descriptor is known to be good, so close never gets -1, and every
    // return below releases the file.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Only a regular file has a size worth testing. Anything else, or a failed fstat, goes on to
    // the read, and helper_encode checks the byte count then.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) != kPictureBytes) {
        // The size alone decides; a wrong file is not read in full to say so.
        return fail("expected " + std::to_string(kPictureBytes) + " bytes of RGB, got " +
                    std::to_string(st.st_size));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kPictureBytes);
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            // A signal interrupted the read before it got any data; trying again loses nothing.
            if (errno == EINTR)
                continue;
            // The message is built from errno before closer runs, so the close cannot change it.
            return fail(std::strerror(errno));
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

json::Object handle_encode(ModelSessions& sessions, const nlohmann::json& request)
{
    // Started before the file is read, so "ms" covers the read as well as the model run.
    const auto start = Clock::now();
    // Stays empty when "rgb" is absent or not a string; open then fails and its message becomes
    // the answer.
    std::string path;
    if (request.is_object()) {
        const auto it = request.find("rgb");
        if (it != request.end() && it->is_string())
            path = it->get<std::string>();
    }
    auto bytes = read_picture(path);
    if (!bytes)
        return cmd_error("encode", bytes.error().message);
    if (auto done = helper_encode(sessions, *bytes); !done)
        return cmd_error("encode", done.error().message);
    json::Object line;
    line.set("cmd", json::string("encode")).set("ms", json::uint(elapsed_ms(start))).set("ok", json::boolean(true));
    return line;
}

json::Object handle_decode(ModelSessions& sessions, const nlohmann::json& request)
{
    const auto start = Clock::now();
    // A request without usable points gives an empty list, which helper_decode refuses with "no
    // points".
    const auto points = read_points(request);
    auto result = helper_decode(sessions, points);
    if (!result)
        return cmd_error("decode", result.error().message);
    // Taken before the line is built, so the time to write the logits as base64 is left out.
    const std::uint64_t ms = elapsed_ms(start);
    json::Object line;
    // 196608 logits give a count of 3, at 65536 to a plane. The scores and the object score become
    // null where they are not finite.
    line.set("best", json::uint(result->best_index))
        .set("cmd", json::string("decode"))
        .set("count", json::uint(result->masks.size() / kMaskPlane))
        .set("iou", json::f32_array(result->scores))
        .set("logits", json::base64_floats_string(result->masks))
        .set("ms", json::uint(ms))
        .set("object_score", json::f32(sessions.last_object_score))
        .set("ok", json::boolean(true))
        .set("size", json::uint(kMaskSide));
    return line;
}

// The next code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view s, std::size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 following
    // bytes. E3 80 80 has two, starts from 3 and ends as 0x3000. There is no bounds check, so a
    // sequence cut short must have been refused by is_valid_utf8 beforehand.
    const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    char32_t cp = b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

void FileLineSink::write_line(std::string_view text)
{
    // The lock spans text, newline and flush, so lines from two threads cannot mix. Without the
    // flush a line could sit in the buffer while the reader waits for it.
    const std::lock_guard guard(lock_);
    (void)std::fwrite(text.data(), 1, text.size(), file_);
    (void)std::fputc('\n', file_);
    (void)std::fflush(file_);
}

void write_json_line(LineSink& out, const json::Object& value) { out.write_line(value.text()); }

std::vector<Point> read_points(const nlohmann::json& request)
{
    std::vector<Point> points;
    if (!request.is_object())
        return points;
    const auto it = request.find("points");
    if (it == request.end() || !it->is_array())
        return points;
    for (const auto& item : *it) {
        // Elements after the third are ignored.
        if (!item.is_array() || item.size() < 3)
            continue;
        const auto& x = item[0];
        const auto& y = item[1];
        const auto& label = item[2];
        // Coordinates may be whole or fractional, but a label written as 1.0 is parsed as floating
        // point and its point is skipped.
        if (!x.is_number() || !y.is_number() || !label.is_number_integer())
            continue;
        std::int64_t value = 0;
        if (label.is_number_unsigned()) {
            const auto u = label.get<std::uint64_t>();
            // A label of 2^63 or more does not fit the signed type; the point is dropped so that
            // it cannot wrap to a negative label.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                continue;
            value = static_cast<std::int64_t>(u);
        } else {
            value = label.get<std::int64_t>();
        }
        points.push_back(Point{static_cast<float>(x.get<double>()), static_cast<float>(y.get<double>()), value});
    }
    return points;
}

bool is_valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        char32_t min = 0;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII; leads
        // above F4 would pass 0x10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + extra, so a sequence cut off by the end of the
        // line is refused before it is read.
        if (i + extra >= s.size())
            return false;
        char32_t cp = b0 & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Catches what the lead byte alone cannot show: E0 80 80 decodes to 0, below the minimum
        // 0x800, and ED A0 80 decodes to the surrogate 0xD800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool is_blank(std::string_view line)
{
    // An empty line never enters the loop and counts as blank.
    std::size_t i = 0;
    while (i < line.size())
        if (!is_unicode_space(next_code_point(line, i)))
            return false;
    return true;
}

std::optional<json::Object> answer_request(ModelSessions& sessions, std::string_view line, bool& quit)
{
    if (is_blank(line))
        return std::nullopt;
    nlohmann::json request;
    try {
        request = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
        // Syntax errors and numbers too large for a double ("1e999") alike.
        std::string_view message = e.what();
        // Drop the library's "[json.exception.<kind>.N] " tag; keep where and what.
        if (const auto close = message.find("] "); message.starts_with("[") && close != std::string_view::npos)
            message.remove_prefix(close + 2);
        // message points into the exception's own text, so it is copied into the line while the
        // handler still holds the exception.
        return error_line("bad request: " + std::string(message));
    }
    // A request that is not an object, or whose "cmd" is not a string, leaves this empty and ends
    // at "unknown command".
    std::string cmd;
    if (request.is_object()) {
        const auto it = request.find("cmd");
        if (it != request.end() && it->is_string())
            cmd = it->get<std::string>();
    }
    if (cmd == "quit") {
        quit = true;
        return std::nullopt;
    }
    if (cmd == "encode")
        return handle_encode(sessions, request);
    if (cmd == "decode")
        return handle_decode(sessions, request);
    return error_line("unknown command " + cmd);
}

void serve_requests(ModelSessions& sessions, std::FILE* in, LineSink& out)
{
    char* buffer = nullptr;
    std::size_t capacity = 0;
    bool quit = false;
    while (!quit) {
        // getline reuses and grows one buffer, so line is valid only until the next call. The
        // buffer is freed once, after the loop, whichever way it ends.
        const ssize_t n = ::getline(&buffer, &capacity, in);
        if (n < 0)
            break;
        std::string_view line(buffer, static_cast<std::size_t>(n));
        // A last line without a newline is still answered. A carriage return is removed only when
        // it stood before a newline.
        if (line.ends_with('\n')) {
            line.remove_suffix(1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
        }
        // Bad encoding ends the whole loop without an answer, unlike bad JSON, which gets an error
        // line. The check has to come before is_blank, which decodes without testing.
        if (!is_valid_utf8(line))
            break;
        if (auto answer = answer_request(sessions, line, quit))
            write_json_line(out, *answer);
    }
    std::free(buffer);
}

int helper_main(std::span<const std::string_view> args, std::FILE* in, LineSink& out, std::FILE* err)
{
    auto options = parse_helper_options(args);
    if (!options) {
        write_json_line(out, stage_error(options.error().message, "args"));
        return kExitArgs;
    }
    preload_directml(options->runtime_dir);
    // "load_ms" counts from here, so it includes the runtime, the environment and any DirectML
    // attempt that failed before the CPU one.
    const auto load_start = Clock::now();

    const auto library = resolve_runtime_library(options->runtime_dir / kRuntimeLibraryName);
    auto runtime = Runtime::load(library);
    if (!runtime) {
        write_json_line(out, stage_error("ONNX Runtime could not be loaded from " + library.string() +
                                             ": " + runtime.error().message,
                                         "runtime"));
        return kExitRuntime;
    }
    if (auto env = (*runtime)->create_environment("tessaval-ai"); !env) {
        write_json_line(out, stage_error(env.error().message, "load"));
        return kExitLoad;
    }
    auto sessions = load_model_sessions(*runtime, *options);
    // Only a "dml:" device gets a second try. The notice goes to err so that out carries nothing
    // but JSON lines; if the CPU fails too, the error line gives the CPU's message.
    if (!sessions && options->device.starts_with("dml:")) {
        std::fprintf(err, "DirectML unavailable; retrying on CPU: %s\n", sessions.error().message.c_str());
        std::fflush(err);
        // A copy with only the device changed, so threads, level and config apply to the retry as
        // well.
        HelperOptions cpu = *options;
        cpu.device = "cpu";
        sessions = load_model_sessions(*runtime, cpu);
    }
    if (!sessions) {
        write_json_line(out, stage_error(sessions.error().message, "load"));
        return kExitLoad;
    }

    json::Object io;
    io.set("decoder_inputs", json::string_array(describe_io(sessions->decoder.inputs)))
        .set("decoder_outputs", json::string_array(describe_io(sessions->decoder.outputs)))
        .set("encoder_inputs", json::string_array(describe_io(sessions->encoder.inputs)))
        .set("encoder_outputs", json::string_array(describe_io(sessions->encoder.outputs)));
    json::Object ready;
    ready.set("backend", json::string(sessions->backend_label))
        .set("io", io.raw())
        .set("load_ms", json::uint(elapsed_ms(load_start)))
        .set("ok", json::boolean(true))
        .set("stage", json::string("ready"));
    // Goes out before any request is read, and before the self-test's line.
    write_json_line(out, ready);

    if (options->selftest) {
        // The self-test's outcome is told by its line alone; the exit status is kExitOk either
        // way.
        write_json_line(out, run_selftest(*sessions));
        return kExitOk;
    }
    serve_requests(*sessions, in, out);
    return kExitOk;
}

} // namespace tessaval
