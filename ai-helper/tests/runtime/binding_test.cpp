// Proves our binding of the runtime's function table against the real library: each
// entry we call is checked through what it does.
#include "runtime.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tessaval {
namespace {

TEST(HelperBinding, VersionAndStatusEntries)
{
    auto rt = testing::shared_runtime();
    ASSERT_TRUE(rt);
    // The pinned package's runtime (package.json).
    EXPECT_EQ(rt->version(), "1.30.0");
    const auto& api = rt->api();
    // Made by hand so that its code and text are known, which lets the getters be checked without
    // provoking a real failure.
    ort::OrtStatus* status = api.get<ort::CreateStatus>()(ort::ORT_INVALID_ARGUMENT, "made here");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(api.get<ort::GetErrorCode>()(status), ort::ORT_INVALID_ARGUMENT);
    // The status is released by this call and must not be used after it.
    EXPECT_EQ(rt->take_error(status), "made here"); // GetErrorMessage, then ReleaseStatus
    // The runtime reports success as a null status, so null has to give an empty text and not be
    // dereferenced.
    EXPECT_EQ(rt->take_error(nullptr), "");
    EXPECT_NE(rt->env(), nullptr);
    EXPECT_NE(rt->allocator(), nullptr);
    EXPECT_NE(rt->append_cpu_provider(), nullptr);
}

TEST(HelperBinding, TensorEntriesRoundTrip)
{
    auto rt = testing::shared_runtime();
    ASSERT_TRUE(rt);
    const auto& api = rt->api();
    // Declared before value and so destroyed after it: the tensor points into this buffer and must
    // not outlive it.
    std::vector<float> data{1, 2, 3, 4, 5, 6};
    const std::vector<std::int64_t> dims{1, 2, 3};
    ort::OrtValue* raw = nullptr;
    ASSERT_TRUE(rt->check(api.get<ort::CreateTensorWithDataAsOrtValue>()(
        rt->cpu_memory(), data.data(), data.size() * sizeof(float), dims.data(), dims.size(),
        ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw)));
    ValuePtr value(rt.get(), raw);
    int is_tensor = 0;
    ASSERT_TRUE(rt->check(api.get<ort::IsTensor>()(raw, &is_tensor)));
    EXPECT_EQ(is_tensor, 1);
    ort::OrtTensorTypeAndShapeInfo* info_raw = nullptr;
    ASSERT_TRUE(rt->check(api.get<ort::GetTensorTypeAndShape>()(raw, &info_raw)));
    // Owns the shape handle from here; the calls below use info_raw as a borrowed pointer.
    ShapeInfoPtr info(rt.get(), info_raw);
    std::size_t rank = 0, count = 0;
    ort::ONNXTensorElementDataType type{};
    ASSERT_TRUE(rt->check(api.get<ort::GetDimensionsCount>()(info_raw, &rank)));
    ASSERT_TRUE(rt->check(api.get<ort::GetTensorShapeElementCount>()(info_raw, &count)));
    ASSERT_TRUE(rt->check(api.get<ort::GetTensorElementType>()(info_raw, &type)));
    // The rank has to be known first, because GetDimensions fills a buffer whose length the caller
    // gives.
    std::vector<std::int64_t> got(rank);
    ASSERT_TRUE(rt->check(api.get<ort::GetDimensions>()(info_raw, got.data(), rank)));
    EXPECT_EQ(got, dims);
    // 1 * 2 * 3 = 6, the number of floats in data.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(type, ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    void* p = nullptr;
    ASSERT_TRUE(rt->check(api.get<ort::GetTensorMutableData>()(raw, &p)));
    EXPECT_EQ(p, data.data()); // over our buffer, not a copy

    // A tensor the runtime allocates, with a dimension of length 0.
    const std::int64_t empty_dims[] = {1, 0, 4};
    ort::OrtValue* empty = nullptr;
    ASSERT_TRUE(rt->check(api.get<ort::CreateTensorAsOrtValue>()(
        rt->allocator(), empty_dims, 3, ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &empty)));
    // Nothing is read from this tensor, which has 1 * 0 * 4 = 0 elements; the point is that it can
    // be made and then released when owned goes out of scope.
    ValuePtr owned(rt.get(), empty);
}

TEST(HelperBinding, OptionEntriesAcceptAndRefuse)
{
    auto rt = testing::shared_runtime();
    ASSERT_TRUE(rt);
    const auto& api = rt->api();
    ort::OrtSessionOptions* raw = nullptr;
    ASSERT_TRUE(rt->check(api.get<ort::CreateSessionOptions>()(&raw)));
    // Released at the end of the test, also when an assertion below returns early.
    SessionOptionsPtr options(rt.get(), raw);
    EXPECT_TRUE(rt->check(api.get<ort::SetIntraOpNumThreads>()(raw, 2)));
    EXPECT_TRUE(rt->check(api.get<ort::DisableMemPattern>()(raw)));
    EXPECT_TRUE(rt->check(api.get<ort::SetSessionExecutionMode>()(raw, ort::ORT_SEQUENTIAL)));
    EXPECT_TRUE(rt->check(api.get<ort::SetSessionGraphOptimizationLevel>()(raw, ort::ORT_ENABLE_ALL)));
    EXPECT_TRUE(rt->check(api.get<ort::AddSessionConfigEntry>()(raw, "session.use_env_allocators", "1")));
    // An empty key is refused by the runtime itself. This shows that a failing status arrives as
    // an error with a text; the wording is left open.
    auto refused = rt->check(api.get<ort::AddSessionConfigEntry>()(raw, "", "x"));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().message.empty());
    // Run options have their own handle and their own config call, separate from the session's.
    ort::OrtRunOptions* run = nullptr;
    ASSERT_TRUE(rt->check(api.get<ort::CreateRunOptions>()(&run)));
    RunOptionsPtr run_options(rt.get(), run);
    EXPECT_TRUE(rt->check(api.get<ort::AddRunConfigEntry>()(run, "memory.enable_memory_arena_shrinkage", "cpu:0")));
}

