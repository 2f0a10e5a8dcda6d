// Stand-in helpers for the client's tests: small shell scripts that play the
// helper's side of the exchange, found through TESSAVAL_AI_SIDECAR.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace aipkg::testing {

class FakeHelper {
public:
    // `body` is the script after "#!/bin/sh"; it sees the arguments as "$@".
    explicit FakeHelper(const std::string& body);
    ~FakeHelper();
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& program() const { return program_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path program_;
};

// A script line that writes `json` as one line on standard output.
std::string say(const std::string& json);

// The bytes of little-endian floats in standard base64, as a decode answer's "logits".
std::string base64_of(const std::vector<float>& values);

inline const char* kReadyLine = R"J({"ok":true,"stage":"ready","backend":"CPU (2 threads)","load_ms":1,"io":{"x":1}})J";

} // namespace aipkg::testing
