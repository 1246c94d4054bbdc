// Reading a backup file before a restore: heading and completion line, the names it holds, and client
// commands found the way the client reads them (not inside values, comments or trigger bodies).
#include "backup_tool/uDumpCheck.h"
#include "tests/backup_tool/BackupTestSupport.h"

#include <gtest/gtest.h>

using namespace velmar;
using namespace velmar::backuptool;
using namespace velmar::test;

namespace {

TDumpFacts Facts(const std::string& text) {
    TempDir temp;
    WriteFileBytes(temp.path() / "d.sql", text);
    return ReadDumpFacts((temp.path() / "d.sql").string());
}

TEST(DumpCheck, ClientCommandsAreFoundWhereTheClientWouldRunThem) {
    const struct {
        const char* Body;
        bool Command;
    } cases[] = {
        {"INSERT INTO `t` VALUES (1,'a\\\\! b; system x');", false}, // inside a value
        {"INSERT INTO `t` VALUES (1,'it''s'),(2,'\\'');\nSELECT 1;", false},
        {"-- source /etc/passwd\n# system ls\n/* \\! rm */ SELECT 1;", false},
        {"DELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER `x` BEFORE INSERT ON `t` FOR EACH ROW BEGIN\n"
         "  SET NEW.a = 1;\nstatus_check: LOOP LEAVE status_check; END LOOP;\nEND */;;\nDELIMITER ;",
         false},
        {"SELECT 1;\n\\! touch /tmp/x", true},
        {"SELECT 1; \\! touch /tmp/x", true},
        {"system touch /tmp/x", true},
        {"  SOURCE /etc/passwd;", true},
        {"tee /tmp/out.txt", true},
        {"connect otherdb", true},
        {"SELECT 'x'\n;\\. /etc/passwd", true},
    };
    for (const auto& c : cases) {
        const TDumpFacts facts = Facts(DumpText(c.Body));
        EXPECT_TRUE(facts.StartsLikeDump && facts.Complete) << c.Body;
        EXPECT_EQ(!facts.ClientCommand.empty(), c.Command) << c.Body << " -> " << facts.ClientCommand;
    }
}

TEST(DumpCheck, HeadingCompletionAndNames) {
    const std::string body =
        "/*!40000 DROP DATABASE IF EXISTS `shop`*/;\n"
        "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `shop` /*!40100 DEFAULT CHARACTER SET utf8mb4 */;\n"
        "USE `shop`;\nDROP TABLE IF EXISTS `urunler`;\nCREATE TABLE `urunler` (\n  `id` int\n);\n"
        "INSERT INTO `urunler` (`id`, `a``b`) VALUES (1,2),(3,4);\nCREATE TABLE `x` (`id` int);\n";
    TDumpFacts facts = Facts("/*M!999999\\- enable the sandbox mode */ \n" + DumpText(body));
    EXPECT_TRUE(facts.StartsLikeDump);
    EXPECT_TRUE(facts.Complete);
    EXPECT_TRUE(facts.ClientCommand.empty()) << facts.ClientCommand;
    EXPECT_EQ(facts.Databases, std::set<std::string>{"shop"});
    EXPECT_EQ(facts.CreatedTables, (std::set<std::string>{"urunler", "x"}));
    EXPECT_EQ(facts.InsertColumns["urunler"], (std::vector<std::string>{"id", "a`b"}));

    const std::string whole = DumpText(body);
    facts = Facts(whole.substr(0, whole.size() / 2));
    EXPECT_TRUE(facts.StartsLikeDump);
    EXPECT_FALSE(facts.Complete);
    facts = Facts("SELECT 1;\n-- Dump completed on 2025-03-01\n");
    EXPECT_FALSE(facts.StartsLikeDump);
    facts = Facts("");
    EXPECT_TRUE(facts.Readable);
    EXPECT_EQ(facts.Size, 0u);
    EXPECT_FALSE(ReadDumpFacts("/nonexistent/x.sql").Readable);
}

} // namespace
