#pragma once

// Catalogue text is GBK bytes everywhere below the window; these are the only
// places it becomes Qt's text and back.

#include <string>
#include <string_view>

#include <QString>

namespace verode::app {

QString FromGbk(std::string_view gbk);
// A character GBK lacks becomes "?" (text::Utf8ToGbk).
std::string ToGbk(const QString& text);

}  // namespace verode::app
