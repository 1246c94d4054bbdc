// ReportBench: 1,000 shelf labels (name, price, EAN-13) rendered into one PDF by velmar-report, against
// Debian's glabels-3-batch merging the same 1,000 rows from CSV into a label of the same size and content,
// in the same run. Prints the wall time and peak memory of both and the time ratio (target ≤ 1.0).
//
// Run by hand from a release build: ReportBench [--labels N] [--rounds N] [--velmar-report PATH]
// Needs glabels (glabels-3-batch) and poppler-utils (pdfinfo).
#include "report/uReport.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// Passed to posix_spawnp, so each measured program inherits this process's environment.
extern char** environ;

namespace {

using namespace velmar::report;
namespace fs = std::filesystem;

// One program run: wall seconds from just before the spawn until the child is reaped, the child's
// peak resident size in KiB as the kernel reports it, and the exit code. The exit code stays -1
// when the spawn fails or the child ends by a signal.
struct TRun {
    double Seconds = 0;
    long PeakKiB = 0;
    int Status = -1;
};

// Runs a program to its end, measuring its wall time and its peak resident memory.
TRun Measure(const std::vector<std::string>& args, const fs::path& log) {
    // posix_spawnp wants a null-terminated array of char*. The pointers borrow from args, which
    // outlives the call.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output goes to the log file, truncated for each run. The next action
    // copies it onto standard error, so both streams of the tool land in one log and neither
    // clutters the bench output.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    TRun run;
    // The p variant searches PATH, so a bare name such as glabels-3-batch works. When the spawn
    // fails, the run keeps Status -1 and zero time and memory.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and fills usage with that child's resources. On Linux, ru_maxrss
    // is in KiB.
    wait4(pid, &status, 0, &usage);
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.PeakKiB = usage.ru_maxrss;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Reads a PDF's page count from pdfinfo's Pages: line through sed. It gives -1 when the pipe
// cannot open or no number comes back, as for a missing file, since pdfinfo's errors go to
// /dev/null.
int PdfPages(const fs::path& pdf) {
    const std::string command = "pdfinfo '" + pdf.string() + "' 2>/dev/null | sed -n 's/^Pages: *//p'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    int pages = -1;
    if (std::fscanf(pipe, "%d", &pages) != 1) pages = -1;
    pclose(pipe);
    return pages;
}

// Price is the dot-decimal number written to the JSON. PriceText is the same amount as the label
// prints it, with dot thousands and comma decimals, for the glabels CSV.
struct TRow {
    std::string Name, Price, PriceText, Barcode;
};

// Demo rows: Turkish product names, prices with two decimals, 12-digit EAN-13 data (check digit added by
// both programs).
std::vector<TRow> MakeRows(int count) {
    const char* brands[] = {"Çaykur", "Ülker", "Eti", "Pınar", "Sütaş", "Torku", "Tat", "Tamek", "Doğuş", "Şölen"};
    const char* goods[] = {"Rize Turist Çay 1000 g",
                           "Çikolatalı Gofret 36 g",
                           "Tam Buğday Bisküvi 500 g",
                           "Süzme Peynir 500 g",
                           "Ayran 1 L",
                           "Domates Salçası 830 g",
                           "Kırmızı Mercimek 1 kg",
                           "Ayçiçek Yağı 5 L",
                           "Şeftali Nektarı 1 L",
                           "Fındık Kreması 400 g"};
    std::vector<TRow> rows;
    for (int i = 0; i < count; ++i) {
        TRow row;
        // The brand follows i and the product changes every ten rows, so names repeat every 100
        // rows.
        row.Name = std::string(brands[i % 10]) + " " + goods[(i / 10) % 10];
        // Prices run from 2.50 to 2502.49, scattered by the multiplier 7919. Example: i = 13 gives
        // 250 + 102947 = 103197 cents, so Price is 1031.97 and PriceText is 1.031,97.
        const int cents = 250 + (i * 7919) % 250000;
        row.Price = std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
        std::string whole = std::to_string(cents / 100);
        // Inserts a dot every three digits from the right. For 1031 the loop starts at k = 1 and
        // yields 1.031; amounts under 1000 are left unchanged.
        for (int k = int(whole.size()) - 3; k > 0; k -= 3)
            whole.insert(size_t(k), ".");
        row.PriceText = whole + "," + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
        char digits[16];
        // Twelve digits, for example 869000100000 for i = 0, which fit the 16-byte buffer with
        // room for the terminator.
        std::snprintf(digits, sizeof digits, "869%09d", 100000 + i);
        row.Barcode = digits;
        rows.push_back(row);
    }
    return rows;
}

// Quotes a string for JSON by backslash-escaping only quotes and backslashes. The Turkish letters
// pass through as their UTF-8 bytes.
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s)
        out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// Our label: the shelf label's name, price and barcode in a band of the sheet's size, one per record.
void WriteOurTemplate(const fs::path& path) {
    TReport report;
    TReportModel& model = report.Model();
    // The data set name registered here is the one the band and the text fields below refer to.
    model.DataSets << "DataEtiket";
    TReportPage page;
    // Page and band are both 30 high with no margins, so each record makes one page, which is what
    // main checks through the page count.
    page.Paper = TPaperKind::Custom;
    page.PaperWidth = 89.9;
    page.PaperHeight = 30;
    page.MarginLeft = page.MarginTop = page.MarginRight = page.MarginBottom = 0;
    page.Band.emplace();
    page.Band->Height = 30;
    page.Band->DataSet = "DataEtiket";
    auto name = std::make_unique<TTextObject>();
    name->Name = "Memo2";
    // The bracketed field names are the keys main writes into values.json.
    name->Text = "[DataEtiket.\"urun_adi\"]";
    name->Top = 1;
    name->Width = 56;
    name->Height = 18;
    name->Font = {"Arial", 19, true};
    auto price = std::make_unique<TTextObject>();
    price->Name = "Memo3";
    price->Text = "[DataEtiket.\"fiyat\"]";
    // Positions and sizes mirror the glabels objects, including the price's negative top, so both
    // programs draw the same layout.
    price->Left = 58.06;
    price->Top = -0.97;
    price->Width = 26;
    price->Height = 9;
    price->Font = {"Arial", 32, true};
    price->HAlign = THAlign::Right;
    // The format and the comma separator turn the JSON's dot-decimal price into the printed form
    // that the glabels CSV carries ready-made.
    price->DisplayFormat = "%2.2n";
    price->DecimalSeparator = ",";
    auto barcode = std::make_unique<TBarcodeObject>();
    barcode->Name = "BarCode1";
    barcode->Type = TBarcodeType::EAN13;
    barcode->Data = "[DataEtiket.\"barkod\"]";
    barcode->Left = 59;
    barcode->Top = 18.94;
    barcode->Width = 27.52;
    barcode->Height = 10.14;
    page.Band->Objects.push_back(std::move(name));
    page.Band->Objects.push_back(std::move(price));
    page.Band->Objects.push_back(std::move(barcode));
    model.Pages.push_back(std::move(page));
    // The saved file is what main hands to the tool as its first argument.
    report.SaveToFile(QString::fromStdString(path.string()));
}

// The same label for glabels: 89.9 × 30 mm, one label per sheet, the same three objects and fonts
// (19 px = 14.25 pt, 32 px = 24 pt); glabels has no number formats, so the CSV carries the price as printed.
void WriteGlabelsTemplate(const fs::path& path, const fs::path& csv) {
    // The CSV path is spliced into the Merge element's src attribute at the end of the text.
    std::ofstream out(path);
    // The Line1Keys merge takes its field names from the CSV's first line, which main writes as
    // urun_adi,fiyat,barkod to match the Field names and the barcode's field.
    out << R"(<?xml version="1.0"?>
<Glabels-document xmlns="http://glabels.org/xmlns/3.0/">
  <Template brand="Velmar" part="RAF-899" size="Other" width="89.9mm" height="30mm" description="Raf etiketi">
    <Meta category="label"/>
    <Label-rectangle id="0" width="89.9mm" height="30mm" round="0mm" x_waste="0mm" y_waste="0mm">
      <Markup-margin size="0mm"/>
      <Layout nx="1" ny="1" x0="0mm" y0="0mm" dx="89.9mm" dy="30mm"/>
    </Label-rectangle>
  </Template>
  <Objects id="0" rotate="False">
    <Object-text x="0mm" y="1mm" w="56mm" h="18mm" justify="Left" valign="Top" auto_shrink="False" a0="1" a1="0" a2="0" a3="1" a4="0" a5="0">
      <Span font_family="Liberation Sans" font_size="14.25" font_weight="Bold" font_italic="False" color="0x000000ff" line_spacing="1"><Field name="urun_adi"/></Span>
    </Object-text>
    <Object-text x="58.06mm" y="-0.97mm" w="26mm" h="9mm" justify="Right" valign="Top" auto_shrink="False" a0="1" a1="0" a2="0" a3="1" a4="0" a5="0">
      <Span font_family="Liberation Sans" font_size="24" font_weight="Bold" font_italic="False" color="0x000000ff" line_spacing="1"><Field name="fiyat"/></Span>
    </Object-text>
    <Object-barcode x="59mm" y="18.94mm" w="27.52mm" h="10.14mm" backend="gnu-barcode" style="EAN-13" text="True" checksum="True" color="0x000000ff" field="barkod" a0="1" a1="0" a2="0" a3="1" a4="0" a5="0"/>
  </Objects>
  <Merge type="Text/Comma/Line1Keys" src=")"
        << csv.string() << R"("/>
</Glabels-document>
)";
}

} // namespace

