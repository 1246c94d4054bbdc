// The local database gateway against a real MariaDB with the point-of-sale schema: the JSON answers
// byte for byte, paging, the product upload and its bad input, failures and concurrent use.
#include "db/uDbQuery.h"
#include "server/uDatabase.h"
#include "shared/uLogger.h"
#include "tests/support/DbTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <mutex>
#include <thread>

namespace velmar {
namespace {

using test::TTestSchema;

// Each test loads the point-of-sale schema in SetUp and points the gateway at it, so every count
// the tests expect comes only from rows the test inserts itself.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The schema is loaded before Configure because the gateway's connection settings come
        // from FSchema.Config().
        FSchema.LoadPosSchema();
        FDatabase.Configure(FSchema.Config());
    }

    // Setup SQL goes through the admin connection, not through the gateway under test, so failures
    // in the gateway cannot hide or fake the test data.
    void Exec(const std::string& sql) { FSchema.Admin().ExecSQL(sql); }

    // Active and inactive products named "Ürün 001" ... so that the name order is the number order.
    void AddProducts(int active, int inactive) {
        // Builds one multi-row INSERT where product i gets barcode "B"+i and price i. For example,
        // AddProducts(2, 1) yields ('B1','Ürün 001',1,1),('B2','Ürün 002',2,1),('B3','Ürün
        // 003',3,0), with the inactive rows numbered last.
        std::string sql = "INSERT INTO urunler (barkod, urun_adi, satis_fiyati_1, aktif) VALUES ";
        for (int i = 1; i <= active + inactive; ++i) {
            char name[32];
            // The three-digit zero padding keeps text order equal to number order up to 999; "Ürün
            // 010" sorts after "Ürün 009", where "Ürün 10" would sort before "Ürün 9".
            std::snprintf(name, sizeof name, "Ürün %03d", i);
            sql += (i > 1 ? ",(" : "(") + std::string("'B") + std::to_string(i) + "','" + name + "'," +
                   std::to_string(i) + (i <= active ? ",1)" : ",0)");
        }
        Exec(sql);
    }

    // One column of one product, as stored.
    std::string Stored(const std::string& barkod, const std::string& column) {
        // The column name is spliced into the SQL text, while the barcode is bound as a parameter.
        TDbQuery q(FSchema.Admin(), "SELECT " + column + " FROM urunler WHERE barkod = :b");
        q.SetText("b", barkod);
        q.Open();
        // The two marker texts keep a missing row and a NULL column apart from an empty stored
        // string.
        return q.Eof() ? "<missing>" : q.Field(0).IsNull() ? "<null>" : std::string(q.Field(0).Text());
    }

    TTestSchema FSchema;
    // The Turkish regional formats decide how dates are written in the JSON, as dd-mm-yyyy in the
    // answers below.
    TSyncDatabase FDatabase{TRegionalFormats::FromLocale("tr_TR.UTF-8")};
};

