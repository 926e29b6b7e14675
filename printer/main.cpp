// dotplan-printer: the printer application for the dotplan label printer.
// An IPP Everywhere printer that any client prints to without a driver;
// each page becomes one dot file on the printer's device. The sub-commands
// (server, add, submit, jobs, status, ...) are PAPPL's main loop.
#include <pappl/pappl.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "access.h"
#include "driver.h"
#include "web_strings.h"

namespace {

using namespace dotplan::printer;

constexpr const char* kVersion = DOTPLAN_PRINTER_VERSION;
constexpr int kDefaultPort = 8000;

// Options of the server sub-command, as -o name=value.
struct ServerOptions {
    const char* listen = "localhost";  // loopback only unless told otherwise
    int port = kDefaultPort;
    const char* hostname = nullptr;
    const char* logFile = "-";
    pappl_loglevel_t logLevel = PAPPL_LOGLEVEL_INFO;
    const char* spoolDirectory = nullptr;
    const char* stateFile = nullptr;
    const char* authService = nullptr;
    const char* adminGroup = nullptr;
    const char* systemName = "dotplan-printer";
};

bool readOptions(int count, cups_option_t* options, ServerOptions& out) {
    if (const char* v = cupsGetOption("listen-hostname", count, options)) out.listen = v;
    if (const char* v = cupsGetOption("server-port", count, options)) {
        char* end = nullptr;
        const long port = std::strtol(v, &end, 10);
        if (!*v || *end || port < 1 || port > 65535) {
            std::fprintf(stderr, "dotplan-printer: server-port=%s: the port is a number from 1 to 65535.\n", v);
            return false;
        }
        out.port = static_cast<int>(port);
    }
    out.hostname = cupsGetOption("server-hostname", count, options);
    if (const char* v = cupsGetOption("log-file", count, options)) out.logFile = v;
    if (const char* v = cupsGetOption("log-level", count, options)) {
        static const struct {
            const char* name;
            pappl_loglevel_t level;
        } levels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR}, {"warn", PAPPL_LOGLEVEL_WARN},
                      {"info", PAPPL_LOGLEVEL_INFO},   {"debug", PAPPL_LOGLEVEL_DEBUG}};
        bool found = false;
        for (const auto& l : levels)
            if (std::strcmp(v, l.name) == 0) {
                out.logLevel = l.level;
                found = true;
            }
        if (!found) {
            std::fprintf(stderr, "dotplan-printer: log-level=%s: the level is fatal, error, warn, info or debug.\n", v);
            return false;
        }
    }
    out.spoolDirectory = cupsGetOption("spool-directory", count, options);
    out.stateFile = cupsGetOption("state-file", count, options);
    out.authService = cupsGetOption("auth-service", count, options);
    out.adminGroup = cupsGetOption("admin-group", count, options);
    if (const char* v = cupsGetOption("system-name", count, options)) out.systemName = v;
    return true;
}

// The state file, kept by the application itself when it is named
// (otherwise PAPPL's main loop keeps it in its usual place).
bool saveState(pappl_system_t* system, void* path) {
    return papplSystemSaveState(system, static_cast<const char*>(path));
}

// Whether the listen name reaches this machine only.
bool isLoopback(const char* name) {
    return std::strcmp(name, "localhost") == 0 || std::strncmp(name, "127.", 4) == 0 || std::strcmp(name, "::1") == 0 ||
           std::strcmp(name, "[::1]") == 0;
}

// What the command line asks for.
struct Invocation {
    const char* subcommand = nullptr;  // nullptr: submit
    AccessPolicy access;               // the server's, for its lifetime
};

