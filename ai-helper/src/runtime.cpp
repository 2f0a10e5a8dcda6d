/*
 * Finds, loads and checks the ONNX Runtime library, then creates the objects that sessions depend
 * on. Runtime::load opens the library, verifies its version and takes the function table;
 * create_environment must follow before env(), allocator() or cpu_memory() return anything but
 * null. Every later call through the table can turn its status into text or a Result with
 * take_error and check.
 */
#include "runtime.h"

#include "platform_names.h"

#include <dlfcn.h>

#include <charconv>
#include <system_error>
#include <unistd.h>

namespace tessaval {

namespace fs = std::filesystem;
using tracer::fail;

void preload_directml(const fs::path& runtime_dir)
{
    // Libraries loaded later by name are not searched for in the runtime folder on
    // this platform (there is no per-process search folder); the runtime itself is
    // loaded by full path. The provider library, when present, stays loaded.
    std::error_code ec;
    const fs::path lib = runtime_dir / kDirectMlLibraryName;
    // With the error_code overload, a missing folder or file simply reads as false instead of
    // throwing.
    if (fs::is_regular_file(lib, ec))
        (void)dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
}

fs::path resolve_runtime_library(const fs::path& path)
{
    if (path.is_absolute())
        return path;
    std::error_code ec;
    // The link names the running executable, so the result does not depend on the current
    // directory. If it cannot be read, or no such file lies beside the executable, the path stays
    // relative and dlopen applies its own search rules.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / path;
        if (fs::exists(beside, ec))
            return beside;
    }
    return path;
}

namespace {

// The minor number of "major.minor.patch", or -1 when it is not a number.
int minor_version(std::string_view text)
{
    const auto dot = text.find('.');
    if (dot == std::string_view::npos)
        return -1;
    std::string_view rest = text.substr(dot + 1);
    // The patch part is optional: "1.24.0" and "1.24" both give 24, while "1.24rc" gives -1
    // because characters are left over.
    rest = rest.substr(0, rest.find('.'));
    int value = -1;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty())
        return -1;
    return value;
}

} // namespace

Result<std::shared_ptr<Runtime>> Runtime::load(const fs::path& library)
{
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return fail(std::string("dlopen failed: ") + (why ? why : "unknown reason"));
    }
    // For failures after dlopen succeeded: closes the library, then returns the reason.
    auto unload_with = [&](std::string reason) {
        dlclose(handle);
        return fail(std::move(reason));
    };
    auto* get_base = reinterpret_cast<ort::GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
    if (get_base == nullptr)
        return unload_with("the entry point OrtGetApiBase is not present in " + library.string());
    const ort::OrtApiBase* base = get_base();
    const char* version_text = base != nullptr ? base->GetVersionString() : nullptr;
    // Copied because the text lies in the library's own memory, which dlclose may unmap before the
    // message is used.
    const std::string version = version_text != nullptr ? version_text : "";
    if (minor_version(version) < 24)
        return unload_with(library.string() + " is ONNX Runtime version \"" + version +
                           "\", but version 1.24 or later is needed");
    const void* table = base->GetApi(ort::kApiVersion);
    if (table == nullptr)
        return unload_with(library.string() + " does not offer API version 24");

    // The constructor is private, so make_shared could not reach it.
    std::shared_ptr<Runtime> rt(new Runtime());
    rt->handle_ = handle;
    rt->api_ = ort::Table(table);
    rt->version_ = version;
    // Optional export: the pointer may be null, and callers must test it.
    rt->append_cpu_ = reinterpret_cast<ort::AppendCpuProviderFn>(
        dlsym(handle, "OrtSessionOptionsAppendExecutionProvider_CPU"));
    return rt;
}

Result<void> Runtime::create_environment(const char* name)
{
    if (env_ != nullptr)
        return {};
    TRY(check(api_.get<ort::CreateEnv>()(ort::ORT_LOGGING_LEVEL_WARNING, name, &env_)));
    TRY(check(api_.get<ort::GetAllocatorWithDefaultOptions>()(&allocator_)));
    TRY(check(api_.get<ort::CreateCpuMemoryInfo>()(ort::OrtArenaAllocator, ort::OrtMemTypeDefault,
                                                   &cpu_memory_)));
    return {};
}

std::string Runtime::take_error(ort::OrtStatus* status) const
{
    if (status == nullptr)
        return {};
    const char* text = api_.get<ort::GetErrorMessage>()(status);
    // The text belongs to the status, so it is copied before the release.
    std::string message = text != nullptr ? text : "";
    api_.get<ort::ReleaseStatus>()(status);
    // An empty result means success to callers, so a failure must always carry some text.
    if (message.empty())
        message = "ONNX Runtime reported an error without a message";
    return message;
}

Result<void> Runtime::check(ort::OrtStatus* status) const
{
    if (status == nullptr)
        return {};
    return fail(take_error(status));
}

} // namespace tessaval
