/*
 * Builds the demo shop's rows from fixed Turkish category, product, brand, name and place tables
 * and hands them out as multi-row INSERT statements. GenerateDemoData draws every random choice
 * from one generator seeded by the options, so the order of the draws decides the data: moving or
 * adding a draw changes every later row for the same seed. Each table is written through its own
 * TInsertWriter inside its own block, and the writer's destructor at the block's end sends that
 * table's last partial statement before the next table begins. Small helpers quote texts as SQL
 * strings, format money with two decimals, build ASCII e-mail names and make EAN-13 barcodes.
 */
#include "tools/uDemoData.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

namespace velmar {

namespace {

constexpr std::array<std::string_view, 12> kKategoriler = {
    "Gıda",     "İçecek",        "Süt Ürünleri", "Atıştırmalık", "Şarküteri", "Meyve & Sebze",
    "Temizlik", "Kişisel Bakım", "Kırtasiye",    "Ev Gereçleri", "Bebek",     "Evcil Hayvan"};

// One product kind: the range the sale price is drawn from, the KDV rate written as it stands, and
// four size or variant labels, one of which ends each product name.
struct TProductType {
    std::string_view Name;
    int Kategori; // 1-based index into kKategoriler
    std::string_view Birim;
    double MinPrice, MaxPrice;
    int Kdv;
    std::array<std::string_view, 4> Sizes;
};

// There are 39 kinds; with 40 brands and 4 sizes they give 39 × 40 × 4 = 6240 distinct names
// before series marks begin.
constexpr TProductType kTypes[] = {
    {"Beyaz Peynir", 3, "Adet", 60, 260, 1, {"500 g", "1 kg", "250 g", "750 g"}},
    {"Kaşar Peyniri", 3, "Adet", 90, 320, 1, {"400 g", "700 g", "200 g", "1 kg"}},
    {"Günlük Süt", 3, "Adet", 25, 60, 1, {"1 L", "500 ml", "2 L", "200 ml"}},
    {"Süzme Yoğurt", 3, "Adet", 40, 120, 1, {"1 kg", "500 g", "1,5 kg", "2 kg"}},
    {"Ayran", 2, "Adet", 8, 35, 1, {"200 ml", "1 L", "300 ml", "2 L"}},
    {"Maden Suyu", 2, "Adet", 6, 20, 20, {"200 ml", "6'lı", "1 L", "250 ml"}},
    {"Şeftali Suyu", 2, "Adet", 20, 70, 20, {"1 L", "200 ml", "330 ml", "1,5 L"}},
    {"Türk Kahvesi", 2, "Adet", 45, 180, 1, {"100 g", "250 g", "500 g", "1 kg"}},
    {"Siyah Çay", 2, "Adet", 80, 320, 1, {"500 g", "1 kg", "1000 g", "2 kg"}},
    {"Çikolatalı Gofret", 4, "Adet", 8, 30, 1, {"36 g", "24 g", "142 g", "6'lı"}},
    {"Fındık Kreması", 4, "Adet", 60, 190, 1, {"400 g", "700 g", "350 g", "1 kg"}},
    {"Kavrulmuş Leblebi", 4, "Kg", 120, 260, 1, {"1 kg", "500 g", "250 g", "200 g"}},
    {"Patates Cipsi", 4, "Adet", 20, 65, 1, {"Süper Boy", "Parti Boy", "Büyük Boy", "Mini"}},
    {"Dana Sucuk", 5, "Kg", 400, 900, 1, {"1 kg", "500 g", "250 g", "Kangal"}},
    {"Hindi Füme", 5, "Adet", 50, 160, 1, {"100 g", "200 g", "150 g", "500 g"}},
    {"Pirinç", 1, "Adet", 40, 140, 1, {"1 kg", "2,5 kg", "5 kg", "500 g"}},
    {"Kırmızı Mercimek", 1, "Adet", 35, 110, 1, {"1 kg", "2,5 kg", "5 kg", "500 g"}},
    {"Ayçiçek Yağı", 1, "Adet", 60, 320, 1, {"1 L", "2 L", "5 L", "4 L"}},
    {"Zeytinyağı", 1, "Adet", 150, 900, 1, {"1 L", "500 ml", "2 L", "5 L"}},
    {"Domates Salçası", 1, "Adet", 30, 120, 1, {"830 g", "1,65 kg", "500 g", "3 kg"}},
    {"Toz Şeker", 1, "Adet", 30, 170, 1, {"1 kg", "3 kg", "5 kg", "750 g"}},
    {"Makarna", 1, "Adet", 12, 40, 1, {"500 g", "1 kg", "Burgu", "Spagetti"}},
    {"Domates", 6, "Kg", 15, 60, 1, {"Salkım", "Köy", "Cherry", "Pembe"}},
    {"Salatalık", 6, "Kg", 12, 50, 1, {"Çengelköy", "Silor", "Badem", "Kornişon"}},
    {"Elma", 6, "Kg", 15, 55, 1, {"Amasya", "Starking", "Granny Smith", "Golden"}},
    {"Bulaşık Deterjanı", 7, "Adet", 40, 240, 20, {"750 ml", "1,5 L", "Tablet 40'lı", "2,5 L"}},
    {"Çamaşır Suyu", 7, "Adet", 25, 90, 20, {"1 L", "2 L", "3,5 L", "750 ml"}},
    {"Yüzey Temizleyici", 7, "Adet", 35, 130, 20, {"1 L", "2,5 L", "750 ml", "Sprey"}},
    {"Şampuan", 8, "Adet", 60, 220, 20, {"400 ml", "600 ml", "700 ml", "Kepeğe Karşı"}},
    {"Diş Macunu", 8, "Adet", 40, 140, 20, {"75 ml", "100 ml", "125 ml", "Beyazlatıcı"}},
    {"Sıvı Sabun", 8, "Adet", 30, 120, 20, {"500 ml", "1,5 L", "3,5 L", "Gül"}},
    {"Kurşun Kalem", 9, "Adet", 5, 40, 20, {"HB", "2B", "12'li", "Silgili"}},
    {"Çizgili Defter", 9, "Adet", 15, 80, 20, {"A4", "A5", "60 Yaprak", "120 Yaprak"}},
    {"Çöp Torbası", 10, "Paket", 25, 90, 20, {"Büyük Boy", "Orta Boy", "Jumbo", "Battal"}},
    {"Alüminyum Folyo", 10, "Adet", 30, 110, 20, {"8 m", "15 m", "30 m", "Ekonomik"}},
    {"Bebek Bezi", 11, "Paket", 180, 650, 10, {"4 Numara", "3 Numara", "5 Numara", "Yenidoğan"}},
    {"Islak Mendil", 11, "Paket", 20, 90, 10, {"90'lı", "3'lü Paket", "72'li", "Hassas"}},
    {"Kedi Maması", 12, "Adet", 50, 700, 20, {"1,5 kg", "400 g", "10 kg", "Somonlu"}},
    {"Köpek Maması", 12, "Adet", 80, 1100, 20, {"3 kg", "15 kg", "1 kg", "Kuzulu"}},
};

constexpr std::string_view kMarkalar[] = {
    "Ülker",  "Eti",    "Pınar", "Sütaş",         "Torku",     "Tat",    "Tukaş", "Doğuş", "Çaykur",    "Yudum",
    "Komili", "Tariş",  "Şölen", "Kızılay",       "Beypazarı", "Uludağ", "Tamek", "Dimes", "Selpak",    "Solo",
    "Fairy",  "Yıldız", "Öncü",  "Namet",         "Banvit",    "Duru",   "Dalan", "Faber", "Koroplast", "Molfix",
    "Yayla",  "Reis",   "Filiz", "Nuh'un Ankara", "Sırma",     "Erikli", "Hayat", "Başak", "Akdağ",     "Gökçe"};

constexpr std::string_view kAdlar[] = {"Ahmet",  "Mehmet", "Mustafa", "Ayşe",   "Fatma", "Emine",  "Hüseyin", "İbrahim",
                                       "Zeynep", "Elif",   "Şükrü",   "Gülşen", "Özgür", "Çağla",  "Ömer",    "Büşra",
                                       "Kübra",  "Ismail", "Hülya",   "Serkan", "Tuğba", "Gökhan", "Derya",   "Uğur",
                                       "Şeyma",  "Barış",  "Sevgi",   "Oğuz",   "Merve", "Cem"};

constexpr std::string_view kSoyadlar[] = {
    "Yılmaz", "Kaya",    "Demir", "Şahin", "Çelik",   "Yıldız", "Yıldırım", "Öztürk", "Aydın", "Özdemir",
    "Arslan", "Doğan",   "Kılıç", "Aslan", "Çetin",   "Kara",   "Koç",      "Kurt",   "Özkan", "Şimşek",
    "Polat",  "Erdoğan", "Güneş", "Akın",  "Türkmen", "Uçar",   "Bulut",    "Işık",   "Güler", "Ünal"};

constexpr std::string_view kFirmaEkleri[] = {"Gıda Ltd. Şti.", "Ticaret A.Ş.", "Market",           "Bakkaliyesi",
                                             "Lokantası",      "Pastanesi",    "İnşaat Ltd. Şti.", "Kafe"};

struct TPlace {
    std::string_view Il;
    std::array<std::string_view, 4> Ilceler;
};

// Eight provinces with exactly four districts each, so a district is chosen with pick(4).
constexpr TPlace kYerler[] = {
    {"İstanbul", {"Kadıköy", "Üsküdar", "Beşiktaş", "Şişli"}},
    {"Ankara", {"Çankaya", "Keçiören", "Yenimahalle", "Etimesgut"}},
    {"İzmir", {"Karşıyaka", "Bornova", "Buca", "Çiğli"}},
    {"Bursa", {"Osmangazi", "Nilüfer", "Yıldırım", "Gemlik"}},
    {"Antalya", {"Muratpaşa", "Konyaaltı", "Kepez", "Alanya"}},
    {"Eskişehir", {"Odunpazarı", "Tepebaşı", "Sivrihisar", "Alpu"}},
    {"Muğla", {"Bodrum", "Fethiye", "Marmaris", "Menteşe"}},
    {"Trabzon", {"Ortahisar", "Akçaabat", "Of", "Yomra"}},
};

constexpr std::string_view kSokaklar[] = {"Atatürk Cad.", "Cumhuriyet Mah.", "İnönü Sok.",    "Gül Sok.",
                                          "Bağdat Cad.",  "Çiçek Sok.",      "Değirmen Yolu", "Şehitler Cad."};

// Nakit and Kredi Kartı each appear twice, so a uniform pick gives each of them 2 in 5 and
// Veresiye 1 in 5.
constexpr std::string_view kOdemeTipleri[] = {"Nakit", "Kredi Kartı", "Kredi Kartı", "Nakit", "Veresiye"};

// SQL string literal of our own texts (single quotes and backslashes doubled or escaped).
void AppendQuoted(std::string& out, std::string_view text) {
    out += '\'';
    for (char c : text) {
        // A quote or backslash is written twice, so 6'lı becomes '6''lı'; all other bytes, UTF-8
        // included, pass unchanged.
        if (c == '\'' || c == '\\') out += c;
        out += c;
    }
    out += '\'';
}

void AppendMoney(std::string& out, double value) {
    char buf[32];
    // Always two decimals, so 59.5 is written as 59.50.
    std::snprintf(buf, sizeof buf, "%.2f", value);
    out += buf;
}

// ASCII form of a Turkish name for e-mail addresses.
std::string AsciiLower(std::string_view text) {
    // The two-byte UTF-8 forms of the Turkish letters, in both cases, are tried at each position
    // before the single byte is looked at.
    static const std::pair<std::string_view, char> kMap[] = {{"ç", 'c'}, {"Ç", 'c'}, {"ğ", 'g'}, {"Ğ", 'g'},
                                                             {"ı", 'i'}, {"İ", 'i'}, {"ö", 'o'}, {"Ö", 'o'},
                                                             {"ş", 's'}, {"Ş", 's'}, {"ü", 'u'}, {"Ü", 'u'}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool mapped = false;
        for (const auto& [from, to] : kMap)
            if (text.substr(i, from.size()) == from) {
                out += to;
                i += from.size();
                mapped = true;
                break;
            }
        if (mapped) continue;
        // Any other byte: ASCII capitals are lowered, lowercase letters and digits are kept, and
        // everything else, such as spaces, apostrophes or unmapped non-ASCII bytes, is dropped;
        // Şükrü gives sukru.
        const char c = text[i++];
        if (c >= 'A' && c <= 'Z')
            out += char(c + 32);
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out;
}

// A valid EAN-13 code with the Turkish prefix 869.
std::string Ean13(long long serial) {
    char digits[14];
    // Twelve digits: 869 followed by the serial reduced to nine digits and zero padded, so serial
    // 100000 gives 869000100000.
    std::snprintf(digits, sizeof digits, "869%09lld", serial % 1000000000LL);
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
    digits[12] = char('0' + (10 - sum % 10) % 10);
    digits[13] = 0;
    return digits;
}

// Collects rows into INSERT statements of a fixed size.
class TInsertWriter {
public:
    // A count below 1 is raised to 1. The emit function is held by reference, so the caller's
    // object must outlive the writer.
    TInsertWriter(std::string head, int rowsPerStatement, const std::function<void(const std::string&)>& emit)
        : FHead(std::move(head)), FRowsPerStatement(rowsPerStatement < 1 ? 1 : rowsPerStatement), FEmit(emit) {}
    // Sends the last, partly filled statement; if no rows were added, nothing is sent.
    ~TInsertWriter() { Flush(); }
    // The text of a new row, to append to (without parentheses).
    std::string& Row() {
        // A full statement goes out before the new row starts; with 1000 rows per statement, 2500
        // rows give statements of 1000, 1000 and 500. The returned text must be filled before the
        // next Row call, which appends the separator after it.
        if (FRows == FRowsPerStatement) Flush();
        // The first row of a statement brings the head and VALUES; each later row closes the
        // previous one with a comma.
        FStatement += FRows ? "),\n(" : FHead + " VALUES\n(";
        ++FRows;
        return FStatement;
    }

private:
    void Flush() {
        if (FRows == 0) return;
        // Closes the last open row; the statement carries no semicolon.
        FStatement += ')';
        FEmit(FStatement);
        FStatement.clear();
        FRows = 0;
    }
    std::string FHead;
    int FRowsPerStatement;
    const std::function<void(const std::string&)>& FEmit;
    std::string FStatement;
    // Rows in FStatement so far; 0 means no statement is open.
    int FRows = 0;
};

} // namespace

void GenerateDemoData(const TDemoDataOptions& options, const std::function<void(const std::string&)>& emit) {
    // pick(n) gives 0 to n − 1 and needs n ≥ 1; between gives a value in [lo, hi).
    std::mt19937 random(options.Seed);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    auto between = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };

