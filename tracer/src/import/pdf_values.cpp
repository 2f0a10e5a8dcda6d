/*
 * Reads numbers, arrays, page attributes and optional-content settings out of qpdf objects, and
 * turns content operations back into stream text. The number and array readers return an error
 * that names the expected and the found type, while the optional-content readers catch exceptions
 * and return the set gathered so far. Two of them build sets of group references from the document
 * catalogue, and is_optional_content_hidden then tests one section or form against such a set. A
 * group is known there by its object and generation number alone, so one written directly into an
 * array has no entry.
 */
#include "tracer/import/pdf_values.h"

#include <cmath>

#include <algorithm>

namespace tracer::import {

std::string pdf_error_text(const std::exception& error) { return error.what(); }

std::string io_error_text(const std::exception& error) { return error.what(); }

namespace {

Error type_error(const char* expected, QPDFObjectHandle& found)
{
    return Error(std::string("expected ") + expected + ", found " + found.getTypeName());
}

// Gives the object and generation number of an indirect object; a direct object has no identity to
// compare, so it gives nothing.
std::optional<ObjectRef> ref_of(QPDFObjectHandle object)
{
    if (!object.isIndirect())
        return std::nullopt;
    QPDFObjGen id = object.getObjGen();
    // The range is checked before the casts: the generation is stored in 16 bits, where 65536
    // would wrap to 0 and match a different object.
    if (id.getObj() <= 0 || id.getGen() < 0 || id.getGen() > 0xffff)
        return std::nullopt;
    return ObjectRef{static_cast<std::uint32_t>(id.getObj()), static_cast<std::uint16_t>(id.getGen())};
}

// The references of an array (other entries skipped); anything else gives none.
std::vector<ObjectRef> references_in(QPDFObjectHandle array)
{
    std::vector<ObjectRef> refs;
    if (!array.isArray())
        return refs;
    for (int i = 0, n = array.getArrayNItems(); i < n; ++i)
        if (auto ref = ref_of(array.getArrayItem(i)))
            refs.push_back(*ref);
    return refs;
}

// A missing key and a value that isn't a dictionary both give null, so lookups can be nested
// several levels deep without a check at each one.
QPDFObjectHandle dictionary_key(QPDFObjectHandle dict, const char* key)
{
    if (!dict.isDictionary() || !dict.hasKey(key))
        return QPDFObjectHandle::newNull();
    return dict.getKey(key);
}

QPDFObjectHandle oc_properties(QPDF& pdf)
{
    return dictionary_key(pdf.getRoot(), "/OCProperties");
}

} // namespace

// Both kinds go through float, so 3 and 3.0 give the same double. The price is float precision:
// 0.1 comes back as about 0.1000000015 and 16777217 as 16777216.
Result<double> pdf_number(QPDFObjectHandle object)
{
    if (object.isInteger())
        return static_cast<double>(static_cast<float>(object.getIntValue()));
    if (object.isReal())
        return static_cast<double>(static_cast<float>(object.getNumericValue()));
    return std::unexpected(type_error("Integer or Real", object));
}

Result<QPDFObjectHandle> pdf_array(QPDFObjectHandle object)
{
    if (object.isArray())
        return object;
    return std::unexpected(type_error("Array", object));
}

Result<double> pdf_array_number(QPDFObjectHandle array, int index)
{
    return pdf_number(array.getArrayItem(index));
}

std::optional<QPDFObjectHandle> find_inherited_page_attribute(QPDF&, QPDFObjectHandle page,
                                                              const std::string& key)
{
    QPDFObjectHandle node = page;
    // The page itself is looked at with climbed at 0, so at most 32 dictionaries are visited and a
    // /Parent chain that loops still ends.
    for (int climbed = 0;; ++climbed) {
        if (!node.isDictionary())
            return std::nullopt;
        if (node.hasKey(key)) {
            QPDFObjectHandle value = node.getKey(key);
            // A null value counts as an absent key, so the search goes on to the parent.
            if (!value.isNull())
                return value;
        }
        if (climbed == 31 || !node.hasKey("/Parent"))
            return std::nullopt;
        QPDFObjectHandle parent = node.getKey("/Parent");
        if (!parent.isIndirect() || !parent.isDictionary())
            return std::nullopt;
        node = parent;
    }
}

double page_user_unit(QPDFObjectHandle page)
{
    if (!page.isDictionary())
        return 1.0;
    QPDFObjectHandle unit = page.getKey("/UserUnit");
    if (!unit.isNumber())
        return 1.0;
    double value = unit.getNumericValue();
    // Beyond these the page would be far larger or smaller than any print.
    return std::isfinite(value) && value >= 1e-3 && value <= 1e3 ? value : 1.0;
}

// Hides what `on` doesn't list: groups 5, 6 and 7 with 6 in `on` put 5 and 7 into `hidden`.
// Entries already in the set stay.
void hide_groups_not_on(std::vector<ObjectRef> groups, const std::vector<ObjectRef>& on, ObjectRefSet& hidden)
{
    for (const ObjectRef& group : groups)
        if (std::find(on.begin(), on.end(), group) == on.end())
            hidden.insert(group);
}

ObjectRefSet hidden_optional_content_groups(QPDF& pdf)
{
    ObjectRefSet hidden;
    try {
        QPDFObjectHandle properties = oc_properties(pdf);
        if (!properties.isDictionary())
            return hidden;
        QPDFObjectHandle d = dictionary_key(properties, "/D");
        if (!d.isDictionary())
            return hidden;
        QPDFObjectHandle base = dictionary_key(d, "/BaseState");
        // With a base state of /OFF a group needs a place in /ON to show. A missing or different
        // base state starts from shown, and the groups in /OFF are hidden.
        if (base.isName() && base.getName() == "/OFF") {
            auto list = [&](const char* key) {
                // The configuration's own list comes first; /OCProperties is the fallback, and it
                // is where /OCGs normally stands.
                QPDFObjectHandle value = dictionary_key(d, key);
                if (value.isNull())
                    value = dictionary_key(properties, key);
                return references_in(value);
            };
            hide_groups_not_on(list("/OCGs"), list("/ON"), hidden);
        } else {
            for (const ObjectRef& ref : references_in(dictionary_key(d, "/OFF")))
                hidden.insert(ref);
        }
    } catch (const std::exception&) {
        // A damaged catalogue hides nothing rather than failing the import.
    }
    return hidden;
}

// Independent of whether a group is on: a layer can show on screen and still be marked not to
// print. A caller that wants both kinds merges the two sets.
ObjectRefSet non_printing_optional_content_groups(QPDF& pdf)
{
    ObjectRefSet groups;
    try {
        QPDFObjectHandle ocgs = dictionary_key(oc_properties(pdf), "/OCGs");
        if (!ocgs.isArray())
            return groups;
        for (int i = 0, n = ocgs.getArrayNItems(); i < n; ++i) {
            QPDFObjectHandle group = ocgs.getArrayItem(i);
            auto ref = ref_of(group);
            if (!ref)
                continue;
            QPDFObjectHandle state =
                dictionary_key(dictionary_key(dictionary_key(group, "/Usage"), "/Print"), "/PrintState");
            if (state.isName() && state.getName() == "/OFF")
                groups.insert(*ref);
        }
    } catch (const std::exception&) {
    }
    return groups;
}

bool is_optional_content_hidden(const ObjectRefSet& set, std::optional<ObjectRef> reference,
                                QPDFObjectHandle object)
{
    // A reference found in the set settles it, whatever the object holds. Past this point the one
    // thing that can hide is a membership dictionary (/OCMD), judged by the groups it names.
    if (reference && set.contains(*reference))
        return true;
    if (!object.isDictionary())
        return false;
    QPDFObjectHandle type = dictionary_key(object, "/Type");
    if (!type.isName() || type.getName() != "/OCMD")
        return false;
    QPDFObjectHandle ocgs = dictionary_key(object, "/OCGs");
    std::vector<ObjectRef> groups;
    if (ocgs.isArray())
        groups = references_in(ocgs);
    else if (auto ref = ref_of(ocgs))
        groups.push_back(*ref);
    // With no groups the policy has nothing to judge, so the content shows.
    if (groups.empty())
        return false;
    std::size_t off = 0;
    for (const ObjectRef& group : groups)
        off += set.contains(group) ? 1 : 0;
    // The tests below say when the policy fails, which is when the content is hidden. With two
    // groups of which one is in the set, `off` is 1: /AnyOn and /AnyOff show the content, /AllOn
    // and /AllOff hide it. An absent or unknown policy is judged as /AnyOn.
    QPDFObjectHandle policy = dictionary_key(object, "/P");
    std::string p = policy.isName() ? policy.getName() : "/AnyOn";
    if (p == "/AllOff")
        return off != groups.size();
    if (p == "/AnyOff")
        return off == 0;
    if (p == "/AllOn")
        return off > 0;
    return off == groups.size();
}

// Writes one operation per line, operands first: 1 0 0 with the operator rg becomes "1 0 0 rg".
// The last line has no newline, no operations give an empty string, and one operation that can't
// be written fails the whole result.
Result<std::string> encode_content_operations(const std::vector<ContentOperation>& operations)
{
    std::string out;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const ContentOperation& operation = operations[i];
        if (operation.op.empty())
            return fail("a content operation has no operator");
        if (i > 0)
            out += '\n';
        for (QPDFObjectHandle operand : operation.operands) {
            // Checked before unparsing, since a stream has no form that can stand inside another
            // stream, and a reserved or uninitialized handle has no value.
            if (operand.isStream() || operand.isReserved() || !operand.isInitialized())
                return fail("a content operation has an operand that can't be written in a content stream");
            try {
                out += operand.isIndirect() ? operand.unparse() : operand.unparseResolved();
            } catch (const std::exception& error) {
                return fail(io_error_text(error));
            }
            out += ' ';
        }
        out += operation.op;
    }
    return out;
}

} // namespace tracer::import
