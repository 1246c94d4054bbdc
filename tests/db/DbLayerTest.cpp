/*
 * Checks the database layer against a live test schema: which field kind each server column type
 * gets, how values read as text, numbers and dates under Turkish formats, walking buffered and
 * streaming cursors, named parameters, server errors, reconnecting after a lost link, I/O
 * timeouts, pooling, server-side escaping and splitting SQL scripts. Each fixture owns a
 * TTestSchema: its Admin() connection builds tables and kills sessions, while the TDbConnection
 * under test is made from its Settings(). A query must be opened before its fields are read. A
 * rejected statement keeps the session, but a cut link closes it and the next use opens it again.
 */
#include "db/uDbQuery.h"
#include "tests/support/DbTestSupport.h"
#include "tools/uSqlScript.h"

#include <gtest/gtest.h>

#include <chrono>

#include <limits>
#include <map>

namespace velmar {
namespace {

using test::TTestSchema;

// Builds a TDateTime from calendar parts; the time parts default to zero, so At(2024, 3, 5) is
// midnight.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

// A table with a column of every type, one row of values and one of NULLs, read under Turkish formats.
class DbFieldTest : public ::testing::Test {
protected:
    // Makes one column of each server type and two rows: row 1 holds edge values, such as a BIGINT
    // UNSIGNED above the signed 64-bit maximum and a negative TIME over a day long. Row 2 sets
    // only c_id, so every other column is NULL.
    void SetUp() override {
        FSchema.Admin().ExecSQL(R"(CREATE TABLE kinds (
            c_id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
            c_bool TINYINT(1), c_tiny TINYINT, c_utiny TINYINT UNSIGNED, c_small SMALLINT,
            c_usmall SMALLINT UNSIGNED, c_medium MEDIUMINT, c_int INT, c_uint INT UNSIGNED, c_big BIGINT,
            c_ubig BIGINT UNSIGNED, c_year YEAR, c_bit1 BIT(1), c_bit12 BIT(12),
            c_float FLOAT, c_double DOUBLE, c_decimal DECIMAL(10,2),
            c_char CHAR(5), c_varchar VARCHAR(50), c_enum ENUM('a','b'), c_set SET('x','y'),
            c_text TEXT, c_longtext LONGTEXT, c_json JSON,
            c_binary BINARY(2), c_varbinary VARBINARY(10), c_blob BLOB,
            c_date DATE, c_time TIME, c_datetime DATETIME(3), c_timestamp TIMESTAMP NULL DEFAULT NULL))");
        FSchema.Admin().ExecSQL(R"(INSERT INTO kinds VALUES (1,
            1, -5, 200, -300, 60000, -70000, -2000000000, 4000000000, -9000000000000000000,
            18000000000000000000, 2024, b'1', b'101010101010',
            0.1, 12.5, -1234.50,
            'Çay', 'Şeker \"ı\" \\ İ', 'b', 'x,y',
            'çok\nsatır', 'uzun', '{"a": 1}',
            'AB', 'xyz', 'blob',
            '2024-03-05', '-26:07:09.5', '2024-03-05 14:07:09.750', '2024-03-05 00:00:00'))");
        FSchema.Admin().ExecSQL("INSERT INTO kinds (c_id) VALUES (2)");
    }

    TTestSchema FSchema;
    // Built with tr_TR formats, so AsString gives a decimal comma and day-month-year dates.
    TDbConnection FConnection{FSchema.Settings(), TRegionalFormats::FromLocale("tr_TR.UTF-8")};
};

