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
    for (const auto& key : dictionary.getKeys())
        stream.getDict().replaceKey(key, dictionary.getKey(key));
    return stream;
}

QPDFObjectHandle PdfDocument::add_object(QPDFObjectHandle object)
{
    return pdf_->makeIndirectObject(object);
}

Result<std::string> PdfDocument::write_bytes()
{
    try {
        QPDFWriter writer(*pdf_);
        writer.setOutputMemory();
        writer.setStaticID(true);
        // The page is read again in memory (and compressed by whoever saves it), so
        // its content is not compressed here: that took longer than the reading.
        writer.setCompressStreams(false);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& e) {
        return fail(std::string("the page could not be written (") + e.what() + ")");
    }
}

} // namespace tracer::postscript
