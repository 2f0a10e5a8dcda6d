/*
 * Builds a PDF in memory through qpdf: streams and indirect objects are added to one shared QPDF,
 * which is then written out as a string, with exceptions raised while writing turned into a failed
 * Result.
 */
#include "tracer/postscript/pdf_document.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>

namespace tracer::postscript {

PdfDocument::PdfDocument() : pdf_(std::make_shared<QPDF>())
{
    pdf_->emptyPDF();
}

QPDFObjectHandle PdfDocument::add_stream(std::string data, QPDFObjectHandle dictionary)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(pdf_.get(), data);
    // Entries are copied one by one so that the dictionary the new stream already has stays in
    // place.
    for (const auto& key : dictionary.getKeys())
        stream.getDict().replaceKey(key, dictionary.getKey(key));
    return stream;
}

QPDFObjectHandle PdfDocument::add_object(QPDFObjectHandle object)
{
    return pdf_->makeIndirectObject(object);
}

Result<std::string> PdfDocument::write_bytes(Streams streams)
{
    try {
        QPDFWriter writer(*pdf_);
        writer.setOutputMemory();
        // A fixed file ID makes equal content give equal bytes.
        writer.setStaticID(true);
        writer.setCompressStreams(streams == Streams::compressed);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& e) {
        return fail(std::string("the page could not be written (") + e.what() + ")");
    }
}

} // namespace tracer::postscript
