// tessaval-ai: the segmentation helper that the main program starts as a child.
#include "helper.h"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    tessaval::FileLineSink out(stdout);
    return tessaval::helper_main(args, stdin, out, stderr);
}