    {
        // Ids 1 to 12 follow kKategoriler's order, matching the 1-based Kategori of each product
        // kind, and sort_order runs 10, 20, … 120.
        TInsertWriter w("INSERT INTO kategoriler (id, adi, sort_order)", options.RowsPerStatement, emit);
        for (size_t i = 0; i < kKategoriler.size(); ++i) {
            std::string& row = w.Row();
            row += std::to_string(i + 1) + ", ";
            AppendQuoted(row, kKategoriler[i]);
            row += ", " + std::to_string((i + 1) * 10);
        }
    }

    {
        TInsertWriter w("INSERT INTO urunler (barkod, urun_adi, kategori_id, birim, satis_fiyati_1, satis_fiyati_2, "
                        "alis_fiyati, satis_kdv_orani, giren_miktar, cikan_miktar, kalan_miktar, mevcut_stok, "
                        "min_stok, aktif, resimler)",
                        options.RowsPerStatement, emit);
        const int typeCount = int(std::size(kTypes));
        const int brandCount = int(std::size(kMarkalar));
        for (int i = 0; i < options.Products; ++i) {
            // Every brand, type and size combination once before any repeats with a series mark.
            const TProductType& type = kTypes[i % typeCount];
            // i = 100 gives type 22, brand 2, size 0; i = 6240 brings all three back to 0 with
            // series 1, so its name ends in (Seri 2).
            const int brand = (i / typeCount) % brandCount;
            const int size = (i / (typeCount * brandCount)) % 4;
            const int series = i / (typeCount * brandCount * 4);
            std::string name =
                std::string(kMarkalar[brand]) + " " + std::string(type.Name) + " " + std::string(type.Sizes[size]);
            if (series > 0) name += " (Seri " + std::to_string(series + 1) + ")";
            const double price = between(type.MinPrice, type.MaxPrice);
            // giren is 20 to 519 and cikan 0 to giren − 1, so the remaining stock, written twice
            // below, is at least 1.
            const double giren = double(pick(500) + 20);
            const double cikan = double(pick(int(giren)));
            std::string& row = w.Row();
            // The serial depends only on i, so product barcodes stay distinct while i is below
            // 1000000000.
            AppendQuoted(row, Ean13(100000 + i));
            row += ", ";
            AppendQuoted(row, name);
            row += ", " + std::to_string(type.Kategori) + ", ";
            AppendQuoted(row, type.Birim);
            row += ", ";
            AppendMoney(row, price);
            row += ", ";
            // satis_fiyati_2 is half the time 5% under the sale price and NULL otherwise; the
            // purchase price below is 60–80% of the sale price.
            if (chance(0.5))
                AppendMoney(row, price * 0.95);
            else
                row += "NULL";
            row += ", ";
            AppendMoney(row, price * between(0.6, 0.8));
            row += ", " + std::to_string(type.Kdv) + ", ";
            AppendMoney(row, giren);
            row += ", ";
            AppendMoney(row, cikan);
            row += ", ";
            AppendMoney(row, giren - cikan);
            row += ", ";
            AppendMoney(row, giren - cikan);
            row += ", ";
            // min_stok is 0 to 19, and 93% of products are active.
            AppendMoney(row, double(pick(20)));
            row += chance(0.93) ? ", 1, " : ", 0, ";
            // One in five products gets a JSON array naming one image, such as ["urun_1.jpg"] for
            // i = 0, written as an SQL string.
            if (chance(0.2))
                AppendQuoted(row, "[\"urun_" + std::to_string(i + 1) + ".jpg\"]");
            else
                row += "NULL";
        }
    }

