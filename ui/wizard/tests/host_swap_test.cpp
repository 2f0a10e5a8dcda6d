// The page in its host's wiring: the host's own lists of links and inputs, taken
// from its QML, wired between this page and a recording main window, with no name
// left out; and the window's file hover written to the main window.
#include "wizard_test_support.h"

#include <hosts_module.h>
#include <main_window/recording_main_window.h>

#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

namespace kl::ui::test {
namespace {

class HostSwapTest : public WizardTest {
protected:
    void SetUp() override
    {
        kl::ui::register_hosts_module();
        WizardTest::SetUp();
    }
    // The host's list `name` ("two_way" or "one_way") as written in its QML.
    static QString host_list(const QString& qml, const char* name)
    {
        const QRegularExpression list(QStringLiteral("%1:\\s*(\\[[^\\]]*\\])").arg(QLatin1String(name)));
        return list.match(qml).captured(1);
    }
};

TEST_F(HostSwapTest, HostWiringLinksEveryNameOfThePage)
{
    QFile file(QStringLiteral(KL_WIZARD_HOST));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << KL_WIZARD_HOST;
    const QString host = QString::fromUtf8(file.readAll());
    const QString two_way = host_list(host, "two_way");
    const QString one_way = host_list(host, "one_way");
    ASSERT_FALSE(two_way.isEmpty());
    ASSERT_FALSE(one_way.isEmpty());
    // The inputs the page needs bound; a name the host drops fails here.
    for (const char* name : {"canvas_badge_source_text=source_name_text", "document_ready=result_ready"})
        EXPECT_TRUE(one_way.contains(QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"'))) << name;

    kl::RecordingMainWindow mw;
    mw.setProperty("view_zoom", 2.5);
    mw.setProperty("wizard_step", 1);
    mw.setProperty("source_name_text", QStringLiteral("sample-sticker.png"));
    ASSERT_TRUE(load(QStringLiteral(
        "import Kestraline.Wizard\nimport Kestraline.Hosts as Hosts\n"
        "WizardView { id: page; width: 1100; height: 760; property QtObject mw: null\n"
        "  property var wiring: Hosts.HostWiring { main_window: page.mw; view: page;\n"
        "    two_way: %1\n    one_way: %2 } }").arg(two_way, one_way), 1100, 760));
    root_->setProperty("mw", QVariant::fromValue<QObject*>(&mw));
    QObject* wiring = root_->property("wiring").value<QObject*>();
    ASSERT_TRUE(wiring);
    int links = 0;
    QMetaObject::invokeMethod(wiring, "link_count", Q_RETURN_ARG(int, links));
    EXPECT_EQ(links, int(two_way.count('"') + one_way.count('"')) / 2);
    ASSERT_TRUE(made("WizardCanvasBadge"));
    EXPECT_EQ(find("canvas_badge_text")->property("text").toString(), QStringLiteral("sample-sticker.png"));
    // The main window's values win when linked, and the page writes back.
    EXPECT_DOUBLE_EQ(root_->property("view_zoom").toDouble(), 2.5);
    EXPECT_EQ(find("wizard_heading")->property("text").toString(), QStringLiteral("What would you like to do?"));
    click(find("fit_button"));
    EXPECT_DOUBLE_EQ(mw.property("view_zoom").toDouble(), 1);
    // The file hover comes from the main window.
    set_dark(false);
    mw.setProperty("drop_hover", true);
    EXPECT_EQ(argb(border_of(find("canvas_frame"))), "#ff5466ee");
}

TEST_F(HostSwapTest, WindowFileHoverIsWrittenToTheMainWindow)
{
    kl::RecordingMainWindow mw;
    ASSERT_TRUE(load_wizard(QStringLiteral("WindowFileDrops {}"), 300, 200));
    root_->setProperty("target", QVariant::fromValue<QObject*>(&mw));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/logo.svg"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &enter);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view_.get(), &leave);
    EXPECT_EQ(mw.writes(QStringLiteral("drop_hover")), (QVariantList{true, false}));
}

} // namespace
} // namespace kl::ui::test
