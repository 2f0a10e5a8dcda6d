#include "file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace kl {

namespace {

QString qpath(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), qsizetype(text.size()));
}

std::filesystem::path from_qpath(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(bytes.constData()),
                                               std::size_t(bytes.size())));
}

QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// "PDF document (*.pdf);;All files (*)".
QString filter_text(const std::vector<FileFilter>& filters)
{
    QStringList entries;
    for (const FileFilter& f : filters) {
        QStringList patterns;
        for (const std::string& ext : f.extensions)
            patterns << (ext == "*" ? QStringLiteral("*") : QStringLiteral("*.") + qtext(ext));
        entries << qtext(f.name) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
    }
    return entries.join(QStringLiteral(";;"));
}

// The extension a saved file must end with: the first filter's first one.
QString saved_extension(const FileDialogRequest& r)
{
    if (r.filters.empty() || r.filters.front().extensions.empty() || r.filters.front().extensions.front() == "*")
        return {};
    return qtext(r.filters.front().extensions.front());
}

std::optional<std::filesystem::path> answer(const QString& chosen)
{
    if (chosen.isEmpty())
        return std::nullopt;
    return from_qpath(chosen);
}

// "<name> already exists" asked over `parent`; true when the user lets it be replaced.
bool replace_allowed(QWidget* parent, const QString& title, const QString& path)
{
    return QMessageBox::warning(parent, title,
                                QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                                    .arg(QFileInfo(path).fileName()),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

// A file dialog kept for the program's life whose window goes whenever it hides:
// a hidden window stays among the program's top-level windows, and with it the
// dialog's whole tree of controls (its file list changing as folders are read)
// in the accessibility tree. The next showing makes a new window.
class KeptFileDialog final : public QFileDialog {
public:
    KeptFileDialog() : QFileDialog(nullptr) {}
    void release_window() { destroy(); }
};

class ToolkitFileDialogs final : public FileDialogs {
public:
    std::optional<std::filesystem::path> open_file(const FileDialogRequest& r) override
    {
        KeptFileDialog& dialog = kept(open_dialog_, QFileDialog::AcceptOpen, QFileDialog::ExistingFile);
        dialog.setNameFilter(filter_text(r.filters));
        return ask(dialog, r);
    }

    std::optional<std::filesystem::path> save_file(const FileDialogRequest& r) override
    {
        QString proposal = start(r);
        if (!r.proposed_name.empty())
            proposal = proposal.isEmpty() ? qtext(r.proposed_name) : proposal + QLatin1Char('/') + qtext(r.proposed_name);
        const QString extension = saved_extension(r);
        const QString ending = QLatin1Char('.') + extension;
        KeptFileDialog& dialog = kept(save_dialog_, QFileDialog::AcceptSave, QFileDialog::AnyFile);
        while (true) {
            dialog.setWindowTitle(qtext(r.title));
            dialog.setNameFilter(filter_text(r.filters));
            const QFileInfo proposed(proposal);
            dialog.setDirectory(proposed.isAbsolute() ? proposed.absolutePath() : QDir::currentPath());
            dialog.selectFile(proposal.isEmpty() ? QString() : proposed.fileName());
            // A name typed without its extension gets it before the dialog looks for
            // the file, so an existing file of that name is asked about, not replaced
            // unasked.
            dialog.setDefaultSuffix(extension);
            if (run(dialog) != QDialog::Accepted)
                return std::nullopt;
            const QString typed = dialog.selectedFiles().value(0);
            // The dialog has asked about this very file if it was to be replaced.
            if (typed.isEmpty() || extension.isEmpty() || typed.endsWith(ending, Qt::CaseInsensitive))
                return answer(typed);
            // A name with a dot of its own ("order 2.5") is taken as typed by the
            // dialog: it gets the extension here, and the file that will be written is
            // the one asked about; No offers the dialog again.
            const QString full = typed + ending;
            if (!QFileInfo::exists(full) || replace_allowed(nullptr, qtext(r.title), full))
                return answer(full);
            proposal = full;
        }
    }

    std::optional<std::filesystem::path> choose_folder(const FileDialogRequest& r) override
    {
        KeptFileDialog& dialog = kept(folder_dialog_, QFileDialog::AcceptOpen, QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        return ask(dialog, r);
    }

    ~ToolkitFileDialogs() override
    {
        if (!QCoreApplication::instance())
            return;
        for (QPointer<KeptFileDialog>* dialog : {&open_dialog_, &save_dialog_, &folder_dialog_})
            if (*dialog)
                delete dialog->data();
    }

private:
    static QString start(const FileDialogRequest& r) { return r.start_folder ? qpath(*r.start_folder) : QString(); }

    // One dialog of each kind for the program's life: a dialog going away writes
    // the toolkit's settings file and syncs it to disk, which held the window's
    // thread up to 400 ms (1.2 s once) after each export or opening on a busy disk.
    // They go when the program quits.
    static KeptFileDialog& kept(QPointer<KeptFileDialog>& slot, QFileDialog::AcceptMode mode, QFileDialog::FileMode files)
    {
        if (!slot) {
            slot = new KeptFileDialog();
            slot->setAcceptMode(mode);
            slot->setFileMode(files);
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, slot.data(),
                             &QObject::deleteLater);
        }
        return *slot;
    }

    // Shown as a new dialog would be: the request's title, its folder or else the
    // one last visited, no name left from the last time.
    static std::optional<std::filesystem::path> ask(KeptFileDialog& dialog, const FileDialogRequest& r)
    {
        dialog.setWindowTitle(qtext(r.title));
        if (const QString folder = start(r); !folder.isEmpty())
            dialog.setDirectory(folder);
        dialog.selectFile(QString());
        if (run(dialog) != QDialog::Accepted)
            return std::nullopt;
        return answer(dialog.selectedFiles().value(0));
    }

    // A kept dialog must leave nothing behind when it hides: its name field's
    // completion list is a window of its own, which stayed over the main window
    // and took the next click, and the field kept the keyboard focus, so the
    // accessibility tree named it focused while the main window had the keys. The
    // name field takes the focus again each time, as in a new dialog.
    static int run(KeptFileDialog& dialog)
    {
        if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setFocus();
        const int result = dialog.exec();
        for (QLineEdit* field : dialog.findChildren<QLineEdit*>())
            if (QCompleter* completer = field->completer())
                completer->popup()->hide();
        if (QWidget* focused = dialog.focusWidget())
            focused->clearFocus();
        dialog.release_window();
        return result;
    }

    QPointer<KeptFileDialog> open_dialog_;
    QPointer<KeptFileDialog> save_dialog_;
    QPointer<KeptFileDialog> folder_dialog_;
};

} // namespace

std::shared_ptr<FileDialogs> make_toolkit_file_dialogs() { return std::make_shared<ToolkitFileDialogs>(); }

} // namespace kl
