// dedidu-batch: Dedidu's print action without a window, for scripts and tests. The same label type,
// job file and template rules and the same texts (on standard error); the result is a PDF of every
// label, a PNG of the first, or the labels sent to a printer without a dialog.
// Exit codes: 0 done, 1 refused (the reason on standard error), 2 usage.
#include "dedidu/uLabelDesign.h"
#include "dedidu/uLabelJob.h"
#include "platform/uProgramPath.h"
#include "report/ui/uReportDialogs.h"
#include "report/ui/uReportPrint.h"
#include "report/uReport.h"
#include "report/uReportDataSet.h"
#include "report/uReportRender.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <iostream>

namespace {

using namespace velmar;
using namespace velmar::dedidu;

// Printed after every usage error, below the line that names the error.
constexpr const char* kUsage =
    R"(usage: dedidu-batch TYPE [--job F] (--out X.pdf|X.png [--dpi N] | --print [--printer P])
  TYPE          dikeyetiket, yatayetiket or urun (only A-Z are lowered)
  --job F       the job file (default: temp/etiket.json beside the program)
  --out X.pdf   every label, a page each; X.png: the first label (--dpi, default 300)
  --print       to the default printer, or to --printer P, without a dialog
)";

// Filled by ParseArguments; Out and Print exclude each other, and Dpi applies only to a PNG.
struct TOptions {
    std::string Type, Job, Out, Printer;
    bool Print = false;
    double Dpi = 300;
};

// Thrown only while parsing arguments; main turns it into exit code 2 with the usage text.
struct EUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Starts at index 1 to skip the program name. The first argument that does not begin with "--" is
// the label type, and any later one is refused.
TOptions ParseArguments(const QStringList& args) {
    TOptions o;
    bool haveType = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the argument after an option and moves i past it, so the loop does not read the
        // value as an argument of its own.
        auto value = [&] {
            if (i + 1 >= args.size()) throw EUsage(a.toStdString() + " needs a value");
            return args[++i].toStdString();
        };
        if (a == "--job") {
            o.Job = value();
        } else if (a == "--out") {
            o.Out = value();
        } else if (a == "--dpi") {
            bool ok = false;
            // toInt refuses "2.5" or "300dpi", so only a whole number passes.
            o.Dpi = QString::fromStdString(value()).toInt(&ok);
            if (!ok || o.Dpi < 1) throw EUsage("--dpi needs a whole number of at least 1");
        } else if (a == "--print") {
            o.Print = true;
        } else if (a == "--printer") {
            o.Printer = value();
        } else if (a.startsWith("--") || haveType) {
            throw EUsage("unknown argument " + a.toStdString());
        } else {
            // Lowered as the window lowers its first argument, so "URUN" gives "urun".
            o.Type = LabelTypeFromArguments({a.toStdString()});
            haveType = true;
        }
    }
    if (!haveType) throw EUsage("TYPE is needed");
    // Catches both wrong cases: --print together with --out, and neither of them.
    if (o.Print == !o.Out.empty()) throw EUsage("either --out or --print");
    const QString out = QString::fromStdString(o.Out);
    // The extension is checked here, so Run can choose between PNG and PDF from the name alone.
    if (!o.Print && !out.endsWith(".pdf", Qt::CaseInsensitive) && !out.endsWith(".png", Qt::CaseInsensitive))
        throw EUsage("--out must end in .pdf or .png");
    return o;
}

// The engine's messages go to standard error; there is no print dialog to show.
class TBatchDialogs : public report::TReportDialogs {
public:
    // Every dialog answers as if cancelled: no file names, and Cancel when asked to save changes.
    bool ExecPrintDialog(QPrinter&, QWidget*) override { return false; }
    QString GetOpenFileName(QWidget*, const QString&, const QString&) override { return {}; }
    QString GetSaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    report::TSaveAnswer AskSaveChanges(QWidget*, const QString&) override { return report::TSaveAnswer::Cancel; }
    void ShowMessage(QWidget*, const QString& text) override { std::cerr << text.toStdString() << "\n"; }
};

