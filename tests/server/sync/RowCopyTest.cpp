// The batched row copy: the literal of every field kind, the statement text, the batches, the stop
// between statements, and a round trip of awkward values between two real servers.
#include "db/uDbQuery.h"
#include "server/sync/uRowCopy.h"
#include "tests/support/DbTestSupport.h"

#include <gtest/gtest.h>

using namespace velmar;
using velmar::test::TTestSchema;

namespace {

// One field over a hand-made row: the value as the server would send it, or null.
struct TLiteralCase {
    TFieldKind Kind;
    std::optional<std::string> Value;
    std::string Literal;
};

// Builds a one-column, one-row cursor by hand and renders it. The cell points into the local
// `value`, so the field is rendered before this function returns.
std::string LiteralOf(const TLiteralCase& c) {
    std::string value = c.Value.value_or("");
    // A null cell pointer is what makes the field read as SQL NULL; the null cases below expect
    // "NULL" whatever the kind.
    char* cells[1] = {c.Value ? value.data() : nullptr};
    // The length is passed explicitly, so values with embedded zero bytes (the `"a\0b"s` string
    // and the blob case) are read whole rather than cut at the first zero.
    const unsigned long lengths[1] = {value.size()};
    TDbRowCursor cursor{cells, lengths, &TRegionalFormats::Process()};
    const TDbField field("f", c.Kind, 0, cursor);
    return FieldToSqlValue(field);
}

TEST(FieldToSqlValueTest, LiteralOfEveryKind) {
    using namespace std::string_literals;
    // Text kinds are quoted, with single quotes doubled and backslashes doubled ("O'Brien\x"
    // becomes 'O''Brien\\x'). Number kinds pass through unquoted, exactly as the server sent them.
    // Date-times drop the fraction (".750" is gone), binary kinds become X'…' hex literals, and a
    // null of any kind becomes NULL.
    const TLiteralCase cases[] = {
        {fkWideString, "O'Brien\\x", "'O''Brien\\\\x'"},
        {fkFixedWideChar, "", "''"},
        {fkWideMemo, "Çay \"demli\"\r\n\\'", "'Çay \"demli\"\r\n\\\\'''"},
        {fkString, "a\0b"s, "'a\0b'"s},
        {fkWideString, std::nullopt, "NULL"},
        {fkInteger, std::nullopt, "NULL"},
        {fkDateTime, std::nullopt, "NULL"},
        {fkBoolean, std::nullopt, "NULL"},
        {fkFMTBcd, std::nullopt, "NULL"},
        {fkBlob, std::nullopt, "NULL"},
        {fkBoolean, "1", "1"},
        {fkBoolean, "0", "0"},
        {fkDateTime, "2024-03-05 14:07:09.750", "'2024-03-05 14:07:09'"},
        {fkTimeStamp, "2024-03-05 14:07:09", "'2024-03-05 14:07:09'"},
        {fkDate, "2024-03-05", "'2024-03-05'"},
        {fkTime, "09:05:03", "'09:05:03'"},
        {fkInteger, "-42", "-42"},
        {fkLargeint, "9223372036854775807", "9223372036854775807"},
        {fkAutoInc, "7", "7"},
        {fkLongWord, "4294967295", "4294967295"},
        {fkFMTBcd, "-12.50", "-12.50"},
        {fkFloat, "0.30000000000000004", "0.30000000000000004"},
        {fkFloat, "1e20", "1e20"},
        {fkBlob, "\0'\\\xff"s, "X'00275CFF'"},
        {fkVarBytes, "", "X''"},
        // A kind the copy does not know, holding something other than a number, stays a text.
        {fkUnknown, "1); DROP TABLE urunler; --'", "'1); DROP TABLE urunler; --'''"},
    };
    // The trace names the kind and the value (or "<null>"), so a failing case in the list can be
    // identified.
    for (const TLiteralCase& c : cases) {
        SCOPED_TRACE(std::string(FieldKindName(c.Kind)) + " " + c.Value.value_or("<null>"));
        EXPECT_EQ(LiteralOf(c), c.Literal);
    }
}

// Rows of the target's REPLACE statements, as the copy sent them.
struct TRecorder {
    // Every statement the copy executed, in the order it was sent.
    std::vector<std::string> Statements;
    // The lambda captures `this`, so the recorder must outlive every call the copy makes through
    // this executor.
    TStatementExecutor Executor() {
        return [this](const std::string& sql) { Statements.push_back(sql); };
    }
    // Counts rows by the "), (" separators between value tuples, plus one: "VALUES (1, 'a'), (2,
    // 'b')" gives 2. This only works while no value itself contains "), ("; the test rows here
    // never do.
    std::vector<int> RowsPerStatement() const {
        std::vector<int> rows;
        for (const auto& sql : Statements) {
            int n = 1;
            // Searching again from at + 1 moves past the separator just found, so no separator is
            // counted twice.
            for (std::size_t at = sql.find("), ("); at != std::string::npos; at = sql.find("), (", at + 1))
                ++n;
            rows.push_back(n);
        }
        return rows;
    }
};

class RowCopyTest : public ::testing::Test {
protected:
    TTestSchema local{1};
    TTestSchema central{2};

