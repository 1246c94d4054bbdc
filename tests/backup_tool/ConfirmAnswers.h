#pragma once
// Answers to the backup tool's confirmation dialog, given through its real buttons, keys and close box.
#include "qt/uDialogSeam.h"

namespace velmar::test::confirm {

using qt::TDialogAnswer;

inline const TDialogAnswer kYes = TDialogAnswer::Click(QStringLiteral("btnYes"));
inline const TDialogAnswer kNo = TDialogAnswer::Click(QStringLiteral("btnNo"));
inline const TDialogAnswer kCancel = TDialogAnswer::Click(QStringLiteral("btnCancel"));
inline const TDialogAnswer kEnter = TDialogAnswer::Key(Qt::Key_Return);
inline const TDialogAnswer kEscape = TDialogAnswer::Key(Qt::Key_Escape);
inline const TDialogAnswer kCloseBox = TDialogAnswer::CloseBox();

} // namespace velmar::test::confirm
