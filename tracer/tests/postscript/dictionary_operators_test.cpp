// Dictionary, array and string operators, and the core's get, put and copy.
#include "ps_test_support.h"

#include <gtest/gtest.h>

namespace {

using ps_test::Case;

// Checks how dictionaries, arrays and strings are created, looked up, changed, copied and shared,
// by running short PostScript programs. Each row of the tables gives a program, the stack expected
// as text and, for a failing run, the error message; a single test body compares both. Many rows
// keep a second reference to an object and write through the first, because sharing shows only in
// that way. The last table does this for substrings.
class DictionaryOperators : public ::testing::TestWithParam<Case> {};

TEST_P(DictionaryOperators, LeaveTheStackAndErrorOfTheTable)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    // The stack is compared even when an error is expected, so a change in what an operator pops
    // before failing breaks its row.
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

// store writes to the dictionary that already holds the key, and to the current one only when none
// does: /k defined in userdict becomes 2 there while the inner dictionary stays without it. The
// dictionary stack starts with two entries, so countdictstack gives 3 inside one begin. globaldict
// and userdict are the same object. In the row before the last, names that were never defined
// yield a dictionary, the same one on each use, though where reports false for such a name.
const Case kDefinitionCases[] = {
    {"/x 1 def /x load", "1"},
    {"(x) 2 def /x load x", "2 2"},
    // An integer key is not the name of its digits; a string key is that name.
    {"1 (one) def /1 (name) def 1 load /1 load (1) load", "(one) (name) (name)"},
    {"(\xff) 5 def (\xef\xbf\xbd) load", "5"},
    {"/nope load", "", "unsupported PostScript 'nope'"},
    {"/nope where", "false"},
    {"/x 1 def /x where exch userdict eq", "true true"},
    {"/add where exch systemdict eq", "true true"},
    {"1.5 2 def", "", "bad key for def"},
    {"[] load", "", "bad key for load"},
    {"/k 1 def 1 dict dup begin /k 2 store end /k known userdict /k get", "false 2"},
    {"1 dict begin /n 3 store currentdict /n known end userdict /n known", "true false"},
    {"/k 1.5 1 store", "/k", "bad key for store"},
    {"countdictstack 1 dict begin countdictstack end end countdictstack", "2 3 2"},
    {"userdict globaldict eq currentdict userdict eq", "true true"},
    {"<< /a 1 >> /a known << >> /a known", "true false"},
    {"<< >> 1.5 known", "<<0>>", "bad key for known"},
    {"1 /a known", "", "expected a dictionary, found integertype"},
    {"/F findfont /FontName known", "true"},
    {"/F findfont dup /FontName undef /FontName known", "false"},
    {"0 dict /missing undef", ""},
    {"<< /a 1 >> dup /a undef length", "0"},
    {"1 begin", "", "expected a dictionary, found integertype"},
    {"(x) dict", "", "expected an integer, found stringtype"},
    {"-5 dict length", "0"},
    {"Adobe_Foo type Adobe_Foo Adobe_Foo eq /wCorelX load type", "dicttype true dicttype"},
    {"/Adobe_Bar where", "false"},
};
INSTANTIATE_TEST_SUITE_P(Definitions, DictionaryOperators, ::testing::ValuesIn(kDefinitionCases));

// Arrays and strings may hold up to 1000000 elements; a negative size gives the same message as
// one that is too large. astore fills the array so that the top operand becomes the last element:
// 1 2 3 with room for two leaves 1 and [2 3]. When operands run out, the array is already popped
// but the values stay. A procedure filled this way stays executable.
const Case kCollectionCases[] = {
    {"(abc) length [1 2 3] length 0 dict length /abc length", "3 3 0 3"},
    // FontName, FontMatrix, FontType, PaintType, Encoding, and the face's FontBBox, FontInfo, CharStrings
    {"/F findfont length", "8"},
    {"5 length", "", "length of a non-collection"},
    {"0 array 2 array", "[] [null null]"},
    {"1000000 array length", "1000000"},
    {"1000001 array", "", "array too large"},
    {"-1 array", "", "array too large"},
    {"3 string {} forall", "0 0 0"},
    {"1000001 string", "", "string too large"},
    {"-1 string", "", "string too large"},
    {"1 2 3 2 array astore", "1 [2 3]"},
    {"1 2 array astore", "1", "stack underflow"},
    {"1 2 {0 0} astore dup xcheck", "{1 2} true"},
    {"1 2 astore", "1", "astore needs an array"},
    {"[1 2] aload {3} aload", "1 2 [1 2] 3 {3}"},
    {"(ab) aload", "", "aload needs an array"},
    {"/d << /a [1 2] /s (x) >> def /c d clonedict def c /a get d /a get eq c /a get 0 get", "false 1"},
    {"/d << /s (x) >> def d clonedict /s get 0 65 put d /s get", "(A)"},
    {"{1 [2]} clonedict dup xcheck", "{1 [ 2 ]} true"},
    {"5 clonedict (s) clonedict", "5 (s)"},
    {"/a 1 array def a 0 a put a clonedict pop 1", "1"},
};
// In the clonedict rows above, nested arrays are copied, so the two /a values are not equal, but
// strings are shared: writing 65 through the clone turns the original's (x) into (A). A value that
// is no collection comes back as it is, and an array that contains itself must not send the copy
// into endless recursion.
INSTANTIATE_TEST_SUITE_P(Collections, DictionaryOperators, ::testing::ValuesIn(kCollectionCases));

// With a collection on top, copy writes into it and returns only the part written: [1 2] into
// three zeros gives [1 2], and (ab) into (xyz) leaves (abz) in the target. When the lengths match,
// the result is equal to the target itself. Between dictionaries the entries are merged, so /a and
// /b make two. With a count, copy duplicates that many operands, and a count that is negative or
// exceeds the operands below it fails. For strings, put takes a byte, so 300 is refused.
const Case kElementCases[] = {
    {"[1 2 3] 1 get (AB) 0 get << /a 1 >> /a get", "2 65 1"},
    {"[1] 5 get", "", "get index out of range"},
    {"[1] -1 get", "", "get index out of range"},
    {"[1] /a get", "", "expected an integer, found nametype"},
    {"<< >> /zz get", "", "get of the missing key 'zz'"},
    {"<< >> 1.5 get", "", "bad key for get"},
    {"5 0 get", "", "get needs an array, a string or a dictionary"},
    {"/F findfont /FontName get", "/F"},
    {"/a [1 2] def a 0 9 put a", "[9 2]"},
    {"(ab) dup 0 65 put", "(Ab)"},
    {"(ab) 0 300 put", "", "put needs a byte for a string"},
    {"(ab) 2 65 put", "", "put index out of range"},
    {"<< >> dup /k 4 put /k get", "4"},
    {"1 2 3 put", "", "put needs an array, a string or a dictionary"},
    {"1 2 3 2 copy", "1 2 3 2 3"},
    {"1 0 copy", "1"},
    {"1 2 copy", "1", "copy out of range"},
    {"1 -1 copy", "1", "copy out of range"},
    {"[1 2] [0 0 0] copy", "[1 2]"},
    {"/d [0 0] def [1 2] d copy d eq", "true"},
    {"(ab) (xyz) copy", "(ab)"},
    {"/s (xyz) def (ab) s copy pop s", "(abz)"},
    {"(abc) (xy) copy", "", "copy into a smaller collection"},
    {"<< /a 1 >> << /b 2 >> copy length", "2"},
    {"[1] (s) copy", "", "copy needs two collections of one kind"},
    {"/x copy", "", "copy needs a count or a collection"},
};
INSTANTIATE_TEST_SUITE_P(Elements, DictionaryOperators, ::testing::ValuesIn(kElementCases));

// cvs and cvrs write into the string given and return only the filled part, so 42 in five bytes
// reads (42) while the string keeps its length 5. With radix 16, -1 is written as an unsigned
// 32-bit number, FFFFFFFF. search leaves the rest, the match and the part before it, with true on
// top, and uses the first match; on failure the string stays, with false above it. An interval
// must fit wholly: 4 plus 3 exceeds the 5 bytes of (hello).
const Case kStringCases[] = {
    {"123 10 string cvs -4.5 8 string cvs /abc 5 string cvs true 5 string cvs", "(123) (-4.5) (abc) (true)"},
    {"2.0 5 string cvs /add load 5 string cvs [1] 20 string cvs", "(2.0) (add) (--nostringval--)"},
    {"/s 5 string def 42 s cvs pop s 0 2 getinterval s length", "(42) 5"},
    {"/abc 2 string cvs", "", "cvs: the string is too short"},
    {"1 2 cvs", "1", "cvs needs a string, found integertype"},
    {"255 16 8 string cvrs -1 16 8 string cvrs 5 2 8 string cvrs 7.5 10 8 string cvrs",
     "(FF) (FFFFFFFF) (101) (7.5)"},
    {"5 1 8 string cvrs", "", "cvrs needs a radix from 2 to 36"},
    {"(hello) 1 3 getinterval [1 2 3] 1 2 getinterval {1 2} 0 1 getinterval", "(ell) [2 3] {1}"},
    {"(hello) 4 3 getinterval", "", "getinterval out of range"},
    {"(hello) -1 1 getinterval", "", "getinterval out of range"},
    {"(hello) dup 1 (EL) putinterval [1 2 3] dup 2 [9] putinterval", "(hELlo) [1 2 9]"},
    {"(hi) 1 (xy) putinterval", "", "putinterval out of range"},
    {"(a-b-c) (-) search (ab) (x) search", "(b-c) (-) (a) true (ab) false"},
    {"(abc) (ab) anchorsearch (abc) (bc) anchorsearch", "(c) (ab) true (abc) false"},
    // token reads one object and gives the rest, past one white-space byte after it.
    {"(12 34 /n) token", "(34 /n) 12 true"},
    {"(  7.5\n\n) token pop exch length", "7.5 1"},
    {"((a b) {1}) token pop exch token", "(a b) () {1} true"},
    {"({1 add}x) token pop exch", "{1 add} (x)"},
    {"(   ) token ( % only a comment) token", "false false"},
    {"(abc) 1 2 getinterval token", "() bc true"},
    {"(\(open) token", "", "a string isn't closed"},
    {"1 token", "", "token needs a string, found integertype"},
    {"1 2 3 2 packedarray 0 packedarray", "1 [2 3] []"},
    // A dictionary always has room for one more entry than it holds.
    {"<< /a 1 /b 2 >> maxlength 0 dict maxlength", "3 1"},
    {"(s) maxlength", "", "maxlength needs a dictionary, found stringtype"},
    {"1 2 packedarray", "1", "stack underflow"},
};
// token works on a view as on a whole string: bytes 1 and 2 of (abc) read as the name bc and leave
// an empty rest.
INSTANTIATE_TEST_SUITE_P(Strings, DictionaryOperators, ::testing::ValuesIn(kStringCases));

// A substring is a view of its string: a write through either shows in both.
const Case kSubstringCases[] = {
    {"/s (hello) def s 1 3 getinterval dup 0 (EL) putinterval s", "(ELl) (hELlo)"},
    {"/s (hello) def /t s 1 3 getinterval def s 2 88 put t", "(eXl)"},
    {"/s (abcdef) def s 1 4 getinterval 1 2 getinterval dup 0 (XY) putinterval s", "(XY) (abXYef)"},
    {"/s (hello) def s 2 2 getinterval 0 72 put s", "(heHlo)"},
    {"/s (abcdef) def (XY) s 2 2 getinterval copy pop s", "(abXYef)"},
    // Overlapping parts of one string: the source is read whole before the write.
    {"/s (abcdef) def s 1 s 0 4 getinterval putinterval s", "(aabcdf)"},
    {"/s (abcdef) def s 0 s 2 4 getinterval putinterval s", "(cdefef)"},
    // The written part that cvs and cvrs give, and the three parts search gives.
    {"/s (.....) def 42 s cvs dup 0 (7) putinterval s", "(72) (72...)"},
    {"/s (.....) def 10 2 s cvrs pop s 4 88 put s", "(1010X)"},
    {"/s (a-b) def s (-) search pop 0 (A) putinterval 0 (_) putinterval 0 (B) putinterval s", "(A_B)"},
    {"/s (abc) def s (ab) anchorsearch pop 0 (X) putinterval pop s", "(Xbc)"},
    {"(abc) 3 0 getinterval length (abc) 0 0 getinterval length", "0 0"},
    {"(abc) 1 1 getinterval 1 1 getinterval", "", "getinterval out of range"},
    // Views take no copy of the bytes: many of a large string stay within the run's memory.
    {"/s 60000 string def 1 1 20000 { pop s 0 60000 getinterval pop } for s 59999 1 getinterval length", "1"},
};
// Some rows above, traced. Offsets of nested views add up: 1 and then 1 again put XY at bytes 2
// and 3 of (abcdef). Limits are those of the view, so a one-byte view refuses index 1 although its
// parent goes on. Writing (abcd) one place further along gives (aabcdf); a forward copy byte by
// byte would smear the first letter into (aaaaaf). In the search row the part before the match is
// on top, so A, _ and B are written from front to back. Copying 60000 bytes 20000 times would take
// 1.2 billion bytes.
INSTANTIATE_TEST_SUITE_P(Substrings, DictionaryOperators, ::testing::ValuesIn(kSubstringCases));

} // namespace
