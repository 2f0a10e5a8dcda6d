#include "text_chunks.h"

#include <algorithm>

namespace kl::ui::textviews {

QStringList line_runs(const QString& text, int lines_per_run)
{
    const int per_run = std::max(1, lines_per_run);
    QStringList runs;
    qsizetype start = 0;
    int lines = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\n') || ++lines < per_run)
            continue;
        // The line feed that ends a run separates it from the next one.
        runs.push_back(text.mid(start, i - start));
        start = i + 1;
        lines = 0;
    }
    runs.push_back(text.mid(start));
    return runs;
}

} // namespace kl::ui::textviews
