// dedidu-templates OUTDIR: writes RafDikeyBarkod.fr3, RafYatayBarkod.fr3 and UrunBarkod.fr3 from the
// built-in label design, its objects in a band on "DataEtiket" (one label per copy, a page each).
#include "dedidu/uLabelDesign.h"
#include "report/uReport.h"

#include <QDir>
#include <QGuiApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: dedidu-templates OUTDIR\n";
        return 2;
    }
    try {
        for (const char* name : {"RafDikeyBarkod.fr3", "RafYatayBarkod.fr3", "UrunBarkod.fr3"}) {
            velmar::report::TReport report;
            report.Model() = velmar::dedidu::LabelTemplateModel();
            report.SaveToFile(QDir(argv[1]).filePath(name));
            QFile::remove(QDir(argv[1]).filePath(name) + ".bak");
        }
    } catch (const std::exception& e) {
        std::cerr << "dedidu-templates: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
