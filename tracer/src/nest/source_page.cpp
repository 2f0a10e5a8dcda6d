// Flattening of optional content. The first page's content, and every form
// and tiling pattern of the file, is filtered operation by operation: painting
// under a hidden layer ends its path unpainted (clips still apply), hidden
// shadings, placed objects and text go, text on non-printing layers goes, and
// every BDC /OC becomes BMC /OC so marked-content nesting stays balanced.
// Forms are followed depth first from the page with the resources they are
// placed with; the other forms and patterns follow from the highest object
// number down. Changes are collected and applied only when every content has
// been filtered, so a refusal leaves nothing half done.
#include "tracer/nest/source_page.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "tracer/import/pdf_values.h"
#include "tracer/nest/pdf_checks.h"

namespace tracer {
namespace {

using import::ContentOperation;
using import::ObjectRef;
using import::ObjectRefSet;

// Covers content that cannot be parsed or encoded again, and a form placed in two ways that one
// rewritten stream cannot serve.
const char* const kUnreadable =
    "This design's PDF layers could not be read. Flatten its layers in your design program and try again.";
// Returned as soon as a BI, ID or EI turns up in filtered content, whether or not it sits under a
// hidden layer.
const char* const kInlineImage =
    "This design combines PDF layers with inline images. Flatten its layers in your design program and try again.";
const char* const kMixedText = "This design has hidden-layer text in the same text block as visible text. Flatten "
                               "its layers in your design program and try again.";

// Nothing for a direct object, which has no number to look up among the layer sets.
std::optional<ObjectRef> ref_of(QPDFObjectHandle object)
{
    if (!object.isIndirect())
        return std::nullopt;
    const QPDFObjGen id = object.getObjGen();
    // The upper bound keeps the 16-bit cast below exact: generation 65536 would otherwise turn
    // into 0 and name a different object.
    if (id.getObj() <= 0 || id.getGen() < 0 || id.getGen() > 0xffff)
        return std::nullopt;
    return ObjectRef{static_cast<std::uint32_t>(id.getObj()), static_cast<std::uint16_t>(id.getGen())};
}

// Built from pointer and length, so zero bytes inside the data do not cut the string short.
std::string text_of(const std::shared_ptr<Buffer>& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Falls back to the stored bytes when the stream's filters cannot be undone. That second read may
// throw as well, and item_content turns the exception into a failure.
std::string content_of(QPDFObjectHandle stream)
{
    try {
        return text_of(stream.getStreamData(qpdf_dl_all));
    } catch (const std::exception&) {
        return text_of(stream.getRawStreamData());
    }
}

// A missing key and a value that is not a dictionary both come back as null, so lookups can be
// chained, resources to /Properties to a name, with one null check at the end.
QPDFObjectHandle key_of(QPDFObjectHandle dict, const char* key)
{
    if (!dict.isDictionary() || !dict.hasKey(key))
        return QPDFObjectHandle::newNull();
    return dict.getKey(key);
}

// Compares written form rather than identity, so a shallow copy equals its source. Only the top
// level is resolved; nested indirect objects compare by their reference, such as 12 0 R. Two
// absent values are equal, one absent value is not.
bool same_resources(std::optional<QPDFObjectHandle> a, std::optional<QPDFObjectHandle> b)
{
    if (!a || !b)
        return !a && !b;
    return a->unparseResolved() == b->unparseResolved();
}

// One content waiting to be filtered. For the page the bytes come from page_ and its /Contents;
// for a form or pattern they come from the stream with this id.
struct Item {
    bool page = false;
    QPDFObjGen id;
    // Where the content's names are looked up. When absent, Do operators are kept as they stand
    // and layers given by name count as visible.
    std::optional<QPDFObjectHandle> resources;
};

// New content held back until apply(); contents that filtering left alone get no entry.
struct Rewrite {
    bool page = false;
    QPDFObjGen id;
    std::string content;
};

// Meant for one run: the visited and flag maps and the pending rewrites are never cleared. The
// document is held by reference and must outlive the object.
class Flattener {
public:
    Flattener(QPDF& pdf, ObjectRefSet hidden, ObjectRefSet non_printing)
        : pdf_(pdf), hidden_(std::move(hidden)), non_printing_(std::move(non_printing))
    {
    }

    Result<void> run(QPDFObjectHandle page, std::optional<QPDFObjectHandle> page_resources)
    {
        std::vector<Item> candidates;
        std::vector<QPDFObjectHandle> objects = pdf_.getAllObjects();
        // Ascending order, because candidates are taken from the back.
        std::sort(objects.begin(), objects.end(),
                  [](QPDFObjectHandle& a, QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
        for (QPDFObjectHandle& object : objects) {
            if (!object.isStream())
                continue;
            QPDFObjectHandle dict = object.getDict();
            QPDFObjectHandle pattern = key_of(dict, "/PatternType");
            const bool form = key_of(dict, "/Subtype").isNameAndEquals("/Form");
            if (!form && !(pattern.isInteger() && pattern.getIntValue() == 1))
                continue;
            QPDFObjectHandle own = key_of(dict, "/Resources");
            std::optional<QPDFObjectHandle> res;
            if (own.isDictionary())
                res = own;
            else if (page_resources)
                res = page_resources->shallowCopy();
            // Forms that the page places are listed here too; the visited_ check in the loop below
            // skips them once they have been reached through a Do.
            candidates.push_back({false, object.getObjGen(), res});
        }
        stack_.push_back({true, page.getObjGen(), page_resources});
        page_ = page;
        // The stack is emptied before the next candidate is taken, so forms found inside a
        // candidate are filtered ahead of it. With candidates 5 and 9 and a page that places 9,
        // the order is page, 9, then candidate 9 is skipped as seen, then 5.
        for (;;) {
            Item item;
            if (!stack_.empty()) {
                item = std::move(stack_.back());
                stack_.pop_back();
            } else if (!candidates.empty()) {
                item = std::move(candidates.back());
                candidates.pop_back();
                const bool seen = visited_.contains(item.id);
                // Recorded before filtering, so a form that places itself is found here and not
                // pushed again.
                visited_[item.id] = item.resources;
                if (seen)
                    continue;
            } else {
                break;
            }
            TRY(filter(item));
        }
        return apply();
    }

private:
    // Progress through a single content. The two layer vectors are parallel, with one entry per
    // open marked-content level, and must be pushed and popped together.
    struct State {
        std::vector<bool> hidden, non_printing;
        bool text_removed = false;
        bool changed = false;
        std::vector<ContentOperation> out;
    };

    // One true level is enough: a visible layer nested in a hidden one stays hidden.
    static bool any(const std::vector<bool>& v) { return std::find(v.begin(), v.end(), true) != v.end(); }

    Result<std::string> item_content(const Item& item)
    {
        try {
            if (item.page) {
                // Array entries that are not streams are skipped, and a page without /Contents
                // gives an empty string.
                QPDFObjectHandle contents = key_of(page_, "/Contents");
                std::vector<QPDFObjectHandle> streams;
                if (contents.isStream())
                    streams.push_back(contents);
                else if (contents.isArray())
                    for (QPDFObjectHandle s : contents.getArrayAsVector())
                        if (s.isStream())
                            streams.push_back(s);
                std::string joined;
                for (QPDFObjectHandle& s : streams) {
                    joined += content_of(s);
                    // Keeps the last token of one stream apart from the first of the next: Q
                    // followed by q must not read as Qq.
                    joined += '\n';
                }
                return joined;
            }
            QPDFObjectHandle stream = pdf_.getObjectByObjGen(item.id);
            if (!stream.isStream())
                return fail("object " + item.id.unparse(' ') + " is not a stream");
            return content_of(stream);
        } catch (const std::exception& e) {
            return fail(import::pdf_error_text(e));
        }
    }

    // The properties of BDC /OC: hidden, non-printing.
    std::pair<bool, bool> layer_of(const ContentOperation& op, const Item& item)
    {
        if (op.operands.size() < 2)
            return {false, false};
        QPDFObjectHandle target = op.operands[1];
        std::optional<ObjectRef> ref;
        // A name goes through /Properties of the resources this content is filtered with; one that
        // is not found there counts as visible. A dictionary written directly in the operand has
        // no reference and is judged by its own value.
        if (target.isName()) {
            QPDFObjectHandle res = item.resources ? *item.resources : QPDFObjectHandle::newNull();
            QPDFObjectHandle props = key_of(res, "/Properties");
            QPDFObjectHandle found = key_of(props, target.getName().c_str());
            if (found.isNull())
                return {false, false};
            ref = ref_of(found);
            target = found;
        } else if (target.isIndirect()) {
            ref = ref_of(target);
        }
        const bool hidden = import::is_optional_content_hidden(hidden_, ref, target);
        const bool non_printing =
            !non_printing_.empty() && import::is_optional_content_hidden(non_printing_, ref, target);
        return {hidden, non_printing};
    }

    // A Do outside hidden levels; false to remove it.
    Result<bool> placed_object(const ContentOperation& op, const Item& item, const State& st, bool form_flag)
    {
        // Without a name or resources the object cannot be found, so the operator stays.
        if (op.operands.empty() || !item.resources)
            return true;
        QPDFObjectHandle name = op.operands[0];
        if (!name.isName())
            return true;
        QPDFObjectHandle placing = *item.resources;
        QPDFObjectHandle xobjects = key_of(placing, "/XObject");
        QPDFObjectHandle entry = key_of(xobjects, name.getName().c_str());
        if (entry.isNull() || !entry.isStream())
            return true;
        QPDFObjectHandle dict = entry.getDict();
        QPDFObjectHandle oc = key_of(dict, "/OC");
        // Leaves before the form is pushed, so this placement neither queues it nor records a flag
        // for it.
        if (!oc.isNull() && import::is_optional_content_hidden(hidden_, ref_of(oc), oc))
            return false;
        // Only forms carry operations to filter; an image that is not hidden is simply kept.
        if (!key_of(dict, "/Subtype").isNameAndEquals("/Form") || !entry.isIndirect())
            return true;
        // True when the form's text must go: the Do sits under a non-printing level, the placing
        // form is itself flagged, or the form's own /OC names a non-printing layer.
        bool flag = any(st.non_printing) || form_flag;
        if (!flag && !oc.isNull() && !non_printing_.empty())
            flag = import::is_optional_content_hidden(non_printing_, ref_of(oc), oc);
        const QPDFObjGen id = entry.getObjGen();
        // A form has one stream for all its placements, so their flags must agree. Placed first on
        // a printing layer and then on a non-printing one, the recorded false meets true and the
        // file is refused.
        const auto [it, first] = form_flags_.emplace(id, flag);
        if (!first && it->second != flag)
            return fail(kUnreadable);
        QPDFObjectHandle own = key_of(dict, "/Resources");
        const auto seen = visited_.find(id);
        if (seen == visited_.end()) {
            std::optional<QPDFObjectHandle> res;
            if (own.isDictionary())
                res = own;
            else
                res = placing.shallowCopy();
            // Marked when pushed, not when filtered, so a second Do of the same form in this
            // content does not queue it twice.
            visited_[id] = res;
            stack_.push_back({false, id, res});
        } else if (!own.isDictionary() && !same_resources(seen->second, item.resources)) {
            // A form without its own resources borrows those of whatever places it. If they differ
            // from the recorded ones, the same name could mean another layer or object, and a
            // single rewrite cannot serve both.
            return fail(kUnreadable);
        }
        return true;
    }

    // Walks the operations in order, copying, replacing or dropping each, and queues a rewrite
    // only if something changed, so untouched content keeps its original stream. Forms met on the
    // way are pushed by placed_object and filtered later, not recursively.
    Result<void> filter(const Item& item)
    {
        const std::string content = TRY(item_content(item));
        auto parsed = parse_content_operations(pdf_, content);
        if (!parsed)
            return fail(kUnreadable);
        // A form that no Do has reached has no entry and counts as printing.
        const auto recorded = form_flags_.find(item.id);
        const bool form_flag = !item.page && recorded != form_flags_.end() && recorded->second;
        State st;
        const auto drop = [&] { st.changed = true; };
        const auto replace = [&](ContentOperation op) {
            st.out.push_back(std::move(op));
            st.changed = true;
        };
        for (ContentOperation& op : *parsed) {
            // Taken before the operation acts on the levels. h removes painting and placed
            // objects, t removes text only: under a non-printing but visible layer, f stays and Tj
            // goes.
            const bool h = any(st.hidden);
            const bool t = h || any(st.non_printing) || form_flag;
            const std::string& name = op.op;
            if (name == "BDC" && !op.operands.empty() && op.operands[0].isNameAndEquals("/OC")) {
                const auto [hidden, non_printing] = layer_of(op, item);
                st.hidden.push_back(hidden);
                st.non_printing.push_back(non_printing);
                replace({"BMC", {QPDFObjectHandle::newName("/OC")}});
            } else if (name == "BDC" || name == "BMC") {
                // Levels unrelated to layers are pushed too, so that EMC closes the right one:
                // hidden /OC, then /Span, then EMC leaves the hidden level open.
                st.hidden.push_back(false);
                st.non_printing.push_back(false);
                st.out.push_back(std::move(op));
            } else if (name == "EMC") {
                // A stray EMC finds the vectors empty, and popping an empty vector is undefined.
                if (!st.hidden.empty())
                    st.hidden.pop_back();
                if (!st.non_printing.empty())
                    st.non_printing.pop_back();
                st.out.push_back(std::move(op));
            } else if (name == "BI" || name == "ID" || name == "EI") {
                return fail(kInlineImage);
            } else if (name == "BT") {
                st.text_removed = false;
                st.out.push_back(std::move(op));
            } else if (name == "B" || name == "B*" || name == "b" || name == "b*" || name == "f" || name == "F" ||
                       name == "f*" || name == "S" || name == "s") {
                // The path has to be ended, or it would run on into the next one: 0 0 10 10 re W f
                // becomes 0 0 10 10 re W n, which still sets the clip.
                if (h)
                    replace({"n", {}});
                else
                    st.out.push_back(std::move(op));
            } else if (name == "sh") {
                // This operator paints without a current path, so nothing has to take its place.
                if (h)
                    drop();
                else
                    st.out.push_back(std::move(op));
            } else if (name == "Do") {
                if (h) {
                    drop();
                } else if (TRY(placed_object(op, item, st, form_flag))) {
                    st.out.push_back(std::move(op));
                } else {
                    drop();
                }
            } else if (name == "Tj" || name == "TJ" || name == "'" || name == "\"") {
                if (t) {
                    // Removed text no longer advances the text position, so visible text after it
                    // in the block could shift. The flag turns such text into a refusal; visible
                    // text before the removed part is fine.
                    st.text_removed = true;
                    if (name == "Tj" || name == "TJ") {
                        drop();
                    } else if (name == "\"" && op.operands.size() == 3) {
                        // This operator also sets word and character spacing and moves to the next
                        // line, all of which outlast it: 2 0.5 (Hi) " becomes 2 Tw, 0.5 Tc, T*.
                        replace({"Tw", {op.operands[0]}});
                        replace({"Tc", {op.operands[1]}});
                        replace({"T*", {}});
                    } else {
                        // The line move that comes before the text is kept, so later positions
                        // hold.
                        replace({"T*", {}});
                    }
                } else if (st.text_removed) {
                    return fail(kMixedText);
                } else {
                    st.out.push_back(std::move(op));
                }
            } else {
                st.out.push_back(std::move(op));
            }
        }
        if (st.changed) {
            auto bytes = import::encode_content_operations(st.out);
            if (!bytes)
                return fail(kUnreadable);
            rewrites_.push_back({item.page, item.id, std::move(*bytes)});
        }
        return {};
    }

    // Rewrites go in first, then /OC entries, then the layer list. If a step throws, earlier
    // changes stay in pdf_, but the caller returns the failure without writing the document.
    Result<void> apply()
    {
        try {
            for (Rewrite& r : rewrites_) {
                if (!r.page) {
                    QPDFObjectHandle stream = pdf_.getObjectByObjGen(r.id);
                    if (!stream.isStream())
                        return fail("object " + r.id.unparse(' ') + " is not a stream");
                    // Plain content; the writer compresses it.
                    stream.replaceStreamData(r.content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
                    continue;
                }
                // Collected before the key is removed. An indirect array of indirect streams gives
                // the array's id as well as those of its streams.
                std::vector<QPDFObjGen> old;
                if (page_.hasKey("/Contents")) {
                    QPDFObjectHandle contents = page_.getKey("/Contents");
                    if (contents.isIndirect())
                        old.push_back(contents.getObjGen());
                    if (contents.isArray())
                        for (QPDFObjectHandle item : contents.getArrayAsVector())
                            if (item.isIndirect())
                                old.push_back(item.getObjGen());
                    page_.removeKey("/Contents");
                }
                QPDFObjectHandle fresh = pdf_.makeIndirectObject(QPDFObjectHandle::newStream(&pdf_, r.content));
                page_.replaceKey("/Contents", fresh);
                // From here on, anything else that refers to an old content object reads null.
                for (const QPDFObjGen& id : old)
                    pdf_.replaceObject(id, QPDFObjectHandle::newNull());
            }
            for (QPDFObjectHandle object : pdf_.getAllObjects()) {
                // Caught per object, so one that cannot be handled is passed over and the rest are
                // still processed.
                try {
                    if (!object.isStream())
                        continue;
                    QPDFObjectHandle dict = object.getDict();
                    if (!dict.hasKey("/OC"))
                        continue;
                    QPDFObjectHandle oc = dict.getKey("/OC");
                    const bool hidden = import::is_optional_content_hidden(hidden_, ref_of(oc), oc);
                    const bool form = key_of(dict, "/Subtype").isNameAndEquals("/Form");
                    if (hidden && !form)
                        continue; // no filtered content draws it any longer
                    dict.removeKey("/OC");
                    // Runs after the rewrites, so it also overrides filtered content: a form
                    // hidden by its own /OC ends up empty, and a Do that still names it draws
                    // nothing.
                    if (hidden)
                        object.replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
                } catch (const std::exception&) {
                    continue;
                }
            }
            pdf_.getRoot().removeKey("/OCProperties");
        } catch (const std::exception& e) {
            return fail(import::pdf_error_text(e));
        }
        return {};
    }

    QPDF& pdf_;
    ObjectRefSet hidden_;
    ObjectRefSet non_printing_;
    // Set by run() before the first filter; item_content and apply() rely on it.
    QPDFObjectHandle page_;
    std::vector<Item> stack_;
    // An entry means the form or pattern is queued or already filtered; the value holds the
    // resources that later placements are compared with.
    std::map<QPDFObjGen, std::optional<QPDFObjectHandle>> visited_;
    // Holds only forms reached through a Do; true means their text is removed.
    std::map<QPDFObjGen, bool> form_flags_;
    std::vector<Rewrite> rewrites_;
};

} // namespace

// A file without /OCProperties comes back byte for byte; any other is filtered and written anew by
// qpdf.
Result<std::string> read_source_page_for_nest(std::string_view bytes)
{
    QPDF pdf;
    // qpdf reads objects from this buffer on demand instead of copying it, so it must stay alive
    // and unchanged until the writer is done.
    const std::string data(bytes);
    try {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("prepared.pdf", data.data(), data.size());
    } catch (const std::exception& e) {
        return fail(std::string("Prepared PDF is invalid: ") + import::pdf_error_text(e));
    }
    QPDFObjectHandle catalog;
    try {
        QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
        if (!root.isIndirect())
            return fail("the trailer's /Root is not an indirect reference");
        catalog = pdf.getRoot();
    } catch (const std::exception& e) {
        return fail(import::pdf_error_text(e));
    }
    if (!catalog.hasKey("/OCProperties"))
        return data;
    // Both sets are gathered before apply() takes /OCProperties out of the catalog.
    ObjectRefSet hidden = import::hidden_optional_content_groups(pdf);
    ObjectRefSet non_printing = import::non_printing_optional_content_groups(pdf);
    QPDFObjectHandle page;
    std::optional<QPDFObjectHandle> resources;
    try {
        const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
        if (pages.empty())
            return fail("Missing PDF page");
        page = pages.front();
        if (!page.isDictionary())
            return fail("the first page is not a dictionary");
        // Resources may sit on a parent node of the page tree. If none are found, or they are not
        // a dictionary, the page is filtered without any.
        if (auto found = import::find_inherited_page_attribute(pdf, page, "/Resources"); found && found->isDictionary())
            resources = *found;
    } catch (const std::exception& e) {
        return fail(import::pdf_error_text(e));
    }
    TRY(Flattener(pdf, std::move(hidden), std::move(non_printing)).run(page, resources));
    try {
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        return text_of(writer.getBufferSharedPointer());
    } catch (const std::exception& e) {
        return fail(import::io_error_text(e));
    }
}

} // namespace tracer
