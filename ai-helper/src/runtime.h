// Loading ONNX Runtime at run time: the shared library from the runtime folder, its
// version check, the API table and the helper's environment, plus small owners for
// the runtime objects so that every path releases what it created.
#pragma once

#include "ort_api.h"

#include <tracer/error.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tessaval {

using tracer::Result;

// Preloads the graphics provider's library from the runtime folder when it is there.
// Cannot fail; the provider itself is chosen later, per session.
void preload_directml(const std::filesystem::path& runtime_dir);

// The library path the helper loads: absolute paths unchanged, a relative one joined
// to the helper's own folder when such a file exists there.
std::filesystem::path resolve_runtime_library(const std::filesystem::path& path);

// The loaded runtime. It stays loaded for the life of the process (the runtime's own
// threads and the environment must outlive every session), so it is never unloaded
// once the checks pass.
class Runtime {
public:
    // Loads the library at `library` and checks it; the error is the reason text of
    // the "runtime" start-up line (without the "could not be loaded from" prefix).
    static Result<std::shared_ptr<Runtime>> load(const std::filesystem::path& library);

    // Creates the environment under `name`; needed before any session.
    Result<void> create_environment(const char* name);

    const ort::Table& api() const { return api_; }
    ort::OrtEnv* env() const { return env_; }
    const std::string& version() const { return version_; }
    ort::AppendCpuProviderFn append_cpu_provider() const { return append_cpu_; }
    ort::OrtAllocator* allocator() const { return allocator_; }
    const ort::OrtMemoryInfo* cpu_memory() const { return cpu_memory_; }

    // The runtime's message of a failed call, and the status released. Empty for OK.
    std::string take_error(ort::OrtStatus* status) const;
    // A failed call as a Result.
    Result<void> check(ort::OrtStatus* status) const;

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() = default;

private:
    Runtime() = default;

    void* handle_ = nullptr;
    ort::Table api_;
    std::string version_;
    ort::AppendCpuProviderFn append_cpu_ = nullptr;
    ort::OrtEnv* env_ = nullptr;
    ort::OrtAllocator* allocator_ = nullptr;
    ort::OrtMemoryInfo* cpu_memory_ = nullptr;
};

// Owner of one runtime object, released through the table entry E.
template <typename T, typename ReleaseEntry>
class Owned {
public:
    Owned() = default;
    Owned(const Runtime* rt, T* p) : rt_(rt), p_(p) {}
    Owned(Owned&& o) noexcept : rt_(o.rt_), p_(o.p_) { o.p_ = nullptr; }
    Owned& operator=(Owned&& o) noexcept
    {
        if (this != &o) {
            reset();
            rt_ = o.rt_;
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset()
    {
        if (p_ != nullptr)
            rt_->api().get<ReleaseEntry>()(p_);
        p_ = nullptr;
    }

private:
    const Runtime* rt_ = nullptr;
    T* p_ = nullptr;
};

using SessionPtr = Owned<ort::OrtSession, ort::ReleaseSession>;
using SessionOptionsPtr = Owned<ort::OrtSessionOptions, ort::ReleaseSessionOptions>;
using RunOptionsPtr = Owned<ort::OrtRunOptions, ort::ReleaseRunOptions>;
using ValuePtr = Owned<ort::OrtValue, ort::ReleaseValue>;
using TypeInfoPtr = Owned<ort::OrtTypeInfo, ort::ReleaseTypeInfo>;
using ShapeInfoPtr = Owned<ort::OrtTensorTypeAndShapeInfo, ort::ReleaseTensorTypeAndShapeInfo>;

} // namespace tessaval
