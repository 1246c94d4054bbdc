// Dedidu: started by the front end with the label type as its first argument.
#include "dedidu/uYazdir.h"
#include "platform/uProgramPath.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dedidu"));
    velmar::dedidu::TfrmYazdir form(velmar::platform::ProgramPath().string(), QApplication::arguments().mid(1));
    form.show();
    return QApplication::exec();
}