pappl_system_t* createSystem(int count, cups_option_t* options, void* context) {
    ServerOptions o;
    if (!readOptions(count, options, o)) return nullptr;
    Invocation& invocation = *static_cast<Invocation*>(context);
    if (!invocation.subcommand || std::strcmp(invocation.subcommand, "server") != 0) {
        // The sub-commands other than server (drivers) want the drivers
        // alone: no listener, no log.
        pappl_system_t* system = papplSystemCreate(PAPPL_SOPTIONS_MULTI_QUEUE, o.systemName, 0, nullptr, nullptr,
                                                   "/dev/null", PAPPL_LOGLEVEL_FATAL, nullptr, false);
        if (system)
            papplSystemSetPrinterDrivers(system, kDriverCount, kDrivers, autoAddCallback, printerCreated,
                                         driverCallback, nullptr);
        return system;
    }
    // Beyond this machine, whoever reaches the server could change its
    // printers: that needs an authentication service.
    if (!isLoopback(o.listen) && !o.authService) {
        std::fprintf(stderr,
                     "dotplan-printer: listen-hostname=%s lets other machines reach the server, and no "
                     "authentication service is set to guard its administration. Name a PAM service with "
                     "-o auth-service=SERVICE (for example -o auth-service=login, or a file of your own in "
                     "/etc/pam.d), or listen on localhost.\n",
                     o.listen);
        return nullptr;
    }
    pappl_soptions_t soptions =
        PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY;
    // On loopback alone TLS protects nothing, and PAPPL then describes its
    // URIs to local clients inconsistently (one printer-uri-supported, two
    // uri-security-supported): the server offers TLS once it listens beyond
    // this machine.
    if (isLoopback(o.listen)) soptions |= PAPPL_SOPTIONS_NO_TLS;
    pappl_system_t* system = papplSystemCreate(soptions, o.systemName, o.port, "_print,_universal", o.spoolDirectory,
                                               o.logFile, o.logLevel, o.authService, false);
    if (!system) return nullptr;
    if (!papplSystemAddListeners(system, o.listen)) {
        std::fprintf(stderr, "dotplan-printer: cannot listen on %s port %d.\n", o.listen, o.port);
        papplSystemDelete(system);
        return nullptr;
    }
    papplSystemSetHostName(system, o.hostname ? o.hostname : "localhost");
    // With an authentication service, PAPPL would ask everyone for
    // credentials, printing included; printing stays open, administration
    // takes them.
    if (o.authService) {
        invocation.access.pamService = o.authService;
        papplSystemSetAuthCallback(system, "Basic", authorize, &invocation.access);
    }
    if (o.adminGroup) papplSystemSetAdminGroup(system, o.adminGroup);
    papplSystemSetPrinterDrivers(system, kDriverCount, kDrivers, autoAddCallback, printerCreated, driverCallback,
                                 nullptr);
    papplSystemSetMIMECallback(system, testPageMimeType, nullptr);
    papplSystemAddMIMEFilter(system, kTestPageType, "image/pwg-raster", printTestPage, nullptr);
    static pappl_version_t version = {};
    std::snprintf(version.name, sizeof version.name, "dotplan-printer");
    std::snprintf(version.sversion, sizeof version.sversion, "%s", kVersion);
    std::sscanf(kVersion, "%hu.%hu", &version.version[0], &version.version[1]);
    papplSystemSetVersions(system, 1, &version);
    papplSystemSetFooterHTML(system, "dotplan-printer " DOTPLAN_PRINTER_VERSION);
    // The web page's words. The strings stay loaded once their resource is
    // gone; while it is there, PAPPL 1.3 adds printer-strings-languages-
    // supported to the printer's attributes again at every request for it.
    papplSystemAddStringsData(system, "/en.strings", "en", kEnglishStrings);
    papplSystemRemoveResource(system, "/en.strings");
    if (o.stateFile) {
        papplSystemLoadState(system, o.stateFile);
        papplSystemSetSaveCallback(system, saveState, const_cast<char*>(o.stateFile));
    }
    return system;
}

// Whether a DNS-SD daemon (Avahi) takes connections: PAPPL's device
// search through DNS-SD ends the process when none does.
bool dnssdDaemonRunning() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "/run/avahi-daemon/socket");
    const bool running = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return running;
}

bool printDevice(const char* info, const char* uri, const char* id, void* verbose) {
    std::puts(uri);
    if (verbose && info) std::printf("    %s\n", info);
    if (verbose && id) std::printf("    %s\n", id);
    return false;
}

void printDeviceError(const char* message, void*) { std::printf("dotplan-printer: %s\n", message); }

// The devices sub-command: PAPPL's listing, without DNS-SD when no daemon
// answers (and saying so).
int listDevices(int argc, char* argv[]) {
    bool verbose = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && std::strstr(argv[i + 1], "verbose")) verbose = true;
    pappl_devtype_t types = PAPPL_DEVTYPE_ALL;
    if (!dnssdDaemonRunning()) {
        types &= ~static_cast<pappl_devtype_t>(PAPPL_DEVTYPE_DNS_SD);
        std::fputs("dotplan-printer: no DNS-SD daemon (avahi-daemon) is running; network printers that announce "
                   "themselves through DNS-SD are not listed.\n",
                   stderr);
    }
    papplDeviceList(types, printDevice, verbose ? argv : nullptr, printDeviceError, nullptr);
    return 0;
}

// The sub-command named on the command line, as PAPPL's main loop finds it:
// the first argument that is not an option or an option's value.
const char* subcommandOf(int argc, char* argv[]) {
    static const char* const kSubcommands[] = {"add",     "autoadd",  "cancel", "default", "delete", "devices",
                                               "drivers", "jobs",     "modify", "options", "pause",  "printers",
                                               "resume",  "server",   "shutdown", "status", "submit"};
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] && std::strchr("dhjmnotuv", argv[i][1])) {
            ++i;  // an option with a value
            continue;
        }
        for (const char* name : kSubcommands)
            if (std::strcmp(argv[i], name) == 0) return name;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A device that goes away makes its writes fail; it must not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    Invocation invocation;
    invocation.subcommand = subcommandOf(argc, argv);
    if (invocation.subcommand && std::strcmp(invocation.subcommand, "devices") == 0) return listDevices(argc, argv);
    return papplMainloop(argc, argv, kVersion, nullptr, kDriverCount, kDrivers, autoAddCallback, driverCallback,
                         nullptr, nullptr, createSystem, nullptr, &invocation);
}
