// GetConfigManager for one program's build; compiled once per flavour (see CMakeLists.txt).
#include "shared/uConfig.h"

namespace velmar {

TConfigManager& GetConfigManager() {
    // A function-local static is created once, also when several threads make the first call.
    static TConfigManager instance(VELMAR_CONFIG_FLAVOR, GetAppPath());
    return instance;
}

} // namespace velmar