// Both products come back, the inactive one with "aktif":false, while GetUrunlerCount counts only
// the active one.
TEST_F(DatabaseTest, ProductsForMobileGoldenAnswer) {
    // The C++ text "\\n" reaches MariaDB as \n inside a quoted string, which the server stores as
    // a real newline; "\\\\" stores one backslash and "\\t" a tab.
    Exec("INSERT INTO urunler (urun_id, barkod, urun_adi, kategori_id, birim, satis_fiyati_1, satis_fiyati_2, "
         "alis_fiyati, satis_kdv_orani, giren_miktar, cikan_miktar, kalan_miktar, mevcut_stok, min_stok, aktif, "
         "resimler) VALUES "
         "(1, '8690001', 'Çaykur \"Rize\" Çayı', 9, 'Adet', 12.50, NULL, 8.00, 1, 10, 2.5, 7.5, 7.5, 0, 1, NULL),"
         "(2, '8690002', 'Şeker\\nKüp\\\\Tab\\t', 1, 'Kg', 1234.05, 1200, 900.10, 20, 0, 0, 0, 0, 5, 0, "
         "'[\"a.jpg\"]')");
    EXPECT_EQ(FDatabase.GetUrunlerForMobile(),
              R"({"success":true,"data":[)"
              R"({"urun_id":1,"barkod":"8690001","urun_adi":"Çaykur \"Rize\" Çayı","kategori_id":9,"birim":"Adet",)"
              R"("satis_fiyati_1":12.5,"satis_fiyati_2":null,"alis_fiyati":8,"satis_kdv_orani":1,"giren_miktar":10,)"
              R"("cikan_miktar":2.5,"kalan_miktar":7.5,"mevcut_stok":7.5,"min_stok":0,"aktif":true,"resimler":null},)"
              R"({"urun_id":2,"barkod":"8690002","urun_adi":"Şeker\nKüp\\Tab\u0009","kategori_id":1,"birim":"Kg",)"
              R"("satis_fiyati_1":1234.05,"satis_fiyati_2":1200,"alis_fiyati":900.1,"satis_kdv_orani":20,)"
              R"("giren_miktar":0,"cikan_miktar":0,"kalan_miktar":0,"mevcut_stok":0,"min_stok":5,"aktif":false,)"
              R"("resimler":"[\"a.jpg\"]"}]})");
    EXPECT_EQ(FDatabase.GetUrunlerCount(), R"({"success":true,"count":1})");
}

// Two customers (one inactive), two sales (one with no customer) and three categories, two of
// which share sort_order 2.
TEST_F(DatabaseTest, SalesCustomersAndCategoriesGoldenAnswers) {
    Exec("INSERT INTO cariler (cari_id, cari_kodu, cari_unvani, telefon, adres, il, ilce, vergi_dairesi, vergi_no, "
         "email, bakiye, aktif) VALUES (7, 'C7', 'Öztürk Gıda Ltd. Şti.', '0532 000 00 00', NULL, 'İzmir', "
         "'Karşıyaka', 'Karşıyaka', '123', 'a@b.c', -15.30, 1), (8, 'C8', 'Ayşe', NULL, NULL, NULL, NULL, NULL, "
         "NULL, NULL, 0, 0)");
    Exec("INSERT INTO satislar (satis_id, tarih, saat, toplam_tutar, odeme_tipi, cari_id) VALUES "
         "(41, '2024-03-05', '09:05:00', 99.90, 'Nakit', NULL), (42, '2024-03-05', '14:07:09', 12.50, "
         "'Kredi Kartı', 7)");
    Exec("INSERT INTO kategoriler (id, adi, sort_order) VALUES (1, 'İçecek', 2), (2, 'Çerez', 1), (3, 'Ayran', 2)");

    // Both sales fall on the same date, so the later time (14:07:09) comes first. cari_unvani is
    // taken from the linked customer and is null when cari_id is NULL.
    EXPECT_EQ(FDatabase.GetSatislarForMobile(),
              R"({"success":true,"data":[)"
              R"({"satis_id":42,"tarih":"05-03-2024","saat":"14:07:09","toplam_tutar":12.5,)"
              R"("odeme_tipi":"Kredi Kartı","cari_id":7,"cari_unvani":"Öztürk Gıda Ltd. Şti."},)"
              R"({"satis_id":41,"tarih":"05-03-2024","saat":"09:05:00","toplam_tutar":99.9,)"
              R"("odeme_tipi":"Nakit","cari_id":null,"cari_unvani":null}]})");
    // Both customers are listed, including the inactive one, and -15.30 is written as -15.3.
    EXPECT_EQ(FDatabase.GetCarilerForMobile(),
              R"({"success":true,"data":[)"
              R"({"cari_id":8,"cari_kodu":"C8","cari_unvani":"Ayşe","telefon":null,"adres":null,"il":null,)"
              R"("ilce":null,"vergi_dairesi":null,"vergi_no":null,"email":null,"bakiye":0,"aktif":false},)"
              R"({"cari_id":7,"cari_kodu":"C7","cari_unvani":"Öztürk Gıda Ltd. Şti.","telefon":"0532 000 00 00",)"
              R"("adres":null,"il":"İzmir","ilce":"Karşıyaka","vergi_dairesi":"Karşıyaka","vergi_no":"123",)"
              R"("email":"a@b.c","bakiye":-15.3,"aktif":true}]})");
    // The category with sort_order 1 leads; the two with sort_order 2 follow with Ayran (id 3)
    // ahead of İçecek (id 1).
    EXPECT_EQ(FDatabase.GetCategories(),
              R"({"success":true,"data":[{"id":2,"adi":"Çerez"},{"id":3,"adi":"Ayran"},{"id":1,"adi":"İçecek"}]})");
    EXPECT_EQ(FDatabase.GetSatislarCount(), R"({"success":true,"count":2})");
    // Only the active customer is counted, although GetCarilerForMobile above lists both.
    EXPECT_EQ(FDatabase.GetCarilerCount(), R"({"success":true,"count":1})");
    // The first 60 characters are exactly the paging header, up to the comma before "data". total
    // is 1 because only the active customer is counted.
    EXPECT_EQ(FDatabase.GetCustomers(1, 1).substr(0, 60),
              R"({"success":true,"page":1,"limit":1,"total":1,"totalPages":1,)");
}