    // Creates the same table on both servers but fills only the local one, with ids 1..count named
    // "satır N"; a count of 0 leaves both tables empty.
    void FillNumbers(int count) {
        local.Admin().ExecSQL("CREATE TABLE sayilar (id INT PRIMARY KEY, ad VARCHAR(20))");
        central.Admin().ExecSQL("CREATE TABLE sayilar (id INT PRIMARY KEY, ad VARCHAR(20))");
        if (count > 0)
            local.Admin().ExecSQL("INSERT INTO sayilar SELECT seq, CONCAT('satır ', seq) FROM seq_1_to_" +
                                  std::to_string(count));
    }
    // Reads through the central admin connection, a session separate from any target the copy
    // writes through.
    std::int64_t CentralCount(const std::string& table) {
        TDbQuery q(central.Admin(), "SELECT COUNT(*) AS n FROM " + table);
        q.Open();
        return q.Field(0).AsInteger();
    }
    // Com_replace is a per-session counter, so it must be read on the same connection the copy
    // uses. The difference between two readings gives the number of REPLACE statements sent in
    // between.
    std::int64_t ReplacesSent(TDbConnection& connection) {
        TDbQuery q(connection, "SHOW SESSION STATUS LIKE 'Com_replace'");
        q.Open();
        return q.FieldByName("Value").AsInteger();
    }
};

// With a batch size of 100, both rows fit in one REPLACE. Names are backquoted and the columns
// follow the source's order.
TEST_F(RowCopyTest, StatementTextOfABatch) {
    local.Admin().ExecSQL("CREATE TABLE urunler (urun_id INT PRIMARY KEY, urun_adi VARCHAR(50))");
    local.Admin().ExecSQL("INSERT INTO urunler VALUES (1, 'Çay'), (2, 'Kahve')");
    TDbQuery source(local.Admin(), "SELECT * FROM urunler ORDER BY urun_id");
    source.Open();
    TRecorder recorder;
    EXPECT_EQ(CopyRows(recorder.Executor(), "urunler", source, 100), 2);
    EXPECT_EQ(
        recorder.Statements,
        std::vector<std::string>{"REPLACE INTO `urunler` (`urun_id`, `urun_adi`) VALUES (1, 'Çay'), (2, 'Kahve')"});
}

TEST_F(RowCopyTest, RowsTravelInBatchesOfAtMostTheBatchSize) {
    FillNumbers(250);
    struct TCase {
        int Rows;
        std::vector<int> Batches;
    };
    // Each case is a row count and the rows per statement expected at batch size 100. Zero rows
    // send no statement; 101 rows go as 100 then 1; 250 rows go as 100, 100 and 50.
    const TCase cases[] = {{0, {}}, {1, {1}}, {100, {100}}, {101, {100, 1}}, {250, {100, 100, 50}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rows) + " rows");
        TDbQuery source(local.Admin(), "SELECT * FROM sayilar WHERE id <= " + std::to_string(c.Rows) + " ORDER BY id");
        source.Open();
        TRecorder recorder;
        EXPECT_EQ(CopyRows(recorder.Executor(), "sayilar", source, 100), c.Rows);
        EXPECT_EQ(recorder.RowsPerStatement(), c.Batches);
    }