TEST(HelperBinding, GraphicsProviderIsReportedMissingHere)
{
    auto rt = testing::shared_runtime();
    ASSERT_TRUE(rt);
    const void* dml = nullptr;
    // The lookup has to fail with a status and not a crash, since the start-up fallback to the
    // processor builds on this error; its text appears in the fallback notice.
    auto result = rt->check(rt->api().get<ort::GetExecutionProviderApi>()("DML", ort::kApiVersion, &dml));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Specified provider is not supported.");
}

TEST(HelperRuntimeLoading, ReasonsNameWhatFailed)
{
    testing::ScratchDir scratch;
    // Nothing is created at this path, so dlopen has no file to open.
    const auto missing = scratch.path() / "libonnxruntime.so.1";
    auto none = Runtime::load(missing);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.starts_with("dlopen failed: ")) << none.error().message;
    EXPECT_NE(none.error().message.find(missing.string()), std::string::npos) << none.error().message;

    // This library opens but lacks the symbol, so the reason must differ from a failed dlopen.
    auto no_entry = Runtime::load(TESSAVAL_FAKE_NO_ENTRY);
    ASSERT_FALSE(no_entry);
    EXPECT_NE(no_entry.error().message.find("OrtGetApiBase is not present"), std::string::npos);

    auto old = Runtime::load(TESSAVAL_FAKE_OLD_RUNTIME);
    ASSERT_FALSE(old);
    // The whole message is compared: it names the file, the version found and the lowest one
    // accepted. 1.23.2 is one minor version short of 1.24.
    EXPECT_EQ(old.error().message, std::string(TESSAVAL_FAKE_OLD_RUNTIME) +
                                       " is ONNX Runtime version \"1.23.2\", but version 1.24 or later is needed");
}

TEST(HelperRuntimeLoading, RelativePathsPreferTheHelpersFolder)
{
    EXPECT_EQ(resolve_runtime_library("/abs/lib.so"), "/abs/lib.so");
    // No such file lies in the helper's folder, so the relative path comes back unchanged.
    EXPECT_EQ(resolve_runtime_library("no/such/lib.so"), "no/such/lib.so");
    // On Linux this link names the running program. Its bare file name is thus a relative path
    // sure to exist in the program's folder, and it has to resolve to the full path.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(resolve_runtime_library(self.filename()), self);
}

} // namespace
} // namespace tessaval
