// The texts the overlays make from numbers.
#include <settings_rules.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Runs update_progress_text over a table of fractions and compares the returned text exactly,
// including values past 1 and NaN.
TEST(UpdateProgressText, RoundsHalvesAwayFromZeroAndSaysInstallingWhenDone)
{
    struct Case {
        double p;
        const char* text;
    };
    // 0.125 is exactly 12.5 percent, so 13 rules out half-to-even; 0.996 rounds to 100 yet still
    // reads as downloading.
    for (const Case& c : {Case{0.0, "Downloading… 0%"}, Case{0.004, "Downloading… 0%"},
                          Case{0.005, "Downloading… 1%"}, Case{0.426, "Downloading… 43%"},
                          Case{0.125, "Downloading… 13%"}, Case{0.996, "Downloading… 100%"},
                          Case{1.0, "Installing…"}, Case{1.5, "Installing…"},
                          Case{std::nan(""), "Downloading… 0%"}}) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(kl::ui::update_progress_text(c.p).toStdString(), c.text);
    }
}

} // namespace