// Thrown by Run for every refusal; an empty message makes main print nothing but still exit with
// 1.
struct ERefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Refuses in the window's order: a missing job file, an unreadable job, an unknown type, a missing
// template, then too many copies. Only then does it prepare the report and print or write it.
void Run(const TOptions& o) {
    const std::string folder = platform::ProgramFolder();
    const std::string jobPath = o.Job.empty() ? folder + "temp/etiket.json" : o.Job;
    if (!QFileInfo::exists(QString::fromStdString(jobPath))) throw ERefused(std::string(kNoJobText));
    TLabelJob job;
    std::string reason;
    // Reads once more after 200 ms if the first read is unreadable. An ELabelJobError from JSONOku
    // is not caught here and reaches main, which exits with 1.
    if (ReadJobSettled(jobPath, job, TRegionalFormats::Process(), &reason, [] { QThread::msleep(200); }) ==
        TJobRead::Unreadable)
        throw ERefused(UnreadableJobText(reason));
    const std::string name = TemplateOfType(o.Type);
    if (name.empty()) throw ERefused(NoLabelTypeText(o.Type));
    const QString full = QString::fromStdString(folder + "Rapor/etiket/" + name);
    if (!QFileInfo(full).isFile()) throw ERefused(NoTemplateText(full.toStdString()));
    // Checked before any record exists, so a count such as 5000 is refused before any preparing
    // starts.
    if (job.FKopyaSayisi > kMaxCopies) throw ERefused(TooManyCopiesText(job.FKopyaSayisi));

    report::TUserDataSet dataSet(kLabelDataSet, LabelFields());
    // The report walks the records through these callbacks. First and Prior both reset the index
    // to 0, Next moves it on, and EOF comes after FKopyaSayisi records, so three copies give three
    // labels.
    dataSet.OnFirst = [&job] { job.FRecordIndex = 0; };
    dataSet.OnPrior = dataSet.OnFirst;
    dataSet.OnNext = [&job] { ++job.FRecordIndex; };
    // A copy count of 0 or less is at EOF at once, so the file outputs then stop at the check for
    // no pages.
    dataSet.OnCheckEOF = [&job] { return job.FRecordIndex >= job.FKopyaSayisi; };
    dataSet.OnGetValue = [&job](const QString& field) {
        // A field name outside the nine texts gives an empty value.
        const std::string* value = job.Field(field.toStdString());
        return value ? QString::fromStdString(*value) : QString();
    };
    report::TReport report;
    report.LoadFromFile(full);
    report.AddDataSet(&dataSet);
    report.PrepareReport(true);
    TBatchDialogs dialogs;
    if (o.Print) {
        report::TPrintOptions& options = report.Model().PrintOptions;
        options.ShowDialog = false;
        if (!o.Printer.empty()) options.Printer = QString::fromStdString(o.Printer);
        // The refusal has no text, so main prints nothing here; whatever the engine reports has
        // already gone to standard error through TBatchDialogs.
        if (!report::Print(report, nullptr, &dialogs)) throw ERefused("");
        return;
    }
    const auto& pages = report.PreparedPages();
    // Refused before any file is written when no labels were prepared.
    if (pages.empty()) throw ERefused(report::kNoPagesText.toStdString());
    const QString out = QString::fromStdString(o.Out);
    if (out.endsWith(".png", Qt::CaseInsensitive)) {
        // Only the first page is drawn, at --dpi or 300 by default.
        if (!report::RenderImage(pages.front(), o.Dpi).save(out, "PNG")) throw ERefused("PNG yazılamadı: " + o.Out);
    } else {
        report::ExportPdf(pages, out);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // Uses the offscreen platform unless the caller set one, so the program runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TOptions options;
    try {
        options = ParseArguments(QCoreApplication::arguments());
    } catch (const EUsage& e) {
        std::cerr << "dedidu-batch: " << e.what() << "\n" << kUsage;
        return 2;
    }
    try {
        Run(options);
        return 0;
    } catch (const std::exception& e) {
        // An empty message, as after a failed print, prints no line.
        if (*e.what()) std::cerr << e.what() << "\n";
        return 1;
    }
}
