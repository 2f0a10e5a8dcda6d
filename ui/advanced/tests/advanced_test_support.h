// The fixture of the Advanced view's tests: the main window with a recording
// window behind it, switched to Advanced and settled.
#pragma once

#include "view_harness.h"

#include <QQuickItem>

namespace kl::ui::test {

class AdvancedTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        mw_->set_wizard_mode(false);
        settle();
    }
    QQuickItem* view() const { return view_->item(QStringLiteral("AdvancedView")); }
};

} // namespace kl::ui::test
