// tessaval-ai: the segmentation helper that the main program starts as a child.
#include "helper.h"

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // A reader that went away must not end the helper: failed writes are ignored.
    std::signal(SIGPIPE, SIG_IGN);
    tessaval::FileLineSink out(stdout);
    return tessaval::helper_main(args, stdin, out, stderr);
}