// seq_1_to_1001 is MariaDB's sequence table giving 1..1001. Sale n is stamped n minutes after
// midnight, so a higher id is always newer.
TEST_F(DatabaseTest, SalesForMobileAreTheNewestThousand) {
    Exec("INSERT INTO satislar (satis_id, tarih, saat) SELECT seq, '2024-01-01' + INTERVAL seq MINUTE, "
         "SEC_TO_TIME(seq * 60) FROM seq_1_to_1001");
    const auto data = boost::json::parse(FDatabase.GetSatislarForMobile()).at("data").as_array();
    ASSERT_EQ(data.size(), 1000u);
    EXPECT_EQ(data.front().at("satis_id").as_int64(), 1001);
    EXPECT_EQ(data.back().at("satis_id").as_int64(), 2); // the oldest sale is the one left out
    // The count is not capped at 1000 the way the list is.
    EXPECT_EQ(FDatabase.GetSatislarCount(), R"({"success":true,"count":1001})");
}

// One column of each kind that QueryToJson treats differently. Unsigned integers come out as
// strings while a signed BIGINT stays a number, TINYINT(1) becomes a boolean, and a DATETIME at
// midnight is written as a date only.
TEST_F(DatabaseTest, QueryToJsonWritesEveryKindByItsRule) {
    Exec("CREATE TABLE k (b TINYINT(1), ub TINYINT UNSIGNED, ui INT UNSIGNED, big BIGINT, d DOUBLE, f FLOAT, "
         "dt DATETIME, mid DATETIME, ts TIMESTAMP NULL, t TIME, bin VARBINARY(8), ctl VARCHAR(20))");
    Exec("INSERT INTO k VALUES (1, 200, 4000000000, -9000000000000000000, 1e20, -0.25, '2024-03-05 14:07:09', "
         "'2024-03-05 00:00:00', '2031-12-31 23:59:59', '08:00:01', 'raw', CONCAT('a', CHAR(1), CHAR(13), 'z'))");
    // QueryToJson is static and works on any connection, so a connection is opened here directly,
    // outside the gateway.
    TDbConnection connection(FSchema.Settings(), TRegionalFormats::FromLocale("tr_TR.UTF-8"));
    EXPECT_EQ(TSyncDatabase::QueryToJson(connection, "SELECT * FROM k"),
              R"([{"b":true,"ub":"200","ui":"4000000000","big":-9000000000000000000,"d":1E20,"f":-0.25,)"
              R"("dt":"05-03-2024 14:07:09","mid":"05-03-2024","ts":"31-12-2031 23:59:59","t":"08:00:01",)"
              R"("bin":"raw","ctl":"a\u0001\rz"}])");
    // A query with no rows gives an empty array, not null or an error.
    EXPECT_EQ(TSyncDatabase::QueryToJson(connection, "SELECT * FROM k WHERE b = 0"), "[]");
    // The same floats under the C locale: a full stop either way, dates in its own short format.
    TDbConnection plain(FSchema.Settings(), TRegionalFormats::FromLocale("C"));
    // Under the C locale, "03/05/24" is month/day/two-digit year.
    EXPECT_EQ(TSyncDatabase::QueryToJson(plain, "SELECT d, f, dt FROM k"),
              R"([{"d":1E20,"f":-0.25,"dt":"03/05/24 14:07:09"}])");
}

