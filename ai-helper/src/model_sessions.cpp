/*
 * Opens the encoder and decoder model files as inference sessions and records the name and type
 * text of their inputs and outputs. load_model_sessions calls choose_execution_provider once per
 * file; that fills the session options, creates the session and hands it to describe_session,
 * which lists the ports. Statuses that decide success go through Runtime::check and end the load
 * with an error; those that only affect descriptive text or an optional setting go through
 * take_error, which releases them and lets the work go on. The Runtime needs its environment
 * created beforehand, because env() and allocator() are used here.
 */
#include "model_sessions.h"

#include <sched.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tessaval {

namespace fs = std::filesystem;
using tracer::fail;

namespace {

// The table is indexed by the enum's numeric value, so its order must not change: 1 gives "float"
// and 7 gives "int64". A value past the last entry, such as 17, becomes "type 17" instead of a
// read beyond the array; a negative one turns into a huge size_t and goes the same way.
std::string element_type_name(ort::ONNXTensorElementDataType type)
{
    static constexpr const char* names[] = {
        "undefined", "float", "uint8", "int8", "uint16", "int16", "int32", "int64",
        "string", "bool", "float16", "double", "uint32", "uint64", "complex64",
        "complex128", "bfloat16"};
    const auto i = static_cast<std::size_t>(type);
    if (i < std::size(names))
        return names[i];
    return "type " + std::to_string(i);
}

// The text is descriptive only, so a failed kind query or cast yields a coarser word, "unknown" or
// "tensor", and does not stop the session from opening.
std::string describe_type(const Runtime& rt, const ort::OrtTypeInfo* info)
{
    const auto& api = rt.api();
    ort::ONNXType kind = ort::ONNX_TYPE_UNKNOWN;
    if (!rt.take_error(api.get<ort::GetOnnxTypeFromTypeInfo>()(info, &kind)).empty())
        return "unknown";
    if (kind != ort::ONNX_TYPE_TENSOR) {
        static constexpr const char* kinds[] = {"unknown", "tensor", "sequence", "map",
                                                "opaque", "sparse tensor", "optional"};
        const auto i = static_cast<std::size_t>(kind);
        return i < std::size(kinds) ? kinds[i] : "unknown";
    }
    // The cast gives a view into `info`, not a new object, so it gets no owner here and is valid
    // only while `info` lives.
    const ort::OrtTensorTypeAndShapeInfo* tensor = nullptr;
    if (!rt.take_error(api.get<ort::CastTypeInfoToTensorInfo>()(info, &tensor)).empty() ||
        tensor == nullptr)
        return "tensor";
    ort::ONNXTensorElementDataType element = ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t rank = 0;
    (void)rt.take_error(api.get<ort::GetTensorElementType>()(tensor, &element));
    (void)rt.take_error(api.get<ort::GetDimensionsCount>()(tensor, &rank));
    std::vector<std::int64_t> dims(rank);
    std::vector<const char*> symbols(rank, nullptr);
    (void)rt.take_error(api.get<ort::GetDimensions>()(tensor, dims.data(), rank));
    (void)rt.take_error(api.get<ort::GetSymbolicDimensions>()(tensor, symbols.data(), rank));
    std::string text = "tensor(" + element_type_name(element) + ")[";
    for (std::size_t i = 0; i < rank; ++i) {
        if (i > 0)
            text += ',';
        // A negative size marks a dimension that is not fixed; its symbolic name is used when
        // there is one, else "?". Sizes {-1, 3, 1024, 1024} with "batch_size" as first symbol give
        // "[batch_size,3,1024,1024]", and rank 0 gives "[]".
        if (dims[i] >= 0)
            text += std::to_string(dims[i]);
        else if (symbols[i] != nullptr && symbols[i][0] != '\0')
            text += symbols[i];
        else
            text += '?';
    }
    text += ']';
    return text;
}

using NameEntry = ort::OrtStatus* (*)(const ort::OrtSession*, std::size_t, ort::OrtAllocator*,
                                      char**);
using InfoEntry = ort::OrtStatus* (*)(const ort::OrtSession*, std::size_t, ort::OrtTypeInfo**);

// Serves inputs and outputs alike: the caller passes the count with the matching pair of table
// functions. Ports keep the session's index order, and the first failing query discards the list.
Result<std::vector<SessionPort>> list_ports(const Runtime& rt, const ort::OrtSession* session,
                                            std::size_t count, NameEntry name_of,
                                            InfoEntry info_of)
{
    std::vector<SessionPort> ports;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        TRY(rt.check(name_of(session, i, rt.allocator(), &name)));
        // The runtime allocated the name, so it is copied into the port first and then given back
        // to the same allocator.
        SessionPort port{name, {}};
        (void)rt.take_error(rt.api().get<ort::AllocatorFree>()(rt.allocator(), name));
        ort::OrtTypeInfo* raw = nullptr;
        TRY(rt.check(info_of(session, i, &raw)));
        TypeInfoPtr info(&rt, raw);
        port.type = describe_type(rt, info.get());
        ports.push_back(std::move(port));
    }
    return ports;
}

