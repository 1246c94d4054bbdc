// velmar-report: renders a label template without a window. The values file gives the dataset's fields
// and texts; every record carries them (or, for a JSON array, one object per record). The result is one
// PDF of all pages or a PNG of one page; on any error nothing is written and the exit code is 1.
#include "report/uReport.h"
#include "report/uReportDataSet.h"
#include "report/uReportRender.h"
#include "shared/uJsonText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <boost/json.hpp>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace velmar;
using namespace velmar::report;

constexpr const char* kUsage = R"(usage: velmar-report TEMPLATE --values F.json --out X.pdf|X.png [options]
  --values F.json   the field values: {"field": "text", ...}, or an array of such objects, one per record
  --dataset NAME    the dataset the values fill (default: the template's first dataset, else DataEtiket)
  --records N       records of the dataset when the values are one object (default 1)
  --out FILE        X.pdf (all pages, or the one of --page) or X.png (one page)
  --dpi N           resolution of a PNG (default 300)
  --page N          the page to write, from 1 (default: all for a PDF, the first for a PNG)
)";

// Page 0 means no --page was given; Records only matters when the values file holds a single
// object.
struct TOptions {
    QString Template, Values, DataSet, Out;
    int Records = 1;
    double Dpi = 300;
    int Page = 0;
};

// Prints the reason and then the usage to standard error and ends the process with code 1, so a
// caller never continues past it.
[[noreturn]] void Usage(const std::string& why) {
    std::cerr << "velmar-report: " << why << "\n" << kUsage;
    std::exit(1);
}

// Index 0 is the program name, so parsing starts at 1. Any error ends the process through Usage
// before Render runs.
TOptions ParseArguments(const QStringList& args) {
    TOptions o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as this option's value and moves i past it, so the loop does not
        // read that value again as an option.
        auto value = [&]() -> QString {
            if (i + 1 >= args.size()) Usage(a.toStdString() + " needs a value");
            return args[++i];
        };
        // The value must be an integer of at least low: "--records 0" is accepted, while "--dpi 0"
        // or "--page abc" end with code 1.
        auto number = [&](int low) {
            bool ok = false;
            const int n = value().toInt(&ok);
            if (!ok || n < low) Usage(a.toStdString() + " needs a whole number of at least " + std::to_string(low));
            return n;
        };
        // The first argument that is not an option becomes the template and a second one is
        // rejected as unknown. --help prints the usage and exits 0 wherever it appears, unless an
        // earlier argument already failed.
        if (a == "--values")
            o.Values = value();
        else if (a == "--dataset")
            o.DataSet = value();
        else if (a == "--records")
            o.Records = number(0);
        else if (a == "--out")
            o.Out = value();
        else if (a == "--dpi")
            o.Dpi = number(1);
        else if (a == "--page")
            o.Page = number(1);
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (a.startsWith("--") || !o.Template.isEmpty())
            Usage("unknown argument " + a.toStdString());
        else
            o.Template = a;
    }
    if (o.Template.isEmpty() || o.Values.isEmpty() || o.Out.isEmpty()) Usage("TEMPLATE, --values and --out are needed");
    if (!o.Out.endsWith(".pdf", Qt::CaseInsensitive) && !o.Out.endsWith(".png", Qt::CaseInsensitive))
        Usage("--out must end in .pdf or .png");
    return o;
}

// Turns one JSON value into field text. Strings lose their quotes and null becomes empty; anything
// else is written as JSON, so 12 gives "12", true gives "true" and {"a":1} stays {"a":1}.
QString JsonText(const boost::json::value& v) {
    if (v.is_string()) return QString::fromStdString(std::string(v.as_string()));
    if (v.is_null()) return {};
    return QString::fromStdString(boost::json::serialize(v));
}

