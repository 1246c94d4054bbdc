#pragma once
// Text at the boundary between Qt and the engines: engines speak UTF-8 std::string, widgets QString.
// A window converts where it hands a text over, and nowhere else:
//
//     edtName->setText(ToQt(engine.Name()));
//     engine.SetName(ToUtf8(edtName->text()));
#include <QString>

#include <string>
#include <string_view>

namespace velmar::qt {

inline QString ToQt(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

inline std::string ToUtf8(const QString& text) {
    return text.toStdString();
}

} // namespace velmar::qt
