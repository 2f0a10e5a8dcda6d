# Writes OUT, a C++ source defining kl::sample_sticker_bytes() over the bytes of IN.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${hex}")
file(WRITE ${OUT} "// Generated from ${IN}.\n#include <string_view>\nnamespace kl {\nnamespace {\nconst char bytes[] = {${chars}};\n}\nstd::string_view sample_sticker_bytes() { return {bytes, ${size}}; }\n}\n")