// Kinds are compared through FieldKindName so a failure prints readable names. Both TINYINT(1) and
// BIT(1) become boolean, while BIT(12) and BIGINT UNSIGNED become large integers.
TEST_F(DbFieldTest, ColumnTypesMapToFieldKinds) {
    TDbQuery q(FConnection, "SELECT * FROM kinds ORDER BY c_id");
    q.Open();
    const std::map<std::string, TFieldKind> expected = {
        {"c_id", fkAutoInc},     {"c_bool", fkBoolean},       {"c_tiny", fkSmallint},       {"c_utiny", fkByte},
        {"c_small", fkSmallint}, {"c_usmall", fkWord},        {"c_medium", fkInteger},      {"c_int", fkInteger},
        {"c_uint", fkLongWord},  {"c_big", fkLargeint},       {"c_ubig", fkLargeint},       {"c_year", fkSmallint},
        {"c_bit1", fkBoolean},   {"c_bit12", fkLargeint},     {"c_float", fkSingle},        {"c_double", fkFloat},
        {"c_decimal", fkFMTBcd}, {"c_char", fkFixedWideChar}, {"c_varchar", fkWideString},  {"c_enum", fkWideString},
        {"c_set", fkWideString}, {"c_text", fkWideMemo},      {"c_longtext", fkWideMemo},   {"c_json", fkWideMemo},
        {"c_binary", fkBytes},   {"c_varbinary", fkVarBytes}, {"c_blob", fkBlob},           {"c_date", fkDate},
        {"c_time", fkTime},      {"c_datetime", fkDateTime},  {"c_timestamp", fkTimeStamp},
    };
    ASSERT_EQ(q.FieldCount(), expected.size());
    for (const TDbField& f : q.Fields()) {
        ASSERT_TRUE(expected.count(f.Name())) << f.Name();
        EXPECT_STREQ(FieldKindName(f.Kind()), FieldKindName(expected.at(f.Name()))) << f.Name();
    }

    // Expression columns have no table: COUNT gives a large integer, a bare NULL has no known
    // kind, and an unknown name throws rather than returning an empty field.
    TDbQuery expressions(FConnection, "SELECT COUNT(*) AS cnt, NULL AS nothing, NOW() AS serverTime, VERSION() AS ver");
    expressions.Open();
    EXPECT_EQ(expressions.FieldByName("cnt").Kind(), fkLargeint);
    EXPECT_EQ(expressions.FieldByName("nothing").Kind(), fkUnknown);
    EXPECT_EQ(expressions.FieldByName("servertime").Kind(), fkDateTime); // names match in any letter case
    EXPECT_EQ(expressions.FieldByName("ver").Kind(), fkWideString);
    EXPECT_THROW(expressions.FieldByName("missing"), EDbError);

    // Without UseUnicode the character kinds are the narrow ones.
    TDbConnectionSettings narrow = FSchema.Settings();
    // The same columns read with UseUnicode off get the narrow character kinds, so the setting
    // alone decides between wide and narrow.
    narrow.UseUnicode = false;
    TDbConnection ansi(narrow);
    TDbQuery q2(ansi, "SELECT c_char, c_varchar, c_text FROM kinds");
    q2.Open();
    EXPECT_EQ(q2.Field(0).Kind(), fkFixedChar);
    EXPECT_EQ(q2.Field(1).Kind(), fkString);
    EXPECT_EQ(q2.Field(2).Kind(), fkMemo);
}

