// Time to show a large design's SVG in the source view: a 20,000-path scene
// written by the engine's SVG writer (about 2 MB of text), set on the main window
// as the view refresh sets it, then the first frame drawn. The view lays out
// only the runs of lines in sight; beside it, in the same run, the same panel
// with the whole text in one Text element and in one read-only TextEdit (both lay
// out every line first), and a 200-path design; then one scroll frame of the
// large design. Prints the medians and the ratios; nothing passes or fails.
//
//   QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software build/ui/textviews/bench_source_view_bench
#include <common_module.h>
#include <main_window/recording_main_window.h>
#include <textviews_module.h>

#include "tracer/scene.h"
#include "tracer/svg_writer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// `count` small shapes in a grid, four colours, every other one with a curved side.
std::string grid_svg(int count)
{
    tracer::Scene scene;
    const int columns = 200;
    scene.page_size = {columns * 20.0, (count / columns + 1) * 25.0};
    const std::array<std::array<std::uint8_t, 3>, 4> colours{{{230, 40, 40}, {40, 160, 60}, {40, 60, 210}, {240, 190, 40}}};
    for (int i = 0; i < count; ++i) {
        const double x = (i % columns) * 20.0, y = (i / columns) * 25.0;
        tracer::ScenePath p;
        p.start = {x + 2, y + 2};
        p.segments.push_back(tracer::PathSegment::line({x + 18, y + 3}));
        if (i % 2 == 0)
            p.segments.push_back(tracer::PathSegment::cubic({x + 21, y + 8}, {x + 21, y + 16}, {x + 17, y + 22}));
        p.segments.push_back(tracer::PathSegment::line({x + 3, y + 23}));
        p.segments.push_back(tracer::PathSegment::line({x + 2, y + 2}));
        tracer::SceneShape shape;
        shape.rings = {p};
        const auto& c = colours[std::size_t(i * 7) % 4];
        shape.fill = tracer::SceneColour::rgb(c[0], c[1], c[2]);
        scene.shapes.push_back(std::move(shape));
    }
    auto svg = tracer::write_scene_svg(scene, false);
    if (!svg)
        std::abort();
    return *svg;
}

// The same panel as SvgSourceView, its text a read-only TextEdit.
const char* text_edit_peer = R"(
import QtQuick
import QtQuick.Controls
Rectangle {
    property QtObject main_window: null
    ScrollView {
        y: 46; width: parent.width; height: parent.height - 46
        Flickable {
            id: flick; objectName: "source_flick"; clip: true
            contentWidth: width; contentHeight: t.height + 32
            TextEdit {
                id: t; x: 16; y: 16; width: flick.width - 32
                text: main_window && main_window.result_ready ? main_window.output_svg_text : ""
                textFormat: TextEdit.PlainText; readOnly: true; selectByMouse: false
                activeFocusOnPress: false; wrapMode: TextEdit.WordWrap
                font.family: "DejaVu Sans Mono"; font.pointSize: 8.6
            }
        }
    }
})";

// The same panel, its text one plain Text element.
const char* single_text_peer = R"(
import QtQuick
import QtQuick.Controls
Rectangle {
    property QtObject main_window: null
    ScrollView {
        y: 46; width: parent.width; height: parent.height - 46
        Flickable {
            id: flick; objectName: "source_flick"; clip: true
            contentWidth: width; contentHeight: t.height + 32
            Text {
                id: t; x: 16; y: 16; width: flick.width - 32
                text: main_window && main_window.result_ready ? main_window.output_svg_text : ""
                textFormat: Text.PlainText; wrapMode: Text.WordWrap
                font.family: "DejaVu Sans Mono"; font.pointSize: 8.6
            }
        }
    }
})";

const char* source_view = R"(
import Kestraline.TextViews
SvgSourceView {})";

struct Panel {
    QQuickView view;
    kl::RecordingMainWindow mw;
    QQuickItem* root = nullptr;

    explicit Panel(const char* qml)
    {
        kl::ui::add_common_import_path(*view.engine());
        view.resize(1200, 800);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlComponent component(view.engine());
        component.setData(qml, QUrl(QStringLiteral("qrc:/bench/panel.qml")));
        QObject* made = component.create();
        root = qobject_cast<QQuickItem*>(made);
        if (!root) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        view.setContent(QUrl(), &component, made);
        root->setProperty("main_window", QVariant::fromValue<QObject*>(&mw));
        view.show();
        view.grabWindow();
    }
    // From setting the text to the first frame drawn with it, in ms.
    double show(const QString& svg)
    {
        mw.set_result_ready(false);
        mw.set_output_svg_text(QString());
        view.grabWindow();
        QElapsedTimer timer;
        timer.start();
        mw.set_output_svg_text(svg);
        mw.set_result_ready(true);
        view.grabWindow();
        return double(timer.nsecsElapsed()) / 1e6;
    }
    // One frame after scrolling down by one screen, in ms.
    double scroll()
    {
        QQuickItem* flick = root->findChild<QQuickItem*>(QStringLiteral("source_flick"));
        QElapsedTimer timer;
        timer.start();
        flick->setProperty("contentY", flick->property("contentY").toDouble() + 700);
        view.grabWindow();
        return double(timer.nsecsElapsed()) / 1e6;
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F> double median_of(int runs, F f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(f());
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    kl::ui::register_textviews_module();
    const QString large = QString::fromStdString(grid_svg(20000));
    const QString small = QString::fromStdString(grid_svg(200));

    Panel ours(source_view);
    Panel peer(text_edit_peer);
    Panel single(single_text_peer);
    const double ours_large = median_of(5, [&] { return ours.show(large); });
    const double ours_small = median_of(5, [&] { return ours.show(small); });
    const double peer_large = median_of(3, [&] { return peer.show(large); });
    const double single_large = median_of(3, [&] { return single.show(large); });
    ours.show(large);
    const double ours_scroll = median_of(10, [&] { return ours.scroll(); });
    peer.show(large);
    const double peer_scroll = median_of(5, [&] { return peer.scroll(); });

    std::printf("SVG text: 20000 paths, %lld bytes; 200 paths, %lld bytes\n",
                static_cast<long long>(large.toUtf8().size()), static_cast<long long>(small.toUtf8().size()));
    std::printf("show 20000 paths   source view %8.1f ms   TextEdit %8.1f ms   ratio %.3f\n", ours_large,
                peer_large, ours_large / peer_large);
    std::printf("                   source view %8.1f ms   one Text %8.1f ms   ratio %.3f\n", ours_large,
                single_large, ours_large / single_large);
    std::printf("show 200 paths     source view %8.1f ms   (20000 / 200: %.1f)\n", ours_small,
                ours_large / ours_small);
    std::printf("scroll one screen  source view %8.1f ms   TextEdit %8.1f ms   ratio %.2f\n", ours_scroll,
                peer_scroll, ours_scroll / peer_scroll);
    return 0;
}
