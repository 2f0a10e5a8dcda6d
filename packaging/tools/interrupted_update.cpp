// For the installed-package check: stages a release signed with the test
// suite's key that changes the nest samples of an installed program folder,
// starts installing it and stops the process dead once the first changed file
// is in place, as a power cut would. The folder is left holding the update's
// journal and a mix of old and new files, which the installed updater's
// recovery must undo. Never installed.
//
//   interrupted_update INSTALL_FOLDER STAGING_FOLDER
// Exits with 0 when the install was stopped half-way, 1 otherwise.
#include "update/journaled_apply.h"
#include "update/json.h"
#include "update/mutation_hooks.h"
#include "update/records.h"
#include "update/update_run.h"

#include "test_signing.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using update::JsonArray;
using update::JsonObject;
using update::JsonValue;

int fail(const std::string& text)
{
    std::fprintf(stderr, "interrupted_update: %s\n", text.c_str());
    return 1;
}

bool write_file(const fs::path& path, const std::string& bytes)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return !ec && out.good();
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

JsonValue file_entry(const std::string& path, const update::FileDigest& digest)
{
    JsonObject entry;
    entry.emplace("path", path);
    entry.emplace("sha256", digest.sha256);
    entry.emplace("size", digest.size);
    return entry;
}

JsonValue component(const std::string& id, JsonArray files)
{
    JsonObject c;
    c.emplace("id", id);
    c.emplace("version", "1");
    c.emplace("files", std::move(files));
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: interrupted_update INSTALL_FOLDER STAGING_FOLDER");
    const fs::path install = argv[1];
    const fs::path staging = argv[2];

    const auto manifest = update::read_payload_manifest(install);
    if (!manifest || !*manifest)
        return fail("no installed program in " + install.string());
    const auto installed = update::parse_version((*manifest)->version);
    if (!installed)
        return fail("the installed version " + (*manifest)->version + " doesn't read");
    const std::string version = std::to_string(installed->major) + "." + std::to_string(installed->minor) + "." +
                                std::to_string(installed->patch + 1);

    // The program itself unchanged (a release always carries it), every sample changed.
    const auto program = update::hash_file(install / "kestraline");
    if (!program)
        return fail("can't read the installed program: " + program.error().message());
    std::vector<fs::path> samples;
    for (const auto& e : fs::directory_iterator(install / "nest_samples"))
        samples.push_back(e.path());
    std::sort(samples.begin(), samples.end());
    if (samples.size() < 2)
        return fail("fewer than two nest samples to change in " + install.string());
    JsonArray resources;
    for (const auto& sample : samples) {
        const std::string bytes = read_file(sample) + "% changed by the test release\n";
        const fs::path blob = staging / "blobs" / "new";
        if (!write_file(blob, bytes))
            return fail("can't write " + blob.string());
        const auto digest = update::hash_file(blob);
        if (!digest)
            return fail("can't read " + blob.string());
        fs::rename(blob, staging / "blobs" / digest->sha256);
        resources.push_back(file_entry("nest_samples/" + sample.filename().string(), *digest));
    }
    if (!write_file(staging / "blobs" / program->sha256, read_file(install / "kestraline")))
        return fail("can't stage the program");

    JsonObject release;
    release.emplace("schema", std::uint64_t{2});
    release.emplace("product", "Tessaval");
    release.emplace("channel", "production");
    release.emplace("version", version);
    release.emplace("released", "2026-12-29");
    release.emplace("notes", "test release");
    release.emplace("components",
                    JsonArray{component("app", JsonArray{file_entry("kestraline", *program)}),
                              component("resources", std::move(resources))});
    const std::string text = update::render_json(JsonValue(std::move(release)));
    const update::testing::TestSigner signer;
    if (!write_file(staging / "release.json", text) || !write_file(staging / "release.json.sig", signer.sign(text)))
        return fail("can't stage the release in " + staging.string());

    // Stop dead as the second new file is about to take its place: the first is in.
    int placed = 0;
    update::MutationHooks hooks;
    hooks.before = [&](const update::Mutation& m) {
        if (m.kind == update::MutationKind::Rename && m.path.string().ends_with(".kestraline-new") && ++placed == 2) {
            std::fprintf(stderr, "interrupted_update: stopped with one changed file of version %s in place\n",
                         version.c_str());
            ::_exit(update::journal_exists(install) ? 0 : 1);
        }
        return update::MutationVerdict::Proceed;
    };
    update::set_mutation_hooks(&hooks);
    const auto result = update::run_update(install, staging, signer.key(), update::UpdateChannel::Production);
    update::set_mutation_hooks(nullptr);
    if (!result)
        return fail("the test release was not installed: " + result.error().text);
    return fail("the install ended before it could be stopped");
}
