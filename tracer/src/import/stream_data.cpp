/*
 * Decodes PDF streams under a size ceiling and gathers a page's content streams. decode_stream has
 * qpdf push decoded chunks into a BoundedSink, which fills the result string and throws when a
 * chunk would pass the limit, ending the decoding midway.
 */
#include "stream_data.h"

#include <qpdf/Pipeline.hh>

namespace tracer::import {

namespace {

// Not derived from std::exception, so it has a handler of its own in decode_stream.
struct TooLarge {};

class BoundedSink final : public Pipeline {
public:
    BoundedSink(std::string& out, std::size_t limit) : Pipeline("bounded sink", nullptr), out_(out), limit_(limit) {}
    void write(unsigned char const* data, size_t length) override
    {
        // Checked before appending, so out_ never passes the limit: with a limit of 10 and 8 bytes
        // held, 2 more fit and 3 throw.
        if (exceeded || out_.size() + length > limit_) {
            exceeded = true;
            throw TooLarge{};
        }
        out_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}
    bool exceeded = false;

private:
    std::string& out_;
    std::size_t limit_;
};

} // namespace

Result<std::string> decode_stream(QPDFObjectHandle stream, std::size_t max_bytes)
{
    std::string data;
    BoundedSink sink(data, max_bytes);
    bool ok = false;
    try {
        bool attempted = false;
        ok = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_generalized, true, false);
    } catch (const TooLarge&) {
        return fail(kStreamTooLarge);
    } catch (const std::exception& error) {
        if (sink.exceeded)
            return fail(kStreamTooLarge);
        return fail(std::string("a stream of this PDF can't be decoded (") + error.what() + ")");
    }
    // The flag still tells of an overrun if the exception did not reach this function.
    if (sink.exceeded)
        return fail(kStreamTooLarge);
    if (!ok)
        return fail("a stream of this PDF can't be decoded");
    return data;
}

std::vector<QPDFObjectHandle> content_streams(QPDFObjectHandle page)
{
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream())
        streams.push_back(contents);
    else if (contents.isArray())
        for (int i = 0, n = contents.getArrayNItems(); i < n; ++i)
            if (contents.getArrayItem(i).isStream())
                streams.push_back(contents.getArrayItem(i));
    return streams;
}

} // namespace tracer::import
