// Every program callback of the main window has a stand-in handler that logs one
// line and returns the callback's empty value, and the program can tell which
// stand-ins a real handler replaced.
#include "unbuilt_handlers.h"

#include "app/settings.h"
#include "main_window/recording_main_window.h"

#include <QMetaMethod>
#include <QMetaType>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The window is declared before the context because members are built in that order and the
// context is made from the window. The handlers go in last, in the constructor body, when both
// exist.
struct Fixture {
    std::shared_ptr<kl::RecordingMainWindow> window = std::make_shared<kl::RecordingMainWindow>();
    kl::AppContext context = kl::make_app_context(window, kl::Settings{});

    Fixture() { kl::install_unbuilt_handlers(*window, context); }

    // Returns a copy, so the borrow of the state has ended before a test raises the next callback,
    // whose handler writes to the same log.
    std::vector<std::string> log() const { return context.state->borrow()->log_lines; }
};

// Raises one callback through the window's invoker with default arguments.
bool raise(QObject& window, const QMetaMethod& method)
{
    // The two lists run in step: values[i] was created by types[i] and must be destroyed by that
    // same type at the end.
    std::vector<QMetaType> types;
    std::vector<void*> values;
    for (int i = 0; i < method.parameterCount(); ++i) {
        types.emplace_back(method.parameterMetaType(i));
        values.push_back(types.back().create());
    }
    // Ten is the number of arguments this form of invoke takes. Slots past the method's own count
    // stay empty, and a method with more than ten is not invoked but gives false.
    QGenericArgument args[10];
    for (std::size_t i = 0; i < values.size() && i < 10; ++i)
        args[i] = QGenericArgument(types[i].name(), values[i]);
    QMetaType result_type = method.returnMetaType();
    // A void method has no value to hold, so the result stays null and an empty return argument is
    // passed instead.
    void* result = result_type.id() == QMetaType::Void ? nullptr : result_type.create();
    // A direct connection runs the handler inside this call, so the caller can count the log lines
    // as soon as raise returns.
    const bool ok = values.size() <= 10 &&
        method.invoke(&window, Qt::DirectConnection,
                      result ? QGenericReturnArgument(result_type.name(), result) : QGenericReturnArgument(),
                      args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7],
                      args[8], args[9]);
    if (result)
        result_type.destroy(result);
    for (std::size_t i = 0; i < values.size(); ++i)
        types[i].destroy(values[i]);
    return ok;
}

// Starts at methodOffset, which leaves out the methods inherited from base classes, and picks the
// invokers by their name prefix.
std::vector<QMetaMethod> invokers(const QObject& window)
{
    std::vector<QMetaMethod> found;
    const QMetaObject* meta = window.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        QMetaMethod m = meta->method(i);
        if (m.name().startsWith("invoke_on_"))
            found.push_back(m);
    }
    return found;
}

TEST(UnbuiltHandlers, EachActionLogsItsOwnLine)
{
    Fixture f;
    const auto methods = invokers(*f.window);
    for (std::string_view action : kl::program_callbacks()) {
        SCOPED_TRACE(std::string(action));
        const QByteArray name = "invoke_on_" + QByteArray(action.data(), qsizetype(action.size()));
        auto it = std::find_if(methods.begin(), methods.end(), [&](const QMetaMethod& m) { return m.name() == name; });
        ASSERT_NE(it, methods.end()) << "the window has no such callback";
        // One fixture serves the whole loop and its log keeps growing, so the check is on the
        // difference and on the last line.
        const std::size_t before = f.log().size();
        ASSERT_TRUE(raise(*f.window, *it));
        const auto log = f.log();
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log.back(), kl::unbuilt_handler_line(action));
    }
}

// A callback of the window left without a handler would do nothing when the user
// acts; every callback that an invoker raises must log.
TEST(UnbuiltHandlers, NoProgramCallbackIsLeftWithoutAHandler)
{
    Fixture f;
    std::set<std::string> actions;
    for (std::string_view a : kl::program_callbacks())
        actions.emplace(a);
    for (const QMetaMethod& m : invokers(*f.window)) {
        SCOPED_TRACE(m.name().toStdString());
        // Forgets the events of the earlier invokers, so that those read below come from this one
        // alone.
        f.window->clear();
        const std::size_t before = f.log().size();
        ASSERT_TRUE(raise(*f.window, m));
        std::size_t raised = 0;
        for (const kl::RecordedEvent& e : f.window->events()) {
            if (e.kind != kl::RecordedEvent::Kind::call)
                continue;
            // The recorded name carries the prefix and the action list does not: "on_open_file" is
            // looked up as "open_file".
            std::string action = e.name.toStdString();
            if (action.starts_with("on_"))
                action.erase(0, 3);
            EXPECT_TRUE(actions.contains(action)) << action << " has no handler";
            ++raised;
        }
        // Compares with the number of calls recorded, not with one: an invoker that raised two
        // callbacks would have to add two lines.
        EXPECT_EQ(f.log().size(), before + raised);
    }
}

TEST(UnbuiltHandlers, AStandInReplacedByARealHandlerIsNoLongerReported)
{
    auto window = std::make_shared<kl::RecordingMainWindow>();
    kl::AppContext context = kl::make_app_context(window, kl::Settings{});
    const kl::StandIns stand_ins = kl::install_unbuilt_handlers(*window, context);
    ASSERT_EQ(stand_ins.remaining(), kl::program_callbacks());

    bool opened = false;
    window->on_open_file([&] { opened = true; });
    window->on_export_pdf([] {});
    const auto left = stand_ins.remaining();
    EXPECT_EQ(left.size(), kl::program_callbacks().size() - 2);
    EXPECT_EQ(std::count(left.begin(), left.end(), "open_file"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), "export_pdf"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), "export_svg"), 1);

    window->invoke_on_open_file();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(context.state->borrow()->log_lines.empty());
}

TEST(UnbuiltHandlers, HandlersHoldTheWindowWeakly)
{
    auto window = std::make_shared<kl::RecordingMainWindow>();
    kl::AppContext context = kl::make_app_context(window, kl::Settings{});
    const kl::StandIns stand_ins = kl::install_unbuilt_handlers(*window, context);
    // The handlers hold the window weakly: a window kept alive only by them would leak.
    EXPECT_EQ(window.use_count(), 1);
}

} // namespace
