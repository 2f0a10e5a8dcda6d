// The table, the generated C++ and what QML sees must agree. The table is read here
// on its own terms (not through the generator), then every property and callback is
// looked up in the window's meta-object and used from a QML engine.
#include "app.h"
#include "main_window/main_window.h"

#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlExpression>
#include <QQmlContext>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace {

// Reads the window's table file and holds MainWindow to it, row by row. The parser groups the rows
// by section and keeps each row's line number for failure messages; the parsed table is cached and
// shared by the tests. Small helpers turn the table's notation for types, colours, texts and
// argument lists into what Qt reports. The tests then compare the rows with the meta-object, check
// the names against each other, and read, change and call the window from a QML engine.
struct Row {
    int line;
    QStringList fields;
};

// A line in square brackets opens a section, and the lines after it belong to it until the next
// one. A row is split at every |, even inside quotes, so no field can contain that character. If
// the file cannot be opened, the expectation fails and the result is an empty map, on which a
// later at() throws.
std::map<QString, std::vector<Row>> read_table()
{
    QFile file(QStringLiteral(KL_MAIN_WINDOW_TABLE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << KL_MAIN_WINDOW_TABLE;
    std::map<QString, std::vector<Row>> sections;
    QString section;
    int number = 0;
    for (const auto& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // Counted before blank and comment lines are skipped, so the number matches the line an
        // editor shows.
        ++number;
        const auto line = raw.trimmed();
        // Only a # at the start of the trimmed line makes a comment; a colour such as #01020304
        // inside a row is kept.
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        QStringList fields;
        for (const auto& f : line.split(u'|'))
            fields.append(f.trimmed());
        // Short rows are padded to six fields, so the tests can index fields[1] and fields[2]
        // without checking the length. A missing field reads as empty text.
        while (fields.size() < 6)
            fields.append(QString());
        // The entry is created by its first row, so a section header with no rows leaves nothing
        // in the map.
        sections[section].push_back({number, fields});
    }
    return sections;
}

const std::map<QString, std::vector<Row>>& table()
{
    // Parsed once, on first use. The references handed out stay valid for all later tests, and a
    // failure to open the file is reported in whichever test calls first.
    static const auto sections = read_table();
    return sections;
}

QString unquote(const QString& text)
{
    // The length check matters for a lone quote, which both starts and ends with one. Only the
    // outer pair is removed; escapes inside are not interpreted.
    return text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"') ? text.mid(1, text.size() - 2) : text;
}

QString argb_of(const QString& rrggbbaa)
{
    // The table writes alpha last and Qt writes it first: "#01020304" becomes "#04010203". An
    // empty default means fully transparent black.
    return rrggbbaa.isEmpty() ? QStringLiteral("#00000000") : u'#' + rrggbbaa.mid(7, 2) + rrggbbaa.mid(1, 6);
}

// Counts the parameters an invoker takes once records are spread into their fields. If record R
// has 5 rows, "x: int, r: R" gives 1 + 5 = 6. Empty text gives 0, because empty parts are skipped.
int argument_count(const QString& args, const std::map<QString, int>& record_sizes)
{
    int count = 0;
    for (const auto& part : args.split(u',', Qt::SkipEmptyParts)) {
        const auto kind = part.section(u':', 1).trimmed();
        const auto record = record_sizes.find(kind);
        count += record == record_sizes.end() ? 1 : record->second;
    }
    return count;
}

std::map<QString, int> record_sizes()
{
    std::map<QString, int> sizes;
    // Every row of a "record <Name>" section is one field, so the row count is the size; 7 is the
    // length of the "record " prefix.
    for (const auto& [section, rows] : table())
        if (section.startsWith(u"record "))
            sizes[section.mid(7).trimmed()] = int(rows.size());
    return sizes;
}

// Any kind not listed counts as a record, and the caller then builds the name as kl:: plus the
// kind. Colours are exposed to Qt as text, hence QString.
const char* expected_meta_type(const QString& kind)
{
    if (kind == u"bool") return "bool";
    if (kind == u"int") return "int";
    if (kind == u"float") return "float";
    if (kind == u"string" || kind == u"colour") return "QString";
    if (kind == u"rows") return "QAbstractItemModel*";
    if (kind == u"image") return "kl::Image";
    return nullptr; // a record: kl::<Name>
}

TEST(TableAgreement, EveryPropertyIsAQtPropertyWithItsTypeDefaultAndNotifySignal)
{
    kl::MainWindow w;
    const auto* meta = w.metaObject();
    const auto& rows = table().at(QStringLiteral("property"));
    // Guards against a table that was read only in part, for which the loop below would pass after
    // checking very little.
    ASSERT_GT(rows.size(), 200u);
    for (const auto& row : rows) {
        const auto& name = row.fields[0];
        const auto& kind = row.fields[1];
        const auto& def = row.fields[2];
        SCOPED_TRACE(QStringLiteral("table line %1: %2").arg(row.line).arg(name).toStdString());
        const int index = meta->indexOfProperty(name.toUtf8().constData());
        ASSERT_GE(index, 0);
        const auto property = meta->property(index);
        const char* type = expected_meta_type(kind);
        // The temporary byte array lives until the comparison is finished, so the pointer taken
        // from it is still valid there.
        EXPECT_STREQ(property.typeName(), type ? type : ("kl::" + kind).toUtf8().constData());
        ASSERT_TRUE(property.hasNotifySignal());
        EXPECT_EQ(QString::fromLatin1(property.notifySignal().name()), name + QStringLiteral("_changed"));
        // Only the four plain kinds have a Qt setter that QML can use. Colours, rows, images and
        // records are read-only there and are changed from C++.
        const bool plain = kind == u"bool" || kind == u"int" || kind == u"float" || kind == u"string";
        EXPECT_EQ(property.isWritable(), plain);
        // Nothing has been set on this window, so the value read is the initial one. Records have
        // no branch below; only their type, signal and access are checked.
        const auto value = property.read(&w);
        if (kind == u"bool")
            EXPECT_EQ(value.toBool(), def == u"true");
        else if (kind == u"int")
            EXPECT_EQ(value.toInt(), def.toInt());
        else if (kind == u"float")
            EXPECT_EQ(value.toFloat(), def.toFloat());
        else if (kind == u"string")
            EXPECT_EQ(value.toString(), unquote(def));
        else if (kind == u"colour")
            EXPECT_EQ(value.toString(), argb_of(def));
        else if (kind == u"rows") {
            EXPECT_EQ(value.value<QAbstractItemModel*>()->rowCount(), 0);
        } else if (kind == u"image") {
            EXPECT_TRUE(value.value<kl::Image>().empty());
        }
    }
}

TEST(TableAgreement, EveryCallbackHasAnInvokerWithItsArguments)
{
    kl::MainWindow w;
    const auto* meta = w.metaObject();
    const auto sizes = record_sizes();
    for (const char* section : {"callback", "window callback", "function"}) {
        for (const auto& row : table().at(QString::fromLatin1(section))) {
            const auto& name = row.fields[0];
            SCOPED_TRACE(QStringLiteral("table line %1: %2").arg(row.line).arg(name).toStdString());
            // Functions appear under their own name, both kinds of callback with the invoke_
            // prefix.
            const auto method_name = (QString::fromLatin1(section) == u"function" ? name : QStringLiteral("invoke_") + name).toUtf8();
            int found = -1;
            // Starting at methodOffset leaves out the methods inherited from base classes, so a
            // QObject method cannot match by accident.
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
                if (meta->method(i).name() == method_name)
                    found = i;
            ASSERT_GE(found, 0) << method_name.constData();
            // Method is what Qt reports for an invokable function, as opposed to a signal or a
            // slot.
            EXPECT_EQ(meta->method(found).methodType(), QMetaMethod::Method);
            EXPECT_EQ(meta->method(found).parameterCount(), argument_count(row.fields[1], sizes));
            // Image is the only result kind known here; an empty field, including a padded one,
            // means void.
            const bool returns_image = row.fields[2] == u"image";
            EXPECT_STREQ(meta->method(found).typeName(), returns_image ? "kl::Image" : "void");
        }
    }
}

TEST(TableAgreement, AliasesPointAtNamesThatExistAndNameNothingElse)
{
    // Names must be unique across all five sections together, since insert reports a repeat
    // whichever section it came from.
    std::set<QString> names;
    for (const char* section : {"property", "computed", "callback", "window callback", "function"})
        for (const auto& row : table().at(QString::fromLatin1(section)))
            EXPECT_TRUE(names.insert(row.fields[0]).second) << "line " << row.line << " repeats a name";
    std::set<QString> aliases;
    for (const auto& row : table().at(QStringLiteral("alias"))) {
        SCOPED_TRACE(QStringLiteral("table line %1").arg(row.line).toStdString());
        EXPECT_TRUE(aliases.insert(row.fields[0]).second) << row.fields[0].toStdString() << " is listed twice";
        EXPECT_FALSE(names.count(row.fields[0])) << row.fields[0].toStdString() << " is also a real name";
        // The target must be a real name. Aliases are never added to that set, so an alias of an
        // alias fails.
        EXPECT_TRUE(names.count(row.fields[1])) << row.fields[1].toStdString() << " does not exist";
    }
}

// Collects QML's warnings: a binding that QML cannot evaluate is a disagreement too.
QStringList* qml_warnings = nullptr;
// Qt takes a plain function as message handler, so it can capture nothing and reaches the test's
// list through the global pointer. Debug and info messages are dropped, and so is everything while
// the pointer is null.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (qml_warnings && type != QtDebugMsg && type != QtInfoMsg)
        qml_warnings->append(message + QStringLiteral(" (") + QString::fromLatin1(context.category) + u')');
}

// Gives a value that differs from the table's default, because an equal one would raise no change
// signal: an int of 12 becomes 19, a float of 12 becomes 12.5. A kind without a line here returns
// an invalid QVariant, which the caller rejects, so a new record kind needs its own line.
QVariant changed_value(const QString& kind, const QString& def)
{
    if (kind == u"bool") return QVariant(def != u"true");
    if (kind == u"int") return QVariant(def.toInt() + 7);
    if (kind == u"float") return QVariant(def.toFloat() + 0.5f);
    if (kind == u"string") return QVariant(unquote(def) + QStringLiteral("·x"));
    if (kind == u"colour") return QVariant::fromValue(kl::Rgba{1, 2, 3, 4});
    if (kind == u"image") return QVariant::fromValue(kl::Image::from(tracer::RgbaRaster{1, 1, {1, 2, 3, 4}}));
    if (kind == u"rows") return QVariant::fromValue(kl::Rows::of_strings({"one", "two"}));
    if (kind == u"NoticeCard") return QVariant::fromValue(kl::NoticeCard{"t", "m", "d", 1, true});
    return {};
}

// Each property is read by a QML expression that is told when its value changes, as
// a binding is; no QML module needs to be installed for it.
TEST(TableAgreement, QmlExpressionsSeeEveryPropertyAndFollowItsChanges)
{
    test_app();
    QStringList warnings;
    qml_warnings = &warnings;
    const auto previous = qInstallMessageHandler(collect);

    kl::MainWindow w;
    QQmlEngine engine;
    // The engine only refers to the window. Declaring the window first means that it is destroyed
    // last.
    engine.rootContext()->setContextProperty(QStringLiteral("mw"), &w);
    const auto evaluate = [&](const QString& code) {
        QQmlExpression expression(engine.rootContext(), nullptr, code);
        const auto value = expression.evaluate();
        // The lambda returns a value, so an ASSERT, which returns nothing, cannot be used here.
        EXPECT_FALSE(expression.hasError()) << code.toStdString() << ": " << expression.error().toString().toStdString();
        return value;
    };

    for (const auto& row : table().at(QStringLiteral("callback")))
        EXPECT_EQ(evaluate(QStringLiteral("typeof mw.invoke_%1").arg(row.fields[0])).toString(), u"function")
            << row.fields[0].toStdString();

    for (const auto& row : table().at(QStringLiteral("property"))) {
        const auto& name = row.fields[0];
        const auto& kind = row.fields[1];
        SCOPED_TRACE(name.toStdString());
        // A record has no simple value to compare, so its title field is read in its place.
        const bool record = kind == u"NoticeCard";
        QQmlExpression binding(engine.rootContext(), nullptr,
                               record ? QStringLiteral("mw.%1.title").arg(name) : QStringLiteral("mw.%1").arg(name));
        // Without this the expression does not track what it reads, and valueChanged is never
        // emitted.
        binding.setNotifyOnValueChanged(true);
        int wakes = 0;
        QObject::connect(&binding, &QQmlExpression::valueChanged, [&] { ++wakes; });
        // The first evaluation is what records the properties read; before it there is nothing to
        // follow.
        binding.evaluate();
        ASSERT_FALSE(binding.hasError()) << binding.error().toString().toStdString();

        const auto value = changed_value(kind, row.fields[2]);
        ASSERT_TRUE(value.isValid());
        // Writing by name also reaches the kinds that QML itself cannot write.
        ASSERT_TRUE(w.write_property(name, value));
        EXPECT_EQ(wakes, 1) << "a change must wake the binding once";
        const auto seen = binding.evaluate();
        if (kind == u"colour")
            EXPECT_EQ(seen.toString(), u"#04010203");
        else if (kind == u"rows")
            EXPECT_EQ(seen.value<QObject*>(), value.value<kl::Rows>().model());
        else if (kind == u"image")
            EXPECT_EQ(seen.value<kl::Image>(), value.value<kl::Image>());
        else if (record)
            EXPECT_EQ(seen.toString(), u"t");
        else if (kind == u"float")
            EXPECT_EQ(seen.toFloat(), value.toFloat());
        else
            EXPECT_EQ(seen, value);
        // The setter has to compare before it signals; otherwise the counter would reach 2.
        ASSERT_TRUE(w.write_property(name, value));
        EXPECT_EQ(wakes, 1) << "writing the same value again must wake nobody";
    }
    // Relies on the loop above, which left two strings in every rows property.
    EXPECT_EQ(evaluate(QStringLiteral("mw.palette.count")).toInt(), 2);

    // The loop has changed the window's properties, so both inputs of this computed value are set
    // explicitly.
    w.set_cut_enabled(true);
    w.set_file_cut_lines_found(false);
    EXPECT_TRUE(evaluate(QStringLiteral("mw.own_cut_line_active")).toBool());

    kl::PreviewClick click;
    w.on_preview_clicked([&](const kl::PreviewClick& c) { click = c; });
    // Seven plain arguments arrive as one PreviewClick: the invoker takes the record's fields one
    // by one, as argument_count assumes, and puts them together again.
    evaluate(QStringLiteral("mw.invoke_on_preview_clicked(1, 2, 30, 40, 1.5, false, true)"));
    EXPECT_EQ(click, (kl::PreviewClick{1, 2, 30, 40, 1.5f, false, true}));
    // Assignments in QML must reach the window through the property setters, here for a float, a
    // string and a bool.
    evaluate(QStringLiteral("mw.cut_offset_mm = 2.5"));
    evaluate(QStringLiteral("mw.status_text = 'typed'"));
    evaluate(QStringLiteral("mw.wizard_mode = false"));
    EXPECT_EQ(w.get_cut_offset_mm(), 2.5f);
    EXPECT_EQ(w.get_status_text(), u"typed");
    EXPECT_FALSE(w.get_wizard_mode());

    qInstallMessageHandler(previous);
    qml_warnings = nullptr;
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST(TableAgreement, WritingByNameRefusesUnknownNamesAndOtherTypes)
{
    kl::MainWindow w;
    EXPECT_FALSE(w.write_property(QStringLiteral("no_such_property"), QVariant(true)));
    // A number is not turned into text, nor text into an image: a wrong type is refused.
    EXPECT_FALSE(w.write_property(QStringLiteral("notice_text"), QVariant(3)));
    EXPECT_FALSE(w.write_property(QStringLiteral("source_image"), QVariant(QStringLiteral("x"))));
    // The conversion between number types is allowed: the double 2.0 is stored as a float.
    EXPECT_TRUE(w.write_property(QStringLiteral("view_zoom"), QVariant(2.0)));
    EXPECT_EQ(w.get_view_zoom(), 2.0f);
}

} // namespace