int main(int argc, char** argv) {
    // Forces the offscreen Qt platform unless the caller chose one, so the bench runs without a
    // display. It has to be set before the application object is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int labels = 1000, rounds = 3;
    std::string tool = VELMAR_REPORT_EXE;
    // Options come in name/value pairs. An unknown name or a trailing lone argument is ignored,
    // and a non-numeric count becomes 0 through atoi.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--labels")
            labels = std::atoi(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (a == "--velmar-report")
            tool = argv[i + 1];
    }
    // mkdtemp rewrites the XXXXXX in place, so the array then holds the new folder's path.
    char pattern[] = "/tmp/report-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;

    const auto rows = MakeRows(labels);
    {
        // The braces close both streams before the tools run, so both files are flushed.
        std::ofstream json(dir / "values.json");
        json << "[\n";
        // The JSON carries Price with a dot, and the last object gets no trailing comma.
        for (size_t i = 0; i < rows.size(); ++i)
            json << "{\"urun_adi\":" << JsonString(rows[i].Name) << ",\"fiyat\":\"" << rows[i].Price
                 << "\",\"barkod\":\"" << rows[i].Barcode << "\"}" << (i + 1 < rows.size() ? ",\n" : "\n");
        json << "]\n";
        std::ofstream csv(dir / "values.csv");
        // The header line gives glabels its field names. Name and printed price are quoted because
        // PriceText can contain a comma; the barcode is bare digits.
        csv << "urun_adi,fiyat,barkod\n";
        for (const auto& r : rows)
            csv << '"' << r.Name << "\",\"" << r.PriceText << "\"," << r.Barcode << "\n";
    }
    WriteOurTemplate(dir / "RafBench.fr3");
    WriteGlabelsTemplate(dir / "RafBench.glabels", dir / "values.csv");

    std::vector<TRun> ours, theirs;
    // Each round runs both tools back to back, so system noise falls on both. Later rounds
    // overwrite the PDFs and logs.
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(Measure({tool, (dir / "RafBench.fr3").string(), "--values", (dir / "values.json").string(),
                                "--out", (dir / "ours.pdf").string()},
                               dir / "ours.log"));
        theirs.push_back(Measure({"glabels-3-batch", "-o", (dir / "glabels.pdf").string(), "-i",
                                  (dir / "values.csv").string(), (dir / "RafBench.glabels").string()},
                                 dir / "glabels.log"));
    }
    // Pages are counted from the last round's PDFs.
    const int ourPages = PdfPages(dir / "ours.pdf"), theirPages = PdfPages(dir / "glabels.pdf");
    // Takes its vector by value, sorts it by time and returns the middle run: the second of three,
    // or the upper middle for an even count. The memory and exit code printed are that run's.
    auto median = [](std::vector<TRun> runs) {
        std::sort(runs.begin(), runs.end(), [](const TRun& a, const TRun& b) { return a.Seconds < b.Seconds; });
        return runs[runs.size() / 2];
    };
    const TRun a = median(ours), b = median(theirs);
    std::printf("labels: %d, rounds: %d (median wall time)\n", labels, rounds);
    std::printf("velmar-report    %7.3f s  peak %7.1f MiB  exit %d  pages %d\n", a.Seconds, a.PeakKiB / 1024.0,
                a.Status, ourPages);
    std::printf("glabels-3-batch  %7.3f s  peak %7.1f MiB  exit %d  pages %d\n", b.Seconds, b.PeakKiB / 1024.0,
                b.Status, theirPages);
    // If glabels took zero time, as when it could not be spawned, the ratio is 0. The status check
    // below still fails such a run.
    const double ratio = b.Seconds > 0 ? a.Seconds / b.Seconds : 0;
    std::printf("time ratio velmar-report / glabels-3-batch: %.2f (target <= 1.0)\n", ratio);
    // There is one label per page, so each PDF must have as many pages as there are labels.
    const bool ok = a.Status == 0 && b.Status == 0 && ourPages == labels && theirPages == labels;
    if (!ok)
        std::printf("outputs kept for inspection in %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    // Exits 0 only when both outputs are right and ours is no slower than glabels.
    return ok && ratio <= 1.0 ? 0 : 1;
}
