/*
 * Turns each record handed to Add into the bytes of every chosen form and appends them to that
 * form's own file. The files move in step: lengths noted at the start of Add let TakeBackLast undo
 * that one record, whether a later export file or the caller's own write fails. Only the latest
 * Add can be undone, since the next one overwrites the lengths.
 */
#include "run/export_files.h"

#include "run/output_names.h"

namespace verode::run {

namespace {

std::string_view Extension(ExportForm form) {
    switch (form) {
        case ExportForm::Iso2709:
            return ".mrc";
        case ExportForm::Utf8Iso2709:
            return ".utf8.mrc";
        case ExportForm::MarcXml:
            return ".xml";
    }
    return ".mrc";
}

}  // namespace

std::string ExportFileName(std::string_view recordsPath, ExportForm form) {
    return BaseNameOf(recordsPath) + std::string(Extension(form));
}

ExportFiles::ExportFiles(const std::string& recordsPath, const std::vector<ExportForm>& forms) {
    if (forms.empty()) {
        return;
    }
    // Exists only when there is at least one output, so Add may dereference it once past its empty
    // check.
    m_export.emplace();
    for (const ExportForm form : forms) {
        const bool xml = form == ExportForm::MarcXml;
        m_outputs.push_back(
            {form, std::make_unique<RecordFile>(
                       ExportFileName(recordsPath, form),
                       xml ? marc::RecordExport::MarcXmlHead() : std::string_view(),
                       xml ? std::string(marc::RecordExport::MarcXmlTail()) : std::string())});
    }
}

bool ExportFiles::Add(std::string_view record) {
    if (m_outputs.empty()) {
        return true;
    }
    // Noted before converting, so after a record that is skipped below TakeBackLast finds equal
    // lengths and cuts nothing.
    for (Output& output : m_outputs) {
        output.lengthBeforeLast = output.file->length();
    }
    // Converted first, written after, so that a record goes into all of the
    // files or none of them.
    std::vector<std::string> converted;
    for (const Output& output : m_outputs) {
        std::optional<std::string> bytes;
        switch (output.form) {
            case ExportForm::Iso2709:
                bytes = m_export->Iso2709(record);
                break;
            case ExportForm::Utf8Iso2709:
                bytes = m_export->Utf8Iso2709(record);
                break;
            case ExportForm::MarcXml:
                bytes = m_export->MarcXml(record);
                break;
        }
        // One form that cannot be made drops the record from all files, including forms already
        // converted.
        if (!bytes) {
            return true;
        }
        converted.push_back(std::move(*bytes));
    }
    for (std::size_t i = 0; i < m_outputs.size(); ++i) {
        if (!m_outputs[i].file->Add(converted[i])) {
            // That file is as it was; the ones before it give the record back.
            TakeBackLast();
            return false;
        }
    }
    return true;
}

void ExportFiles::TakeBackLast() {
    for (const Output& output : m_outputs) {
        // If the second of three files fails, only the first has grown and is cut.
        if (output.file->length() != output.lengthBeforeLast) {
            output.file->CutBackTo(output.lengthBeforeLast);
        }
    }
}

bool ExportFiles::Close() {
    bool ok = true;
    for (const Output& output : m_outputs) {
        // Close stands before ok, so an earlier failure does not short-circuit the remaining
        // closes.
        ok = output.file->Close() && ok;
    }
    return ok;
}

bool ExportFiles::failed() const {
    return !error().empty();
}

// The first failed file in the order of the forms speaks for all.
const std::string& ExportFiles::error() const {
    for (const Output& output : m_outputs) {
        if (output.file->failed()) {
            return output.file->error();
        }
    }
    return m_noError;
}

}  // namespace verode::run
