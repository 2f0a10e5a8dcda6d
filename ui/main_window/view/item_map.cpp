/*
 * Two recursive walks, one over the accessibility tree and one over the scene's items, fill one
 * flat JSON array with parents ahead of their children. The writer splits its work over two
 * threads: a request sets due_ and asks for a frame, that frame's afterAnimating makes the map on
 * the window's thread, and the writer thread takes the bytes from pending_ and replaces the file.
 * The mutex guards pending_ and stopping_, which both threads touch; due_ has no lock and belongs
 * to the window's thread.
 */
#include "item_map.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QQuickItem>
#include <QQuickWindow>
#include <QFile>

#include <cstdio>
#include <utility>

namespace kl::ui {

namespace {

// Deep trees are a fault of the window, not of the map: stop well before the stack does.
constexpr int max_depth = 200;

// CheckBox becomes "checkbox"; a value with no enumerator has a null key and is given as its
// number.
QString role_name(QAccessible::Role role)
{
    const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key).toLower() : QString::number(int(role));
}

// Only flags that are set are listed, so a missing name means the state is off.
QJsonArray state_names(const QAccessible::State& s)
{
    QJsonArray out;
    const auto add = [&](bool on, const char* name) {
        if (on)
            out.append(QString::fromLatin1(name));
    };
    add(s.disabled, "disabled");
    add(s.focused, "focused");
    add(s.focusable, "focusable");
    add(s.checked, "checked");
    add(s.checkStateMixed, "mixed");
    add(s.pressed, "pressed");
    add(s.invisible, "invisible");
    add(s.offscreen, "offscreen");
    add(s.readOnly, "readonly");
    add(s.selected, "selected");
    add(s.expanded, "expanded");
    add(s.collapsed, "collapsed");
    add(s.busy, "busy");
    add(s.editable, "editable");
    add(s.multiLine, "multiline");
    add(s.active, "active");
    return out;
}

void add_rect(QJsonObject& o, const QRect& r)
{
    o.insert(QStringLiteral("x"), r.x());
    o.insert(QStringLiteral("y"), r.y());
    o.insert(QStringLiteral("w"), r.width());
    o.insert(QStringLiteral("h"), r.height());
}

void walk_accessible(QAccessibleInterface* node, int depth, QJsonArray& out)
{
    // An interface can outlive its object, so validity is checked before anything else is asked of
    // it.
    if (!node || !node->isValid() || depth > max_depth)
        return;
    QJsonObject o;
    o.insert(QStringLiteral("name"), node->text(QAccessible::Name));
    o.insert(QStringLiteral("role"), role_name(node->role()));
    o.insert(QStringLiteral("description"), node->text(QAccessible::Description));
    o.insert(QStringLiteral("value"), node->text(QAccessible::Value));
    o.insert(QStringLiteral("states"), state_names(node->state()));
    // A slider's or spin box's range and step, as assistive technology reads them.
    if (QAccessibleValueInterface* value = node->valueInterface()) {
        o.insert(QStringLiteral("minimum"), value->minimumValue().toDouble());
        o.insert(QStringLiteral("maximum"), value->maximumValue().toDouble());
        o.insert(QStringLiteral("step"), value->minimumStepSize().toDouble());
    }
    // Not every accessible element is backed by a QObject; such an entry has no "object" key at
    // all.
    if (QObject* object = node->object())
        o.insert(QStringLiteral("object"), object->objectName());
    add_rect(o, node->rect());
    o.insert(QStringLiteral("depth"), depth);
    // Appended before the children are walked, so the order together with "depth" is enough to
    // rebuild the tree.
    out.append(o);
    const int n = node->childCount();
    for (int i = 0; i < n; ++i)
        walk_accessible(node->child(i), depth + 1, out);
}

// An unnamed item adds no entry but its children are still walked; an invisible one ends its whole
// branch. An item that is also in the accessibility tree can appear twice, here with the role
// "item".
void walk_named_items(QQuickItem* item, QQuickWindow& window, int depth, QJsonArray& out)
{
    if (!item || !item->isVisible() || depth > max_depth)
        return;
    if (!item->objectName().isEmpty()) {
        // Item to scene to screen, so these places compare directly with the accessibility rects.
        const QPointF top_left = window.mapToGlobal(item->mapToScene(QPointF(0, 0)));
        QJsonObject o;
        o.insert(QStringLiteral("object"), item->objectName());
        o.insert(QStringLiteral("role"), QStringLiteral("item"));
        o.insert(QStringLiteral("name"), QString());
        o.insert(QStringLiteral("states"),
                 item->isEnabled() ? QJsonArray() : QJsonArray{QStringLiteral("disabled")});
        add_rect(o, QRectF(top_left, QSizeF(item->width(), item->height())).toRect());
        o.insert(QStringLiteral("depth"), depth);
        out.append(o);
    }
    for (QQuickItem* child : item->childItems())
        walk_named_items(child, window, depth + 1, out);
}

} // namespace

