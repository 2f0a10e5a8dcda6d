// Texts of the overlays that are made from numbers, so that JavaScript's rounding
// never decides what the user reads: the update download line; and the toolkit
// badge of the About box.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

// "Installing…" once the download is complete (p at least 1), else "Downloading… "
// with p × 100 rounded to a whole number, halves away from zero, and "%".
QString update_progress_text(double p);

// The toolkit badge's line: "This program uses Qt version " and the running version.
QString toolkit_text();

// The overlays' texts that name a Windows mechanism (Program Files, its permission
// prompt), kept together so that a platform's wording is one change here.
QString update_paragraph_text();
QString ghostscript_placeholder_text();

class SettingsRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;
  Q_INVOKABLE QString update_progress_text(double p) const { return kl::ui::update_progress_text(p); }
  Q_INVOKABLE QString toolkit_text() const { return kl::ui::toolkit_text(); }
  Q_INVOKABLE QString update_paragraph_text() const { return kl::ui::update_paragraph_text(); }
  Q_INVOKABLE QString ghostscript_placeholder_text() const { return kl::ui::ghostscript_placeholder_text(); }
};

} // namespace kl::ui