TEST_F(DbFieldTest, ValuesAsTextNumbersAndDates) {
    TDbQuery q(FConnection, "SELECT * FROM kinds ORDER BY c_id");
    q.Open();
    // Returns a reference so each lookup reads the query's own field without copying it.
    auto f = [&](const char* name) -> const TDbField& { return q.FieldByName(name); };
    const std::pair<const char*, const char*> texts[] = {
        {"c_bool", "True"},
        {"c_tiny", "-5"},
        {"c_utiny", "200"},
        {"c_uint", "4000000000"},
        {"c_big", "-9000000000000000000"},
        {"c_ubig", "18000000000000000000"},
        {"c_bit1", "True"},
        {"c_bit12", "2730"},
        {"c_float", "0,1"},
        {"c_double", "12,5"},
        {"c_decimal", "-1234,5"},
        {"c_char", "Çay"},
        {"c_varchar", "Şeker \"ı\" \\ İ"},
        {"c_set", "x,y"},
        {"c_text", "çok\nsatır"},
        {"c_binary", "AB"},
        {"c_date", "05-03-2024"},
        {"c_time", "21:52:51"}, // -26:07:09.5 is 21:52:51 two days before
        {"c_datetime", "05-03-2024 14:07:09"},
        {"c_timestamp", "05-03-2024"},
    };
    // Under tr_TR, 0.1 in a FLOAT prints as 0,1 using single-precision digits. -1234.50 loses its
    // trailing zero, and a midnight TIMESTAMP prints the date alone.
    for (const auto& [name, text] : texts)
        EXPECT_EQ(f(name).AsString(), text) << name;

    // Text is the server's own text, unlike AsString, so it keeps the point and the trailing zero.
    EXPECT_EQ(f("c_decimal").Text(), "-1234.50");
    EXPECT_EQ(f("c_int").AsInteger(), -2000000000);
    EXPECT_EQ(f("c_big").AsInteger(), -9000000000000000000LL);
    // BIT(12) b'101010101010' is hexadecimal AAA, which is 2730.
    EXPECT_EQ(f("c_bit12").AsInteger(), 2730);
    EXPECT_EQ(f("c_double").AsInteger(), 13); // rounded half away from zero
    EXPECT_DOUBLE_EQ(f("c_decimal").AsFloat(), -1234.5);
    EXPECT_DOUBLE_EQ(f("c_int").AsFloat(), -2000000000.0);
    EXPECT_TRUE(f("c_bool").AsBoolean());
    EXPECT_TRUE(f("c_tiny").AsBoolean());
    EXPECT_EQ(f("c_datetime").AsDateTime(), At(2024, 3, 5, 14, 7, 9, 750));
    EXPECT_EQ(f("c_date").AsDateTime(), At(2024, 3, 5));
    EXPECT_EQ(f("c_time").AsDateTime(), TDateTime{} - std::chrono::hours{26} - std::chrono::minutes{7} -
                                            std::chrono::seconds{9}); // TIME(0) drops the .5
    // Each of these conversions fails with EDbError rather than giving a made-up number or date.
    EXPECT_THROW(f("c_varchar").AsInteger(), EDbError);
    EXPECT_THROW(f("c_ubig").AsInteger(), EDbError); // beyond 64-bit signed
    EXPECT_THROW(f("c_date").AsFloat(), EDbError);
    EXPECT_THROW(f("c_text").AsDateTime(), EDbError);

    // The row of NULLs: null everywhere, neutral values.
    q.Next();
    ASSERT_FALSE(q.Eof());
    for (const TDbField& field : q.Fields()) {
        if (field.Name() == "c_id") continue;
        EXPECT_TRUE(field.IsNull()) << field.Name();
        EXPECT_EQ(field.AsString(), "") << field.Name();
        EXPECT_EQ(field.AsInteger(), 0) << field.Name();
        EXPECT_FALSE(field.AsBoolean()) << field.Name();
        EXPECT_EQ(field.AsDateTime(), TDateTime{}) << field.Name();
    }
    // Moving past the last row sets Eof, and after that any field read throws because there is no
    // current row.
    q.Next();
    EXPECT_TRUE(q.Eof());
    EXPECT_THROW(q.Field(0).AsString(), EDbError); // no current record
}

TEST_F(DbFieldTest, ZeroDatesReadAsNull) {
    // An empty sql_mode lets the server store a zero date and a zero month, which strict modes
    // reject. Both read back as NULL with empty text.
    FConnection.ExecSQL("SET SESSION sql_mode = ''");
    FConnection.ExecSQL("UPDATE kinds SET c_date = '0000-00-00', c_datetime = '2024-00-10 10:00:00' WHERE c_id = 1");
    TDbQuery q(FConnection, "SELECT c_date, c_datetime FROM kinds WHERE c_id = 1");
    q.Open();
    EXPECT_TRUE(q.Field(0).IsNull());
    EXPECT_TRUE(q.Field(1).IsNull());
    EXPECT_EQ(q.Field(1).AsString(), "");
}

TEST_F(DbFieldTest, CursorWalksRowsAgainAfterFirst) {
    TDbQuery q(FConnection, "SELECT c_id FROM kinds ORDER BY c_id");
    q.Open();
    // A buffered query holds all rows, so RecordCount is known right after Open.
    EXPECT_EQ(q.RecordCount(), 2u);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::int64_t> ids;
        // First rewinds the cursor, so the second pass sees the same ids 1 and 2.
        for (q.First(); !q.Eof(); q.Next())
            ids.push_back(q.Field(0).AsInteger());
        EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
    }
    TDbQuery empty(FConnection, "SELECT c_id FROM kinds WHERE c_id > 99");
    empty.Open();
    // An empty result is at Eof at once but still describes its columns.
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(empty.FieldCount(), 1u);
}

