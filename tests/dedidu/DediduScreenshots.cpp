// Screenshots of Dedidu for the README (run it under Xvfb):
//   DediduScreenshots TEMPLATES_DIR OUT_DIR
// Saves dedidu-urun.png and dedidu-all.png (the window started with "urun" and with no type),
// dedidu-preview.png (a shelf label in the preview), dedidu-designer.png (the designer on
// RafYatayBarkod.fr3) and dedidu-label.png (one label rendered at 300 dpi).
#include "dedidu/uYazdir.h"
#include "report/ui/uReportDesigner.h"
#include "report/uReportRender.h"
#include "tests/support/ScreenShot.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace velmar;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: DediduScreenshots TEMPLATES_DIR OUT_DIR\n");
        return 2;
    }
    const QString templates = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir root;
    QDir(root.path()).mkpath("Rapor/etiket");
    QDir(root.path()).mkpath("temp");
    for (const char* name : {"RafDikeyBarkod.fr3", "RafYatayBarkod.fr3", "UrunBarkod.fr3"})
        QFile::copy(templates + "/" + name, root.filePath(QString("Rapor/etiket/") + name));
    QFile job(root.filePath("temp/etiket.json"));
    job.open(QIODevice::WriteOnly);
    job.write(R"({"firma_adi":"Şen Market","urun_adi":"Çaykur Rize Turist Çay 1000 g","barkod":"8690000000005",)"
              R"("fiyat":"219.90","birim_fiyat":"219.90","birim":"kg","mensei":"Yerli","kopya":1})");
    job.close();
    const std::string exe = root.filePath("Dedidu").toStdString();

    bool ok = true;
    for (const auto& [type, file] :
         {std::pair{QStringList{"urun"}, "dedidu-urun.png"}, std::pair{QStringList{}, "dedidu-all.png"}}) {
        dedidu::TfrmYazdir form(exe, type);
        form.show();
        form.setGeometry(form.screen()->geometry()); // maximised, also without a window manager
        ok = velmar::test::ShootWindow(form, out + "/" + file) && ok;
    }

    // The preview and the designer as the window's own actions open them, shot once they show.
    dedidu::TfrmYazdir form(exe, {"yatayetiket"});
    form.show();
    form.setGeometry(form.screen()->geometry());
    auto shootModal = [&](const QString& file) {
        QTimer::singleShot(1500, [&, file] {
            QWidget* window = QApplication::activeModalWidget();
            if (auto* designer = qobject_cast<report::TfrmReportDesigner*>(window))
                designer->SetSelection({"BarCode1"});
            if (window) window->setGeometry(window->screen()->geometry());
            ok = window && velmar::test::ShootWindow(*window, out + "/" + file) && ok;
            if (window) window->close();
        });
    };
    shootModal("dedidu-preview.png");
    form.findChild<QAction*>("onizle")->trigger();
    if (form.Rapor().PreparedPages().empty()) return 1;
    const QImage label = report::RenderImage(form.Rapor().PreparedPages().at(0), 300);
    const bool saved = label.save(out + "/dedidu-label.png");
    std::fprintf(stderr, "%s %s\n", saved ? "saved" : "FAILED", qPrintable(out + "/dedidu-label.png"));
    shootModal("dedidu-designer.png");
    form.findChild<QAction*>("dizaynYatay")->trigger();
    return ok && saved ? 0 : 1;
}