    {
        TInsertWriter w("INSERT INTO cariler (cari_kodu, cari_unvani, telefon, adres, il, ilce, vergi_dairesi, "
                        "vergi_no, email, bakiye, aktif)",
                        options.RowsPerStatement, emit);
        for (int i = 0; i < options.Customers; ++i) {
            const std::string_view ad = kAdlar[pick(int(std::size(kAdlar)))];
            const std::string_view soyad = kSoyadlar[pick(int(std::size(kSoyadlar)))];
            // 30% are firms: the title is the surname plus a firm suffix, and the e-mail uses
            // firma in place of the surname.
            const bool firma = chance(0.3);
            const std::string unvan =
                firma ? std::string(soyad) + " " + std::string(kFirmaEkleri[pick(int(std::size(kFirmaEkleri)))])
                      : std::string(ad) + " " + std::string(soyad);
            const TPlace& yer = kYerler[pick(int(std::size(kYerler)))];
            const std::string_view ilce = yer.Ilceler[size_t(pick(4))];
            char telefon[32], kodu[16], vergiNo[16];
            // Mobile numbers run from 0530 000 00 00 to 0555 999 99 99; customer codes run C00001,
            // C00002, … by row.
            std::snprintf(telefon, sizeof telefon, "05%02d %03d %02d %02d", 30 + pick(26), pick(1000), pick(100),
                          pick(100));
            std::snprintf(kodu, sizeof kodu, "C%05d", i + 1);
            std::snprintf(vergiNo, sizeof vergiNo, "%010lld", 1000000000LL + (long long)(random() % 8999999999LL));
            std::string& row = w.Row();
            AppendQuoted(row, kodu);
            row += ", ";
            AppendQuoted(row, unvan);
            row += ", ";
            AppendQuoted(row, telefon);
            row += ", ";
            AppendQuoted(row, std::string(kSokaklar[pick(int(std::size(kSokaklar)))]) + " No: " +
                                  std::to_string(pick(150) + 1) + " " + std::string(ilce) + "/" + std::string(yer.Il));
            row += ", ";
            AppendQuoted(row, yer.Il);
            row += ", ";
            AppendQuoted(row, ilce);
            row += ", ";
            AppendQuoted(row, std::string(ilce) + " Vergi Dairesi");
            row += ", ";
            AppendQuoted(row, vergiNo);
            row += ", ";
            AppendQuoted(row, AsciiLower(firma ? soyad : ad) + "." + AsciiLower(firma ? "firma" : soyad) +
                                  std::to_string(i + 1) + "@ornek.com.tr");
            row += ", ";
            // 60% have a zero balance; the rest get a balance drawn from −5000 to 25000.
            AppendMoney(row, chance(0.6) ? 0.0 : between(-5000, 25000));
            row += chance(0.95) ? ", 1" : ", 0";
        }
    }

