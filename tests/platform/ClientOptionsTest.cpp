/*
 * Tests the file that carries a client password. The file holds a [client] section with the value
 * quoted and escaped, is readable by its owner only, and is removed when its object is destroyed.
 * It is refused when the path already exists or is a symlink, and is left absent when the write
 * fails. A scoped helper lowers the process file-size limit to zero so that the write step fails
 * on demand.
 */
#include "platform/uClientOptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using velmar::platform::EClientOptions;
using velmar::platform::TClientOptionsFile;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;
using velmar::test::WriteFileBytes;

namespace {

// True when iterating the folder yields no entry at all.
bool IsEmptyFolder(const fs::path& folder) {
    return fs::directory_iterator(folder) == fs::directory_iterator();
}

// Makes every write of this process beyond 0 bytes fail with EFBIG while it lives.
class TNoFileGrowth {
public:
    // SIGXFSZ is ignored first so that exceeding the limit yields EFBIG instead of ending the
    // process; the old handler is kept for the destructor.
    TNoFileGrowth() : FOldHandler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        // Only the soft limit drops to 0; the hard limit is kept, so the destructor can raise the
        // soft one back.
        rlimit none = FOld;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~TNoFileGrowth() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    rlimit FOld{};
    void (*FOldHandler)(int);
};

} // namespace

TEST(ClientOptionsFile, HoldsThePasswordForItsOwnerOnlyAndGoesWithItsObject) {
    TempDir dir;
    const fs::path path = dir.path() / "client.cnf";
    {
        // The quote and the backslash in the password each appear escaped with a backslash inside
        // double quotes.
        const TClientOptionsFile file(path, "p\"a\\ss");
        EXPECT_EQ(file.Path(), path);
        EXPECT_EQ(ReadFileBytes(path), "[client]\npassword=\"p\\\"a\\\\ss\"\n");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(fs::exists(path));

    fs::path temp;
    {
        // The one-argument form picks its own path, which must also vanish with the object.
        const TClientOptionsFile file("secret");
        temp = file.Path();
        EXPECT_TRUE(fs::exists(temp));
    }
    EXPECT_FALSE(fs::exists(temp));
}

TEST(ClientOptionsFile, NeverWritesThroughAnExistingFileOrLink) {
    TempDir dir;
    const fs::path target = dir.path() / "target";
    WriteFileBytes(target, "keep");
    const fs::path link = dir.path() / "link";
    fs::create_symlink(target, link);
    // A regular file and a symlink to it are both refused, and neither the file's content nor the
    // link changes.
    for (const fs::path& path : {target, link}) {
        SCOPED_TRACE(path.string());
        EXPECT_THROW(TClientOptionsFile(path, "secret"), EClientOptions);
    }
    EXPECT_EQ(ReadFileBytes(target), "keep");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(ClientOptionsFile, AFailedWriteLeavesNoFileBehind) {
    TempDir dir;
    TNoFileGrowth noGrowth;
    // With every write failing, construction throws and the folder stays empty.
    EXPECT_THROW(TClientOptionsFile(dir.path() / "client.cnf", "secret"), EClientOptions);
    EXPECT_TRUE(IsEmptyFolder(dir.path()));
}
