// Small PDF files made in the tests through qpdf's object model.
#pragma once

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>

namespace nest_test {

// Holds a one-page PDF in memory that tests extend through qpdf object handles and then write out
// as bytes. The constructor sets up the document and page first, and the other methods add
// objects, streams or layers to that same document. Handles refer to shared objects, so a change
// made through resources() or a returned stream shows up in the next bytes() call. Handles belong
// to this builder's document and must not be put into another one.
struct PdfBuilder {
    QPDF pdf;
    QPDFObjectHandle page;

    // One page of 612 x 792 points with the given content.
    explicit PdfBuilder(const std::string& content = "0 0 10 10 re f")
    {
        pdf.emptyPDF();
        page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
        page.replaceKey("/Contents", stream("<< >>", content));
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    }

    QPDFObjectHandle object(const std::string& text) { return pdf.makeIndirectObject(QPDFObjectHandle::parse(text)); }

    // The data is stored as given and the dictionary keys are copied on afterwards. A /Filter key
    // therefore only labels the bytes, it does not encode them.
    QPDFObjectHandle stream(const std::string& dict, const std::string& data)
    {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
        QPDFObjectHandle d = QPDFObjectHandle::parse(dict);
        for (const std::string& key : d.getKeys())
            s.getDict().replaceKey(key, d.getKey(key));
        return s;
    }

    QPDFObjectHandle resources() { return page.getKey("/Resources"); }

    // Adds an optional-content group; `on` tells whether the default view shows it.
    QPDFObjectHandle layer(const std::string& name, bool on, bool prints = true)
    {
        // The name is pasted into PDF syntax, so parentheses in it must balance and a backslash
        // would act as an escape.
        QPDFObjectHandle group = object("<< /Type /OCG /Name (" + name + ") >>");
        if (!prints)
            group.replaceKey("/Usage", QPDFObjectHandle::parse("<< /Print << /PrintState /OFF >> >>"));
        QPDFObjectHandle root = pdf.getRoot();
        // Created with the first layer; later layers append to the same arrays.
        if (!root.hasKey("/OCProperties"))
            root.replaceKey("/OCProperties", QPDFObjectHandle::parse("<< /OCGs [] /D << /OFF [] >> >>"));
        QPDFObjectHandle props = root.getKey("/OCProperties");
        props.getKey("/OCGs").appendItem(group);
        if (!on)
            props.getKey("/D").getKey("/OFF").appendItem(group);
        return group;
    }

    std::string bytes()
    {
        QPDFWriter w(pdf);
        w.setOutputMemory();
        // Streams stay uncompressed, and the static ID keeps the file identifier from changing
        // between runs.
        w.setCompressStreams(false);
        w.setStaticID(true);
        w.write();
        auto buffer = w.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    }
};

// The decoded content of the first page of a PDF file, its streams joined.
inline std::string page_content(const std::string& bytes)
{
    QPDF pdf;
    // qpdf reads from the caller's buffer, so bytes must outlive this document, as it does within
    // this function.
    pdf.processMemoryFile("out.pdf", bytes.data(), bytes.size());
    QPDFPageObjectHelper page(pdf.getAllPages().front());
    std::string out;
    for (QPDFObjectHandle s : page.getPageContents()) {
        auto b = s.getStreamData(qpdf_dl_all);
        // The streams are joined with nothing between them.
        out.append(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    }
    return out;
}

} // namespace nest_test
