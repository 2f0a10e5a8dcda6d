// The read-only map of the window that real-window tests read before they click: it
// shows the places a frame draws, never rows a layout has not moved yet, and tells
// how old it is.
#include "item_map.h"
#include "view_harness.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kl::ui::test {
namespace {

// A column whose first row is hidden, as the Import step's file rows are before a
// file opens, and a button-sized row below it.
constexpr char column_qml[] = R"(
import QtQuick
Column {
    objectName: "column"
    width: 200
    Rectangle { objectName: "file_row"; visible: false; width: 200; height: 64 }
    Rectangle { objectName: "below"; width: 200; height: 32 }
}
)";

class ItemMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_app();
        take_warnings();
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("map.json"));
        // The application exists only once ensure_app has run.
        engine_ = std::make_unique<QQmlEngine>();
        window_ = std::make_unique<QQuickWindow>();
        QQmlComponent component(engine_.get());
        component.setData(column_qml, QUrl());
        root_.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_NE(root_, nullptr) << component.errorString().toStdString();
        window_->resize(300, 200);
        root_->setParentItem(window_->contentItem());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override
    {
        root_.reset();
        window_.reset();
        engine_.reset();
        for (const auto& w : take_warnings())
            ADD_FAILURE() << "QML warning: " << w.toStdString();
    }

    // The next map the writer makes (the file is removed first).
    QJsonObject next_map(ItemMapWriter& writer)
    {
        QFile::remove(path_);
        writer.request_write();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path_); }, 5000)) << "no map was written";
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static QJsonObject named(const QJsonObject& map, const QString& name)
    {
        for (const auto& entry : map.value(QStringLiteral("items")).toArray())
            if (entry.toObject().value(QStringLiteral("object")).toString() == name)
                return entry.toObject();
        ADD_FAILURE() << "the map has no " << name.toStdString();
        return {};
    }

    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<QQuickItem> root_;
};

TEST_F(ItemMapTest, AMapMadeRightAfterARowAppearsShowsTheRowsBelowMoved)
{
    ItemMapWriter writer(*window_, path_, 60'000); // written only when the test asks
    const QJsonObject before = next_map(writer);
    const int column_y = named(before, QStringLiteral("column")).value(QStringLiteral("y")).toInt();
    EXPECT_EQ(named(before, QStringLiteral("below")).value(QStringLiteral("y")).toInt(), column_y);

    // The row appears and the map is asked for in the same turn of the event loop,
    // before the column has laid itself out again.
    root_->findChild<QQuickItem*>(QStringLiteral("file_row"))->setVisible(true);
    const QJsonObject after = next_map(writer);
    EXPECT_EQ(named(after, QStringLiteral("file_row")).value(QStringLiteral("y")).toInt(), column_y);
    EXPECT_EQ(named(after, QStringLiteral("below")).value(QStringLiteral("y")).toInt(), column_y + 64)
        << "the map showed the row below where no frame draws it";
}

TEST_F(ItemMapTest, EveryMapSaysWhenItWasMadeEvenWhenNothingChanged)
{
    ItemMapWriter writer(*window_, path_, 60'000);
    const double start = double(QDateTime::currentMSecsSinceEpoch());
    const double first = next_map(writer).value(QStringLiteral("time")).toDouble();
    QTest::qWait(30);
    const double second = next_map(writer).value(QStringLiteral("time")).toDouble();
    const double end = double(QDateTime::currentMSecsSinceEpoch());
    EXPECT_GE(first, start);
    EXPECT_GT(second, first) << "an unchanged window's map was not made again";
    EXPECT_LE(second, end);
}

} // namespace
} // namespace kl::ui::test
