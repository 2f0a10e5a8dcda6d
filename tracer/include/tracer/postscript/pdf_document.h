// The in-memory PDF that an interpreted EPS program becomes: a qpdf object model
// holding one page, its content and the objects that the page refers to.
#pragma once

#include "tracer/error.h"

// qpdf asks which of its smart-pointer transitions the code is written for.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <string>

namespace tracer::postscript {

class PdfDocument {
public:
    PdfDocument();

    QPDF& qpdf() { return *pdf_; }
    [[nodiscard]] const QPDF& qpdf() const { return *pdf_; }

    // Adds a stream object with the given data and dictionary; returns its reference.
    QPDFObjectHandle add_stream(std::string data, QPDFObjectHandle dictionary);
    QPDFObjectHandle add_object(QPDFObjectHandle object);

    // The whole file as bytes, with a fixed ID so that equal pages give equal files.
    // A copy that is only read again in memory can skip compressing its streams,
    // which takes longer than the reading.
    enum class Streams : std::uint8_t { compressed, as_they_are };
    Result<std::string> write_bytes(Streams streams = Streams::compressed);

private:
    std::shared_ptr<QPDF> pdf_;
};

} // namespace tracer::postscript