// Fields in the order of the first object; every record's values in that order.
std::unique_ptr<TListDataSet> ReadValues(const QString& path, const QString& name, int records) {
    const std::string text = ReadTextFileUtf8(path.toStdString());
    boost::system::error_code ec;
    const boost::json::value json = boost::json::parse(text, ec);
    if (ec) throw EReportError(QString("%1: JSON okunamadı: %2").arg(path, QString::fromStdString(ec.message())));
    std::vector<const boost::json::object*> objects;
    if (json.is_object()) {
        // One object stands for every record: the vector holds that many copies of the same
        // pointer, so "--records 3" yields three identical records and 0 yields none.
        objects.assign(size_t(records), &json.as_object());
    } else if (json.is_array()) {
        // Each array element becomes one record; an empty array gives a dataset with no fields and
        // no records.
        for (const auto& item : json.as_array()) {
            if (!item.is_object()) throw EReportError(path + ": dizinin her öğesi bir nesne olmalı");
            objects.push_back(&item.as_object());
        }
    } else {
        throw EReportError(path + ": bir nesne ya da nesne dizisi olmalı");
    }
    QStringList fields;
    // Only the first object's keys name the fields, so keys that appear only in later objects are
    // dropped.
    if (!objects.empty())
        for (const auto& member : *objects.front())
            fields << QString::fromStdString(std::string(member.key()));
    auto dataSet = std::make_unique<TListDataSet>(name, fields);
    for (const auto* object : objects) {
        QStringList record;
        for (const auto& field : fields) {
            const auto* v = object->if_contains(field.toStdString());
            // A record that lacks a field gets empty text for it, so every record is as long as
            // the field list.
            record << (v ? JsonText(*v) : QString());
        }
        dataSet->Records().push_back(std::move(record));
    }
    return dataSet;
}

void Render(const TOptions& o) {
    if (!QFileInfo::exists(o.Template)) throw EReportError("Rapor dosyası bulunamadı: " + o.Template);
    TReport report;
    report.LoadFromFile(o.Template);
    QString name = o.DataSet;
    // With no --dataset, the template's first dataset is filled; a template that names none gets
    // "DataEtiket".
    if (name.isEmpty()) name = report.Model().DataSets.value(0, "DataEtiket");
    const auto dataSet = ReadValues(o.Values, name, o.Records);
    // The dataset stays owned by the unique_ptr here and lives until Render returns, which covers
    // PrepareReport and the export below.
    report.AddDataSet(dataSet.get());
    report.PrepareReport();
    const auto& pages = report.PreparedPages();
    if (pages.empty()) throw EReportError(kNoPagesText);
    // Page 0 passes this check. For a report of 2 pages, --page 3 fails before any file is
    // touched.
    if (o.Page > int(pages.size()))
        throw EReportError(QString("Sayfa %1 yok: rapor %2 sayfa").arg(o.Page).arg(pages.size()));

    // Written beside the target and renamed, so a failure leaves no output file.
    const QFileInfo out(o.Out);
    // For "out/a.pdf" the temporary is "out/.a.pdf.part"; any leftover from an earlier run is
    // removed first.
    const QString temporary = out.dir().filePath("." + out.fileName() + ".part");
    QFile::remove(temporary);
    try {
        if (o.Out.endsWith(".png", Qt::CaseInsensitive)) {
            // Page 0 maps to index 0 and page N to N-1, so a PNG without --page shows the first
            // page.
            if (!RenderImage(pages[size_t(std::max(0, o.Page - 1))], o.Dpi).save(temporary, "PNG"))
                throw EReportError("PNG yazılamadı: " + o.Out);
        } else {
            // The zero-based page goes to ExportPdf, and it is -1 when --page was not given.
            ExportPdf(pages, temporary, o.Page - 1);
        }
        // QFile::rename does not replace an existing file, so the old output is removed first.
        QFile::remove(o.Out);
        if (!QFile::rename(temporary, o.Out)) throw EReportError("Çıktı yazılamadı: " + o.Out);
    } catch (...) {
        // On any failure the partial file is deleted and the error is rethrown to main.
        QFile::remove(temporary);
        throw;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Selects the offscreen platform so rendering needs no display, unless the caller has already
    // set one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const TOptions options = ParseArguments(QCoreApplication::arguments());
    try {
        Render(options);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
