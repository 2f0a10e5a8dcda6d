// Keeps the ready-made widgets (check boxes, combo boxes, text fields) in the
// program's light or dark scheme, whatever the desktop's own scheme is.
#pragma once

#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

// The toolkit palette for one scheme; built from the theme's own colours.
QPalette toolkit_palette(bool dark);

class ToolkitPalette : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark NOTIFY dark_changed)
  // Dots per inch with which the toolkit turns font points into pixels.
  Q_PROPERTY(double logical_dpi READ logical_dpi CONSTANT)

public:
  explicit ToolkitPalette(QObject* parent = nullptr);
  bool dark() const { return dark_; }
  double logical_dpi() const;
  // Sets the application palette, which every ready-made widget inherits.
  Q_INVOKABLE void apply(bool dark);

signals:
  void dark_changed();

protected:
  // Quick windows shown later (another view, the settings window) do not take up
  // the application palette by themselves: give them the scheme when shown.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool applied_ = false;
  bool dark_ = true;
};

} // namespace kl::ui