TEST_F(DbFieldTest, StreamingCursorFetchesAsItGoesAndACutLinkIsAnErrorNotTheEnd) {
    FSchema.Admin().ExecSQL("CREATE TABLE many (id INT PRIMARY KEY, pad CHAR(200))");
    // Fills 50000 rows from the server's sequence table, so most rows are still on the server when
    // the walk stops after ten.
    FSchema.Admin().ExecSQL("INSERT INTO many SELECT seq, 'x' FROM seq_1_to_50000");
    TDbQuery q(FConnection, "SELECT * FROM many ORDER BY id");
    q.SetStreaming(true);
    q.Open();
    std::int64_t expected = 1;
    for (; !q.Eof() && expected <= 10; q.Next())
        EXPECT_EQ(q.Field(0).AsInteger(), expected++);
    // Ten rows walked plus the row the cursor stands on makes 11.
    EXPECT_EQ(q.RecordCount(), 11u) << "only the rows walked so far (and the current one) are in the client";

    // The session is killed with most rows still to come: the walk ends in an error.
    FSchema.Admin().ExecSQL("KILL CONNECTION " + std::to_string(FConnection.ThreadId()));
    // The unread rest of the stream must raise EDbError when the link is cut. Ending quietly at
    // Eof would look like a short result.
    EXPECT_THROW(
        {
            while (!q.Eof())
                q.Next();
        },
        EDbError);
    // After the failure the connection is marked closed, so the next query below opens a new
    // session.
    q.Close();
    EXPECT_FALSE(FConnection.Connected());

    // A stream read to its end leaves the connection free for the next statement.
    TDbQuery all(FConnection, "SELECT id FROM many WHERE id <= 3 ORDER BY id");
    all.SetStreaming(true);
    all.Open();
    int rows = 0;
    for (; !all.Eof(); all.Next())
        ++rows;
    EXPECT_EQ(rows, 3);
    // DO 1 returns zero affected rows. It can run only once the stream has been read to its end
    // and the session is free.
    EXPECT_EQ(FConnection.ExecSQL("DO 1"), 0u);
}

// One table t with a text, an integer, a double and a DATETIME(3) column, for writing and reading
// values through named parameters.
class DbParamTest : public ::testing::Test {
protected:
    void SetUp() override {
        FSchema.Admin().ExecSQL("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, s TEXT, i BIGINT, "
                                "d DOUBLE, dt DATETIME(3))");
    }
    // Stores one row through parameters and reads it back.
    std::string RoundTripText(const std::string& value) {
        TDbQuery insert(FConnection, "INSERT INTO t (s) VALUES (:s)");
        insert.SetText("s", value);
        EXPECT_EQ(insert.Execute(), 1u);
        TDbQuery select(FConnection, "SELECT s FROM t WHERE id = :id");
        // LastInsertId is the id this connection just inserted, so each round trip reads back its
        // own row.
        select.SetInteger("id", std::int64_t(FConnection.LastInsertId()));
        select.Open();
        return std::string(select.Field(0).Text());
    }

    TTestSchema FSchema;
    TDbConnection FConnection{FSchema.Settings()};
};

