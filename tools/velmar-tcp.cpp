// velmar-tcp: a command-line client of VelmarServer's TCP hub. Connects, does the opening exchange,
// registers, then sends what it is told (options, or commands typed on standard input) and prints every
// message that arrives. Useful for the demo and as a reference for people writing clients.
#include "server/hub/wire/uSocketFraming.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace velmar;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage = R"(usage: velmar-tcp [options]
  --host HOST        server address (default 127.0.0.1)
  --port PORT        hub port (default 3002)
  --name NAME        device name to register with (default velmar-tcp)
  --type TYPE        client type: mobile, pc, web, electron (default pc)
  --platform TEXT    platform text (default linux)
  --no-register      connect and open only
  --send JSON        send {"type":"message","data":JSON} after registering (may be repeated)
  --ping SECONDS     send a ping every SECONDS seconds
  --wait SECONDS     end after SECONDS seconds (default: run until "quit", end of input or the server closes)

Commands on standard input, one per line:
  ping | register NAME [TYPE] | msg JSON | raw TEXT (sent as the message text as it is) | quit
)";

// Defaults for absent options. The port stays text because getaddrinfo takes a service string;
// WaitSeconds -1 means no time limit and PingSeconds 0 means no pings.
struct TOptions {
    std::string Host = "127.0.0.1";
    std::string Port = "3002";
    std::string Name = "velmar-tcp";
    std::string Type = "pc";
    std::string Platform = "linux";
    bool Register = true;
    std::vector<std::string> Sends;
    int PingSeconds = 0;
    int WaitSeconds = -1;
};

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Local wall-clock time as HH:MM:SS for the printed lines; localtime_r fills the caller's tm
// instead of shared static storage.
std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// A connected socket; closes on destruction.
class TConnection {
public:
    // Resolves IPv4 addresses only and tries each in turn until one connects. The error text kept
    // is the one from the last failed try, or "no address" when the list was empty.
    TConnection(const std::string& host, const std::string& port) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
            throw std::runtime_error(host + ": " + gai_strerror(rc));
        std::string error = "no address";
        for (addrinfo* a = found; a && FFd < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                FFd = fd;
                break;
            }
            error = std::strerror(errno);
            if (fd >= 0) ::close(fd);
        }
        ::freeaddrinfo(found);
        if (FFd < 0) throw std::runtime_error("cannot connect to " + host + ":" + port + ": " + error);
        // Turns off Nagle's algorithm so each small frame goes out at once instead of waiting to
        // be merged; a failure of this call is ignored.
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // Copying is deleted so that only one object ever closes the descriptor.
    ~TConnection() { ::close(FFd); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    int Fd() const { return FFd; }

    // Frames the data with BuildFrame and loops because send may take only part of the buffer. An
    // interruption by a signal retries; any other error throws.
    void Send(char32_t kind, char32_t command, std::string_view data) {
        const std::string frame = BuildFrame(kind, command, data);
        std::string_view rest = frame;
        while (!rest.empty()) {
            const ssize_t n = ::send(FFd, rest.data(), rest.size(), MSG_NOSIGNAL); // no SIGPIPE on a closed peer
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
            rest.remove_prefix(std::size_t(n));
        }
    }
    // Every message this client sends uses this kind and command, except the opening frame.
    void SendJson(std::string_view json) { Send(kKindApplication, kCommandJson, json); }

    // Reads what is there and prints every complete frame; false when the server closed the connection.
    bool ReceiveAndPrint() {
        char buf[65536];
        // One recv of up to 64 KiB per call. FReader and FFrames are members, so the reader's
        // state carries from one call to the next.
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) return true;
        // Zero bytes means the server closed the connection in order; an error other than EINTR is
        // treated as closed too.
        if (n <= 0) return false;
        FReader.Feed(std::string_view(buf, std::size_t(n)), FFrames);
        if (!FFrames.Failure.empty())
            std::cout << "[" << Stamp() << "] bad frame from the server: " << FFrames.Failure << std::endl;
        for (const std::string& bytes : FFrames.Payloads) {
            try {
                // A payload that fails to split is reported and skipped, and the remaining
                // payloads of this read are still printed.
                const TPayload payload = SplitPayload(bytes);
                // The accept reply to the opening frame gets its own line; every other payload
                // prints its data as received.
                if (payload.Kind == kKindControl && payload.Command == kCommandAccepted)
                    std::cout << "[" << Stamp() << "] opening accepted" << std::endl;
                else
                    std::cout << "[" << Stamp() << "] " << payload.Data << std::endl;
            } catch (const TSocketError& e) {
                std::cout << "[" << Stamp() << "] bad payload: " << e.what() << std::endl;
            }
        }
        return true;
    }

private:
    int FFd = -1;
    TFrameReader FReader;
    TFrameReader::TResult FFrames;
};

// Builds the register JSON by hand and passes each value through JsonString, so a name like a"b is
// sent as "a\"b".
std::string RegisterMessage(const std::string& name, const std::string& type, const std::string& platform) {
    return R"({"type":"register","data":{"deviceName":)" + JsonString(name) + R"(,"platform":)" + JsonString(platform) +
           R"(,"clientType":)" + JsonString(type) + "}}";
}

// The argument is inserted without escaping, so it must already be JSON: {"x":1} yields
// {"type":"message","data":{"x":1}}.
std::string MessageOf(const std::string& json) {
    return R"({"type":"message","data":)" + json + "}";
}

