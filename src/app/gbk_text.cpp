/*
 * Converts between GBK bytes and QString in two steps, with UTF-8 in between both ways.
 */
#include "app/gbk_text.h"

#include "text/codepage.h"

namespace verode::app {

QString FromGbk(std::string_view gbk) {
    const std::string utf8 = text::GbkToUtf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToGbk(const QString& text) {
    return text::Utf8ToGbk(text.toUtf8().toStdString());
}

}  // namespace verode::app