// Takes ownership of the session, so an early return on a failed query also releases it.
Result<Session> describe_session(const Runtime& rt, SessionPtr session)
{
    const auto& api = rt.api();
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    TRY(rt.check(api.get<ort::SessionGetInputCount>()(session.get(), &inputs)));
    TRY(rt.check(api.get<ort::SessionGetOutputCount>()(session.get(), &outputs)));
    Session result;
    result.inputs = TRY(list_ports(rt, session.get(), inputs, api.get<ort::SessionGetInputName>(),
                                   api.get<ort::SessionGetInputTypeInfo>()));
    result.outputs =
        TRY(list_ports(rt, session.get(), outputs, api.get<ort::SessionGetOutputName>(),
                       api.get<ort::SessionGetOutputTypeInfo>()));
    // Moved only now, because the queries above still use session.get().
    result.session = std::move(session);
    return result;
}

std::optional<ort::GraphOptimizationLevel> optimisation_level(std::string_view name)
{
    if (name == "disable")
        return ort::ORT_DISABLE_ALL;
    if (name == "basic")
        return ort::ORT_ENABLE_BASIC;
    if (name == "extended")
        return ort::ORT_ENABLE_EXTENDED;
    if (name == "layout")
        return ort::ORT_ENABLE_LAYOUT;
    if (name == "all")
        return ort::ORT_ENABLE_ALL;
    return std::nullopt;
}

// The adapter index after "dml:": a signed 32-bit decimal, sign optional.
std::optional<int> adapter_index(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Requiring a digit here matters because from_chars accepts a minus sign itself: without it
    // "+-5" would be read as -5. It also refuses a lone sign and empty text.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    // 64 bits let the magnitude be read before its sign is applied: 2147483648 does not fit an
    // int, yet "-2147483648" is a valid result while "2147483648" is refused below.
    std::int64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

bool is_directml(std::string_view device) { return device.starts_with("dml:"); }

} // namespace

unsigned default_thread_count()
{
    // Asks for the affinity mask and not the machine's processor count, so a process pinned to 6
    // of 32 processors gets 6 threads.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 4;
    const int count = CPU_COUNT(&set);
    if (count <= 0)
        return 4;
    return count > 16 ? 16u : static_cast<unsigned>(count);
}

std::vector<std::string> describe_io(const std::vector<SessionPort>& ports)
{
    std::vector<std::string> texts;
    texts.reserve(ports.size());
    for (const auto& port : ports)
        texts.push_back(port.name + " " + port.type);
    return texts;
}