// 120 active and 5 inactive products. Paging counts and returns only the active ones, so total is
// 120 and not 125.
TEST_F(DatabaseTest, PagingNumbersAndBounds) {
    AddProducts(120, 5);
    auto page = [&](int p, int limit) { return boost::json::parse(FDatabase.GetProducts(p, limit)).as_object(); };

    const auto first = page(1, 50);
    EXPECT_EQ(first.at("page").as_int64(), 1);
    EXPECT_EQ(first.at("limit").as_int64(), 50);
    EXPECT_EQ(first.at("total").as_int64(), 120);
    // totalPages is rounded up: 120 / 50 = 2.4 becomes 3.
    EXPECT_EQ(first.at("totalPages").as_int64(), 3);
    ASSERT_EQ(first.at("data").as_array().size(), 50u);
    EXPECT_EQ(first.at("data").as_array()[0].at("urun_adi").as_string(), "Ürün 001");

    const auto third = page(3, 50);
    // Page 3 holds products 101 to 120, which is 20 rows.
    ASSERT_EQ(third.at("data").as_array().size(), 20u);
    EXPECT_EQ(third.at("data").as_array()[19].at("urun_adi").as_string(), "Ürün 120");
    // A page past the end still reports the totals, with an empty data array.
    EXPECT_EQ(FDatabase.GetProducts(4, 50),
              R"({"success":true,"page":4,"limit":50,"total":120,"totalPages":3,"data":[]})");
    // 120 / 7 = 17.14, so 18 pages (17 * 7 = 119 leaves one product over).
    EXPECT_EQ(page(1, 7).at("totalPages").as_int64(), 18);

    // A zero limit is refused with std::domain_error before any paging numbers come back.
    EXPECT_THROW(FDatabase.GetProducts(1, 0), std::domain_error);
    try {
        // Page 0 gives OFFSET (0 - 1) * 50 = -50, which the server rejects as a syntax error,
        // surfacing as EDbError.
        FDatabase.GetProducts(0, 50); // OFFSET -50
        FAIL() << "page 0 ran";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("SQL syntax"), std::string::npos) << e.what();
    }
    // Numbers far out of range reach the server as they are, without overflowing on the way.
    EXPECT_EQ(page(2147483647, 2147483647).at("data").as_array().size(), 0u);
    // The active-only count agrees with the paging total above.
    EXPECT_EQ(FDatabase.GetUrunlerCount(), R"({"success":true,"count":120})");
}

