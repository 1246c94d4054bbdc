// What velmar-setup writes and runs: the shop database's option file, the menu entries (checked by
// desktop-file-validate) and their polkit actions, the firewall commands, the installation record and the
// prefixes it refuses.
#include "platform/uChildProcess.h"
#include "setup/uSetupTexts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmar::setup;
using velmar::test::TempDir;

// Each prefix goes through MyCnfText and must come back inside double quotes, with a quote or
// backslash in it escaped by a backslash. For example, /srv/a"b\c#d gives
// datadir="/srv/a\"b\\c#d/Data". A blank then stays inside the value, and a hash inside the quotes
// is not taken as the start of a comment.
TEST(SetupTexts, MyCnfQuotesPathsSoBlanksAndQuotesArriveWhole) {
    struct TCase {
        std::string Prefix;
        int Port;
        std::string DataLine;
        std::string SocketLine;
    };
    // The expected lines are written exactly as they must appear in the file, escaping included.
    // The socket sits at a fixed place under the prefix and the data folder is the prefix plus
    // /Data.
    const std::vector<TCase> cases{
        {"/opt/VelmarPay", 3307, "datadir=\"/opt/VelmarPay/Data\"",
         "socket=\"/opt/VelmarPay/mariadb/run/mariadbd.sock\""},
        {"/opt/Velmar Pay", 25500, "datadir=\"/opt/Velmar Pay/Data\"",
         "socket=\"/opt/Velmar Pay/mariadb/run/mariadbd.sock\""},
        {"/srv/a\"b\\c#d", 3310, "datadir=\"/srv/a\\\"b\\\\c#d/Data\"",
         "socket=\"/srv/a\\\"b\\\\c#d/mariadb/run/mariadbd.sock\""},
    };
    for (const auto& c : cases) {
        const std::string text = MyCnfText({c.Prefix}, c.Port);
        SCOPED_TRACE(c.Prefix);
        // The [mariadbd] group header must be followed directly by user=mysql. The newlines on
        // both sides make every search match a whole line only, never a piece of a longer value.
        EXPECT_TRUE(text.find("\n[mariadbd]\nuser=mysql\n") != std::string::npos) << text;
        EXPECT_NE(text.find("\n" + c.DataLine + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n" + c.SocketLine + "\n"), std::string::npos) << text;
        // The port is written bare with no quotes, so searching for the decimal text of c.Port
        // between newlines finds it.
        EXPECT_NE(text.find("\nport=" + std::to_string(c.Port) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nbind-address=127.0.0.1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\ncharacter-set-server=utf8mb4\n"), std::string::npos) << text;
    }
    // The option file path goes to the service as one vector element with its blank left in place
    // and no quotes added. This differs from the quoting used inside the file itself.
    EXPECT_EQ(DbServiceArguments({"/opt/Velmar Pay"}),
              std::vector<std::string>{"--defaults-file=/opt/Velmar Pay/mariadb/my.cnf"});
}

// The option file as mariadbd itself reads it: my_print_defaults shows the values it will use.
TEST(SetupTexts, MariadbReadsTheOptionFileAsMeant) {
    // Unlike the checks above, this reads the file with MariaDB's own option reader. That needs
    // my_print_defaults installed on the machine that runs the test.
    TempDir dir;
    // A blank and a hash in the prefix are the two characters that the quoting in the file must
    // protect.
    const std::string prefix = dir.path().string() + "/Velmar Pay #1";
    const auto cnf = dir.path() / "my.cnf";
    velmar::test::WriteFileBytes(cnf, MyCnfText({prefix}, 25599));
    // my_print_defaults prints each option of the named group on its own line as --key=value, with
    // the quotes and escapes already removed by the reader.
    const auto r = velmar::platform::RunProcess({"my_print_defaults", "--defaults-file=" + cnf.string(), "mariadbd"});
    EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    // The expected value has no quotes. A wrong escape would cut the path at the blank or the
    // hash, or leave quote characters in it.
    EXPECT_NE(r.Output.find("--datadir=" + prefix + "/Data\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("--port=25599\n"), std::string::npos) << r.Output;
}

// Every menu entry is written for three prefixes and checked by desktop-file-validate. Both exit
// code 0 and completely empty output are required, so a mere warning also fails the test.
TEST(SetupTexts, MenuEntriesValidateAndQuoteTheProgram) {
    TempDir dir;
    // The third prefix gathers %, double quotes, $, a backtick and a backslash, all of which need
    // escaping in a desktop entry's Exec key.
    for (const std::string prefix : {"/opt/VelmarPay", "/opt/Velmar Pay", "/srv/100% \"$HOME\" `x` \\"}) {
        for (const auto& entry : MenuEntries()) {
            SCOPED_TRACE(prefix + " " + entry.FileName);
            const auto path = dir.path() / entry.FileName;
            const std::string text = DesktopEntryText(entry, {prefix});
            velmar::test::WriteFileBytes(path, text);
            const auto r = velmar::platform::RunProcess({"desktop-file-validate", path.string()});
            EXPECT_EQ(r.ExitCode, 0) << r.Output << r.ErrorOutput << text;
            EXPECT_EQ(r.Output + r.ErrorOutput, "") << text;
        }
    }
    // The first entry is started through pkexec. The program path is quoted so that the blank in
    // the prefix does not split it into two arguments.
    const auto& manager = MenuEntries().front();
    EXPECT_NE(DesktopEntryText(manager, {"/opt/Velmar Pay"})
                  .find("\nExec=pkexec \"/opt/Velmar Pay/VelmarServis/VelmarManager\"\n"),
              std::string::npos);
    // Escaping is traced in two layers. Inside the quoted Exec argument, " and $ each get a
    // backslash. The string-value escaping then doubles every backslash, and % becomes %%. So "
    // ends up as \\" and $ as \\$, as the expected text shows.
    const std::string odd = DesktopEntryText(MenuEntries()[1], {"/srv/100% \"$HOME\""});
    EXPECT_NE(odd.find("\nExec=\"/srv/100%% \\\\\"\\\\$HOME\\\\\"/VelmarBackup\"\n"), std::string::npos) << odd;
    // Unlike Exec, the last entry's Comment carries the prefix exactly as given, with no quoting.
    const std::string uninstall = DesktopEntryText(MenuEntries().back(), {"/opt/VelmarPay"});
    EXPECT_NE(uninstall.find("\nComment=VelmarPay'i bu bilgisayardan kaldırır: /opt/VelmarPay\n"), std::string::npos)
        << uninstall;
}

// pkexec gives a program the desktop's display only through an action naming that very program.
TEST(SetupTexts, EveryEntryStartedThroughPkexecHasItsPolkitAction) {
    velmar::test::TempDir dir;
    // The prefix holds &, <, > and ", which must be written as XML escapes in the policy file. The
    // parser undoes them, so its output equals the raw prefix only when the escaping was correct.
    const std::string prefix = "/srv/Velmar & <Pay> \"x\"";
    int elevated = 0;
    for (const auto& entry : MenuEntries()) {
        // Only entries flagged Elevated are started through pkexec, so only they need an action.
        // The count is checked after the loop.
        if (!entry.Elevated) continue;
        ++elevated;
        SCOPED_TRACE(entry.FileName);
        // An entry is paired with its action by comparing the Program fields, not by file name or
        // id.
        const auto action = std::find_if(PolkitActions().begin(), PolkitActions().end(),
                                         [&](const TPolkitAction& a) { return a.Program == entry.Program; });
        // ASSERT ends the test here. The dereferences below would be undefined on the end
        // iterator.
        ASSERT_NE(action, PolkitActions().end());
        EXPECT_EQ(action->FileName, action->Id + ".policy");
        const auto path = dir.path() / action->FileName;
        velmar::test::WriteFileBytes(path, PolkitActionText(*action, {prefix}));
        // Read back by an XML parser: the path and the display permission as polkit will see them.
        const auto r = velmar::platform::RunProcess({"python3", "-c",
                                                     "import sys, xml.dom.minidom as m\n"
                                                     "d = m.parse(sys.argv[1])\n"
                                                     "print(d.getElementsByTagName('action')[0].getAttribute('id'))\n"
                                                     "for a in d.getElementsByTagName('annotate'):\n"
                                                     "    print(a.getAttribute('key') + '=' + a.firstChild.data)\n",
                                                     path.string()});
        ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
        // The exec.path value must be the prefix, a slash and the entry's Program, with nothing
        // else added.
        EXPECT_EQ(r.Output, action->Id + "\norg.freedesktop.policykit.exec.path=" + prefix + "/" + entry.Program +
                                "\norg.freedesktop.policykit.exec.allow_gui=true\n");
    }
    // This catches an entry that gained or lost the Elevated flag, since exactly two are expected.
    EXPECT_EQ(elevated, 2) << "VelmarManager and VelmarUninstall";
}

TEST(SetupTexts, FirewallCommandsPerFirewall) {
    using TCommands = std::vector<std::vector<std::string>>;
    // Judging by the expected commands, this yields a database rule for port 3307 and a sync rule
    // for ports 3001 and 3002.
    const auto rules = FirewallRules(3307, 3001, 3002);
    // ufw's listing after an earlier setup with other ports, beside rules of others.
    const std::string ufwListing =
        "Status: active\n\n"
        "     To                         Action      From\n"
        "     --                         ------      ----\n"
        "[ 1] 22/tcp                     ALLOW IN    Anywhere\n"
        "[ 2] 3306/tcp                   ALLOW IN    Anywhere                   # VelmarDB\n"
        "[ 3] 3001,3003/tcp              ALLOW IN    Anywhere                   # VelmarSync\n"
        "[ 4] 8080/tcp                   ALLOW IN    Anywhere                   # VelmarDB2\n"
        "[ 5] 3306/tcp (v6)              ALLOW IN    Anywhere (v6)              # VelmarDB\n"
        "[ 6] 3001,3003/tcp (v6)         ALLOW IN    Anywhere (v6)              # VelmarSync\n";
    struct TCase {
        const char* Name;
        TFirewall Firewall;
        TFirewallState State;
        TCommands Expected;
    };
    const TCommands ufwAllow{
        {"ufw", "allow", "proto", "tcp", "from", "any", "to", "any", "port", "3307", "comment", "VelmarDB"},
        {"ufw", "allow", "proto", "tcp", "from", "any", "to", "any", "port", "3001,3002", "comment", "VelmarSync"}};
    // Deletion runs from the highest number down because ufw renumbers the remaining rules after
    // each delete. Deleting rule 2 first would shift rule 3 to number 2, and every later number
    // would then hit the wrong rule.
    TCommands ufwAgain{{"ufw", "--force", "delete", "6"},
                       {"ufw", "--force", "delete", "5"},
                       {"ufw", "--force", "delete", "3"},
                       {"ufw", "--force", "delete", "2"}};
    // After the old rules are gone, the same allow commands as on a first run follow.
    ufwAgain.insert(ufwAgain.end(), ufwAllow.begin(), ufwAllow.end());
    // From the brace-initialised values, the state's first member maps firewalld service names to
    // their ports, and the second holds the ufw status listing.
    const std::vector<TCase> cases{
        {"no firewall", TFirewall::None, {}, {}},
        {"ufw, first run", TFirewall::Ufw, {{}, "Status: active\n"}, ufwAllow},
        {"ufw, a run after one with other ports: the old rules go, highest first",
         TFirewall::Ufw,
         {{}, ufwListing},
         ufwAgain},
        {"firewalld, first run",
         TFirewall::Firewalld,
         {},
         {{"firewall-cmd", "--permanent", "--new-service=velmardb"},
          {"firewall-cmd", "--permanent", "--service=velmardb", "--set-short=VelmarDB"},
          {"firewall-cmd", "--permanent", "--service=velmardb", "--add-port=3307/tcp"},
          {"firewall-cmd", "--permanent", "--add-service=velmardb"},
          {"firewall-cmd", "--permanent", "--new-service=velmarsync"},
          {"firewall-cmd", "--permanent", "--service=velmarsync", "--set-short=VelmarSync"},
          {"firewall-cmd", "--permanent", "--service=velmarsync", "--add-port=3001/tcp"},
          {"firewall-cmd", "--permanent", "--service=velmarsync", "--add-port=3002/tcp"},
          {"firewall-cmd", "--permanent", "--add-service=velmarsync"},
          {"firewall-cmd", "--reload"}}},
        {"firewalld, a run after one with other ports: services kept, stale ports removed",
         TFirewall::Firewalld,
         {{{"velmardb", {"3306/tcp"}}, {"velmarsync", {"3001/tcp", "3003/tcp"}}}, ""},
         {{"firewall-cmd", "--permanent", "--service=velmardb", "--set-short=VelmarDB"},
          {"firewall-cmd", "--permanent", "--service=velmardb", "--remove-port=3306/tcp"},
          {"firewall-cmd", "--permanent", "--service=velmardb", "--add-port=3307/tcp"},
          {"firewall-cmd", "--permanent", "--add-service=velmardb"},
          {"firewall-cmd", "--permanent", "--service=velmarsync", "--set-short=VelmarSync"},
          {"firewall-cmd", "--permanent", "--service=velmarsync", "--remove-port=3003/tcp"},
          {"firewall-cmd", "--permanent", "--service=velmarsync", "--add-port=3002/tcp"},
          {"firewall-cmd", "--permanent", "--add-service=velmarsync"},
          {"firewall-cmd", "--reload"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirewallCommands(c.Firewall, rules, c.State), c.Expected) << c.Name;
    // The same port given twice for sync collapses to a single entry.
    EXPECT_EQ(FirewallRules(3307, 3001, 3001).back().Ports, std::vector<int>{3001}) << "one port is opened once";
}

// The record is plain key=value lines. Every menu entry in the list is followed by a semicolon,
// the last one included, and ParseRecord must rebuild an equal record from that text.
TEST(SetupTexts, RecordRoundTripsAndNeedsAPrefix) {
    const TInstallRecord record{
        "1.0.0", "/opt/Velmar Pay", 3307, "ufw", {"VelmarBackup.desktop", "VelmarUninstall.desktop"}};
    const std::string text = RecordText(record);
    EXPECT_EQ(text, "Name=VelmarPay\nVersion=1.0.0\nPrefix=/opt/Velmar Pay\nDbPort=3307\nFirewall=ufw\n"
                    "MenuEntries=VelmarBackup.desktop;VelmarUninstall.desktop;\n");
    EXPECT_EQ(ParseRecord(text), record);
    // Text with only Name and Version parses to an empty result, which converts to false.
    EXPECT_FALSE(ParseRecord("Name=VelmarPay\nVersion=1.0.0\n"));
}

// PrefixProblem returns an empty string for an accepted prefix and a non-empty reason otherwise.
// Relative paths, / and system folders are refused, and so are paths with . or .. parts or a
// newline. A trailing slash does not get /usr/bin/ through. The accepted cases show the check goes
// beyond depth: /usr/local/VelmarPay and /var/VelmarPay pass, while /usr/local/bin and /var/lib do
// not.
TEST(SetupTexts, PrefixesTheUninstallerCouldNotSafelyEmptyAreRefused) {
    for (const char* bad :
         {"relative/dir", "/", "/opt", "/usr", "/usr/local", "/usr/bin/", "/etc", "/home", "/home/kasa", "/tmp",
          "/opt/../etc", "/opt/./x", "/opt/a\nb", "/etc/velmar", "/usr/local/bin", "/var/lib"})
        EXPECT_NE(PrefixProblem(bad), "") << bad;
    for (const char* good :
         {"/opt/VelmarPay", "/opt/Velmar Pay", "/srv/velmar/kasa1", "/usr/local/VelmarPay", "/var/VelmarPay"})
        EXPECT_EQ(PrefixProblem(good), "") << good;
}
