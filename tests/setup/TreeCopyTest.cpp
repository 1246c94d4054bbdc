// Laying a setup file's programs over an installation: what is replaced, what the shop keeps, and that a
// link in the installation is replaced, never followed.
#include "setup/uTreeCopy.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmar::setup;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;
using velmar::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// Permissions are set explicitly after writing, so the file's mode does not depend on the process
// umask. Ordinary files get 0644 by default.
void Write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, text);
    fs::permissions(path, perms);
}

} // namespace

TEST(TreeCopy, UpdatesProgramsAndKeepsWhatTheShopOwnsOrEdited) {
    TempDir dir;
    const fs::path source = dir.path() / "setup", target = dir.path() / "Velmar Pay";
    Write(source / "VelmarServis/VelmarServer", "new server", fs::perms(0755));
    Write(source / "VelmarBackup", "new backup", fs::perms(0755));
    // The link is made outside and then copied into the source with copy_symlink. The source
    // therefore holds a link, not a file, and the copy must recreate it with the same target.
    fs::create_symlink("/usr/bin/mysql", dir.path() / "link");
    fs::create_directories(source / "mariadb/bin");
    fs::copy_symlink(dir.path() / "link", source / "mariadb/bin/mysql");
    Write(source / "Rapor/etiket/Raf.fr3", "our new shelf label");
    Write(source / "Rapor/etiket/Fiyat.fr3", "our new price label");
    Write(source / "Rapor/etiket/Yeni.fr3", "a label new in this version");
    // Never carried by a setup file, but never written even if it were.
    Write(source / "Data/mysql/user.frm", "setup's");
    Write(source / "VelmarServis/sync-config.json", "setup's");

    // The target stands for an existing installation. It has files the shop owns (settings, log,
    // database), one label edited by the shop, one left unedited, a label of the shop's own, and a
    // file the new version no longer has.
    Write(target / "VelmarServis/VelmarServer", "old server", fs::perms(0755));
    Write(target / "VelmarServis/sync-config.json", "shop's settings");
    Write(target / "VelmarServis/logs/sync.log", "shop's log");
    Write(target / "Data/mysql/user.frm", "shop's database");
    Write(target / "Rapor/etiket/Raf.fr3", "shelf label the shop edited");
    Write(target / "Rapor/etiket/Fiyat.fr3", "our old price label");
    Write(target / "Rapor/etiket/Kendi.fr3", "the shop's own label");
    Write(target / "old-tool", "from an older version");
    Write(dir.path() / "outside.txt", "outside");
    // If the copy wrote through this link, it would overwrite outside.txt, a file outside the
    // installation.
    fs::create_symlink(dir.path() / "outside.txt", target / "VelmarBackup"); // planted link

    // installed maps each relative path to the hash recorded when it was last installed. Raf.fr3's
    // record differs from the target's text, so the shop edited it and it is kept. Fiyat.fr3's
    // record equals the target's text, so it is unedited and gets replaced.
    std::map<std::string, std::string> installed{
        {"Rapor/etiket/Raf.fr3", FileSha256(source / "Rapor/etiket/Raf.fr3")},
        {"Rapor/etiket/Fiyat.fr3", FileSha256(target / "Rapor/etiket/Fiyat.fr3")}};
    // The recorded hash is saved here so it can be checked afterwards that a kept file's entry
    // stays unchanged.
    const std::string editedHash = installed["Rapor/etiket/Raf.fr3"];
    const TCopyResult result = CopyTree(source, target, installed);

    EXPECT_EQ(ReadFileBytes(target / "VelmarServis/VelmarServer"), "new server");
    // Masking with perms::all keeps only the permission bits. The executable mode must carry over
    // from the source.
    EXPECT_EQ(fs::status(target / "VelmarServis/VelmarServer").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_FALSE(fs::is_symlink(target / "VelmarBackup")) << "the planted link is replaced, not followed";
    EXPECT_EQ(ReadFileBytes(target / "VelmarBackup"), "new backup");
    EXPECT_EQ(ReadFileBytes(dir.path() / "outside.txt"), "outside");
    EXPECT_EQ(fs::read_symlink(target / "mariadb/bin/mysql"), "/usr/bin/mysql");

    EXPECT_EQ(ReadFileBytes(target / "Rapor/etiket/Raf.fr3"), "shelf label the shop edited");
    EXPECT_EQ(ReadFileBytes(target / "Rapor/etiket/Fiyat.fr3"), "our new price label");
    EXPECT_EQ(ReadFileBytes(target / "Rapor/etiket/Yeni.fr3"), "a label new in this version");
    EXPECT_EQ(ReadFileBytes(target / "Rapor/etiket/Kendi.fr3"), "the shop's own label");
    // Only the edited label is reported as kept. Files the shop owns are skipped without appearing
    // in the list.
    EXPECT_EQ(result.Kept, std::vector<std::string>{"Rapor/etiket/Raf.fr3"});
    EXPECT_EQ(installed["Rapor/etiket/Raf.fr3"], editedHash) << "ours stays the reference for the edited one";
    // A replaced file's record moves to the hash of the new content, and a newly added file gets
    // an entry of its own.
    EXPECT_EQ(installed["Rapor/etiket/Fiyat.fr3"], FileSha256(source / "Rapor/etiket/Fiyat.fr3"));
    EXPECT_EQ(installed.count("Rapor/etiket/Yeni.fr3"), 1u);

    EXPECT_EQ(ReadFileBytes(target / "VelmarServis/sync-config.json"), "shop's settings");
    EXPECT_EQ(ReadFileBytes(target / "VelmarServis/logs/sync.log"), "shop's log");
    EXPECT_EQ(ReadFileBytes(target / "Data/mysql/user.frm"), "shop's database");
    EXPECT_EQ(ReadFileBytes(target / "old-tool"), "from an older version") << "nothing is deleted";
    // No file or folder whose path contains .velmar-new may remain once the copy ends.
    for (const auto& entry : fs::recursive_directory_iterator(target))
        EXPECT_EQ(entry.path().string().find(".velmar-new"), std::string::npos) << entry.path();

    // A second run over its own result changes no template and keeps the edited one.
    const TCopyResult again = CopyTree(source, target, installed);
    EXPECT_EQ(again.Kept, std::vector<std::string>{"Rapor/etiket/Raf.fr3"});
    EXPECT_TRUE(again.Added.empty());

    const fs::path manifest = dir.path() / "manifest";
    WriteManifest(manifest, installed);
    // Writing the manifest and reading it back must give an equal map.
    EXPECT_EQ(ReadManifest(manifest), installed);
}

TEST(TreeCopy, AFolderWhereAFileGoesStopsTheCopy) {
    TempDir dir;
    Write(dir.path() / "setup/VelmarBackup", "program", fs::perms(0755));
    fs::create_directories(dir.path() / "target/VelmarBackup/inside");
    std::map<std::string, std::string> installed;
    // A folder standing where the source has a file raises ESetupError. The folder is not removed
    // to make room, and its contents stay.
    EXPECT_THROW(CopyTree(dir.path() / "setup", dir.path() / "target", installed), ESetupError);
    EXPECT_TRUE(fs::is_directory(dir.path() / "target/VelmarBackup/inside"));
}