// A new barcode is inserted with column defaults filled in; a known barcode only has its name and
// first price overwritten.
TEST_F(DatabaseTest, UploadInsertsWithDefaultsThenChangesOnlyNameAndPrice) {
    EXPECT_EQ(FDatabase.SaveUrunlerFromMobile(R"({"data":[{"barkod":"111","urun_adi":"Simit"}]})"),
              R"({"success":true,"saved":1})");
    // DECIMAL columns read back as text with two decimals, so the default price shows as "0.00".
    const std::pair<const char*, const char*> inserted[] = {
        {"urun_adi", "Simit"},      {"kategori_id", "1"},      {"birim", "Adet"},
        {"satis_fiyati_1", "0.00"}, {"satis_kdv_orani", "20"}, {"aktif", "1"},
    };
    for (const auto& [column, value] : inserted)
        EXPECT_EQ(Stored("111", column), value) << column;

    // Values arrive both as JSON strings ("5", "12.5") and as numbers (7, 222), and kategori_id
    // may be null; each is accepted here.
    EXPECT_EQ(FDatabase.SaveUrunlerFromMobile(
                  R"({"data":[{"barkod":"111","urun_adi":"Susamlı Simit","kategori_id":"5","birim":"Kg",)"
                  R"("satis_fiyati_1":"12.5","satis_kdv_orani":1},{"barkod":222,"urun_adi":"Poğaça",)"
                  R"("satis_fiyati_1":7,"kategori_id":null}]})"),
              R"({"success":true,"saved":2})");
    // kategori_id, birim and satis_kdv_orani were sent for barcode 111, but the stored values stay
    // as first inserted.
    const std::pair<const char*, const char*> updated[] = {
        {"urun_adi", "Susamlı Simit"}, {"satis_fiyati_1", "12.50"},                            // changed
        {"kategori_id", "1"},          {"birim", "Adet"},           {"satis_kdv_orani", "20"}, // kept
    };
    for (const auto& [column, value] : updated)
        EXPECT_EQ(Stored("111", column), value) << column;
    EXPECT_EQ(Stored("222", "urun_adi"), "Poğaça"); // a number as barcode becomes its text
    EXPECT_EQ(Stored("222", "satis_fiyati_1"), "7.00");
    // An empty data array is valid and saves nothing.
    EXPECT_EQ(FDatabase.SaveUrunlerFromMobile(R"({"data":[]})"), R"({"success":true,"saved":0})");
}

// Two kinds of failure: unparsable JSON or a missing or null data field is answered with a
// message, while a well-formed body of the wrong shape or with unconvertible values throws
// EConvertError.
TEST_F(DatabaseTest, UploadBadInput) {
    const struct {
        const char* Body;
        // An answer of nullptr means the case must throw instead of answering.
        const char* Answer; // nullptr: the operation fails with a conversion error
    } cases[] = {
        {"abc", R"({"success":false,"message":"Invalid JSON"})"},
        {"", R"({"success":false,"message":"Invalid JSON"})"},
        {R"({"data":[}")", R"({"success":false,"message":"Invalid JSON"})"},
        {"{\"data\":[{\"urun_adi\":\"\xff\"}]}", R"({"success":false,"message":"Invalid JSON"})"},
        {"{}", R"({"success":false,"message":"Missing data array"})"},
        {R"({"data":null})", R"({"success":false,"message":"Missing data array"})"},
        {"[]", nullptr},
        {"42", nullptr},
        {R"({"data":{"barkod":"1"}})", nullptr},
        {R"({"data":[7]})", nullptr},
        {R"({"data":[{"barkod":"9","kategori_id":"abc"}]})", nullptr},
        {R"({"data":[{"barkod":"9","kategori_id":1.5}]})", nullptr},
        {R"({"data":[{"barkod":"9","satis_fiyati_1":"12,5"}]})", nullptr},
        {R"({"data":[{"barkod":"9","satis_kdv_orani":99999999999}]})", nullptr},
        {R"({"data":[{"barkod":["9"]}]})", nullptr},
    };
    // The cases run in a single test, so each one also checks that an earlier failure left the
    // gateway usable.
    for (const auto& c : cases) {
        if (c.Answer)
            EXPECT_EQ(FDatabase.SaveUrunlerFromMobile(c.Body), c.Answer) << c.Body;
        else
            EXPECT_THROW(FDatabase.SaveUrunlerFromMobile(c.Body), EConvertError) << c.Body;
    }
    // None of the rejected bodies stored a row.
    EXPECT_EQ(FDatabase.GetUrunlerCount(), R"({"success":true,"count":0})");

    // Elements before a failing one stay stored.
    EXPECT_THROW(FDatabase.SaveUrunlerFromMobile(R"({"data":[{"barkod":"1"},{"barkod":"2"},"x",{"barkod":"3"}]})"),
                 EConvertError);
    // Barcodes 1 and 2 were saved before "x" failed, and 3 was never reached, so an upload is not
    // applied all or nothing.
    EXPECT_EQ(FDatabase.GetUrunlerCount(), R"({"success":true,"count":2})");
}