QByteArray item_map_json(QQuickWindow& window)
{
    QJsonArray items;
    walk_accessible(QAccessible::queryAccessibleInterface(&window), 0, items);
    walk_named_items(window.contentItem(), window, 0, items);
    QJsonObject root;
    // JSON numbers are doubles, which hold a millisecond count exactly up to 2^53.
    root.insert(QStringLiteral("time"), double(QDateTime::currentMSecsSinceEpoch()));
    root.insert(QStringLiteral("items"), items);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

ItemMapWriter::ItemMapWriter(QQuickWindow& window, QString path, int period_ms)
    : window_(window), path_(std::move(path))
{
    // Emitted on this thread once the frame's layouts are done, before it is drawn,
    // whichever render loop runs.
    QObject::connect(&window_, &QQuickWindow::afterAnimating, this, [this] {
        // Clearing the flag here means frames drawn for other reasons make no map, and several
        // requests before one frame make a single map.
        if (std::exchange(due_, false))
            write();
    });
    timer_.setInterval(period_ms);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { request_write(); });
    timer_.start();
    // Started last, when everything write_files() reads is already set up.
    writer_ = std::thread([this] { write_files(); });
}

ItemMapWriter::~ItemMapWriter()
{
    {
        // Set under the lock: otherwise the writer could test the condition, miss the change and
        // the notify, and then sleep while join() waits for ever.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void ItemMapWriter::request_write()
{
    // Without the update an idle window would draw no frame, and the flag would stay set with no
    // map made.
    due_ = true;
    window_.update();
}

void ItemMapWriter::write()
{
    // Made before the lock is taken, so the lock is held just for a move and neither thread waits
    // on the other's slow work.
    QByteArray json = item_map_json(window_);
    {
        const std::lock_guard lock(mutex_);
        pending_ = std::move(json);
    }
    wake_.notify_one();
}

void ItemMapWriter::write_files()
{
    // A sibling stays in the same directory, so the rename does not have to cross file systems.
    const QString part = path_ + QStringLiteral(".part");
    for (;;) {
        QByteArray json;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_; });
            // Reached without a map only when stopping; a map still pending at that point is
            // written first and the next turn returns.
            if (!pending_)
                return;
            json = std::move(*pending_);
            // A moved-from optional still counts as full; without the reset the loop would go on
            // at once with a moved-from map.
            pending_.reset();
        }
        // Through a sibling and a rename, so a reader never sees half a map; not synced
        // to disk: the map is read at once and thrown away.
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue; // a test that cannot read the map fails on its own
        // Buffered bytes may fail only when flushed, on a full disk for example, so both results
        // count.
        const bool written = file.write(json) == json.size() && file.flush();
        file.close();
        // On failure the part file is removed and the previous map stays in place.
        if (!written || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path_).constData()) != 0)
            QFile::remove(part);
    }
}

} // namespace kl::ui
