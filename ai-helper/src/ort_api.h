// Our own binding of the few ONNX Runtime C API entries the helper calls.
//
// The runtime is loaded at run time and ships no header, so the types are opaque
// declarations and every call goes through the function table that OrtGetApiBase
// hands out. The position of an entry in that table is part of the runtime's stable
// ABI (entries are only ever appended), so each entry we use is named by its index
// below together with its C signature. tests/runtime/binding_test.cpp proves them
// against the real library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaval::ort {

// Opaque runtime objects.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtAllocator;

// The table version we ask for: the oldest runtime we accept (1.24) serves it.
inline constexpr std::uint32_t kApiVersion = 24;

enum OrtErrorCode : int { ORT_OK = 0, ORT_FAIL = 1, ORT_INVALID_ARGUMENT = 2 };
enum OrtLoggingLevel : int { ORT_LOGGING_LEVEL_WARNING = 2, ORT_LOGGING_LEVEL_ERROR = 3 };
enum ExecutionMode : int { ORT_SEQUENTIAL = 0, ORT_PARALLEL = 1 };
enum OrtAllocatorType : int { OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
enum OrtMemType : int { OrtMemTypeDefault = 0 };
enum GraphOptimizationLevel : int {
    ORT_DISABLE_ALL = 0,
    ORT_ENABLE_BASIC = 1,
    ORT_ENABLE_EXTENDED = 2,
    ORT_ENABLE_LAYOUT = 3,
    ORT_ENABLE_ALL = 99,
};
enum ONNXType : int {
    ONNX_TYPE_UNKNOWN = 0,
    ONNX_TYPE_TENSOR = 1,
    ONNX_TYPE_SEQUENCE = 2,
    ONNX_TYPE_MAP = 3,
    ONNX_TYPE_OPAQUE = 4,
    ONNX_TYPE_SPARSETENSOR = 5,
    ONNX_TYPE_OPTIONAL = 6,
};
enum ONNXTensorElementDataType : int {
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
};

struct OrtApiBase {
    const void* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};
using GetApiBaseFn = const OrtApiBase* (*)();

// Exported beside OrtGetApiBase: the CPU provider with or without its arena.
using AppendCpuProviderFn = OrtStatus* (*)(OrtSessionOptions*, int use_arena);

// One table entry: its index and its C signature.
template <std::size_t Index, typename Signature>
struct Entry {
    static constexpr std::size_t index = Index;
    using type = Signature;
};

using CreateStatus = Entry<0, OrtStatus*(OrtErrorCode, const char*)>;
using GetErrorCode = Entry<1, OrtErrorCode(const OrtStatus*)>;
using GetErrorMessage = Entry<2, const char*(const OrtStatus*)>;
using CreateEnv = Entry<3, OrtStatus*(OrtLoggingLevel, const char*, OrtEnv**)>;
using CreateSession =
    Entry<7, OrtStatus*(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>;
using Run = Entry<9, OrtStatus*(OrtSession*, const OrtRunOptions*, const char* const*,
                                const OrtValue* const*, std::size_t, const char* const*,
                                std::size_t, OrtValue**)>;
using CreateSessionOptions = Entry<10, OrtStatus*(OrtSessionOptions**)>;
using SetSessionExecutionMode = Entry<13, OrtStatus*(OrtSessionOptions*, ExecutionMode)>;
using DisableMemPattern = Entry<17, OrtStatus*(OrtSessionOptions*)>;
using SetSessionGraphOptimizationLevel =
    Entry<23, OrtStatus*(OrtSessionOptions*, GraphOptimizationLevel)>;
using SetIntraOpNumThreads = Entry<24, OrtStatus*(OrtSessionOptions*, int)>;
using SessionGetInputCount = Entry<30, OrtStatus*(const OrtSession*, std::size_t*)>;
using SessionGetOutputCount = Entry<31, OrtStatus*(const OrtSession*, std::size_t*)>;
using SessionGetInputTypeInfo =
    Entry<33, OrtStatus*(const OrtSession*, std::size_t, OrtTypeInfo**)>;
using SessionGetOutputTypeInfo =
    Entry<34, OrtStatus*(const OrtSession*, std::size_t, OrtTypeInfo**)>;
using SessionGetInputName =
    Entry<36, OrtStatus*(const OrtSession*, std::size_t, OrtAllocator*, char**)>;
using SessionGetOutputName =
    Entry<37, OrtStatus*(const OrtSession*, std::size_t, OrtAllocator*, char**)>;
using CreateRunOptions = Entry<39, OrtStatus*(OrtRunOptions**)>;
using CreateTensorAsOrtValue = Entry<48, OrtStatus*(OrtAllocator*, const std::int64_t*,
                                                    std::size_t, ONNXTensorElementDataType,
                                                    OrtValue**)>;
using CreateTensorWithDataAsOrtValue =
    Entry<49, OrtStatus*(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*,
                         std::size_t, ONNXTensorElementDataType, OrtValue**)>;
using IsTensor = Entry<50, OrtStatus*(const OrtValue*, int*)>;
using GetTensorMutableData = Entry<51, OrtStatus*(OrtValue*, void**)>;
using CastTypeInfoToTensorInfo =
    Entry<55, OrtStatus*(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo**)>;
using GetOnnxTypeFromTypeInfo = Entry<56, OrtStatus*(const OrtTypeInfo*, ONNXType*)>;
using GetTensorElementType =
    Entry<60, OrtStatus*(const OrtTensorTypeAndShapeInfo*, ONNXTensorElementDataType*)>;
using GetDimensionsCount = Entry<61, OrtStatus*(const OrtTensorTypeAndShapeInfo*, std::size_t*)>;
using GetDimensions =
    Entry<62, OrtStatus*(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t)>;
using GetSymbolicDimensions =
    Entry<63, OrtStatus*(const OrtTensorTypeAndShapeInfo*, const char**, std::size_t)>;
using GetTensorShapeElementCount =
    Entry<64, OrtStatus*(const OrtTensorTypeAndShapeInfo*, std::size_t*)>;
using GetTensorTypeAndShape = Entry<65, OrtStatus*(const OrtValue*, OrtTensorTypeAndShapeInfo**)>;
using CreateCpuMemoryInfo = Entry<69, OrtStatus*(OrtAllocatorType, OrtMemType, OrtMemoryInfo**)>;
using AllocatorFree = Entry<76, OrtStatus*(OrtAllocator*, void*)>;
using GetAllocatorWithDefaultOptions = Entry<78, OrtStatus*(OrtAllocator**)>;
using ReleaseEnv = Entry<92, void(OrtEnv*)>;
using ReleaseStatus = Entry<93, void(OrtStatus*)>;
using ReleaseMemoryInfo = Entry<94, void(OrtMemoryInfo*)>;
using ReleaseSession = Entry<95, void(OrtSession*)>;
using ReleaseValue = Entry<96, void(OrtValue*)>;
using ReleaseRunOptions = Entry<97, void(OrtRunOptions*)>;
using ReleaseTypeInfo = Entry<98, void(OrtTypeInfo*)>;
using ReleaseTensorTypeAndShapeInfo = Entry<99, void(OrtTensorTypeAndShapeInfo*)>;
using ReleaseSessionOptions = Entry<100, void(OrtSessionOptions*)>;
using AddSessionConfigEntry = Entry<130, OrtStatus*(OrtSessionOptions*, const char*, const char*)>;
using AddRunConfigEntry = Entry<165, OrtStatus*(OrtRunOptions*, const char*, const char*)>;
using GetExecutionProviderApi = Entry<195, OrtStatus*(const char*, std::uint32_t, const void**)>;

// The DirectML provider's own table (provider name "DML"); its first entry appends
// the provider for an adapter index.
using DmlAppendExecutionProvider = Entry<0, OrtStatus*(OrtSessionOptions*, int)>;

// A function table as the runtime hands it out.
class Table {
public:
    Table() = default;
    explicit Table(const void* table) : entries_(static_cast<const AnyFn*>(table)) {}

    template <typename E>
    typename E::type* get() const
    {
        return reinterpret_cast<typename E::type*>(entries_[E::index]);
    }

    explicit operator bool() const { return entries_ != nullptr; }

private:
    using AnyFn = void (*)();
    const AnyFn* entries_ = nullptr;
};

} // namespace tessaval::ort