// Quotes, backslashes, SQL fragments, CR LF, a tab, a four-byte emoji and Turkish letters must all
// come back byte for byte.
TEST_F(DatabaseTest, UploadedTextsAreStoredExactly) {
    const std::string names[] = {
        R"(O'Brien\x)",       R"(a"b\"c)", "x'); DROP TABLE urunler; --", "Robert'); DELETE FROM urunler WHERE ('1'='1",
        "satır\r\nbaşı\ttab", "😀 İığüşöç",
    };
    int n = 0;
    for (const std::string& name : names) {
        // A new barcode for each name makes every upload an insert, giving six rows at the end.
        const std::string barkod = "X" + std::to_string(++n);
        std::string body = R"({"data":[{"barkod":")" + barkod + R"(","urun_adi":)";
        // boost::json serializes the name, so the request body is always valid JSON whatever the
        // name holds.
        body += boost::json::serialize(boost::json::value(name)) + "}]}";
        EXPECT_EQ(FDatabase.SaveUrunlerFromMobile(body), R"({"success":true,"saved":1})") << name;
        EXPECT_EQ(Stored(barkod, "urun_adi"), name);
    }
    EXPECT_EQ(FDatabase.GetUrunlerCount(), R"({"success":true,"count":6})");
}

// These operations answer the same fixed text or zero whatever body they get, even text that is
// not JSON.
TEST_F(DatabaseTest, PlaceholderOperationsAnswerFixedTexts) {
    EXPECT_EQ(FDatabase.SaveCarilerFromMobile("anything"), R"({"success":true,"saved":0})");
    EXPECT_EQ(FDatabase.SaveSatislarFromMobile("{}"), R"({"success":true,"saved":0})");
    EXPECT_EQ(FDatabase.GetStokSayimForMobile(), R"({"success":true,"data":[]})");
    EXPECT_EQ(FDatabase.SaveStokSayimFromMobile("x"), R"({"success":true,"sayim_id":0})");
    EXPECT_EQ(FDatabase.GetStokSayimCount(), R"({"success":true,"count":0})");
    EXPECT_EQ(FDatabase.SaveSale(R"({"toplam":5})"), 0);
    EXPECT_EQ(FDatabase.SaveStockCount("[]"), 0);
}

