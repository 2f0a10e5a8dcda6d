// Content checks of prepared PDF files over qpdf's object model and content
// parser. Anything unreadable counts as live text, so the page is reserved
// whole rather than a text missed.
#include "tracer/nest/pdf_checks.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <qpdf/Buffer.hh>

#include <cmath>
#include <exception>

namespace tracer {
namespace {

// Finds out whether a PDF still draws text that can be seen, and whether annotations would print.
// has_live_text copies the page contents and the form and pattern streams into buffers, turns each
// into operators with their operands through parse_content_operations, and lets shows_visible_text
// follow the text rendering mode through them. Failures to load or parse end in a yes there, while
// has_printing_annotations works on its own and takes what it can't read as a no.
std::string text_of(const std::shared_ptr<Buffer>& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Collects operands until their operator; notes what the parser could not read.
class OperationCollector final : public QPDFObjectHandle::ParserCallbacks {
public:
    std::vector<import::ContentOperation> operations;
    bool bad = false;

    // PDF content writes operands before their operator, so objects wait in pending_ until one
    // arrives and takes them all. An inline image becomes an entry of its own and leaves pending_
    // as it is.
    void handleObject(QPDFObjectHandle object) override
    {
        if (object.isOperator()) {
            operations.push_back({object.getOperatorValue(), std::move(pending_)});
            // A moved-from vector has no guaranteed contents, so it is emptied before the next
            // operands come in.
            pending_.clear();
        } else if (object.isInlineImage()) {
            operations.push_back({"BI", {object}});
        } else {
            pending_.push_back(object);
        }
    }
    void handleEOF() override
    {
        if (!pending_.empty())
            bad = true; // operands without their operator
    }

private:
    std::vector<QPDFObjectHandle> pending_;
};

// Modes 3 (invisible) and 7 (clip only) paint nothing; text shown in any other mode counts,
// whatever its string holds. Each call starts in mode 0, so "3 Tr (a) Tj" is not visible but "q 3
// Tr Q (a) Tj" is, as Q brings back mode 0.
bool shows_visible_text(const std::vector<import::ContentOperation>& ops)
{
    long long mode = 0;
    std::vector<long long> stack;
    for (const import::ContentOperation& op : ops) {
        if (op.op == "q") {
            stack.push_back(mode);
        } else if (op.op == "Q") {
            // A Q without its q falls back to mode 0, which leans towards visible.
            if (stack.empty()) {
                mode = 0;
            } else {
                mode = stack.back();
                stack.pop_back();
            }
        } else if (op.op == "Tr") {
            // A Tr with no operand, or one that is not a number, leaves this default of filled
            // text.
            mode = 0;
            if (!op.operands.empty()) {
                QPDFObjectHandle v = op.operands[0];
                if (v.isInteger())
                    mode = v.getIntValue();
                else if (v.isReal()) {
                    // Narrowing to float first lets a value such as 2.99999999 become 3 before
                    // truncation; 3.9 still truncates to 3. The 1e18 limit keeps the cast within
                    // long long.
                    const double r = static_cast<double>(static_cast<float>(v.getNumericValue()));
                    mode = std::isfinite(r) && std::fabs(r) < 1e18 ? static_cast<long long>(std::trunc(r)) : 0;
                }
            }
        } else if (op.op == "Tj" || op.op == "TJ" || op.op == "'" || op.op == "\"") {
            if (mode != 3 && mode != 7)
                return true;
        }
    }
    return false;
}

} // namespace

// Registers a scratch stream in pdf on each call and clears its pending warnings, so a caller that
// wants earlier warnings must fetch them first.
Result<std::vector<import::ContentOperation>> parse_content_operations(QPDF& pdf, const std::string& content)
{
    OperationCollector collector;
    try {
        // The parser skips what it cannot read with a warning only; content
        // with any such warning counts as unreadable, never as rewritable.
        (void)pdf.getWarnings();
        QPDFObjectHandle scratch = QPDFObjectHandle::newStream(&pdf, content);
        QPDFObjectHandle::parseContentStream(scratch, &collector);
        if (!pdf.getWarnings().empty())
            return fail("the content holds tokens that can't be read");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (collector.bad)
        return fail("the content ends with operands but no operator");
    return std::move(collector.operations);
}

// Tiling patterns (type 1) carry drawing operators like forms do, while shading patterns do not.
// Objects that are neither, or that fail while being examined, give nullopt.
std::optional<std::string> form_or_pattern_content(QPDFObjectHandle object)
{
    try {
        if (!object.isStream())
            return std::nullopt;
        QPDFObjectHandle dict = object.getDict();
        const bool form = dict.getKey("/Subtype").isNameAndEquals("/Form");
        QPDFObjectHandle pattern = dict.getKey("/PatternType");
        const bool counts = pattern.isInteger() ? (form || pattern.getIntValue() == 1) : form;
        if (!counts)
            return std::nullopt;
        try {
            return text_of(object.getStreamData(qpdf_dl_all));
        } catch (const std::exception&) {
            // Data that can't be decoded is handed on as stored and not dropped, so has_live_text
            // still gets to parse it and treats unreadable tokens as text.
            return text_of(object.getRawStreamData());
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Walks every object in the file and not the pages' resources, so a form that no page draws is
// included too.
std::vector<std::string> collect_form_streams(QPDF& pdf)
{
    std::vector<std::string> out;
    for (QPDFObjectHandle object : pdf.getAllObjects())
        if (std::optional<std::string> content = form_or_pattern_content(object))
            out.push_back(std::move(*content));
    return out;
}

bool has_live_text(std::string_view bytes)
{
    QPDF pdf;
    std::vector<std::string> buffers;
    try {
        // Only stops the printing of warnings; they are still collected, which
        // parse_content_operations depends on.
        pdf.setSuppressWarnings(true);
        const std::string data(bytes);
        pdf.processMemoryFile("source.pdf", data.data(), data.size());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            std::string content;
            QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
            std::vector<QPDFObjectHandle> streams;
            if (contents.isStream())
                streams.push_back(contents);
            else if (contents.isArray())
                for (QPDFObjectHandle item : contents.getArrayAsVector())
                    if (item.isStream())
                        streams.push_back(item);
            for (QPDFObjectHandle& s : streams) {
                content += text_of(s.getStreamData(qpdf_dl_all));
                // Streams of one page form a single content, so they are joined before parsing,
                // and the line break keeps tokens apart: "Q" followed by "q" would otherwise read
                // as "Qq".
                content += '\n';
            }
            buffers.push_back(std::move(content));
        }
        for (std::string& form : collect_form_streams(pdf))
            buffers.push_back(std::move(form));
    } catch (const std::exception&) {
        return true;
    }
    for (const std::string& buffer : buffers) {
        auto ops = parse_content_operations(pdf, buffer);
        if (!ops || shows_visible_text(*ops))
            return true;
    }
    return false;
}

// An annotation counts when its print flag (value 4) is set, it has an appearance and it is not a
// popup: /F 28 is 16 + 8 + 4 and qualifies, while a missing /F does not.
bool has_printing_annotations(QPDFObjectHandle annots, QPDF&)
{
    try {
        if (!annots.isArray())
            return false;
        for (QPDFObjectHandle entry : annots.getArrayAsVector()) {
            try {
                if (!entry.isDictionary())
                    continue;
                const bool popup = entry.getKey("/Subtype").isNameAndEquals("/Popup");
                QPDFObjectHandle flags = entry.getKey("/F");
                if (!flags.isInteger())
                    continue;
                if ((flags.getIntValue() & 4) != 0 && !popup && entry.hasKey("/AP"))
                    return true;
            } catch (const std::exception&) {
                // One unreadable entry is passed over so that the rest of the array is still
                // examined.
                continue;
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

} // namespace tracer