    // The same 250 rows onto the real central server: three statements, every row there for good, even
    // from a session that would otherwise keep them in an open transaction.
    TDbConnection target(central.Settings());
    // With autocommit off, CentralCount, on a different session, would see the rows only if the
    // copy commits them itself.
    target.ExecSQL("SET SESSION autocommit = 0");
    const std::int64_t before = ReplacesSent(target);
    TDbQuery source(local.Admin(), "SELECT * FROM sayilar ORDER BY id");
    source.Open();
    EXPECT_EQ(CopyRows(target, "sayilar", source, 100), 250);
    // 250 rows at 100 per batch need ceil(250/100) = 3 statements.
    EXPECT_EQ(ReplacesSent(target) - before, 3);
    EXPECT_EQ(CentralCount("sayilar"), 250);
}

TEST_F(RowCopyTest, EmptySourceLeavesTheTargetUntouched) {
    FillNumbers(0);
    TDbQuery source(local.Admin(), "SELECT * FROM sayilar");
    source.Open();
    // Because the connection was never opened, Connected() staying false afterwards shows that no
    // statement was tried. The table name does not exist on the server either.
    TDbConnection target(central.Settings()); // never opened: any statement would open it
    EXPECT_EQ(CopyRows(target, "yok_boyle_tablo", source, 100), 0);
    EXPECT_FALSE(target.Connected());
}

TEST_F(RowCopyTest, StopRequestEndsTheCopyAfterTheCurrentStatement) {
    FillNumbers(1000);
    TDbQuery source(local.Admin(), "SELECT * FROM sayilar ORDER BY id");
    source.Open();
    TDbConnection target(central.Settings());
    int executed = 0;
    const auto execute = [&](const std::string& sql) {
        target.ExecSQL(sql);
        ++executed;
    };
    // The stop check is asked between statements. It first returns true once the third statement
    // has run, so 300 of the 1000 rows are copied and that count is returned.
    EXPECT_EQ(CopyRows(execute, "sayilar", source, 100, [&] { return executed == 3; }), 300);
    EXPECT_EQ(executed, 3);
    EXPECT_EQ(CentralCount("sayilar"), 300);
}

TEST_F(RowCopyTest, FailingStatementRaisesTheServersErrorAndKeepsEarlierBatches) {
    FillNumbers(250);
    // The central column shrinks to 8 characters. "kısa" fits, but "satır 201" has 9 characters,
    // so the first two batches (ids 1-200) fit and the third batch fails.
    central.Admin().ExecSQL("ALTER TABLE sayilar MODIFY ad VARCHAR(8)"); // "satır 201" no longer fits
    local.Admin().ExecSQL("UPDATE sayilar SET ad = 'kısa' WHERE id <= 200");
    TDbQuery source(local.Admin(), "SELECT * FROM sayilar ORDER BY id");
    source.Open();
    TDbConnection target(central.Settings());
    try {
        CopyRows(target, "sayilar", source, 100);
        FAIL() << "the third statement should have failed";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("Data too long for column 'ad'"), std::string::npos) << e.what();
    }
    // The rows from the two batches that succeeded stay on the server; the failure does not remove
    // them.
    EXPECT_EQ(CentralCount("sayilar"), 200);
}

