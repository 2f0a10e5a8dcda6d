// The main window of the pane screenshots: a real main window whose two preview
// renderers draw a small sample sticker (the ORIGINAL as pixels, the VECTOR as
// vector art) with the program's own pane renderers, and whose notice record can
// be set field by field from a state file.
#pragma once

#include "main_window/main_window.h"

#include <QString>

namespace kl::ui::preview {

class ShotWindow : public kl::MainWindow {
    Q_OBJECT
    Q_PROPERTY(QString notice_title READ notice_title WRITE set_notice_title)
    Q_PROPERTY(QString notice_message READ notice_message WRITE set_notice_message)
    Q_PROPERTY(QString notice_detail READ notice_detail WRITE set_notice_detail)
    Q_PROPERTY(int notice_kind READ notice_kind WRITE set_notice_kind)
    Q_PROPERTY(bool notice_shown READ notice_shown WRITE set_notice_shown)

public:
    explicit ShotWindow(QObject* parent = nullptr);

    QString notice_title() const { return get_notice_card().title; }
    QString notice_message() const { return get_notice_card().message; }
    QString notice_detail() const { return get_notice_card().detail; }
    int notice_kind() const { return get_notice_card().kind; }
    bool notice_shown() const { return get_notice_card().shown; }
    void set_notice_title(const QString& v) { edit([&](kl::NoticeCard& n) { n.title = v; }); }
    void set_notice_message(const QString& v) { edit([&](kl::NoticeCard& n) { n.message = v; }); }
    void set_notice_detail(const QString& v) { edit([&](kl::NoticeCard& n) { n.detail = v; }); }
    void set_notice_kind(int v) { edit([&](kl::NoticeCard& n) { n.kind = v; }); }
    void set_notice_shown(bool v) { edit([&](kl::NoticeCard& n) { n.shown = v; }); }

private:
    template <class F> void edit(F change)
    {
        kl::NoticeCard card = get_notice_card();
        change(card);
        set_notice_card(card);
    }
};

// Registers ShotWindow as Kestraline.PreviewShots 1.0 and the preview module.
void register_shot_modules();

} // namespace kl::ui::preview
