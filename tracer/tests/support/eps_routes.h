// An EPS imported on the direct route (the painted page handed over as
// operations) against the page written as PDF text and read back: the artwork,
// the page kept for the writers and the saved files must be the same.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/prepared.h"
#include "tracer/postscript/eps_import.h"

namespace eps_routes {

using namespace tracer;
using namespace tracer::import;

struct TextRoute {
    ImportedArtwork art;
    std::string source;
};

// The page written as text and read back, as the importer did before.
inline TextRoute import_as_text(const std::string& file, FileSource& files)
{
    auto page = postscript::interpret_eps(file, {}, postscript::EpsContent::text);
    EXPECT_TRUE(page) << (page ? "" : page.error().message);
    if (!page)
        return {};
    EXPECT_EQ(page->content, nullptr);
    auto art = import_pdf_page(page->document.qpdf(), ArtworkKind::Eps, {}, &files);
    EXPECT_TRUE(art) << (art ? "" : art.error().message);
    auto bytes = page->document.write_bytes(postscript::PdfDocument::Streams::as_they_are);
    EXPECT_TRUE(bytes);
    if (!art || !bytes)
        return {};
    for (const std::string& spot : page->spot_colours)
        if (std::find(art->spot_colours.begin(), art->spot_colours.end(), spot) == art->spot_colours.end())
            art->spot_colours.push_back(spot);
    art->source_pdf.bytes = std::make_shared<const std::string>(*bytes);
    return {std::move(*art), std::move(*bytes)};
}

// Objects equal field by field, with the images (and their pixels),
// gradients and dashes they paint compared by value rather than by where they are kept.
inline void expect_same_objects(const std::vector<ArtworkObject>& got, const std::vector<ArtworkObject>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        ArtworkObject a = got[i], b = want[i];
        ASSERT_EQ(a.image != nullptr, b.image != nullptr);
        if (a.image) {
            ShapeImage ia = *a.image, ib = *b.image;
            ASSERT_EQ(ia.pixels != nullptr, ib.pixels != nullptr);
            if (ia.pixels) {
                EXPECT_TRUE(*ia.pixels == *ib.pixels);
            }
            ia.pixels = ib.pixels = nullptr;
            EXPECT_TRUE(ia == ib);
        }
        for (const auto& [x, y] : {std::pair{a.gradient, b.gradient}, std::pair{a.stroke_gradient, b.stroke_gradient}}) {
            ASSERT_EQ(x != nullptr, y != nullptr);
            if (x) {
                EXPECT_TRUE(*x == *y);
            }
        }
        ASSERT_EQ(a.dash != nullptr, b.dash != nullptr);
        if (a.dash) {
            EXPECT_TRUE(*a.dash == *b.dash);
        }
        a.image = b.image = nullptr;
        a.gradient = b.gradient = a.stroke_gradient = b.stroke_gradient = nullptr;
        a.dash = b.dash = nullptr;
        EXPECT_TRUE(a == b);
    }
}

// Imports `file` both ways and compares everything the two give.
inline void expect_same_on_both_routes(const std::string& file, FileSource& files)
{
    TextRoute text = import_as_text(file, files);
    auto art = import_eps_bytes(file, std::nullopt, true, files);
    ASSERT_TRUE(art) << art.error().message;
    ASSERT_FALSE(text.art.objects.empty());
    expect_same_objects(art->objects, text.art.objects);
    EXPECT_EQ(art->spot_colours, text.art.spot_colours);
    EXPECT_EQ(art->dashed_cut_lines, text.art.dashed_cut_lines);
    EXPECT_EQ(art->unkept, text.art.unkept);
    EXPECT_EQ(art->warnings, text.art.warnings);
    // The page kept for the writers is made on demand, byte for byte the text's.
    EXPECT_EQ(art->source_pdf.bytes, nullptr);
    auto source = art->source_pdf.get();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(*source, text.source);

    // Saving cuts removed objects out by their content positions: both give one file.
    std::vector<std::uint8_t> mask(art->objects.size(), 0);
    mask[art->objects.size() / 2] = 1;
    for (const auto& removal : {std::vector<std::uint8_t>{}, mask}) {
        auto saved = save_prepared_pdf(*art, removal, {}, std::nullopt, art->page_size, "t");
        auto saved_text = save_prepared_pdf(text.art, removal, {}, std::nullopt, text.art.page_size, "t");
        ASSERT_TRUE(saved && saved_text);
        EXPECT_EQ(*saved, *saved_text);
    }
}

} // namespace eps_routes
