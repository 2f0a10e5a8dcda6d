#include "file_dialogs.h"

#include <QFileDialog>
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

std::optional<std::filesystem::path> answer(const QString& chosen)
{
    if (chosen.isEmpty())
        return std::nullopt;
    return from_qpath(chosen);
}

class ToolkitFileDialogs final : public FileDialogs {
public:
    std::optional<std::filesystem::path> open_file(const FileDialogRequest& r) override
    {
        return answer(QFileDialog::getOpenFileName(nullptr, qtext(r.title), start(r), filter_text(r.filters)));
    }

    std::optional<std::filesystem::path> save_file(const FileDialogRequest& r) override
    {
        QString proposal = start(r);
        if (!r.proposed_name.empty())
            proposal = proposal.isEmpty() ? qtext(r.proposed_name) : proposal + QLatin1Char('/') + qtext(r.proposed_name);
        QFileDialog dialog(nullptr, qtext(r.title), proposal, filter_text(r.filters));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // A name typed without its extension gets it before the dialog looks for the
        // file, so an existing file of that name is asked about, not replaced unasked.
        if (!r.filters.empty() && !r.filters.front().extensions.empty() && r.filters.front().extensions.front() != "*")
            dialog.setDefaultSuffix(qtext(r.filters.front().extensions.front()));
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return answer(dialog.selectedFiles().value(0));
    }

    std::optional<std::filesystem::path> choose_folder(const FileDialogRequest& r) override
    {
        return answer(QFileDialog::getExistingDirectory(nullptr, qtext(r.title), start(r)));
    }

private:
    static QString start(const FileDialogRequest& r) { return r.start_folder ? qpath(*r.start_folder) : QString(); }
};

} // namespace

std::shared_ptr<FileDialogs> make_toolkit_file_dialogs() { return std::make_shared<ToolkitFileDialogs>(); }

} // namespace kl
