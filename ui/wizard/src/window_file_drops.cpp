#include "window_file_drops.h"

#include <QDropEvent>
#include <QMimeData>
#include <QQuickWindow>
#include <QUrl>

namespace kl::ui::wizard {

namespace {
QString first_local_file(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return {};
}
} // namespace

WindowFileDrops::WindowFileDrops(QQuickItem* parent) : QQuickItem(parent) {}

WindowFileDrops::~WindowFileDrops()
{
    if (window_)
        window_->removeEventFilter(this);
}

void WindowFileDrops::set_target(QObject* target)
{
    target_ = target;
    emit target_changed();
}

void WindowFileDrops::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        watch(data.window);
}

void WindowFileDrops::watch(QWindow* window)
{
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

void WindowFileDrops::set_hover(bool on)
{
    if (target_ && !hover_property_.isEmpty())
        target_->setProperty(hover_property_.toUtf8().constData(), on);
}

bool WindowFileDrops::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!first_local_file(drag->mimeData()).isEmpty()) {
            set_hover(true);
            drag->acceptProposedAction();
            // Taken here: the scene would mark it ignored again (no item of it takes
            // drops), and the drag source would be told the window refuses the file.
            return true;
        }
        break;
    }
    case QEvent::DragLeave:
        set_hover(false);
        break;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        set_hover(false);
        const QString path = first_local_file(drop->mimeData());
        if (!path.isEmpty() && target_) {
            drop->acceptProposedAction();
            QMetaObject::invokeMethod(target_, drop_method_.toUtf8().constData(),
                                      Qt::QueuedConnection, Q_ARG(QString, path));
            return true; // the source is told the copy was done
        }
        break;
    }
    default:
        break;
    }
    // Anything else goes on to the toolkit.
    return QObject::eventFilter(watched, event);
}

} // namespace kl::ui::wizard
