#pragma once
// The service module of VelmarServer: owns the start-up and shutdown of the server's components and
// their order. The process entry (VelmarServerMain) handles "/install", "/uninstall" and "SILENT", and
// otherwise runs the module under the service layer.
#include "platform/uServiceControl.h"

#include <memory>
#include <string>

namespace velmar {

class TSyncDatabase;
class TSyncEngine;
class TVelmarHttpServer;

class TVelmarService {
public:
    static constexpr const char* kServiceName = "VelmarService";
    static constexpr const char* kDisplayName = "Velmar Server";

    TVelmarService();
    ~TVelmarService();
    TVelmarService(const TVelmarService&) = delete;
    TVelmarService& operator=(const TVelmarService&) = delete;

    // The module's creation: loads the settings (writing the defaults when the file is missing) and
    // the sync state, then logs its first line.
    void ServiceCreate();
    // The start request. Never throws: a failure is logged and reported through Started = false.
    void ServiceStart(bool& Started);
    // The stop request, in the order sync engine, hub, HTTP API, gateway. Always ends with Stopped = true.
    void ServiceStop(bool& Stopped);

    // The registration properties: name, display name, automatic start, LocalSystem, stop accepted,
    // pause and continue not.
    static platform::TServiceRegistration Registration(const std::string& binaryPath);

private:
    // Components owned between a successful start and the stop; each later step of the server adds
    // its own here (gateway, HTTP API, sync engine).
    std::unique_ptr<TSyncDatabase> FDatabase;
    std::unique_ptr<TSyncEngine> FSyncEngine;
    std::unique_ptr<TVelmarHttpServer> FHttpServer;
};

// The program: switches, the module's creation, then install, uninstall or run as the service.
// Returns the process exit status.
int VelmarServerMain(int argc, char** argv);

} // namespace velmar
