#pragma once
// Which folders an installation may live in. The setup refuses what the uninstaller would refuse to
// delete, so every installation it makes can be removed again.
#include <string_view>

namespace velmar::platform {

// Whether `plain` (absolute, without a trailing slash or "." and ".." parts) is one of the system's own
// folders, which no installation may take and no removal may delete: the root and its system folders,
// every folder directly in /usr, the standard folders of /usr/local and /var, and anything inside the
// system's trees (/bin, /etc, /lib, /proc …). /opt/VelmarPay, /usr/local/VelmarPay or /srv/kasa are not.
bool IsSystemFolder(std::string_view plain);

} // namespace velmar::platform