Result<ChosenSession> choose_execution_provider(const std::shared_ptr<Runtime>& runtime,
                                                const fs::path& model,
                                                const HelperOptions& options)
{
    const Runtime& rt = *runtime;
    const auto& api = rt.api();
    ort::OrtSessionOptions* raw_options = nullptr;
    TRY(rt.check(api.get<ort::CreateSessionOptions>()(&raw_options)));
    // The owner releases the options on every return path; raw_options stays usable as a plain
    // alias until the function ends.
    SessionOptionsPtr session_options(&rt, raw_options);

    if (options.opt_level) {
        const auto level = optimisation_level(*options.opt_level);
        if (!level)
            return fail("unknown optimisation level " + *options.opt_level);
        TRY(rt.check(api.get<ort::SetSessionGraphOptimizationLevel>()(raw_options, *level)));
    }
    for (const auto& [key, value] : options.config)
        TRY(rt.check(api.get<ort::AddSessionConfigEntry>()(raw_options, key.c_str(), value.c_str())));

    std::string label;
    if (is_directml(options.device)) {
        // Drops the four characters of "dml:", so "dml:1" selects adapter 1, while "dml:" alone
        // leaves empty text and is refused.
        const auto index = adapter_index(std::string_view(options.device).substr(4));
        if (!index)
            return fail("bad adapter index");
        // DirectML does not support memory patterns or parallel execution, so both are switched
        // off before the session is created.
        TRY(rt.check(api.get<ort::DisableMemPattern>()(raw_options)));
        TRY(rt.check(api.get<ort::SetSessionExecutionMode>()(raw_options, ort::ORT_SEQUENTIAL)));
        const void* dml = nullptr;
        TRY(rt.check(api.get<ort::GetExecutionProviderApi>()("DML", ort::kApiVersion, &dml)));
        if (dml == nullptr)
            return fail("the DirectML provider interface is not available");
        const ort::Table dml_api(dml);
        TRY(rt.check(dml_api.get<ort::DmlAppendExecutionProvider>()(raw_options, *index)));
        label = "DirectML (adapter " + std::to_string(*index) + ")";
    } else {
        // Counted in 64 bits because the option may exceed an int; the value handed to the runtime
        // is capped at the largest int instead of wrapping to a negative number.
        const std::uint64_t threads = options.threads.value_or(default_thread_count());
        const int intra = threads > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                              ? std::numeric_limits<int>::max()
                              : static_cast<int>(threads);
        TRY(rt.check(api.get<ort::SetIntraOpNumThreads>()(raw_options, intra)));
        // The runtime adds its CPU provider by itself, with the arena on; appending it explicitly
        // with 0 turns the arena off. The export may be absent, and a failure is dropped, since
        // the session can still run with the default provider.
        if (!options.arena && rt.append_cpu_provider() != nullptr)
            (void)rt.take_error(rt.append_cpu_provider()(raw_options, 0));
        label = "CPU (" + std::to_string(threads) + " threads)";
    }

    std::error_code ec;
    // Checked ahead of CreateSession so that a missing model gets a plain message with its path.
    // The error_code overload keeps a file system error from throwing.
    if (!fs::exists(model, ec))
        return fail("File at `" + model.string() + "` does not exist");
    ort::OrtSession* raw_session = nullptr;
    TRY(rt.check(api.get<ort::CreateSession>()(rt.env(), model.c_str(), raw_options, &raw_session)));
    // The raw session gets its owner in the same expression, so it is released if describing it
    // fails.
    Session session = TRY(describe_session(rt, SessionPtr(&rt, raw_session)));
    return ChosenSession{std::move(session), std::move(label)};
}

// Both files are opened with the same options, so the encoder's label speaks for both sessions. If
// the decoder fails to open, the encoder's session is released on return.
Result<ModelSessions> load_model_sessions(const std::shared_ptr<Runtime>& runtime,
                                          const HelperOptions& options)
{
    ModelSessions sessions;
    // The owners inside hold only a plain Runtime pointer; this shared pointer keeps the Runtime
    // alive for them.
    sessions.runtime = runtime;
    auto encoder = TRY(choose_execution_provider(runtime, options.model_dir / kEncoderFile, options));
    auto decoder = TRY(choose_execution_provider(runtime, options.model_dir / kDecoderFile, options));
    sessions.encoder = std::move(encoder.session);
    sessions.decoder = std::move(decoder.session);
    sessions.backend_label = std::move(encoder.label);

    const Runtime& rt = *runtime;
    ort::OrtRunOptions* raw_run = nullptr;
    TRY(rt.check(rt.api().get<ort::CreateRunOptions>()(&raw_run)));
    sessions.run_options = RunOptionsPtr(&rt, raw_run);
    // Asks the runtime to give unused arena memory back after a run. The entry names the CPU
    // arena, so it is left out for DirectML.
    if (options.shrink && !is_directml(options.device))
        TRY(rt.check(rt.api().get<ort::AddRunConfigEntry>()(
            raw_run, "memory.enable_memory_arena_shrinkage", "cpu:0")));
    // NaN stands for no score yet; the field has no initialiser of its own.
    sessions.last_object_score = std::numeric_limits<float>::quiet_NaN();
    return sessions;
}

} // namespace tessaval