    {
        namespace chr = std::chrono;
        // A default-constructed LastSaleDay means today; flooring to days drops the time of day.
        const TDateTime lastDay = options.LastSaleDay == TDateTime{} ? NowLocal() : options.LastSaleDay;
        const auto lastDate = chr::floor<chr::days>(lastDay);
        TInsertWriter w("INSERT INTO satislar (satis_id, tarih, saat, toplam_tutar, odeme_tipi, cari_id, sync_durumu)",
                        options.RowsPerStatement, emit);
        // Sales in time order: the oldest first, so the till's numbers grow with time.
        std::vector<long long> moments;
        moments.reserve(size_t(options.Sales));
        for (int i = 0; i < options.Sales; ++i)
            moments.push_back((long long)pick(365) * 86400 + 8 * 3600 + pick(14 * 3600));
        // Sorting before ids are assigned makes satis_id grow with date and time; all moments are
        // drawn before any other sale values.
        std::sort(moments.begin(), moments.end());
        for (int i = 0; i < options.Sales; ++i) {
            const TDateTime moment =
                TDateTime{(lastDate - chr::days{364}).time_since_epoch()} + chr::seconds{moments[size_t(i)]};
            std::string& row = w.Row();
            row += std::to_string(i + 1) + ", '" + FormatDateTime("yyyy-mm-dd", moment) + "', '" +
                   FormatDateTime("hh:nn:ss", moment) + "', ";
            AppendMoney(row, between(5, 2500));
            row += ", ";
            const int odeme = pick(int(std::size(kOdemeTipleri)));
            AppendQuoted(row, kOdemeTipleri[odeme]);
            const bool veresiye = kOdemeTipleri[odeme] == "Veresiye";
            row += ", ";
            // Veresiye always names a customer, and other sales do one time in four; the number
            // runs from 1 to Customers, and the guard keeps pick's argument at least 1.
            row += veresiye || chance(0.25) ? std::to_string(pick(options.Customers > 0 ? options.Customers : 1) + 1)
                                            : "NULL";
            // sync_durumu is 1 for 80% of sales.
            row += chance(0.8) ? ", 1" : ", 0";
        }
    }
}

} // namespace velmar
