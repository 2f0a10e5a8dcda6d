/*
 * Hooks into the base window's two observers and turns what they report into one ordered list of
 * events, which can then be read back in three ways. Writes and raises are appended to the same
 * vector, so their order relative to each other is kept. The queries copy out of that vector and
 * leave it as it was, while the transcript also passes each value through a helper that gives it a
 * short text.
 */
#include "main_window/recording_main_window.h"

namespace kl {

namespace {

// A string is put in quotes, so an empty text shows up as "" and the text "1" is told apart from
// the number 1.
QString describe(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QString>())
        return u'"' + value.toString() + u'"';
    if (value.metaType() == QMetaType::fromType<Rgba>())
        return value.value<Rgba>().qml_text();
    if (value.metaType() == QMetaType::fromType<Image>()) {
        const auto image = value.value<Image>();
        return image.empty() ? QStringLiteral("image()")
                             : QStringLiteral("image(%1x%2)").arg(image.width()).arg(image.height());
    }
    if (value.metaType() == QMetaType::fromType<Rows>())
        return QStringLiteral("rows(%1)").arg(value.value<Rows>().count());
    if (value.canConvert<QString>())
        return value.toString();
    // A value with no text form is still named by its type instead of leaving a gap in the line.
    return QString::fromLatin1(value.typeName());
}

} // namespace

RecordingMainWindow::RecordingMainWindow(QObject* parent) : MainWindow(parent)
{
    // The base window is already built when the observers go in, so nothing its constructor sets
    // is recorded.
    set_write_observer([this](const char* name, const QVariant& value) {
        events_.push_back({RecordedEvent::Kind::write, QString::fromLatin1(name), {value}});
    });
    set_call_observer([this](const char* name, const QVariantList& arguments) {
        events_.push_back({RecordedEvent::Kind::call, QString::fromLatin1(name), arguments});
    });
}

QVariantList RecordingMainWindow::writes(const QString& property) const
{
    QVariantList values;
    for (const auto& event : events_)
        if (event.kind == RecordedEvent::Kind::write && event.name == property)
            values.append(event.values.value(0));
    return values;
}

std::vector<QVariantList> RecordingMainWindow::calls(const QString& callback) const
{
    std::vector<QVariantList> result;
    for (const auto& event : events_)
        if (event.kind == RecordedEvent::Kind::call && event.name == callback)
            result.push_back(event.values);
    return result;
}

QStringList RecordingMainWindow::transcript() const
{
    QStringList lines;
    for (const auto& event : events_) {
        QStringList values;
        for (const auto& value : event.values)
            values.append(describe(value));
        // Both texts go in through one arg call, so a "%1" inside a value is not taken for a place
        // marker.
        if (event.kind == RecordedEvent::Kind::write)
            lines.append(QStringLiteral("set %1 = %2").arg(event.name, values.value(0)));
        else
            lines.append(QStringLiteral("call %1(%2)").arg(event.name, values.join(u", ")));
    }
    return lines;
}

} // namespace kl