// Log lines written while a test runs.
class TLogCapture {
public:
    // The logger is a single shared object, so the callback is installed for the whole process
    // while the capture lives.
    TLogCapture() {
        GetLogger().SetOnLog([this](const std::string& message, TLogLevel level, TDateTime) {
            // The lock guards FLines, because log calls can come from other threads.
            std::lock_guard lock(FLock);
            FLines.push_back(std::string(TLogger::LevelToStr(level)) + " " + message);
        });
    }
    // Removes the callback before `this` is destroyed, so later log calls do not reach a dead
    // object.
    ~TLogCapture() { GetLogger().SetOnLog(nullptr); }
    // Returns a copy taken under the lock, so the caller can read it while logging goes on.
    std::vector<std::string> Lines() {
        std::lock_guard lock(FLock);
        return FLines;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
};

// Each failing call tries to connect again and logs its own failure; only the first success logs
// "OK".
TEST_F(DatabaseTest, DatabaseDownFailsEachCallAndTheNextCallRetries) {
    TLogCapture log;
    TDbConfig down = FSchema.Config();
    // ClosedPort gives a port on which the connection attempt is refused.
    down.Port = test::ClosedPort();
    FDatabase.Configure(down);
    EXPECT_FALSE(FDatabase.TestConnection());
    try {
        // Unlike TestConnection, which answers false, a data call throws when it cannot connect.
        FDatabase.GetProducts(1, 50);
        FAIL() << "answered without a database";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("Can't connect"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(FDatabase.Connected());

    FDatabase.Configure(FSchema.Config()); // the database is back
    EXPECT_TRUE(FDatabase.TestConnection());
    EXPECT_TRUE(FDatabase.Connected());
    EXPECT_EQ(FDatabase.GetUrunlerCount(), R"({"success":true,"count":0})");

    const auto lines = log.Lines();
    // Exactly three lines: TestConnection fails, GetProducts fails, then TestConnection succeeds.
    // The GetUrunlerCount after that logs no new connect line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("ERROR DB Connect Failed: Can't connect", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("ERROR DB Connect Failed: Can't connect", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "OK DB Connected: " + FSchema.Config().Host + ":" + std::to_string(FSchema.Config().Port));

    FDatabase.Disconnect();
    EXPECT_FALSE(FDatabase.Connected());
}

// The killed link is not detected up front; at most one request fails on it.
TEST_F(DatabaseTest, LostConnectionIsReconnectedOnTheNextRequest) {
    std::uint64_t id = 0;
    {
        // The borrowed connection is released at the end of this block, so the gateway can hand it
        // out again before it is killed.
        auto connection = FDatabase.GetConnection();
        id = connection->ThreadId();
    }
    // KILL runs through the admin connection and ends the server thread behind the gateway's link.
    Exec("KILL " + std::to_string(id));
    // The request that meets the dead link may fail with the server's message; the one after it works.
    try {
        FDatabase.GetUrunlerCount();
    } catch (const EDbError& e) {
        // If the request fails, it must carry the server's nonzero error code.
        EXPECT_NE(e.Code(), 0u);
    }
    EXPECT_EQ(FDatabase.GetUrunlerCount(), R"({"success":true,"count":0})");
    // A different thread id shows that a fresh connection replaced the dead one.
    EXPECT_NE(FDatabase.GetConnection()->ThreadId(), id);
}

TEST_F(DatabaseTest, ThreadsHammeringTheGatewayAtOnce) {
    // With 60 products, page 2 of 25 holds products 26 to 50.
    AddProducts(60, 0);
    // Uploads add products named "zz", which sort after the page asked for and change only its "total".
    auto dataOf = [](const std::string& answer) { return answer.substr(answer.find("\"data\":")); };
    // Only the part from "data" onward is compared, because concurrent uploads change "total".
    const std::string expectedPage = dataOf(FDatabase.GetProducts(2, 25));
    // The full list only grows while uploads run, so only a shorter answer counts as a failure.
    const std::string expectedAll = FDatabase.GetUrunlerForMobile();
    // Pool size 1 makes all six threads share one connection; pool size 3 lets them run partly in
    // parallel.
    for (const int poolSize : {1, 3}) {
        TSyncDatabase database(TRegionalFormats::FromLocale("tr_TR.UTF-8"), poolSize);
        database.Configure(FSchema.Config());
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        // Threads 0 and 3 upload, 1 and 4 read page 2, and 2 and 5 read the full list, 25 times
        // each.
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    try {
                        if (t % 3 == 0) {
                            // The pool size and t * 100 + i make every barcode unique (e.g.
                            // "T3_304"), so each upload inserts a new row.
                            const std::string b = "T" + std::to_string(poolSize) + "_" + std::to_string(t * 100 + i);
                            if (database.SaveUrunlerFromMobile(R"({"data":[{"barkod":")" + b +
                                                               R"(","urun_adi":"zz"}]})") !=
                                R"({"success":true,"saved":1})")
                                ++failures;
                        } else if (t % 3 == 1) {
                            if (dataOf(database.GetProducts(2, 25)) != expectedPage) ++failures;
                        } else if (database.GetUrunlerForMobile().size() < expectedAll.size()) {
                            ++failures;
                        }
                    } catch (const std::exception&) {
                        ++failures;
                    }
                }
            });
        for (auto& thread : threads)
            thread.join();
        // Each pool size must end with no wrong answers and no exceptions.
        EXPECT_EQ(failures, 0) << "pool of " << poolSize;
    }
    // 60 seeded products plus 2 uploaders × 25 uploads × 2 pool sizes = 160.
    EXPECT_EQ(FDatabase.GetUrunlerCount(), R"({"success":true,"count":160})");
}

} // namespace
} // namespace velmar
