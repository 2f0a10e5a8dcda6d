// Names the cases of a parameterised test after their parameter's `name`, with
// every character a test name may not hold turned into '_':
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::Values(...), tracer::testing::CaseName{});
#pragma once

#include <cctype>
#include <string>

namespace tracer::testing {

struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        std::string name = info.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    }
};

} // namespace tracer::testing
