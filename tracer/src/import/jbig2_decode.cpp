/*
 * Runs jbig2dec over an optional block of shared segments and then over the image's own data, and
 * copies the page it draws into rows of the size the caller asked for. The library allocates
 * through BoundedAllocator, which refuses what would pass the caller's limit, and reports through
 * Errors, which keeps one message. Both are locals of decode_jbig2 and have to outlive the
 * contexts that hold pointers to them. When the library fails, one lambda turns the state of these
 * two into the error returned.
 */
#include "jbig2_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jbig2.h>

namespace tracer::import {

namespace {

// The decoder's memory, counted against the import's bound: a stream may claim
// a page of any size.
struct BoundedAllocator {
    Jbig2Allocator base{&BoundedAllocator::alloc, &BoundedAllocator::release, &BoundedAllocator::resize};
    std::size_t limit = 0;
    // Counts the sizes asked for, without the headers in front of the blocks.
    std::size_t used = 0;
    bool exceeded = false;

    // Each block carries its size in front of it.
    static constexpr std::size_t kHeader = alignof(std::max_align_t);

    // The library passes back only the pointer to base. The cast recovers the whole object because
    // base is its first member, which the assertion below the struct holds in place.
    static BoundedAllocator& of(Jbig2Allocator* a) { return *reinterpret_cast<BoundedAllocator*>(a); }
    static std::size_t size_of(void* p) { return *reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kHeader); }

    static void* alloc(Jbig2Allocator* a, std::size_t size)
    {
        BoundedAllocator& self = of(a);
        // Comparing with what is left, rather than adding to used, keeps a huge size from wrapping
        // round. With a limit of 100 and 70 used, 30 is granted and 31 refused.
        if (size > self.limit - std::min(self.used, self.limit)) {
            self.exceeded = true;
            return nullptr;
        }
        auto* block = static_cast<char*>(std::malloc(size + kHeader));
        if (!block)
            return nullptr;
        // The header is as long as the strictest alignment, so the pointer handed out stays as
        // aligned as malloc's own.
        std::memcpy(block, &size, sizeof size);
        self.used += size;
        return block + kHeader;
    }
    static void release(Jbig2Allocator* a, void* p)
    {
        if (!p)
            return;
        of(a).used -= size_of(p);
        std::free(static_cast<char*>(p) - kHeader);
    }
    static void* resize(Jbig2Allocator* a, void* p, std::size_t size)
    {
        if (!p)
            return alloc(a, size);
        // Old and new block count together until the copy is done, so growing 40 bytes under a
        // limit of 100 works up to 60. If it fails, the old block stays valid and counted, as with
        // realloc.
        void* fresh = alloc(a, size);
        if (!fresh)
            return nullptr;
        std::memcpy(fresh, p, std::min(size, size_of(p)));
        release(a, p);
        return fresh;
    }
};
static_assert(offsetof(BoundedAllocator, base) == 0);

struct Errors {
    std::string first_fatal;
    static void note(void* data, const char* message, Jbig2Severity severity, std::uint32_t)
    {
        auto& self = *static_cast<Errors*>(data);
        if (severity == JBIG2_SEVERITY_FATAL && self.first_fatal.empty() && message)
            self.first_fatal = message;
    }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

} // namespace

Result<std::string> decode_jbig2(std::string_view data, std::string_view globals, int width, int height,
                                 std::size_t max_bytes)
{
    if (width <= 0 || height <= 0)
        return fail("an image of this PDF has no size");
    // Ten pixels take (10 + 7) / 8 = 2 bytes.
    const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
    if (row_bytes * static_cast<std::size_t>(height) > max_bytes)
        return fail("this PDF's images need more memory than an import may use");
    BoundedAllocator allocator;
    allocator.limit = max_bytes;
    Errors errors;
    auto failed = [&]() -> Result<std::string> {
        // A refused allocation may surface in the library as some other error, so the limit is
        // reported ahead of any message.
        if (allocator.exceeded)
            return fail("this PDF's images need more memory than an import may use");
        return fail("an image of this PDF can't be decoded (" +
                    (errors.first_fatal.empty() ? std::string("the JBIG2 data draws no page") : errors.first_fatal) +
                    ")");
    };

    Jbig2GlobalCtx* shared = nullptr;
    if (!globals.empty()) {
        Jbig2Ctx* ctx = jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, &Errors::note, &errors);
        if (!ctx)
            return failed();
        if (jbig2_data_in(ctx, bytes_of(globals), globals.size()) < 0) {
            // No owner holds this context yet, so it is freed by hand.
            jbig2_ctx_free(ctx);
            return failed();
        }
        shared = jbig2_make_global_ctx(ctx); // takes the context over
    }
    const auto free_shared = [](Jbig2GlobalCtx* g) {
        if (g)
            jbig2_global_ctx_free(g);
    };
    // Declared before the page's context, so it is destroyed after it: that context refers to the
    // shared segments.
    std::unique_ptr<Jbig2GlobalCtx, decltype(free_shared)> shared_owner(shared, free_shared);

    const auto free_ctx = [](Jbig2Ctx* c) {
        if (c)
            jbig2_ctx_free(c);
    };
    std::unique_ptr<Jbig2Ctx, decltype(free_ctx)> ctx(
        jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, shared, &Errors::note, &errors), free_ctx);
    if (!ctx || jbig2_data_in(ctx.get(), bytes_of(data), data.size()) < 0)
        return failed();
    // Embedded data may lack an end-of-page segment; this marks the page as finished so that it
    // can be taken out.
    jbig2_complete_page(ctx.get());
    Jbig2Image* page = jbig2_page_out(ctx.get());
    if (!page)
        return failed();

    // JBIG2 marks black with 1; the filter's output, like a 1-bit grey image, with 0.
    std::string rows(row_bytes * static_cast<std::size_t>(height), '\xff');
    // The page may differ in size from the image. Only the common part is copied, and the rest
    // keeps the white fill.
    const std::size_t copied_bytes = std::min<std::size_t>(row_bytes, page->stride);
    const std::uint32_t copied_rows = std::min<std::uint32_t>(page->height, static_cast<std::uint32_t>(height));
    const std::uint32_t page_bits = page->width;
    for (std::uint32_t y = 0; y < copied_rows; ++y) {
        const std::uint8_t* src = page->data + static_cast<std::size_t>(y) * page->stride;
        char* dst = rows.data() + static_cast<std::size_t>(y) * row_bytes;
        for (std::size_t x = 0; x < copied_bytes; ++x) {
            std::uint8_t inverted = static_cast<std::uint8_t>(~src[x]);
            // Bits past the page's own width are white.
            const std::size_t first_bit = x * 8;
            // With a page 10 bits wide, byte 1 starts at bit 8 and has two real bits: 0xff >> 2
            // sets the other six to white.
            if (first_bit + 8 > page_bits)
                inverted = static_cast<std::uint8_t>(
                    inverted | (first_bit >= page_bits ? 0xff : 0xff >> (page_bits - first_bit)));
            dst[x] = static_cast<char>(inverted);
        }
    }
    jbig2_release_page(ctx.get(), page);
    return rows;
}

} // namespace tracer::import
