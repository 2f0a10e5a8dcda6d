// Cuts a long text into runs of whole lines, so a view can lay out only the runs
// in sight; joined with line feeds, the runs give the text back unchanged.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kl::ui::textviews {

// Runs of `lines_per_run` lines (at least 1); the empty text is one empty run.
QStringList line_runs(const QString& text, int lines_per_run);

class TextChunks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QStringList runs(const QString& text, int lines_per_run)
    {
        return line_runs(text, lines_per_run);
    }
};

} // namespace kl::ui::textviews
