// Small PDFs made in the tests: one page with the given content and resources,
// written by qpdf to bytes.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <string>
#include <vector>

namespace tracer::import::testing {

// Collects resources and content strings, then assembles them into a one-page document and
// serialises it in memory. Objects made with stream or indirect belong to this fixture's pdf, so
// they go into this fixture's resources, and all changes must come before bytes. Each call to
// bytes appends a page, so call it once per fixture.
class PdfFixture {
public:
    PdfFixture() { pdf.emptyPDF(); }

    QPDF pdf;
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    std::vector<std::string> contents{""};
    std::string page_dict = "<< /Type /Page /MediaBox [0 0 300 150] >>";
    std::function<void(QPDFObjectHandle page)> adjust_page;

    QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

    QPDFObjectHandle stream(const std::string& data, const std::string& dict)
    {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
        // Replaces the whole dictionary of the new stream, so dict must carry each key the test
        // needs.
        s.replaceDict(parse(dict));
        return s;
    }

    QPDFObjectHandle indirect(const std::string& text) { return pdf.makeIndirectObject(parse(text)); }

    // Resources[category][name] = object.
    void add_resource(const std::string& category, const std::string& name, QPDFObjectHandle object)
    {
        if (!resources.hasKey(category))
            resources.replaceKey(category, QPDFObjectHandle::newDictionary());
        // The handle shares the dictionary held in resources, so the replaceKey below changes it
        // in place; an existing name is overwritten.
        QPDFObjectHandle dict = resources.getKey(category);
        dict.replaceKey(name, object);
    }

    std::string bytes(bool compress = false)
    {
        QPDFObjectHandle page = parse(page_dict);
        if (contents.size() == 1) {
            page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, contents[0]));
        } else {
            QPDFObjectHandle array = QPDFObjectHandle::newArray();
            for (const std::string& c : contents)
                array.appendItem(QPDFObjectHandle::newStream(&pdf, c));
            page.replaceKey("/Contents", array);
        }
        page.replaceKey("/Resources", resources);
        // Runs after contents and resources are set, so a test can override either of them.
        if (adjust_page)
            adjust_page(page);
        pdf.addPage(pdf.makeIndirectObject(page), true);
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // A fixed file ID keeps the output from varying with the time of the run.
        writer.setStaticID(true);
        writer.setCompressStreams(compress);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    }
};

} // namespace tracer::import::testing