// One command typed on standard input; false for "quit".
bool RunCommand(TConnection& connection, const TOptions& options, const std::string& line) {
    // The verb is the text before the first space and the rest is everything after it; a line with
    // no space is all verb.
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "quit" || verb == "exit") return false;
    if (verb == "ping") {
        connection.SendJson(R"({"type":"ping"})");
    } else if (verb == "register") {
        // The last space splits the name from the type. "register front desk mobile" registers
        // "front desk" as mobile, "register box" keeps the option's type, and a bare "register"
        // resends the option values.
        const std::size_t split = rest.rfind(' ');
        if (rest.empty())
            connection.SendJson(RegisterMessage(options.Name, options.Type, options.Platform));
        else if (split == std::string::npos)
            connection.SendJson(RegisterMessage(rest, options.Type, options.Platform));
        else
            connection.SendJson(RegisterMessage(rest.substr(0, split), rest.substr(split + 1), options.Platform));
    } else if (verb == "msg" || verb == "message") {
        // An empty msg sends an empty object as the data.
        connection.SendJson(MessageOf(rest.empty() ? "{}" : rest));
    } else if (verb == "raw") {
        // raw sends the typed text as the whole JSON payload, without the message wrapper.
        connection.SendJson(rest);
    } else if (!verb.empty()) {
        // Blank lines do nothing; an unknown verb prints a hint to standard error and the session
        // goes on.
        std::cerr << "unknown command: " << verb << " (ping, register, msg, raw, quit)" << std::endl;
    }
    return true;
}

// Returns nullopt for --help. A missing value or unknown option throws invalid_argument, and so
// does std::stoi on a non-numeric --ping or --wait, so main exits 2 with the usage; an
// out-of-range number throws out_of_range instead and exits 1.
std::optional<TOptions> ParseOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--host")
            o.Host = value();
        else if (arg == "--port")
            o.Port = value();
        else if (arg == "--name")
            o.Name = value();
        else if (arg == "--type")
            o.Type = value();
        else if (arg == "--platform")
            o.Platform = value();
        else if (arg == "--no-register")
            o.Register = false;
        else if (arg == "--send")
            o.Sends.push_back(value());
        else if (arg == "--ping")
            o.PingSeconds = std::stoi(value());
        else if (arg == "--wait")
            o.WaitSeconds = std::stoi(value());
        else if (arg == "-h" || arg == "--help")
            return std::nullopt;
        else
            throw std::invalid_argument("unknown option: " + arg);
    }
    return o;
}

int Run(const TOptions& options) {
    TConnection connection(options.Host, options.Port);
    std::cout << "[" << Stamp() << "] connected to " << options.Host << ":" << options.Port << std::endl;
    // The opening control frame goes first, then registration and the --send messages, all before
    // any reply is read; the accept reply is printed once the loop reads it.
    connection.Send(kKindControl, kCommandOpen, "");
    if (options.Register) connection.SendJson(RegisterMessage(options.Name, options.Type, options.Platform));
    for (const std::string& json : options.Sends)
        connection.SendJson(MessageOf(json));

    const auto start = Clock::now();
    // The first ping is due PingSeconds after start; this value is never used when PingSeconds is
    // 0.
    auto nextPing = start + std::chrono::seconds(options.PingSeconds);
    bool readStdin = true;
    std::string pending; // typed text not yet ended by a newline
    for (;;) {
        auto wakeAt = Clock::time_point::max();
        // The poll timeout runs to whichever comes first, the wait deadline or the next ping; with
        // neither, -1 makes poll block until an event.
        if (options.WaitSeconds >= 0) wakeAt = start + std::chrono::seconds(options.WaitSeconds);
        if (options.PingSeconds > 0) wakeAt = std::min(wakeAt, nextPing);
        int timeoutMs = -1;
        if (wakeAt != Clock::time_point::max())
            timeoutMs = int(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now()).count() + 1));

        pollfd fds[2] = {{connection.Fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Once standard input has ended, only the socket is polled.
        const int ready = ::poll(fds, readStdin ? 2 : 1, timeoutMs);
        // After EINTR every revents is still 0 from the initialiser, so the handlers below are
        // skipped and only the timers are checked.
        if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));

        // A hang-up or error is also passed to ReceiveAndPrint, so the close is noticed through
        // recv.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!connection.ReceiveAndPrint()) {
                std::cout << "[" << Stamp() << "] connection closed by the server" << std::endl;
                // A close by the server gives exit code 1, unlike quit or the end of --wait.
                return 1;
            }
        }
        if (readStdin && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                readStdin = false; // end of input: keep listening
            } else {
                pending.append(buf, std::size_t(n));
                // Every complete line in pending is run; an unfinished line waits for the next
                // read.
                for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                    std::string line = pending.substr(0, eol);
                    pending.erase(0, eol + 1);
                    // A trailing carriage return is dropped so that CRLF input gives the same
                    // commands.
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (!RunCommand(connection, options, line)) return 0;
                }
            }
        }
        const auto now = Clock::now();
        if (options.PingSeconds > 0 && now >= nextPing) {
            connection.SendJson(R"({"type":"ping"})");
            // The next ping counts from now, not from the missed time, so a late wakeup sends one
            // ping rather than a burst.
            nextPing = now + std::chrono::seconds(options.PingSeconds);
        }
        // The wait limit is checked after the events, so messages that arrived by the deadline are
        // still printed.
        if (options.WaitSeconds >= 0 && now >= start + std::chrono::seconds(options.WaitSeconds)) return 0;
    }
}

} // namespace

// Exit codes: 0 for help, quit or the end of --wait; 1 for a connection closed by the server or a
// runtime failure; 2 for bad arguments.
int main(int argc, char** argv) {
    try {
        const auto options = ParseOptions(argc, argv);
        if (!options) {
            std::cout << kUsage;
            return 0;
        }
        return Run(*options);
    } catch (const std::invalid_argument& e) {
        std::cerr << "velmar-tcp: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "velmar-tcp: " << e.what() << std::endl;
        return 1;
    }
}