TEST_F(DbParamTest, TextValuesArriveExactlyAndNeverChangeTheStatement) {
    // The values carry quotes, comment starters, a NUL byte (the explicit length 8 keeps it in the
    // string), a four-byte emoji, a colon name inside the value and the empty string.
    const std::string values[] = {
        "O'Brien\\x",
        "'); DROP TABLE t; --",
        "\" OR 1=1 #",
        std::string("nul\0byte", 8),
        "Çağrı Şükrü İĞÜŞÖÇ ığüşöç 😀",
        "\\'",
        ":notaparam",
        "",
    };
    for (const std::string& value : values)
        EXPECT_EQ(RoundTripText(value), value);
    // Under NO_BACKSLASH_ESCAPES the server's escaping changes, and values still arrive unchanged.
    FConnection.ExecSQL("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    for (const std::string& value : values)
        EXPECT_EQ(RoundTripText(value), value);
    TDbQuery count(FConnection, "SELECT COUNT(*) FROM t");
    count.Open();
    // 8 values times 2 passes is 16 rows. No value ran as SQL that added or dropped rows.
    EXPECT_EQ(count.Field(0).AsInteger(), 16);
}

TEST_F(DbParamTest, TypedValuesNullAndRepeatedNames) {
    TDbQuery insert(FConnection, "INSERT INTO t (s, i, d, dt) VALUES (:s, :i, :d, :dt)");
    insert.SetNull("s");
    // "I" fills the :i placeholder; the int64 minimum checks that the full signed range survives.
    insert.SetInteger("I", std::numeric_limits<std::int64_t>::min()); // names ignore letter case
    insert.SetFloat("d", 0.1 + 0.2);
    insert.SetDateTime("dt", At(2024, 3, 5, 14, 7, 9, 750));
    insert.Execute();
    TDbQuery q(FConnection, "SELECT s, i, d, dt FROM t WHERE dt >= :since AND dt < :since + INTERVAL 1 DAY "
                            "AND ':since' <> '' -- :since in a comment\n /* :since */");
    EXPECT_EQ(q.ParamNames(), std::vector<std::string>{"since"});
    q.SetDateTime("since", At(2024, 3, 5));
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_TRUE(q.Field(0).IsNull());
    EXPECT_EQ(q.Field(1).AsInteger(), std::numeric_limits<std::int64_t>::min());
    // Exact equality holds because a DOUBLE column keeps the bits of 0.1 + 0.2.
    EXPECT_EQ(q.Field(2).AsFloat(), 0.1 + 0.2);
    EXPECT_EQ(q.Field(3).AsDateTime(), At(2024, 3, 5, 14, 7, 9, 750));

    TDbQuery cast(FConnection, "SELECT CAST(:v AS CHAR) AS a, @x:=1 AS b");
    // In @x:=1 the := is an assignment, not a parameter, so only v is listed.
    EXPECT_EQ(cast.ParamNames(), std::vector<std::string>{"v"});
    cast.SetInteger("v", 7);
    cast.Open();
    EXPECT_EQ(cast.Field(0).AsString(), "7");
}

TEST_F(DbParamTest, ParameterMistakesAreErrors) {
    TDbQuery q(FConnection, "SELECT :a, :b");
    // Setting a name the statement does not hold throws at once; it is not kept for later.
    EXPECT_THROW(q.SetText("c", "x"), EDbError);
    q.SetText("a", "x");
    try {
        q.Open();
        FAIL() << "a parameter without a value ran";
    } catch (const EDbError& e) {
        EXPECT_STREQ(e.what(), "Parameter \"b\" has no value");
    }
    // Infinity has no SQL literal, so setting it throws.
    EXPECT_THROW(q.SetFloat("b", std::numeric_limits<double>::infinity()), EDbError);
}

class DbConnectionTest : public ::testing::Test {
protected:
    TTestSchema FSchema;
};

// Each failure carries the server's message and a nonzero error code. A bad statement leaves the
// session open, while a closed port, a wrong password or an unknown provider fail at Open.
TEST_F(DbConnectionTest, FailuresCarryTheServersMessage) {
    TDbConnection connection(FSchema.Settings());
    const struct {
        const char* Sql;
        const char* Message;
    } cases[] = {
        {"SELEC 1", "You have an error in your SQL syntax"},
        {"SELECT * FROM missing_table", "missing_table' doesn't exist"},
        {"SELECT nope FROM (SELECT 1 AS x) d", "Unknown column 'nope'"},
        {"SELECT 1; SELECT 2", "You have an error in your SQL syntax"}, // one statement per text
    };
    for (const auto& c : cases) {
        try {
            connection.ExecSQL(c.Sql);
            ADD_FAILURE() << c.Sql;
        } catch (const EDbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
            EXPECT_NE(e.Code(), 0u);
        }
        EXPECT_TRUE(connection.Connected()) << "a rejected statement keeps the session";
    }

    TDbConnectionSettings closed = FSchema.Settings();
    closed.Port = test::ClosedPort();
    TDbConnection down(closed);
    try {
        down.Open();
        ADD_FAILURE() << "connected to a closed port";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("Can't connect"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(down.Connected());

    TDbConnectionSettings wrong = FSchema.Settings();
    wrong.Password = "not the password";
    TDbConnection denied(wrong);
    try {
        denied.Open();
        ADD_FAILURE() << "connected with a wrong password";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
    }

    TDbConnectionSettings other = FSchema.Settings();
    other.ProviderName = "Oracle";
    TDbConnection oracle(other);
    EXPECT_THROW(oracle.Open(), EDbError);
}

// With the server named localhost, the session still reports the configured port and the schema as
// its default database.
TEST_F(DbConnectionTest, LocalhostGoesOverTcpToTheGivenPort) {
    TDbConnectionSettings settings = FSchema.Settings();
    settings.Server = "localhost";
    TDbConnection connection(settings);
    TDbQuery q(connection, "SELECT @@port AS port, DATABASE() AS db");
    q.Open();
    EXPECT_EQ(q.Field(0).AsInteger(), settings.Port);
    EXPECT_EQ(q.Field(1).AsString(), FSchema.Name());
}

// After the admin kills the session, the next statement throws and marks the connection closed.
// Opening a query reconnects under a new thread id.
TEST_F(DbConnectionTest, LostLinkClosesAndTheNextUseReconnects) {
    TDbConnection connection(FSchema.Settings());
    connection.Open();
    const std::uint64_t first = connection.ThreadId();
    FSchema.Admin().ExecSQL("KILL " + std::to_string(first));
    EXPECT_THROW(connection.ExecSQL("SELECT 1"), EDbError);
    EXPECT_FALSE(connection.Connected());
    TDbQuery q(connection, "SELECT CONNECTION_ID()"); // opens the connection again
    q.Open();
    EXPECT_TRUE(connection.Connected());
    EXPECT_NE(std::uint64_t(q.Field(0).AsInteger()), first);
}

// A one-second I/O timeout makes SLEEP(30) fail well under 20 seconds. The connection is closed
// and the next statement reconnects.
TEST_F(DbConnectionTest, ServerThatStopsAnsweringFailsTheStatementInsteadOfHanging) {
    TDbConnectionSettings settings = FSchema.Settings();
    settings.IoTimeoutSeconds = 1;
    TDbConnection connection(settings);
    connection.Open();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(connection.ExecSQL("SELECT SLEEP(30)"), EDbError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.ExecSQL("DO 1"), 0u) << "the next use reconnects";
}

// With pooling, Close and Open give back the same server session; without it, a new one. Either
// way the user variable set before Close is NULL afterwards.
TEST_F(DbConnectionTest, PoolingKeepsTheSessionAcrossCloseWithItsStateReset) {
    for (const bool pooling : {false, true}) {
        TDbConnectionSettings settings = FSchema.Settings();
        settings.Pooling = pooling;
        TDbConnection connection(settings);
        connection.Open();
        const std::uint64_t id = connection.ThreadId();
        connection.ExecSQL("SET @left_behind = 1");
        connection.Close();
        EXPECT_FALSE(connection.Connected());
        connection.Open();
        EXPECT_EQ(connection.ThreadId() == id, pooling);
        TDbQuery q(connection, "SELECT @left_behind");
        q.Open();
        EXPECT_TRUE(q.Field(0).IsNull()) << "pooling " << pooling;
    }
}

TEST_F(DbConnectionTest, EscapingIsTheServersForTheSessionsMode) {
    TDbConnection connection(FSchema.Settings());
    // Escaping is done by the server for its current mode, so it throws while no session is open.
    EXPECT_THROW(connection.EscapeString("x"), EDbError); // needs an open session
    connection.Open();
    // The default mode escapes the quote, the backslash and the newline with backslashes.
    // NO_BACKSLASH_ESCAPES doubles the quote and leaves the backslash as it is.
    EXPECT_EQ(connection.QuoteString("O'Brien\\x\n"), "'O\\'Brien\\\\x\\n'");
    connection.ExecSQL("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    EXPECT_EQ(connection.QuoteString("O'Brien\\x"), "'O''Brien\\x'");
}

// Semicolons inside comments, single, double and backtick quotes do not split. A chunk that is
// only a comment yields no statement, and the last statement needs no semicolon. The statements
// come back without their semicolons and leading comments.
TEST(SqlScript, SplitsAtSemicolonsOutsideQuotesAndComments) {
    const auto statements = SplitSqlScript("-- heading; with a semicolon\n"
                                           "CREATE TABLE a (x VARCHAR(5) DEFAULT ';');\n"
                                           "/* block; */ INSERT INTO a VALUES ('it''s;'), (\"\\\";\");\n"
                                           "# only a comment;\n"
                                           "SELECT `odd;name` FROM a");
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[0], "CREATE TABLE a (x VARCHAR(5) DEFAULT ';')");
    EXPECT_EQ(statements[1], "INSERT INTO a VALUES ('it''s;'), (\"\\\";\")");
    EXPECT_EQ(statements[2], "SELECT `odd;name` FROM a");
}

} // namespace
} // namespace velmar
