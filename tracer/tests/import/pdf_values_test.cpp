// Optional-content sets, inherited page attributes, value readers and the
// writing of content operations.
#include <gtest/gtest.h>

#include "pdf_fixture.h"
#include "tracer/import/pdf_values.h"

using namespace tracer::import;
using tracer::import::testing::PdfFixture;

namespace {

// Checks the helpers that read PDF values on documents built in memory with PdfFixture or on
// parsed literals. Groups are compared as sets of object number and generation, which this helper
// takes from a handle, so a group that is to be expected in a set must be an indirect object. The
// optional-content tests go from plain set arithmetic through the document's configuration to the
// visibility of single objects. The rest cover the climb through page parents, typed array access
// and the text form of operations.
ObjectRef ref(QPDFObjectHandle object)
{
    return ObjectRef{static_cast<std::uint32_t>(object.getObjectID()), static_cast<std::uint16_t>(object.getGeneration())};
}

} // namespace

TEST(PdfValues, HideGroupsNotOn)
{
    ObjectRefSet hidden{{9, 0}};
    // The first list is all groups, the second those that are on; the difference is added to the
    // set. Here (1,0) and (2,1) join, while the (9,0) already there stays.
    hide_groups_not_on({{1, 0}, {2, 0}, {2, 1}, {3, 0}}, {{2, 0}, {3, 0}}, hidden);
    // Same object number with another generation is another group.
    EXPECT_EQ(hidden, (ObjectRefSet{{1, 0}, {2, 1}, {9, 0}}));
    ObjectRefSet all;
    // With nothing on, each listed group becomes hidden.
    hide_groups_not_on({{1, 0}, {4, 2}}, {}, all);
    EXPECT_EQ(all, (ObjectRefSet{{1, 0}, {4, 2}}));
}