// Awkward values of every kind the tables hold cross from one server to the other unchanged, also when
// the target's server reads backslashes literally (NO_BACKSLASH_ESCAPES) and the source's numbers are
// shown the Turkish way: FLOATs bit for bit, TINYINT(1) numbers other than 0 and 1, and the zero and
// impossible dates that the server's default mode lets into NOT NULL columns.
TEST_F(RowCopyTest, AwkwardValuesArriveUnchanged) {
    const std::string table = "CREATE TABLE ornek (id INT AUTO_INCREMENT PRIMARY KEY, ad VARCHAR(100), not_ TEXT,"
                              " kod CHAR(4), aktif TINYINT(1), fiyat DECIMAL(12,2), oran DOUBLE, kucuk FLOAT,"
                              " tarih DATE, saat TIME, zaman DATETIME, damga TIMESTAMP NULL, buyuk BIGINT UNSIGNED,"
                              " ham BLOB, bitler BIT(12), gun DATE NOT NULL, an DATETIME NOT NULL) CHARSET utf8mb4";
    local.Admin().ExecSQL(table);
    central.Admin().ExecSQL(table);
    local.Admin().ExecSQL(
        "INSERT INTO ornek VALUES"
        " (1, 'O''Brien\\\\x', 'satır\\nson\\\\', 'Ç\\'Ş', 2, 12.5, 0.1e0 + 0.2e0, 12345.67, '2024-03-05',"
        "  '23:59:59', '2024-03-05 14:07:09', '2024-03-05 14:07:09', 18446744073709551615, X'00275C0A22FF',"
        "  b'101010101010', '0000-00-00', '2024-00-10 08:00:00'),"
        " (2, '\\\\', '', 'ab', -1, -0.01, -1e-300, 16777217, '1000-01-01', '00:00:00', '9999-12-31 23:59:59', NULL,"
        "  0, X'', b'0', '2024-03-00', '0000-00-00 00:00:00'),"
        " (3, 'emoji 😀 ve '' \" ` ; --', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
        "  NULL, '2024-03-05', '2024-03-05 00:00:00')");

    TDbConnection source(local.Settings(), TRegionalFormats::FromLocale("tr_TR.UTF-8"));
    TDbQuery rows(source, CopySelect(source, "ornek") + " ORDER BY id");
    rows.Open();
    EXPECT_EQ(rows.FieldByName("fiyat").AsString(), "12,5") << "the source should show Turkish numbers";
    EXPECT_EQ(FieldToSqlValue(rows.FieldByName("fiyat")), "12.50");

    TDbConnection target(central.Settings());
    // The target now reads backslashes literally. The comparison below checks that the stored
    // values still match the source.
    target.ExecSQL("SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    // A batch size of 2 splits the three rows into two statements.
    EXPECT_EQ(CopyRows(target, "ornek", rows, 2), 3);

    // Compared as the copy reads them: FLOATs as DOUBLEs, so every bit shows.
    const std::string select = CopySelect(local.Admin(), "ornek") + " ORDER BY id";
    EXPECT_NE(select.find("CAST(`kucuk` AS DOUBLE) AS `kucuk`"), std::string::npos) << select;
    TDbQuery a(local.Admin(), select), b(central.Admin(), select);
    a.Open();
    b.Open();
    // ASSERT rather than EXPECT, so the loop never steps `b` past its last row when the counts
    // differ.
    ASSERT_EQ(b.RecordCount(), a.RecordCount());
    // Both cursors advance together; ORDER BY id keeps their rows aligned.
    for (; !a.Eof(); a.Next(), b.Next()) {
        for (std::size_t i = 0; i < a.FieldCount(); ++i) {
            SCOPED_TRACE("row " + std::string(a.Field(0).Text()) + ", " + a.Field(i).Name());
            EXPECT_EQ(b.Field(i).IsNull(), a.Field(i).IsNull());
            // Text is compared rather than formatted values, so each value is checked in the form
            // its server sent it.
            EXPECT_EQ(b.Field(i).Text(), a.Field(i).Text());
        }
    }
}

} // namespace
