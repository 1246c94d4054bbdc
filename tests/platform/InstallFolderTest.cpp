// The folders no installation may take and no removal may delete.
#include "platform/uInstallFolder.h"

#include <gtest/gtest.h>

using velmar::platform::IsSystemFolder;

// Every path on this list counts as a system folder, including paths below one such as
// /usr/local/bin, /etc/velmar, /bin/VelmarPay and /proc/1.
TEST(InstallFolder, SystemFoldersAndTheirTreesAgainstOrdinaryOnes) {
    for (const char* system : {"/",
                               "/opt",
                               "/usr",
                               "/var",
                               "/home",
                               "/root",
                               "/srv",
                               "/tmp",
                               "/lib32",
                               "/usr/bin",
                               "/usr/local",
                               "/usr/share",
                               "/usr/local/bin",
                               "/usr/local/share",
                               "/var/lib",
                               "/var/log",
                               "/etc/velmar",
                               "/lib/x86_64-linux-gnu",
                               "/bin/VelmarPay",
                               "/proc/1"})
        EXPECT_TRUE(IsSystemFolder(system)) << system;
    // Folders one level below /opt, /usr/local, /var, /srv, /usr/share and /var/lib are not system
    // folders; /etcetera and /binaries show that /etc and /bin match only whole path parts, not a
    // name prefix.
    for (const char* ordinary :
         {"/opt/VelmarPay", "/opt/Velmar Pay", "/usr/local/VelmarPay", "/var/VelmarPay", "/srv/velmar/kasa1",
          "/usr/share/VelmarPay", "/var/lib/velmar", "/etcetera/VelmarPay", "/binaries/x"})
        EXPECT_FALSE(IsSystemFolder(ordinary)) << ordinary;
}