TEST(PdfValues, HiddenGroupsOfTheDefaultConfiguration)
{
    struct Case {
        const char* name;
        // Built from groups a, b, c: which keys hold which groups.
        std::function<QPDFObjectHandle(QPDFObjectHandle, QPDFObjectHandle, QPDFObjectHandle)> properties;
        std::vector<int> hidden; // indices into a, b, c
    };
    // Builds an array from handles, since the groups are indirect objects and can't be written
    // into a parsed literal before their numbers are known.
    auto array = [](std::initializer_list<QPDFObjectHandle> items) {
        QPDFObjectHandle a = QPDFObjectHandle::newArray();
        for (auto item : items)
            a.appendItem(item);
        return a;
    };
    const Case cases[] = {
        {"OFF array", [&](auto a, auto b, auto c) {
             QPDFObjectHandle p = QPDFObjectHandle::parse("<< /D << >> >>");
             p.replaceKey("/OCGs", array({a, b, c}));
             // The integer 5 is no group and has to be passed over without spoiling the entry
             // beside it, so only b is hidden.
             p.getKey("/D").replaceKey("/OFF", array({b, QPDFObjectHandle::newInteger(5)}));
             return p;
         }, {1}},
        {"base state off, ON in D", [&](auto a, auto b, auto c) {
             QPDFObjectHandle p = QPDFObjectHandle::parse("<< /D << /BaseState /OFF >> >>");
             p.replaceKey("/OCGs", array({a, b, c}));
             p.getKey("/D").replaceKey("/ON", array({a}));
             // Group a is in both lists. With the base state off, being in ON is enough to show
             // it, so only b and c are hidden.
             p.getKey("/D").replaceKey("/OFF", array({a}));
             return p;
         }, {1, 2}},
        {"base state off, lists looked up in D first", [&](auto a, auto b, auto c) {
             QPDFObjectHandle p = QPDFObjectHandle::parse("<< /D << /BaseState /OFF >> >>");
             p.replaceKey("/OCGs", array({a, b, c}));
             // D's own list of a and b takes the place of the outer one, so c is never considered.
             // D has no ON, so the outer ON is used and shows b, which leaves a hidden.
             p.getKey("/D").replaceKey("/OCGs", array({a, b}));
             p.replaceKey("/ON", array({b}));
             return p;
         }, {0}},
        {"base state off, ON not an array", [&](auto a, auto b, auto c) {
             // An ON that is not an array counts as an empty list, so all three groups stay
             // hidden.
             QPDFObjectHandle p = QPDFObjectHandle::parse("<< /D << /BaseState /OFF /ON 3 >> >>");
             p.replaceKey("/OCGs", array({a, b, c}));
             return p;
         }, {0, 1, 2}},
        {"no D", [&](auto a, auto b, auto c) {
             // An OFF list outside D has no effect by itself: without D nothing is hidden, even
             // though a is listed.
             QPDFObjectHandle p = QPDFObjectHandle::parse("<< /OFF [] >>");
             p.replaceKey("/OCGs", array({a, b, c}));
             p.getKey("/OFF").appendItem(a);
             return p;
         }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfFixture fixture;
        QPDFObjectHandle groups[] = {fixture.indirect("<< /Type /OCG /Name (a) >>"),
                                     fixture.indirect("<< /Type /OCG /Name (b) >>"),
                                     fixture.indirect("<< /Type /OCG /Name (c) >>")};
        // The properties must be in the catalog before the call below, which is given only the
        // document.
        fixture.pdf.getRoot().replaceKey("/OCProperties", c.properties(groups[0], groups[1], groups[2]));
        ObjectRefSet expected;
        for (int i : c.hidden)
            expected.insert(ref(groups[i]));
        EXPECT_EQ(hidden_optional_content_groups(fixture.pdf), expected);
    }
}

TEST(PdfValues, NonPrintingGroups)
{
    PdfFixture fixture;
    QPDFObjectHandle screen = fixture.indirect("<< /Type /OCG /Usage << /Print << /PrintState /OFF >> >> >>");
    QPDFObjectHandle print = fixture.indirect("<< /Type /OCG /Usage << /Print << /PrintState /ON >> >> >>");
    QPDFObjectHandle plain = fixture.indirect("<< /Type /OCG >>");
    QPDFObjectHandle usage = fixture.indirect("<< /Print << /PrintState /OFF >> >>");
    QPDFObjectHandle through_ref = fixture.indirect("<< /Type /OCG >>");
    // Here Usage is reached through a reference, which has to be followed to find the print state.
    through_ref.replaceKey("/Usage", usage);
    QPDFObjectHandle p = QPDFObjectHandle::parse("<< /OCGs [] >>");
    for (auto g : {screen, print, plain, through_ref})
        p.getKey("/OCGs").appendItem(g);
    // This group says OFF too, but it is a direct dictionary with no object number to report, so
    // the expected set leaves it out.
    p.getKey("/OCGs").appendItem(QPDFObjectHandle::parse("<< /Usage << /Print << /PrintState /OFF >> >> >>"));
    fixture.pdf.getRoot().replaceKey("/OCProperties", p);
    EXPECT_EQ(non_printing_optional_content_groups(fixture.pdf), (ObjectRefSet{ref(screen), ref(through_ref)}));
    // A document without optional-content properties gives an empty set.
    PdfFixture empty;
    EXPECT_TRUE(non_printing_optional_content_groups(empty.pdf).empty());
}

TEST(PdfValues, MembershipDictionariesFollowTheirPolicy)
{
    PdfFixture fixture;
    QPDFObjectHandle a = fixture.indirect("<< /Type /OCG >>");
    QPDFObjectHandle b = fixture.indirect("<< /Type /OCG >>");
    ObjectRefSet set{ref(a)}; // a is off, b is on
    struct Case {
        const char* policy;
        // Expected results for three memberships: a and b together, a alone, and b alone. both_off
        // is the case where each listed group is off, which a alone already meets.
        bool one_off, both_off, none_off;
    };
    // hidden? when the groups are [a b] with a off; [a] alone (all off); [b] alone (none off).
    const Case cases[] = {
        {"/AnyOn", false, true, false},
        {nullptr, false, true, false},
        {"/AllOn", true, true, false},
        {"/AnyOff", false, false, true},
        {"/AllOff", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy ? c.policy : "no policy");
        // Writes the groups either as an array or, for a single group, as the bare value of OCGs,
        // since both forms are accepted.
        auto ocmd = [&](std::vector<QPDFObjectHandle> groups, bool as_array) {
            QPDFObjectHandle d = QPDFObjectHandle::parse("<< /Type /OCMD >>");
            if (c.policy)
                d.replaceKey("/P", QPDFObjectHandle::newName(c.policy));
            if (as_array) {
                QPDFObjectHandle list = QPDFObjectHandle::newArray();
                for (auto g : groups)
                    list.appendItem(g);
                d.replaceKey("/OCGs", list);
            } else {
                d.replaceKey("/OCGs", groups[0]);
            }
            return d;
        };
        // With a off and b on, AllOn fails because of a, and AllOff fails because of b, so both
        // hide the content. AnyOn is met by b and AnyOff by a, so those show it.
        EXPECT_EQ(is_optional_content_hidden(set, std::nullopt, ocmd({a, b}, true)), c.one_off);
        EXPECT_EQ(is_optional_content_hidden(set, std::nullopt, ocmd({a}, false)), c.both_off);
        EXPECT_EQ(is_optional_content_hidden(set, std::nullopt, ocmd({b}, true)), c.none_off);
    }
    // A plain group is looked up in the set by the reference passed beside it, with no policy
    // involved.
    EXPECT_TRUE(is_optional_content_hidden(set, ref(a), a));
    EXPECT_FALSE(is_optional_content_hidden(set, ref(b), b));
    // A membership without groups hides nothing, and neither does a value that is not a
    // dictionary.
    EXPECT_FALSE(is_optional_content_hidden(set, std::nullopt, QPDFObjectHandle::parse("<< /Type /OCMD >>")));
    EXPECT_FALSE(is_optional_content_hidden(set, std::nullopt, QPDFObjectHandle::newInteger(1)));
}

TEST(PdfValues, InheritedAttributesClimbAtMost31Ancestors)
{
    PdfFixture fixture;
    // Builds a page under the given number of Pages nodes, with the key on the farthest one if
    // asked. The loop starts at 1 because top is already one ancestor, so chain(31, true) puts the
    // key exactly 31 parents up.
    auto chain = [&](int ancestors, bool key_at_top) {
        QPDFObjectHandle top = fixture.indirect("<< /Type /Pages >>");
        if (key_at_top)
            top.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        QPDFObjectHandle node = top;
        for (int i = 1; i < ancestors; ++i) {
            QPDFObjectHandle child = fixture.indirect("<< /Type /Pages >>");
            child.replaceKey("/Parent", node);
            node = child;
        }
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page >>");
        page.replaceKey("/Parent", node);
        return page;
    };
    auto at31 = find_inherited_page_attribute(fixture.pdf, chain(31, true), "/Rotate");
    ASSERT_TRUE(at31);
    EXPECT_EQ(at31->getIntValue(), 90);
    // One ancestor more puts the key just past the limit, so it is not found.
    EXPECT_FALSE(find_inherited_page_attribute(fixture.pdf, chain(32, true), "/Rotate"));
    EXPECT_FALSE(find_inherited_page_attribute(fixture.pdf, chain(3, false), "/Rotate"));
    // A Parent given directly rather than as a reference stops the climb.
    QPDFObjectHandle direct = QPDFObjectHandle::parse("<< /Parent << /Rotate 180 >> >>");
    EXPECT_FALSE(find_inherited_page_attribute(fixture.pdf, direct, "/Rotate"));
    // A self-referencing tree ends at the limit instead of looping.
    QPDFObjectHandle loop = fixture.indirect("<< /Type /Pages >>");
    loop.replaceKey("/Parent", loop);
    EXPECT_FALSE(find_inherited_page_attribute(fixture.pdf, loop, "/Rotate"));
}

TEST(PdfValues, NumbersAndArrays)
{
    QPDFObjectHandle array = QPDFObjectHandle::parse("[1 0.1 /Name [2]]");
    EXPECT_EQ(*pdf_array_number(array, 0), 1.0);
    // Going through float gives about 0.1000000015, which differs from the double 0.1, so the
    // expected value must take the same route for an exact comparison.
    EXPECT_EQ(*pdf_array_number(array, 1), static_cast<double>(0.1f)); // through single precision
    auto bad = pdf_array_number(array, 2);
    ASSERT_FALSE(bad);
    // The message names the type that was found, so this text must change along with the reader's
    // wording.
    EXPECT_EQ(bad.error().message, "expected Integer or Real, found name");
    EXPECT_TRUE(pdf_array(array.getArrayItem(3)));
    EXPECT_EQ(pdf_array(array.getArrayItem(0)).error().message, "expected Array, found integer");
}

TEST(PdfValues, EncodeContentOperations)
{
    std::vector<ContentOperation> ops = {
        {"q", {}},
        {"cm", {QPDFObjectHandle::newReal(1.5, 1), QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(-2)}},
        {"BDC", {QPDFObjectHandle::newName("/OC"), QPDFObjectHandle::parse("<< /MCID 3 >>")}},
        {"Tj", {QPDFObjectHandle::newString("a(b)")}},
    };
    auto text = encode_content_operations(ops);
    ASSERT_TRUE(text) << text.error().message;
    // Operands come before their operator, separated by spaces. Operations are separated by line
    // breaks with none after the last, and parentheses inside a string are escaped.
    EXPECT_EQ(*text, "q\n1.5 0 -2 cm\n/OC << /MCID 3 >> BDC\n(a\\(b\\)) Tj");
    EXPECT_EQ(*encode_content_operations({}), "");
    // An operation with an empty operator is an error, whereas an empty list above is valid and
    // gives empty text.
    EXPECT_FALSE(encode_content_operations({{"", {}}}));
}
